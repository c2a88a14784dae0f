// The firmware's core dump (mini-dump) as the simulated adapter keeps it: a
// header, the adapter's memory as it was at the capture (the CHAP table among
// it, as in a real dump), and pages of working memory. Built on demand block
// by block from the capture number, so a dump of several MiB costs nothing
// until it is read.
//
// Header (little-endian): "VNMD", u32 version 1, u32 total length, u32 capture
// number, u32 board port, 32 bytes of firmware version text at 32. The CHAP
// table bytes begin at kCoreDumpChapOffset, inside the first 16 KiB block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hxsim::fw {

inline constexpr std::size_t kCoreDumpChapOffset = 0x400;
inline constexpr std::size_t kCoreDumpChapBytes = 0x2000;  // the first entries of the table

struct CoreDumpImage {
    std::uint32_t length = 0;  // 0: no dump
    std::uint32_t capture = 0;
    std::uint16_t boardPort = 0;
    std::string firmwareVersion;
    std::vector<std::uint8_t> chapSnapshot;  // the CHAP table bytes at the capture

    // The dump's bytes [offset, offset + out.size()); zero beyond its end.
    void Read(std::uint64_t offset, std::span<std::uint8_t> out) const;
};

}  // namespace hxsim::fw
