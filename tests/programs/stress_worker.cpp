// A process for the stress tests, started with $HXM_DEVICE_MAP naming hxsimd's
// device map.
//   stress_worker loop STOPFILE   opens adapter 0, enables its events and
//                                 prints "ready RC" (the enable's status),
//                                 then calls exports and retrieves events
//                                 until STOPFILE exists; then retrieves what
//                                 is left, prints
//                                 "calls N abandoned A failed F" and
//                                 "events LIST" (P1 of each event in the order
//                                 received, "!" before one that followed an
//                                 overrun; "-" for none), closes and exits 0
//   stress_worker hold            takes the access mutex, prints "held RC"
//                                 (RC: the lock's status) and waits to be killed
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hxm/hxm.h"
#include "hxm/hxm_events.h"
#include "hxm/hxm_open.h"
#include "hxm/hxm_props.h"
#include "osdep/osd.h"

namespace {

bool Exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// Calls an export until it is not the one told of an abandoned mutex.
template <typename Call>
HX_UINT32 Retrying(Call call, unsigned long* abandoned) {
    HX_UINT32 rc = call();
    while (rc == HX_STATUS_MUTEX_UNAVAILABLE) {
        ++*abandoned;
        rc = call();
    }
    return rc;
}

// Events received, by their first parameter.
struct Received {
    std::string list;
    bool overrunPending = false;

    // One retrieval; the number of records, or -1 when it failed.
    int Get(HX_UINT32 handle, unsigned long* calls, unsigned long* abandoned, unsigned long* failed) {
        HX_AEN_RECORD records[64];
        HX_UINT32 count = 0, overrun = 0;
        const HX_UINT32 rc = HXGetAeniSCSI(handle, records, 64, &count, &overrun);
        ++*calls;
        if (rc == HX_STATUS_MUTEX_UNAVAILABLE) {
            ++*abandoned;
            return -1;
        }
        if (rc != 0 && rc != HX_STATUS_BUFFER_TOO_SMALL) {
            ++*failed;
            return -1;
        }
        if (overrun != 0) overrunPending = true;
        for (HX_UINT32 i = 0; i < count; ++i) {
            if (!list.empty()) list += ',';
            if (overrunPending) list += '!';
            overrunPending = false;
            list += std::to_string(records[i].eventParam[0]);
        }
        return rc == HX_STATUS_BUFFER_TOO_SMALL ? static_cast<int>(count) + 1 : static_cast<int>(count);
    }
};

int Loop(const char* stopFile) {
    HX_UINT32 handle = 0;
    unsigned long calls = 0, abandoned = 0, failed = 0;
    // The open itself may be the call that finds the mutex abandoned.
    HX_UINT32 rc = Retrying([&] { return HXOpenDeviceiSCSI(0, &handle); }, &abandoned);
    if (rc != 0) {
        std::printf("open failed %#x\n", rc);
        return 1;
    }
    rc = Retrying([&] { return HXEnableAeniSCSI(handle, 1000); }, &abandoned);
    std::printf("ready %#x\n", rc);
    std::fflush(stdout);
    Received received;
    while (!Exists(stopFile)) {
        HX_DRIVER_PROPERTY driver{};
        rc = HXGetHbaDeviceDriverPropertyiSCSI(handle, &driver);
        ++calls;
        if (rc == HX_STATUS_MUTEX_UNAVAILABLE)
            ++abandoned;
        else if (rc != 0)
            ++failed;
        received.Get(handle, &calls, &abandoned, &failed);
    }
    // Every event was raised before the stop: a retrieval that brings
    // nothing has drained the driver after the last of them.
    for (int tries = 0; tries < 1000 && received.Get(handle, &calls, &abandoned, &failed) != 0; ++tries) {
    }
    HXCloseDeviceiSCSI(handle);
    std::printf("calls %lu abandoned %lu failed %lu\n", calls, abandoned, failed);
    std::printf("events %s\n", received.list.empty() ? "-" : received.list.c_str());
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
