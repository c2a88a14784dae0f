// Adapter NVRAM (64 KB), read and written by mailbox commands 0x78 and 0x79.
//
//   0      chip type word (4 characters)
//   8      board parameter block, 64 bytes: BoardStr[16], BoardId u16,
//          PhysPortCount u16, BoardPortNum u16, MAC[6], NumIscsiPciFuncs u32,
//          PCIFunction u32, SerialNumber[28]
//   0x17A  VPD of a 6110 board, 128 bytes
//   0x200  VPD of the other Gen1 boards, 128 bytes
// Gen1 boards also keep their settings here:
//   48, 80    link word of the board's first and second port
//   104 (6110) or 150 (others)  TCP maximum window size
//   148, 154  two adapter words (6132: u16, and a u32 as two u16, high first)
//   160       adapter alias, 65 bytes
//   0x80 (6110) or 0x81B0 (others)  boot block, 20 bytes
//   1006      MAC address of the board's first port
// Network MAC addresses (a port's iSCSI MAC address with 0x40 added to the
// last byte):
//   0x1A   of a 6110 board (8 bytes read)
//   0x1EE, 0x5EE  other boards: of ports 0 and 1; 0x81EE: the address after
//          port 0's (the library reads it for the address below it)
// 64 KB in all (the boot block of the later Gen1 boards lies beyond 32 KB).
// Unused bytes read 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/firmware/adapter_config.h"
#include "sim/firmware/state_file.h"

namespace hxsim::fw {

inline constexpr std::size_t kNvramSize = 0x10000;
inline constexpr std::size_t kNvramBoardParams = 8;
inline constexpr std::size_t kBoardParamsSize = 64;
inline constexpr std::size_t kNvramVpd6110 = 0x17A;
inline constexpr std::size_t kNvramVpd = 0x200;
inline constexpr std::size_t kNvramVpdSize = 128;

// Where a Gen1 board keeps its VPD.
std::size_t NvramVpdOffset(const AdapterConfig& config);
std::vector<std::uint8_t> BuildNvram(const AdapterConfig& config);
// The network MAC address of a board port.
image::MacAddress NetworkMac(const AdapterConfig& config, std::uint16_t boardPort);
inline constexpr std::size_t kNvramNetworkMac6110 = 0x1A;
inline constexpr std::size_t kNvramNetworkMacPort0 = 0x1EE;
inline constexpr std::size_t kNvramNetworkMacPort1 = 0x5EE;
inline constexpr std::size_t kNvramNetworkMacAfter = 0x81EE;

class Nvram {
public:
    Nvram(std::vector<std::uint8_t> factory, StateFile file);
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    bool Read(std::size_t offset, std::size_t length, std::vector<std::uint8_t>& out) const;
    // false when out of range or the state file cannot be written.
    bool Write(std::size_t offset, std::span<const std::uint8_t> data);

private:
    std::vector<std::uint8_t> bytes_;
    StateFile file_;
};

}  // namespace hxsim::fw
