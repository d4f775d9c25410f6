// KestrixUsb::Detail::VItemTransfer: what the three transfers share: the stored command, the announced and the
// received item counts, and the end check. Each transfer supplies its readers and its handler's calls. Called
// only under the transfer queue's lock.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/MessageId.h"
#include "HardwareSupport/Olvarin/KestrixUsb/Transfer.h"

namespace KestrixUsb::Detail
{
class VItemTransfer : public ITransfer
{
public:
    using ITransfer::ITransfer;

    bool OnCommandReply(std::shared_ptr<KestrixCommon::VCommand> const& i_rpCommand) final;
    bool OnNotifyPacket(std::shared_ptr<KestrixCommon::VPacket> const& i_rpPacket) final;
    bool OnFailure(ZEL::IResult i_Result) final;

protected:
    // Reads the command's reply; on success posts the handler's reply call and returns Ok with the announced
    // item count (the reply's signed 32-bit count widened with its sign); else returns the reader's failure.
    virtual ZEL::IResult ReadReply(KestrixCommon::VCommand const& i_rCommand, TUInt64& o_rExpectedCount) = 0;
    // Reads one notification of the command with message id i_Id; on success posts the handler's item calls.
    // Returns the reader's result.
    virtual ZEL::IResult ReadItem(std::shared_ptr<KestrixCommon::VPacket> const& i_rpPacket,
                                  KestrixCommon::TMessageId i_Id) = 0;
    // Posts the handler's end call.
    virtual void PostEnd(ZEL::IResult i_Result) = 0;

private:
    // Goes on (false) while the outcome is a success and fewer items than announced have arrived; otherwise
    // posts the end call with the outcome and returns true.
    bool CheckCompleteAndNotify(ZEL::IResult i_Outcome);

    TUInt64 m_ExpectedCount = 0;
    TUInt64 m_ReceivedCount = 0;
};
} // namespace KestrixUsb::Detail
