// iSNS DevAttrQryRsp messages as a server sends them: parsed into a caller's
// array that already holds records, whose bytes past its capacity and whose
// stored records must never change.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "config/isns_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the array's capacity and how much of it is taken.
    const HX_UINT32 capacity = data[0] % 9;
    HX_UINT32 count = capacity == 0 ? 0 : (data[0] >> 4) % (capacity + 1);
    const HX_UINT32 stored = count;
    std::vector<ISNS_TARGET> targets(capacity + 1);
    std::memset(targets.data(), 0xA5, targets.size() * sizeof(ISNS_TARGET));
    const std::vector<ISNS_TARGET> before = targets;
    hxm::vnutil_parseiSNSBuffer(0, data + 1, size - 1, targets.data(), capacity, &count);
    // Records stored before, and the guard record past the capacity, untouched.
    if (std::memcmp(targets.data(), before.data(), stored * sizeof(ISNS_TARGET)) != 0) __builtin_trap();
    if (std::memcmp(&targets[capacity], &before[capacity], sizeof(ISNS_TARGET)) != 0) __builtin_trap();
    return 0;
}
