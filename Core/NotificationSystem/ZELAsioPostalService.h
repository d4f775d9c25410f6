// ZEL::IAsioPostalService: a postal service whose jobs run on a Boost.Asio event loop, on which
// owners also place their timers. Thread-safe.
#pragma once

#include "Core/NotificationSystem/ZELPostalService.h"

#include <boost/asio/io_context.hpp>

#include <memory>

namespace ZEL
{
class IAsioPostalService : public IPostalService
{
public:
    ~IAsioPostalService() override = default;

    // The event loop, for timers and handlers that must run on the service's thread. It lives as
    // long as the service; hold ServicePointer() to keep it beyond that.
    virtual boost::asio::io_context& Service() = 0;
    // Shared ownership of the event loop.
    virtual std::shared_ptr<boost::asio::io_context> ServicePointer() = 0;
};
} // namespace ZEL
