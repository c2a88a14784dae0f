// HXDiagPing: the adapter pings an address.
#include <cstring>

#include "diag/diag_records.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "hxm/hxm_diag.h"
#include "transport/transport.h"

using namespace hxm;

// A failed lock returns its status directly; a null target is found only once the lock is held and
// so ends through Exit.
extern "C" HXM_API HX_UINT32 HXM_CALL HXDiagPing(HX_UINT32 handle, const HX_DIAG_PING* target,
                                                 HX_UINT32 ipv6Option) {
    HX_EXPORT_FRAME(f, "HXDiagPing", handle);
    f.Enter();
    if (HX_UINT32 rc = f.Lock(); rc != 0) return rc;
    if (!f.CheckPointer(target)) return f.Exit(HX_STATUS_INVALID_PARAMETER);

    std::uint8_t request[kPingRequestSize] = {};
    const bool ipv6 = target->IPAddr.Type == HX_IPADDR_TYPE_IPV6;
    // Every type other than IPv6 copies 4 bytes, and the other 12 stay zero.
    std::memcpy(request + kPingAddress, target->IPAddr.IPAddress, ipv6 ? 16 : 4);
    StoreLe16(request, kPingAddressType, target->IPAddr.Type);
    StoreLe16(request, kPingOption, target->PingOption);
    // The low 16 bits go out with bit 0 forced on: 0x12340004 is sent as 0x0005. For other types
    // ipv6Option is ignored.
    if (ipv6) StoreLe16(request, kPingIpv6Option, static_cast<HX_UINT16>((ipv6Option & 0xFFFF) | 1));

    HX_UINT32 returned = 0;
    const HX_UINT32 rc =
        OSD_Ioctl(handle, INT_CC_DIAG_PING, 0, request, sizeof request, request, sizeof request, &returned, 0, 0);
    return f.Exit(rc);
}
