// HXGetNetworkMac and HXGetiSCSIMac: the network MAC address kept in adapter
// NVRAM, and the port's iSCSI MAC address as the driver reports it.
#include <cstring>

#include "adapter/portal_decode.h"
#include "firmware/mailbox.h"
#include "firmware/scratch_buffer.h"
#include "ground/export_frame.h"
#include "hxm/hxm_node.h"
#include "transport/transport.h"

namespace hxm {
namespace {

constexpr HX_UINT32 kNvramMac6110 = 0x1A;
constexpr HX_UINT32 kNvramMacPort0 = 0x01EE;
constexpr HX_UINT32 kNvramMacPort1 = 0x05EE;
constexpr HX_UINT32 kNvramMacBelow = 0x81EE;
// Longer than the 6-byte array the callers pass, so the data is read into the reply buffer and
// only the address is copied out.
constexpr HX_UINT32 kNvramMacLength = 8;

// The order of the tests matters. Model 6110 has one offset whatever the selector is; on other
// models 1 picks port 1, a negative value picks the third offset, and 0 or anything from 2 up
// falls through to port 0.
HX_UINT32 NetworkMacOffset(HX_UINT32 model, HX_INT32 selector) {
    if (model == HX_MODEL_6110) return kNvramMac6110;
    if (selector == 1) return kNvramMacPort1;
    if (selector < 0) return kNvramMacBelow;
    return kNvramMacPort0;
}

}  // namespace
}  // namespace hxm

using namespace hxm;

// Reads the address from NVRAM with one mailbox command. The caller's array is written only when
// every mailbox step has succeeded.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetNetworkMac(HX_UINT32 handle, HX_INT32 selector, HX_UINT8 mac[6]) {
    HX_EXPORT_FRAME(f, "HXGetNetworkMac", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckPointer(mac)) return f.Leave(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Leave(HX_STATUS_INVALID_HANDLE);
    const HX_UINT32 model = f.Device()->hbaModel;

    // The bytes read from NVRAM come back in the same buffer as the mailbox reply, so their length
    // is added to the mailbox size.
    ScratchBuffer reply(kMailboxSize + kNvramMacLength);
    if (!reply) {
        f.Trace(HX_TRACE_FAILURE, "Attempted to allocate ZERO bytes - returning NULL...\n");
        // Nothing was read, so nothing may be reported as read.
        return f.Exit(HX_STATUS_NO_MEMORY, "Exit: HXGetNetworkMac, rc = %#x\n", HX_STATUS_NO_MEMORY);
    }
    MailboxExchange exchange;
    exchange.in[0] = HX_MBX_READ_NVRAM;
    exchange.in[1] = 1;
    exchange.in[3] = NetworkMacOffset(model, selector);
    exchange.in[4] = kNvramMacLength;
    // Must agree with the length in register 4; both take it from the same constant.
    exchange.readLength = kNvramMacLength;
    const MailboxResult mbx = RunMailbox(handle, exchange, reply.data());
    HX_UINT32 result = 0;
    switch (mbx.failed) {
        case MailboxStep::Set:
            f.Trace(HX_TRACE_ERROR, "HXGetNetworkMac: SetPassthru failed, rc = %#x\n", mbx.status);
            result = mbx.status;
            break;
        case MailboxStep::Get:
            f.Trace(HX_TRACE_ERROR, "HXGetNetworkMac: GetPassthru failed, rc = %#x\n", mbx.status);
            result = mbx.status;
            break;
        case MailboxStep::Check:
            // The firmware refused the read: there is no address to give.
            f.Trace(HX_TRACE_ERROR, "HXGetNetworkMac: GetPassthru failed, rc = %#x\n", 0u);
            // The result starts at 0, so a refused read needs a status of its own here or it would
            // be returned as success.
            result = HX_STATUS_DRIVER_UNKNOWN_ERROR;
            break;
        case MailboxStep::None:
            std::memcpy(mac, reply.data() + kMailboxDataOffset, kMacLength);
            // For a negative selector the address wanted is one below the stored one: a last byte
            // of 0x21 is returned as 0x20. Model 6110 is left out because NetworkMacOffset ignores
            // the selector for it.
            if (model != HX_MODEL_6110 && selector < 0) mac[5] = static_cast<HX_UINT8>(mac[5] - 1);
            break;
    }
    return f.Exit(result, "Exit: HXGetNetworkMac, rc = %#x\n", result);
}

// Asks the driver for its portal record instead of reading NVRAM, so it needs neither the adapter
// model nor a mailbox.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetiSCSIMac(HX_UINT32 handle, HX_UINT8 mac[6]) {
    HX_EXPORT_FRAME(f, "HXGetiSCSIMac", handle);
    if (HX_UINT32 rc = f.Lock(); rc != 0) return rc;
    f.Enter("Enter: HXGetiSCSIMAC\n");
    if (!f.CheckPointer(mac)) return f.Leave(HX_STATUS_INVALID_PARAMETER);
    std::uint8_t portal[kDriverPortalRecordSize] = {};
    HX_UINT32 returned = 0;
    HX_UINT32 rc = OSD_Ioctl(handle, EXT_CC_QUERY, EXT_SC_QUERY_HBA_ISCSI_PORTAL, portal, sizeof portal, portal,
                             sizeof portal, &returned, 0, 0);
    // Only the part up to the end of the address has to be there. A shorter record than the buffer
    // is accepted as long as it reaches that far.
    if (rc == 0 && returned < kDriverPortalMac + kMacLength) rc = HX_STATUS_DATA_UNDERRUN;
    if (rc != 0) {
        f.Trace(HX_TRACE_ERROR, "HXGetiSCSIMAC: query iscsi portal failed, rc = %#x\n", rc);
        return f.Leave(rc);
    }
    std::memcpy(mac, portal + kDriverPortalMac, kMacLength);
    f.Trace(HX_TRACE_ENTER, "Exit: HXGetiSCSIMAC\n");
    return f.Leave(0);
}
