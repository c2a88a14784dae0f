// The driver's node, discovered-portal and discovered-node records
// (EXT_CC_QUERY sub-codes 1, 4 and 3): sizes and the offsets the queries copy.
#pragma once

#include <cstddef>

namespace hxm {

inline constexpr std::size_t kDriverNodeRecordSize = 452;
inline constexpr std::size_t kDriverDiscPortalSize = 154;
inline constexpr std::size_t kDriverDiscNodeSize = 344;

// Discovered node: the target address (16 bytes) and iSCSI name (256).
inline constexpr std::size_t kDiscNodeAddress = 6;
inline constexpr std::size_t kDiscNodeName = 26;
inline constexpr std::size_t kDiscNodeNameSize = 256;

// The bytes of a DDB_ENTRY that the discovered node carries, and where.
inline constexpr std::size_t kDdbNodeBytesFirst = 0x9E;
inline constexpr std::size_t kDdbNodeBytesEnd = 0x1DE;  // one past 0x1DD
inline constexpr std::size_t kDiscNodeDdbBytesAt = 6;
inline constexpr unsigned kDdbStateLoggedIn = 4;

// NVRAM of the first series: the MAC address of the board's first function.
inline constexpr unsigned kGen1FirstPortMacNvram = 0x3EE;

}  // namespace hxm
