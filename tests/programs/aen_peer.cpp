// Another process watching an adapter's events, for the multi-process event
// tests. It opens adapter instance ARG1 through the public API (device map
// from $HXM_DEVICE_MAP) and answers one command per line on standard input
// with one line on standard output:
//
//   enable INTERVAL  -> "enable RC INSTANCEID"
//   get MAX          -> "get RC COUNT OVERRUN N1,N2,..." (P1 of each record)
//   disable FORCE    -> "disable RC"
//   close            -> "close RC"
//   exit             -> ends without disabling (the instance is left behind)
//
// It ends at the end of its input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ground/adapter_table.h"
#include "hxm/hxm.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: aen_peer INSTANCE\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    HX_UINT32 handle = 0;
    const HX_UINT32 rc = HXOpenDeviceiSCSI(static_cast<HX_UINT32>(std::strtoul(argv[1], nullptr, 0)), &handle);
    std::printf("open %#x %u\n", rc, handle);
    if (rc != 0) return 1;

    std::vector<HX_AEN_RECORD> records;
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        char command[32] = {};
        long value = 0;
        const int fields = std::sscanf(line, "%31s %ld", command, &value);
        if (fields < 1) continue;
        if (std::strcmp(command, "enable") == 0) {
            const HX_UINT32 status = HXEnableAeniSCSI(handle, static_cast<HX_INT32>(value));
            std::printf("enable %#x %d\n", status, hxm::globalDevice[handle].aen.instanceId);
        } else if (std::strcmp(command, "get") == 0) {
            records.assign(static_cast<std::size_t>(value > 0 ? value : 1), HX_AEN_RECORD{});
            HX_UINT32 count = 0;
            HX_UINT32 overrun = 0;
            const HX_UINT32 status =
                HXGetAeniSCSI(handle, records.data(), static_cast<HX_UINT32>(value), &count, &overrun);
            std::string numbers;
            for (HX_UINT32 i = 0; i < count; ++i) {
                if (i > 0) numbers += ',';
                numbers += std::to_string(records[i].eventParam[0]);
            }
            std::printf("get %#x %u %u %s\n", status, count, overrun, numbers.empty() ? "-" : numbers.c_str());
        } else if (std::strcmp(command, "disable") == 0) {
            std::printf("disable %#x\n", HXDisableAeniSCSI(handle, static_cast<HX_UINT32>(value)));
        } else if (std::strcmp(command, "close") == 0) {
            std::printf("close %#x\n", HXCloseDeviceiSCSI(handle));
        } else if (std::strcmp(command, "exit") == 0) {
            std::fflush(stdout);
            std::_Exit(0);
        } else {
            std::printf("unknown %s\n", command);
        }
    }
    return 0;
}
