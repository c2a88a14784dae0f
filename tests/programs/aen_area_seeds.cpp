// Writes the seed inputs of fuzz_event_area: shared event areas as the
// library itself leaves them, each with the state of one instance reading it
// and a driver answer to drain.
//   aen_area_seeds OUTDIR
// Seeds: a fresh area, one with two instances and events between reads, one
// whose ring has wrapped past an instance (overrun), one with a broadcast of
// another layout pending, and one read into a small buffer.
// Input layout (see fuzz/fuzz_event_area.cpp): a 40-byte prefix, the area, the
// driver's answer.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/aen_area.h"
#include "ground/adapter_table.h"
#include "ground/le.h"
#include "hxm/hxm.h"
#include "sim/firmware/adapter_kind.h"
#include "sim/firmware/models.h"
#include "support/sim_fixture.h"

namespace {

using namespace hxm;
using hxm::events::HX_AEN_SHARED_AREA;

constexpr std::uint32_t kPort = 1;
constexpr std::uint32_t kNumberedCode = 0x8100;

std::vector<HX_UINT8> Prefix(const AenMembers& s, HX_UINT32 maxRecords, HX_UINT8 flags) {
    std::vector<HX_UINT8> p(40, 0);
    p[0] = static_cast<HX_UINT8>(s.instanceId + 1);
    p[1] = static_cast<HX_UINT8>((maxRecords - 1) / 2);
    p[2] = flags;
    const HX_TIMESTAMP now = events::Now();
    p[3] = static_cast<HX_UINT8>(now.millitm);
    StoreLe32(p.data(), 4, static_cast<HX_UINT32>(s.pollInterval));
    StoreLe32(p.data(), 8, s.ownerTag);
    StoreLe32(p.data(), 12, static_cast<HX_UINT32>(s.nextSequence));
    StoreLe32(p.data(), 16, static_cast<HX_UINT32>(s.nextSequence >> 32));
    StoreLe32(p.data(), 20, s.retrievalCount);
    std::memcpy(p.data() + 24, &s.validTime, sizeof s.validTime);
    StoreLe32(p.data(), 36, static_cast<HX_UINT32>(now.time));
    return p;
}

// Driver records 0x8100 numbered from first, as the driver answers them.
std::vector<HX_UINT8> DriverRecords(std::uint32_t first, std::uint32_t count) {
    std::vector<HX_UINT8> out(count * 32, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        StoreLe32(out.data(), i * 32, kNumberedCode);
        StoreLe32(out.data(), i * 32 + 4, first + i);
    }
    return out;
}

bool WriteSeed(const std::string& dir, const char* name, HX_UINT32 handle, HX_UINT32 maxRecords, HX_UINT8 flags,
               const std::vector<HX_UINT8>& driver) {
    const AenMembers& s = globalDevice[handle].aen;
    std::vector<HX_UINT8> seed = Prefix(s, maxRecords, flags);
    const auto* area = static_cast<const HX_UINT8*>(s.area);
    seed.insert(seed.end(), area, area + sizeof(HX_AEN_SHARED_AREA));
    seed.insert(seed.end(), driver.begin(), driver.end());
    std::ofstream out(dir + "/" + name + ".bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    return static_cast<bool>(out);
}

struct Seeds {
    test::InProcessSim& sim;
    std::uint32_t raised = 0;

    bool Raise(std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            nlohmann::json result;
            std::string error;
            if (!sim.driver().DeviceControl(kPort, "aen", {{"code", kNumberedCode}, {"params", {++raised}}}, result,
                                            error)) {
                std::fprintf(stderr, "aen_area_seeds: %s\n", error.c_str());
                return false;
            }
        }
        return true;
    }
    static void Get(HX_UINT32 handle) {
        std::vector<HX_AEN_RECORD> records(256);
        HX_UINT32 count = 0, overrun = 0;
        HXGetAeniSCSI(handle, records.data(), 256, &count, &overrun);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: aen_area_seeds OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    hxsim::fw::RegisterAdapterKind();
    test::InProcessSim sim(nlohmann::json{{"ports",
                                           {{{"number", kPort},
                                             {"driver", "vna6xxx"},
                                             {"interrupt", 11},
                                             {"kind", hxsim::fw::kKindAdapter},
                                             {"model", "vne6b42"}}}}});
    if (!sim.ok()) {
        std::fprintf(stderr, "aen_area_seeds: %s\n", sim.error().c_str());
        return 1;
    }
    HX_UINT32 first = 0, second = 0, third = 0;
    if (HXOpenDeviceiSCSI(0, &first) != 0 || HXOpenDeviceiSCSI(0, &second) != 0 ||
        HXOpenDeviceiSCSI(0, &third) != 0 || HXEnableAeniSCSI(first, 1000) != 0) {
        std::fprintf(stderr, "aen_area_seeds: the adapter did not open or enable\n");
        return 1;
    }
    auto* area = static_cast<HX_AEN_SHARED_AREA*>(globalDevice[first].aen.area);
    Seeds seeds{sim};
    bool ok = WriteSeed(dir, "fresh", first, 256, 0, {});

    // Two instances; the first has drained events the second has not read.
    ok = ok && HXEnableAeniSCSI(second, 500) == 0 && seeds.Raise(5);
    Seeds::Get(first);
    ok = ok && WriteSeed(dir, "events", second, 256, 0, DriverRecords(seeds.raised + 1, 3));
    ok = ok && WriteSeed(dir, "small-buffer", second, 3, 0, DriverRecords(seeds.raised + 1, 2));

    // The first reads on while the second falls more than a ring behind.
    for (int round = 0; ok && round < 3; ++round) {
        ok = seeds.Raise(120);
        Seeds::Get(first);
    }
    ok = ok && WriteSeed(dir, "wrapped", second, 256, 0, DriverRecords(seeds.raised + 1, 4));
    HX_TIMESTAMP valid = area->ring[(events::WriteIndex(*area) + 200) % 256].received;
    ok = ok && HXSetAENValidTime(second, &valid) == 0 && WriteSeed(dir, "wrapped-valid-time", second, 256, 1, {});

    // An instance of another layout posts its broadcast to the others.
    area->version = 2;
    HXEnableAeniSCSI(third, 1000);
    area->version = 1;
    ok = ok && area->broadcastPending != 0 && WriteSeed(dir, "broadcast", first, 1, 0, DriverRecords(1, 1));

    HXDisableAeniSCSI(second, 0);
    HXDisableAeniSCSI(first, 0);
    for (HX_UINT32 h : {first, second, third}) HXCloseDeviceiSCSI(h);
    if (!ok) {
        std::fprintf(stderr, "aen_area_seeds: a seed could not be made\n");
        return 1;
    }
    return 0;
}
