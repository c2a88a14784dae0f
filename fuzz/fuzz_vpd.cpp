// The VPD reader on arbitrary region contents: the whole-region parse, the
// field lookups, the checksum and end-tag walks and the package version search.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "firmware/vpd_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static HX_UINT8 region[hxm::kVpdRegionSize];
    std::memset(region, 0xFF, sizeof region);
    std::memcpy(region, data, size < sizeof region ? size : sizeof region);
    HX_VPD_INFO_V2 record;
    hxm::ParseVpdRegion(region, &record);

    const auto length = static_cast<HX_UINT32>(size);
    hxm::verifyVpdChecksum(data, length);
    HX_UINT32 position = 0;
    hxm::VerifyVpdEndTag(length, &position, data);
    char field[hxm::kVpdFieldMaxLength];
    for (const char* keyword : {"PN", "SN", "EC", "MN", "V0", "V1", "RV"}) {
        position = 0;
        hxm::GetVpdFieldFromBuf(data, length, keyword, field, sizeof field, &position);
    }
    char version[hxm::kVpdVersionDigits];
    hxm::FindEmbeddedFlashPackageVersion(data, length, version);
    HX_VPD_INFO_V2 added{};
    hxm::AddVpdEntryIfMissing(&added, data, length, "SN");
    return 0;
}
