// Data passthru: firmware data areas read and written by data type and offset.
#pragma once

#include <cstddef>

#include "hxm/hxm.h"

namespace hxm {

// Data types: the top byte of the type/offset word.
inline constexpr HX_UINT32 HX_DATA_ROM = 0x00000000;
inline constexpr HX_UINT32 HX_DATA_FW_IMAGE2 = 0x01000000;
inline constexpr HX_UINT32 HX_DATA_SYS_INFO = 0x02000000;
inline constexpr HX_UINT32 HX_DATA_SYS_INFO_3 = 0x03000000;
inline constexpr HX_UINT32 HX_DATA_INITFW_FLASH = 0x04000000;
inline constexpr HX_UINT32 HX_DATA_CHAP_TABLE = 0x06000000;
inline constexpr HX_UINT32 HX_DATA_FW_IMAGE1 = 0x07000000;
inline constexpr HX_UINT32 HX_DATA_CRASH_RECORD = 0x08000000;
inline constexpr HX_UINT32 HX_DATA_BOOTCODE = 0x0D000000;
inline constexpr HX_UINT32 HX_DATA_INITFW_RAM = 0x14000000;
inline constexpr HX_UINT32 HX_DATA_FW_DETAIL_INFO = 0x81000000;
inline constexpr HX_UINT32 HX_DATA_MAILBOX = 0x83000000;
inline constexpr HX_UINT32 HX_DATA_FW_LOGS = 0x88000000;
inline constexpr HX_UINT32 HX_DATA_TYPE_89 = 0x89000000;
inline constexpr HX_UINT32 HX_DATA_DDB_FLASH = 0x8A000000;
inline constexpr HX_UINT32 HX_DATA_ALL_FLASH = 0x8C000000;
inline constexpr HX_UINT32 HX_DATA_MAILBOX_8D = 0x8D000000;
inline constexpr HX_UINT32 HX_DATA_RAW_FLASH = 0x8E000000;
inline constexpr HX_UINT32 HX_DATA_DDB_RAM = 0x9A000000;

inline constexpr HX_UINT32 HX_DATA_TYPE_MASK = 0xFF000000;
inline constexpr HX_UINT32 HX_DATA_OFFSET_MASK = 0x00FFFFFF;

// Options that make the index an absolute offset on a get.
inline constexpr HX_UINT32 HX_DATA_OPT_CHAP_ABSOLUTE = 0x50000000;
inline constexpr HX_UINT32 HX_DATA_OPT_DDB_ABSOLUTE = 0x20000000;
inline constexpr HX_UINT32 kChapEntrySize = 364;
inline constexpr HX_UINT32 kDdbEntrySize = 512;

// The two record forms (byte layouts; build and read them with le.h).
inline constexpr std::size_t kPassthruLegacySize = 16400;  // Selector, DataLen, Offset, data[16384], Options
inline constexpr std::size_t kPassthruLegacyData = 16384;
inline constexpr std::size_t kPassthruLegacyDataOffset = 12;
inline constexpr std::size_t kPassthruLegacyOptionsOffset = 16396;
inline constexpr std::size_t kPassthru64Size = 32784;  // Selector, DataLen, Offset, Options, data[32768]
inline constexpr std::size_t kPassthru64Data = 32768;
inline constexpr std::size_t kPassthru64OptionsOffset = 12;
inline constexpr std::size_t kPassthru64DataOffset = 16;
inline constexpr std::size_t kPassthruSelectorOffset = 0;
inline constexpr std::size_t kPassthruDataLenOffset = 4;
inline constexpr std::size_t kPassthruTypeOffsetOffset = 8;

// Reads `length` bytes of a data type into buffer. force64 sends the 64 form
// whatever the adapter. The caller holds the access mutex.
HX_UINT32 GetDataPassthru(HX_UINT32 handle, HX_UINT32 typeOffset, HX_UINT32 length, HX_UINT32 options,
                          HX_UINT32 index, void* buffer, bool force64 = false);
// Writes `length` bytes of a data type from buffer.
HX_UINT32 SetDataPassthru(HX_UINT32 handle, HX_UINT32 typeOffset, HX_UINT32 length, HX_UINT32 options,
                          HX_UINT32 index, const void* buffer, bool force64 = false);

// Where the caller's data starts in the data part of the passthru request
// that GetDataPassthru / SetDataPassthru send for this handle: 12 in the
// legacy form, 16 in the 64 form.
std::size_t PassthruDataOffset(HX_UINT32 handle, bool force64 = false);

// Send one whole record (16400 or 32784 bytes) with INT_CC_GET_DATA or
// INT_CC_SET_DATA; any other command code is refused without sending.
HX_UINT32 dataPassthruCmd(HX_UINT32 handle, void* legacyRecord, HX_UINT32 commandCode, HX_UINT32* bytesReturned);
HX_UINT32 dataPassthruCmd_64(HX_UINT32 handle, void* record64, HX_UINT32 commandCode, HX_UINT32* bytesReturned);

}  // namespace hxm
