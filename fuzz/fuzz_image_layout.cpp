// Flash image files on arbitrary bytes: the layout table's structure check,
// header validation against an adapter of each family, the chip revision
// check, the card-type walks, the region entries and their component copies,
// the timestamp copy and the multi-boot version block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vnfu/ilt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto length = static_cast<HX_UINT32>(size);
    hxm::vnfuILT_ValidateILTHeader(data, length);
    for (HX_UINT32 deviceId : {0x6E22u, 0x6E32u, 0x6E42u, 0x6E00u}) {
        hxm::vnfuValidateILTImageHeader(deviceId, 0x0100, 0x1F3D, data, length);
        hxm::ILT_HarrierCardTypeList_GetMyCardTypeFromCardList(data, length, deviceId, 0xFFFF, 0xFFFF);
    }
    for (HX_UINT32 revision : {0u, 1u, 0x54u, 0x58u}) hxm::vnfuValidateILTChipVersion(revision, data, length);
    std::vector<std::uint8_t> dest(4096);
    for (const hxm::VNFU_ILT_REGION& region : hxm::vnfuILT_Regions(data, length)) {
        hxm::vnfuGetSpecificImageComponentInBuffer(dest.data(), static_cast<HX_UINT32>(dest.size()), data, length,
                                                   &region);
    }
    for (const hxm::VNFU_ILT_CARD_LIST& list : hxm::vnfuILT_CardLists(data, length)) {
        for (HX_UINT32 i = 0; i < list.noEntriesInList; ++i) hxm::vnfuILT_CardListEntry(data, list, i);
    }
    std::vector<std::uint8_t> copy(size + 64);
    hxm::VNFU_LOCAL_TIME now{2027, 1, 2, 3, 4};
    hxm::UdpateTimeStampAt(copy.data(), static_cast<HX_UINT32>(copy.size()), data, length, &now);
    HX_UINT8 version[3];
    hxm::vnfuGetMBVVersion(data, length, version);
    return 0;
}
