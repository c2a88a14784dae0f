// The flash library's VPD routines on arbitrary region contents: the field
// rewrite with its checksum, the embedded package version keyword and the
// library's own parser.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vnfu/vpd_update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto length = static_cast<HX_UINT32>(size);
    HX_VPD_INFO_V2 info;
    hxm::vnfuGetVPDInfoFromBuf(data, length, &info);
    char keyword[3];
    hxm::vnfuFindEmbeddedFFVTag(data, length, keyword);
    std::vector<std::uint8_t> vpd(data, data + size);
    hxm::UpdateVpdField(vpd.data(), length, "V3", "05.04.12", 8);
    hxm::UpdateVpdField(vpd.data(), length, "RM", "050100", 6);
    hxm::UpdateVpdField(vpd.data(), length, "VA", "FFV05.01.00", 11);
    return 0;
}
