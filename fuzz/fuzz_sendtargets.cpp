// Send Targets text responses as a target sends them (key=value strings, each
// ended by a zero byte): parsed into a caller's array, whose guard record past
// the capacity must never change, with every stored record's name terminated.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "config/sendtargets_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const HX_UINT32 capacity = data[0] % 6;  // the first byte picks the capacity
    std::vector<DISCOVERED_TARGET> targets(capacity + 1);
    std::memset(targets.data(), 0xA5, targets.size() * sizeof(DISCOVERED_TARGET));
    const DISCOVERED_TARGET guard = targets[capacity];
    hxm::SendTargetsDefaults defaults;
    defaults.port = 3260;
    HX_UINT32 found = 0;
    // The text in a buffer of its own size, so that any read past it is caught.
    std::vector<HX_UINT8> text(data + 1, data + size);
    const HX_UINT32 rc = hxm::vnutil_ParseTextCommandPDU(text.data(), text.size(), defaults, targets.data(), capacity, &found);
    if (std::memcmp(&targets[capacity], &guard, sizeof guard) != 0) __builtin_trap();
    if (rc == 0 && found > capacity) __builtin_trap();
    for (HX_UINT32 i = 0; i < std::min(found, capacity); ++i)
        if (rc == 0 && std::memchr(targets[i].TargetName, 0, sizeof targets[i].TargetName) == nullptr) __builtin_trap();
    return 0;
}
