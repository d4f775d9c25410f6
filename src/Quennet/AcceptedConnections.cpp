/*
 * Picks out one accepted peer connection by its descriptor and shuts it down without closing it.
 * The endpoint text becomes a socket address, and the descriptor must then pass three checks: its
 * inode is the one given, it is not a listening socket, and its own local address equals the
 * endpoint's. The caller takes the inode earlier with SocketInode and hands it back to
 * ShutDownAcceptedConnection, because a descriptor number alone may by then stand for another
 * socket. Nothing is stored between calls.
 */
#include "src/Quennet/AcceptedConnections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace IMU
{
    namespace
    {
        // The local address of a socket accepted on the endpoint.
        std::optional<sockaddr_storage> EndpointAddress(std::string const& i_rEndpoint)
        {
            // Zeroed, so the bytes not filled below are zero; the Unix path relies on this for its
            // terminator.
            sockaddr_storage Address{};
            std::string const Tcp = "tcp://";
            std::string const Ipc = "ipc://";
            if (i_rEndpoint.compare(0, Tcp.size(), Tcp) == 0)
            {
                std::size_t const Colon = i_rEndpoint.rfind(':');
                auto& rInet = reinterpret_cast<sockaddr_in&>(Address);
                rInet.sin_family = AF_INET;
                std::string const Host = i_rEndpoint.substr(Tcp.size(), Colon - Tcp.size());
                char* pEnd = nullptr;
                unsigned long const Port = std::strtoul(i_rEndpoint.c_str() + Colon + 1, &pEnd, 10);
                if (Colon == std::string::npos || Colon < Tcp.size() || *pEnd != '\0' || Port == 0 || Port > 65535 ||
                    inet_pton(AF_INET, Host.c_str(), &rInet.sin_addr) != 1)
                {
                    return std::nullopt;
                }
                rInet.sin_port = htons(static_cast<std::uint16_t>(Port));
                return Address;
            }
            if (i_rEndpoint.compare(0, Ipc.size(), Ipc) == 0)
            {
                auto& rUnix = reinterpret_cast<sockaddr_un&>(Address);
                std::string const Path = i_rEndpoint.substr(Ipc.size());
                // A path as long as sun_path is refused as well, which leaves at least one zero
                // byte after the copy.
                if (Path.empty() || Path.size() >= sizeof rUnix.sun_path)
                {
                    return std::nullopt;
                }
                rUnix.sun_family = AF_UNIX;
                std::memcpy(rUnix.sun_path, Path.data(), Path.size());
                return Address;
            }
            return std::nullopt;
        }

        bool SameAddress(sockaddr_storage const& i_rWanted, sockaddr_storage const& i_rLocal)
        {
            // The family decides which structure the storage is read as, so it is compared before
            // either cast.
            if (i_rWanted.ss_family != i_rLocal.ss_family)
            {
                return false;
            }
            if (i_rWanted.ss_family == AF_INET)
            {
                auto const& rWanted = reinterpret_cast<sockaddr_in const&>(i_rWanted);
                auto const& rLocal = reinterpret_cast<sockaddr_in const&>(i_rLocal);
                return rWanted.sin_port == rLocal.sin_port && rWanted.sin_addr.s_addr == rLocal.sin_addr.s_addr;
            }
            auto const& rWanted = reinterpret_cast<sockaddr_un const&>(i_rWanted);
            auto const& rLocal = reinterpret_cast<sockaddr_un const&>(i_rLocal);
            return std::strncmp(rWanted.sun_path, rLocal.sun_path, sizeof rWanted.sun_path) == 0;
        }

        // Whether the descriptor is a connection accepted on the address (a socket not listening whose own
        // address is the endpoint's). A descriptor may be closed and reused meanwhile: this is what it is now.
        bool IsAcceptedOn(sockaddr_storage const& i_rWanted, int i_Socket)
        {
            // Starts as "listening", the answer that refuses. The option has to be asked because
            // an accepted socket shares its local address with the listening one, so the address
            // alone could not spare the listener.
            int Listening = 1;
            socklen_t Size = sizeof Listening;
            sockaddr_storage Local{};
            socklen_t LocalSize = sizeof Local;
            return getsockopt(i_Socket, SOL_SOCKET, SO_ACCEPTCONN, &Listening, &Size) == 0 && Listening == 0 &&
                   getsockname(i_Socket, reinterpret_cast<sockaddr*>(&Local), &LocalSize) == 0 &&
                   SameAddress(i_rWanted, Local);
        }
    }

    ino_t SocketInode(int i_Descriptor)
    {
        struct stat Status = {};
        return i_Descriptor >= 0 && fstat(i_Descriptor, &Status) == 0 && S_ISSOCK(Status.st_mode) ? Status.st_ino : 0;
    }

    bool ShutDownAcceptedConnection(std::string const& i_rEndpoint, int i_Descriptor, ino_t i_Inode)
    {
        std::optional<sockaddr_storage> const Wanted = EndpointAddress(i_rEndpoint);
        // The zero test comes first because SocketInode also returns 0 for a descriptor that is no
        // socket, and two zeros would otherwise match. The descriptor is left open, since closing
        // it here would free its number while its owner still uses it.
        return Wanted && i_Inode != 0 && SocketInode(i_Descriptor) == i_Inode && IsAcceptedOn(*Wanted, i_Descriptor) &&
               shutdown(i_Descriptor, SHUT_RDWR) == 0;
    }
}
