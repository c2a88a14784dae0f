// DCBX TLV data as the firmware reports a view: the block's raw TLV areas and
// state words of any value, decoded into the caller's record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config/dcbx_tlv.h"
#include "ground/le.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 12) return 0;
    const HX_UINT32 sts1 = hxm::LoadLe32(data, 0), sts2 = hxm::LoadLe32(data, 4), sts4 = hxm::LoadLe32(data, 8);
    DCBX_TLV_BLOCK block;
    std::memset(&block, 0, sizeof block);
    std::memcpy(&block.TLVParmsAndData, data + 12, std::min(size - 12, sizeof block.TLVParmsAndData));
    hxm::ParseDcbxBlock(0, sts1, sts2, sts4, &block);
    DCBX_STATUS status;
    hxm::DecodeDcbxStatus(sts1, sts2, &status);
    if (size >= 18) hxm::ParseDcbxFeatureHeader(0, data + 12);
    hxm::DcbxAppEntryCount(sts4);
    std::uint8_t words[64];
    std::memcpy(words, data, std::min(size, sizeof words));
    hxm::vnutil_TLVBuffer32bitSwap(static_cast<HX_UINT32>(std::min(size, sizeof words)), words);
    return 0;
}
