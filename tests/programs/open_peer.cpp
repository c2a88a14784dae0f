// A second process for the open tests: opens the adapter instances 0 to N-1
// through the public API, prints one line per instance, "open INSTANCE RC
// HANDLE MAC SERIAL", closes them again and prints "closed RC" for each.
// The device map comes from $HXM_DEVICE_MAP like any application's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hxm/hxm.h"
#include "hxm/hxm_open.h"
#include "hxm/hxm_props.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: open_peer COUNT\n");
        return 2;
    }
    const unsigned long count = std::strtoul(argv[1], nullptr, 0);
    std::vector<HX_UINT32> handles;
    for (HX_UINT32 i = 0; i < count; ++i) {
        HX_UINT32 h = 0;
        const HX_UINT32 rc = HXOpenDeviceiSCSI(i, &h);
        HX_PORTAL_PROPERTY portal{};
        if (rc == 0) HXGetHbaDevicePortalPropertyiSCSI(h, 0, &portal);
        const HX_UINT8* m = portal.MACAddr;
        std::printf("open %u %#x %u %02x:%02x:%02x:%02x:%02x:%02x %.48s\n", i, rc, h, m[0], m[1], m[2], m[3], m[4],
                    m[5], portal.SerialNumber[0] != '\0' ? portal.SerialNumber : "-");
        if (rc == 0) handles.push_back(h);
    }
    for (HX_UINT32 h : handles) std::printf("closed %#x\n", HXCloseDeviceiSCSI(h));
    return 0;
}
