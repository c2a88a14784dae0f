// Validation of a 4 MiB flash image file on a buffer (layout table, chip
// revision, component checksums, boot code chain) next to a plain copy of the
// same bytes in the same run: the validation is to reach at least half the
// copy's bandwidth.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ground/le.h"
#include "sim/image/ilt_image.h"
#include "sim/image/option_rom_image.h"
#include "vnfu/checksum.h"
#include "vnfu/ilt.h"
#include "vnfu/option_rom.h"

namespace {

constexpr std::size_t kImageSize = 4u << 20;
constexpr HX_UINT32 kDeviceId = 0x6E22;

const std::vector<std::uint8_t>& Image() {
    static const std::vector<std::uint8_t> image = [] {
        using namespace hxsim::image;
        const std::uint8_t version[3] = {5, 4, 12};
        IltPlan plan;
        plan.cardLists = IltCardListsFor(kDeviceId);
        plan.componentAlignment = 0x1000;
        auto add = [&](std::uint16_t type, std::vector<std::uint8_t> bytes) {
            IltComponentPlan c;
            c.regionType = type;
            c.bytes = std::move(bytes);
            plan.components.push_back(std::move(c));
        };
        add(0x4F, BuildBootRomChain(BootRomChainPlan(kDeviceId, 0x0100, 0x42), true, 0x20000));
        add(0x70, BuildTrailerComponent(0, 0x10000, version, 1));
        add(0x72, BuildTrailerComponent(2, 0x20000, version, 2));
        add(0x73, BuildTrailerComponent(1, 0x8000, version, 3));
        // The firmware fills the rest of the 4 MiB.
        const std::size_t used = 0x1000 + 0x20000 + 0x10000 + 0x20000 + 0x8000;
        add(0x97, BuildFirmwareComponent(kImageSize - used, version, 4));
        std::vector<std::uint8_t> built = BuildIltImage(plan);
        built.resize(kImageSize, 0xFF);
        return built;
    }();
    return image;
}

// The checks a file gets before anything is written: the table and the
// adapter match, the chip revision, then every component against its own rule.
bool ValidateImage(const std::vector<std::uint8_t>& image) {
    const auto size = static_cast<HX_UINT32>(image.size());
    if (hxm::vnfuValidateILTImageHeader(kDeviceId, 0x0100, 0x1F3D, image.data(), size) != 0) return false;
    if (hxm::vnfuValidateILTChipVersion(0x58, image.data(), size) != 0) return false;
    const hxm::VNFU_ADAPTER_IDENTITY adapter{kDeviceId, 0x0100, 0x1F3D, "VNE6B42"};
    for (const hxm::VNFU_ILT_REGION& region : hxm::vnfuILT_Regions(image.data(), size)) {
        if (!hxm::vnfuILT_ComponentInImage(region, size)) return false;
        const std::uint8_t* component = image.data() + region.offset;
        switch (region.RegionType) {
            case 0x4F:
                if (!hxm::ValidateiSCSIPciHeaders(component, region.size, adapter)) return false;
                break;
            case 0x97: {
                const HX_UINT32 covered = hxm::LoadLe32(component, 12);
                if (covered > region.size || hxm::RawWordSum32(component, covered / 4) != 0) return false;
                break;
            }
            default:
                if (hxm::RawWordSum32(component, region.size / 4) != 0) return false;
                break;
        }
    }
    return true;
}

void BM_ValidateImage(benchmark::State& state) {
    const std::vector<std::uint8_t>& image = Image();
    if (!ValidateImage(image)) {
        state.SkipWithError("the image does not validate");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ValidateImage(image));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(image.size()));
}
BENCHMARK(BM_ValidateImage)->Unit(benchmark::kMicrosecond);

void BM_CopyImage(benchmark::State& state) {
    const std::vector<std::uint8_t>& image = Image();
    std::vector<std::uint8_t> copy(image.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), image.data(), image.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(image.size()));
}
BENCHMARK(BM_CopyImage)->Unit(benchmark::kMicrosecond);

}  // namespace
