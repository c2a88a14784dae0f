// RAM target entries through the firmware mailbox.
#include "config/ddb_ram.h"

#include <cstring>

#include "config/ddb_translate.h"
#include "firmware/mailbox.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/le.h"
#include "ground/status.h"
#include "ground/trace.h"

namespace hxm {
namespace {

// Moves one target entry at a time between the API record and the adapter's RAM, and fetches the
// firmware's default entry. Each routine fills a MailboxExchange, hands it to RunMailbox and
// branches on the step that failed. Reads translate the data part of the reply into the caller's
// DDB_ENTRY afterwards, while the write translates into a firmware buffer beforehand. Either way
// the adapter model and the options of the source entry together pick the IPv4 or IPv6 places.
// Nothing is kept between calls.
constexpr HX_UINT32 kReplySize = static_cast<HX_UINT32>(kMailboxSize + kFwDdbRamSize);  // 528

// A handle without a table entry counts as not capable, so the translation then uses the IPv4
// places whatever the entry's options say.
bool Ipv6Capable(HX_UINT32 handle) {
    const GlobalDevice* device = TableEntry(handle);
    return device != nullptr && IsIpv6CapableModel(device->hbaModel);
}

// The reply's completion status word and out registers 1..3, for traces.
struct ReplyWords {
    HX_UINT32 mbx0, mbx1, mbx2, mbx3;
};
ReplyWords WordsOf(const void* reply) {
    return {MailboxOutRegister(reply, 0), MailboxOutRegister(reply, 1), MailboxOutRegister(reply, 2),
            MailboxOutRegister(reply, 3)};
}

}  // namespace

// The record is input as well as output: when the mailbox fails, its Options choose the trace and
// the status, so the caller must have set them before the call. A zeroed record counts as not
// disabled.
HX_UINT32 vnutil_GetDDBEntryPassthru(HX_UINT32 handle, DDB_ENTRY* entry, HX_UINT32 tid, HX_UINT32* validCount) {
    if (entry == nullptr) return HX_STATUS_INVALID_PARAMETER;
    // Holds the 64 bytes of mailbox registers and the 464 entry bytes asked for through
    // readLength.
    ScratchBuffer reply(kReplySize);
    if (!reply) return HX_STATUS_NO_MEMORY;

    MailboxExchange exchange;
    exchange.in[0] = HX_MBX_GET_DDB;
    exchange.in[1] = tid;
    exchange.in[2] = 1;
    exchange.readLength = static_cast<HX_UINT32>(kFwDdbRamSize);
    const MailboxResult result = RunMailbox(handle, exchange, reply.data());
    if (result.failed == MailboxStep::Set) {
        // Without the command there is no reply of this entry to read back.
        HXTRACE(handle, HX_TRACE_ERROR, "vnutil_GetDDBEntryPassthru Get DDB[%d] mbx failed! statusRet: %x\n",
                static_cast<int>(tid), result.status);
        return result.status;
    }
    if (result.failed != MailboxStep::None) {
        const HX_UINT32 mbx = MailboxOutRegister(reply.data(), 0);
        if ((entry->Options & DDB_DISABLED) != 0) {
            HXTRACE(handle, HX_TRACE_ERROR,
                    "vnutil_GetDDBEntryPassthru: Get Disabled DDB[%d] mbx failed! statusRet: %x mbx: %x\n",
                    static_cast<int>(tid), result.status, mbx);
        } else {
            HXTRACE(handle, HX_TRACE_ERROR, "vnutil_GetDDBEntryPassthru: Get DDB[%d] mbx failed! statusRet: %x mbx: %x\n",
                    static_cast<int>(tid), result.status, mbx);
        }
        // A disabled entry's failed get keeps the transport's status; any
        // other failure reads as the driver's unknown error.
        const bool disabled = (entry->Options & DDB_DISABLED) != 0;
        // For a disabled entry, a failure at the Get step returns result.status, but a failure
        // found at a later check gives the unknown error. With DDB_DISABLED clear, both give the
        // unknown error.
        return disabled && result.failed == MailboxStep::Get ? result.status : HX_STATUS_DRIVER_UNKNOWN_ERROR;
    }

    DdbFirmwareToApi(Ipv6Capable(handle), reply.data() + kMailboxDataOffset, entry, false);
    if (validCount != nullptr) *validCount = MailboxOutRegister(reply.data(), 2);
    // These members are stored after the translation, so no field it carries can replace them.
    // MarkRamEntries follows NextValidTID to walk from entry to entry.
    entry->NextValidTID = MailboxOutRegister(reply.data(), 3);
    entry->State = MailboxOutRegister(reply.data(), 4);
    entry->TID = tid;
    return 0;
}

// A failed write still returns 0 and shows only as kDdbFailRam in *flags, so callers must test
// both. The bit is ORed in, which keeps failures already recorded there: 0x04 becomes 0x06, which
// DdbFailureStatus maps to the combined RAM and flash status.
HX_UINT32 WriteRamDdbEntry(HX_UINT32 handle, const DDB_ENTRY* entry, HX_UINT32 tid, HX_UINT8* flags) {
    ScratchBuffer fw(kFwDdbRamSize);
    // Registers only, since this command sends entry data and reads none back.
    ScratchBuffer reply(kMailboxSize);
    if (!fw || !reply) {
        HXTRACE(handle, HX_TRACE_ERROR, "Exit: HXSetDDBEntry, Out Of Memory ret = 0x%x, ErrorStr=%s\n",
                HX_STATUS_NO_MEMORY, HXGetErrorStringiSCSI(HX_STATUS_NO_MEMORY));
        return HX_STATUS_NO_MEMORY;
    }
    DdbApiToFirmware(Ipv6Capable(handle), entry, fw.data(), false);

    MailboxExchange exchange;
    exchange.in[0] = HX_MBX_SET_DDB;
    exchange.in[1] = tid;
    exchange.in[2] = 1;
    exchange.writeData = fw.data();
    exchange.writeLength = static_cast<HX_UINT32>(kFwDdbRamSize);
    const MailboxResult result = RunMailbox(handle, exchange, reply.data());
    if (result.failed == MailboxStep::Set) {
        HXTRACE(handle, HX_TRACE_ERROR, "HXSetDDBEntry: set passthru failed, ret = %x.\n", result.status);
        *flags |= kDdbFailRam;
        return 0;
    }
    if (result.failed != MailboxStep::None) {
        const ReplyWords w = WordsOf(reply.data());
        // A failure at the Get step is described by the transport's status; past that step the
        // check code is what tells the cause.
        const HX_UINT32 statusRet = result.failed == MailboxStep::Get ? result.status : result.checkCode;
        HXTRACE(handle, HX_TRACE_ERROR, "HXSetDDBEntry: get passthru failed, Set DDB[%d] mbx failed! statusRet: %x mbx: %x\n",
                static_cast<int>(tid), statusRet, w.mbx0);
        *flags |= kDdbFailRam;
        if ((entry->Options & DDB_DISABLED) != 0) {
            HXTRACE(handle, HX_TRACE_ERROR,
                    "HXSetDDBEntry: Set Disabled DDB[%d] mbx failed! statusRet: %x fwReturnCode: %x, mbx1 = %x, mbx2 = "
                    "%x, mbx3 = %x\n",
                    static_cast<int>(tid), statusRet, w.mbx0, w.mbx1, w.mbx2, w.mbx3);
        } else {
            HXTRACE(handle, HX_TRACE_ERROR,
                    "HXSetDDBEntry: Set DDB[%d] mbx failed! statusRet: %x failureCode: %x, mbx1 = %x, mbx2 = %x, mbx3 "
                    "= %x\n",
                    static_cast<int>(tid), statusRet, w.mbx0, w.mbx1, w.mbx2, w.mbx3);
        }
    }
    return 0;
}

HX_UINT32 ReadDefaultDdbEntry(HX_UINT32 handle, DDB_ENTRY* entry, HX_UINT32 ipv6) {
    ScratchBuffer reply(kReplySize);
    if (!reply) {
        HXTRACE(handle, HX_TRACE_ERROR, "Exit: HXGetDefaultDDBEntry, Out Of Memory ret = 0x%x, ErrorStr=%s\n",
                HX_STATUS_NO_MEMORY, HXGetErrorStringiSCSI(HX_STATUS_NO_MEMORY));
        return HX_STATUS_NO_MEMORY;
    }
    MailboxExchange exchange;
    exchange.in[0] = HX_MBX_GET_DEFAULT_DDB;
    // Any non-zero ipv6 is sent as exactly 1.
    exchange.in[1] = ipv6 != 0 ? 1 : 0;
    exchange.in[2] = 1;
    exchange.readLength = static_cast<HX_UINT32>(kFwDdbRamSize);
    const MailboxResult result = RunMailbox(handle, exchange, reply.data());
    // Kept in a variable instead of returned at once, because the translation below runs whether
    // or not the mailbox succeeded.
    HX_UINT32 status = 0;
    if (result.failed == MailboxStep::Set) {
        HXTRACE(handle, HX_TRACE_ERROR, "HXGetDefaultDDBEntry: set passthru failed.\n");
        status = HX_STATUS_DRIVER_UNKNOWN_ERROR;
    } else if (result.failed != MailboxStep::None) {
        HXTRACE(handle, HX_TRACE_ERROR, "HXGetDefaultDDBEntry: get passthru failed.\n");
        status = HX_STATUS_DRIVER_UNKNOWN_ERROR;
    }
    // The caller gets what came back even when the firmware refused.
    DdbFirmwareToApi(Ipv6Capable(handle), reply.data() + kMailboxDataOffset, entry, false);
    return status;
}

}  // namespace hxm
