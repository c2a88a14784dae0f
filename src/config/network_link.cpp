// First-series NVRAM settings of the network: the TCP maximum window size
// and the link word (auto-negotiation, flow control, link speed) of the
// board's first or second port.
#include <cstdint>
#include <cstring>

#include "config/params_nvram.h"
#include "firmware/flash_layout.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/trace.h"

using namespace hxm;

namespace {

constexpr std::size_t kLinkBuffer = 129;

// true when the board's first-port MAC address in NVRAM is this port's.
HX_UINT32 IsFirstPort(HX_UINT32 handle, const GlobalDevice& device, bool* first) {
    // The answer goes to *first only when the NVRAM read succeeds. The return value is the read's
    // status, so callers must test it before they use the flag.
    std::uint8_t mac[6] = {};
    const HX_UINT32 rc = vnutil_GetHBA_NVRAM(handle, mac, sizeof mac, kNvramFirstPortMac);
    if (rc == 0) *first = std::memcmp(mac, device.mac_addr, sizeof mac) == 0;
    return rc;
}

}  // namespace

HXM_API HX_UINT32 HXM_CALL HXSetTCPMaxWindowSize(HX_UINT32 handle, HX_UINT32 size) {
    HX_EXPORT_FRAME(f, "HXSetTCPMaxWindowSize", handle);
    f.Enter();
    // This model check runs before the lock is taken, so it returns directly instead of through
    // f.Exit. An invalid handle falls through and is refused by CheckHandle once the lock is held.
    const GlobalDevice* entry = TableEntry(handle);
    if (entry != nullptr && IsValidHandle(handle) && vnutil_IsGen2OrLater(entry->hbaModel))
        return HX_STATUS_MODEL_NOT_SUPPORTED;
    if (auto rc = f.Lock(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    // The field is two bytes, low byte first: 8192 (0x2000) is stored as 00 20. Bits above the low
    // 16 are not written.
    const std::uint8_t value[2] = {static_cast<std::uint8_t>(size & 0xFF), static_cast<std::uint8_t>((size >> 8) & 0xFF)};
    // The field's offset depends on the model, so the device may be looked up only after
    // CheckHandle has passed.
    const MailboxResult r = WriteNvramField(handle, TcpWindowNvramOffset(f.Device()->hbaModel), value, sizeof value);
    // The failed step only selects the trace text; the status returned comes from NvramWriteStatus
    // below.
    if (r.failed == MailboxStep::Set) {
        f.Trace(HX_TRACE_ERROR, "HXSetTCPMaxWindowSize set passthru failed! statusRet: %x \n", r.status);
    } else if (r.failed != MailboxStep::None) {
        f.Trace(HX_TRACE_ERROR, "HXSetTCPMaxWindowSize get passthru failed! statusRet: %x \n", r.status);
    }
    // A write the firmware did not complete is a failure, not a success.
    const HX_UINT32 status = NvramWriteStatus(r);
    return f.Exit(status, "Exit: HXSetTCPMaxWindowSize: ret = %x\n", status);
}

HXM_API HX_UINT32 HXM_CALL HXGetAutoNegFlowCntlLinkSpd(HX_UINT32 handle, HX_UINT16* value) {
    HX_EXPORT_FRAME(f, "HXGetAutoNegFlowCntlLinkSpd", handle);
    if (auto rc = f.Lock(); rc) return rc;
    f.Enter("Enter: HXSetAutoNegFlowCntlLinkSpd\n");
    if (!f.CheckPointer(value, "value")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    if (f.Device()->hbaModel == HX_MODEL_6110) return f.Leave(HX_STATUS_MODEL_NOT_SUPPORTED);
    ScratchBuffer buffer(kLinkBuffer);
    if (!buffer) {
        f.Trace(HX_TRACE_ERROR, "Exit: HXSetAutoNegFlowCntlLinkSpd, Out Of Memory ret = 0x%x, ErrorStr=%s\n",
                HX_STATUS_NO_MEMORY, HXGetErrorStringiSCSI(HX_STATUS_NO_MEMORY));
        return f.Leave(HX_STATUS_NO_MEMORY);
    }
    // The board keeps one link word per port, so the port's place must be known before the word
    // can be read. If the MAC address cannot be read, that error is returned and no link word is
    // chosen.
    bool first = false;
    HX_UINT32 status = IsFirstPort(handle, *f.Device(), &first);
    if (status == 0) {
        status = vnutil_GetHBA_NVRAM(handle, buffer.data(), 2, first ? kNvramLinkWordPort0 : kNvramLinkWordPort1);
        // The caller's value is written only after a successful read and keeps its old content on
        // failure.
        if (status == 0) *value = LoadLe16(buffer.data(), 0);
    }
    return f.Exit(status, "Exit: HXGetAutoNegFlowCntlLinkSpd, statusRet = %#x\n", status);
}

HXM_API HX_UINT32 HXM_CALL HXSetAutoNegFlowCntlLinkSpd(HX_UINT32 handle, HX_UINT16 value) {
    HX_EXPORT_FRAME(f, "HXSetAutoNegFlowCntlLinkSpd", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    const GlobalDevice& device = *f.Device();
    if (device.hbaModel == HX_MODEL_6110 || vnutil_IsGen2OrLater(device.hbaModel))
        return f.Leave(HX_STATUS_MODEL_NOT_SUPPORTED);
    HX_UINT32 portIndex = device.physicalPortNum;
    // A known port number spares the NVRAM read. All ones means that the table has none, and the
    // MAC comparison then decides between 0 and 1.
    if (portIndex == kAllOnes) {
        bool first = false;
        if (const HX_UINT32 rc = IsFirstPort(handle, device, &first); rc != 0) return f.Leave(rc);
        portIndex = first ? 0 : 1;
    }
    // Low byte first, matching the LoadLe16 of the getter: 0x1234 is written as 34 12.
    const std::uint8_t word[2] = {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
    const MailboxResult r =
        WriteNvramField(handle, portIndex == 0 ? kNvramLinkWordPort0 : kNvramLinkWordPort1, word, sizeof word);
    if (r.failed == MailboxStep::Set) {
        f.Trace(HX_TRACE_ERROR, "HXSetAutoNegFlowCntlLinkSpd: Set passthru failed.\n");
    } else if (r.failed != MailboxStep::None) {
        f.Trace(HX_TRACE_ERROR, "HXSetAutoNegFlowCntlLinkSpd mbx failed! statusRet: %x mbx: %x\n", r.status,
                r.checkCode);
    }
    const HX_UINT32 status = NvramWriteStatus(r);
    return f.Exit(status, "Exit: HXSetAutoNegFlowCntlLinkSpd: ret = %x\n", status);
}
