// What a target answers to the library's SCSI commands: sense data of either
// format, INQUIRY data, and READ CAPACITY(10)/(16) results of any value, whose
// mebibyte arithmetic must never wrap.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ground/le.h"
#include "scsi/scsi_capacity.h"
#include "scsi/scsi_lun_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hxm;
    HX_UINT8 reply[32] = {};
    std::memcpy(reply, data, size < sizeof reply ? size : sizeof reply);
    SenseKeyOfAnyFormat(reply);
    InquiryShowsLun(reply);

    // READ CAPACITY(10): last block address and block length, big-endian.
    const std::uint32_t last10 = LoadBe32(reply, 0), block10 = LoadBe32(reply, 4);
    const std::uint32_t mb10 = CapacityMbFrom10(last10, block10);
    const unsigned __int128 bytes10 = (static_cast<unsigned __int128>(last10) + 1) * block10;
    if (mb10 != kCapacityMbTooLarge && mb10 != static_cast<std::uint32_t>(bytes10 >> 20)) __builtin_trap();

    // READ CAPACITY(16): a 64-bit last block address.
    const std::uint64_t last16 = static_cast<std::uint64_t>(LoadBe32(reply, 8)) << 32 | LoadBe32(reply, 12);
    const std::uint32_t block16 = LoadBe32(reply, 16);
    const std::uint64_t mb16 = CapacityMbCountFrom16(last16, block16);
    if (mb16 != UINT64_MAX && last16 != UINT64_MAX && last16 + 1 < (1ull << 24) &&
        mb16 != ((last16 + 1) * block16) >> 20)
        __builtin_trap();
    return 0;
}
