// A process for the stress tests, started with $HXM_DEVICE_MAP naming hxsimd's
// device map.
//   stress_worker loop STOPFILE   opens adapter 0 and calls exports until
//                                 STOPFILE exists, then prints
//                                 "calls N abandoned A failed F" and exits 0
//   stress_worker hold            takes the access mutex, prints "held RC"
//                                 (RC: the lock's status) and waits to be killed
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "hxm/hxm.h"
#include "hxm/hxm_open.h"
#include "hxm/hxm_props.h"
#include "osdep/osd.h"

namespace {

bool Exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

int Loop(const char* stopFile) {
    HX_UINT32 handle = 0;
    HX_UINT32 rc = HXOpenDeviceiSCSI(0, &handle);
    unsigned long calls = 0, abandoned = 0, failed = 0;
    // The open itself may be the call that finds the mutex abandoned.
    while (rc == HX_STATUS_MUTEX_UNAVAILABLE) {
        ++abandoned;
        rc = HXOpenDeviceiSCSI(0, &handle);
    }
    if (rc != 0) {
        std::printf("open failed %#x\n", rc);
        return 1;
    }
    while (!Exists(stopFile)) {
        HX_DRIVER_PROPERTY driver{};
        rc = HXGetHbaDeviceDriverPropertyiSCSI(handle, &driver);
        ++calls;
        if (rc == HX_STATUS_MUTEX_UNAVAILABLE)
            ++abandoned;
        else if (rc != 0)
            ++failed;
    }
    HXCloseDeviceiSCSI(handle);
    std::printf("calls %lu abandoned %lu failed %lu\n", calls, abandoned, failed);
    return 0;
}

int Hold() {
    const HX_UINT32 rc = LockiHXMAccessMutex(OSD_AccessMutex(), 60000);
    std::printf("held %#x\n", rc);
    std::fflush(stdout);
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "loop") == 0) return Loop(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "hold") == 0) return Hold();
    std::fprintf(stderr, "usage: stress_worker loop STOPFILE | hold\n");
    return 2;
}
