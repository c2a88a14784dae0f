// Firmware download images and the raw flash writes of the legacy update:
// the download header and its check, Gen1 chunked flash writes, the firmware
// copy between the two images, iSCSI ROM files, the boot code erase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "hxm/hxm.h"

namespace hxm {

// ---- Download header ---------------------------------------------------------
// At the start of a first-series firmware file, 16 bytes into an iSCSI ROM
// file. Offsets from the header start.
inline constexpr std::size_t kDownloadCookieOffset = 16;  // "VRNL"
inline constexpr char kDownloadCookie[4] = {'V', 'R', 'N', 'L'};
inline constexpr std::size_t kDownloadModelNumberOffset = 20;  // u32, decimal 6110 / 6122 / 6132
inline constexpr std::size_t kDownloadVersionAreaOffset = 96;  // 32 bytes, never all 0xFF in a real image
inline constexpr std::size_t kDownloadVersionAreaSize = 32;
// The version text starts at the second byte of the version area, so it is at
// most 30 characters and a NUL inside the area. Every reader of the header
// (the update's check, the image model query, the firmware property, the file
// version query) takes the text from here.
inline constexpr std::size_t kDownloadVersionTextOffset = 97;
inline constexpr std::size_t kDownloadVersionTextMax = kDownloadVersionAreaOffset + kDownloadVersionAreaSize -
                                                       kDownloadVersionTextOffset;  // bytes incl. the NUL
inline constexpr std::size_t kDownloadHeaderSize = kDownloadVersionAreaOffset + kDownloadVersionAreaSize;  // 128

inline constexpr HX_UINT32 kModelNumber6110 = 6110;
inline constexpr HX_UINT32 kModelNumber6122 = 6122;
inline constexpr HX_UINT32 kModelNumber6132 = 6132;

// iSCSI ROM files: a first word that skips the header check, the header place
// and the bytes read for the check.
inline constexpr HX_UINT32 kRomFileUncheckedWord = 0x00020010;
inline constexpr std::size_t kRomFileHeaderOffset = 16;
inline constexpr std::size_t kRomFileHeadSize = kRomFileHeaderOffset + kDownloadHeaderSize;  // 144

// Check modes.
inline constexpr HX_UINT32 kHeaderModeFirmware = 0;
inline constexpr HX_UINT32 kHeaderModeRomFile = 1;
inline constexpr HX_UINT32 kHeaderModeModelQuery = 2;

inline constexpr HX_UINT32 kDownloadHeaderAccepted = 0;
inline constexpr HX_UINT32 kDownloadHeaderRefused = 0xFFFFFFFFu;  // -1

// Checks a download header against the adapter of handle (modes 0 and 1) or
// reads what it is for (mode 2: *model and text filled when the model number
// is known). text, when not null, holds HX_IMAGE_MODEL_TEXT_SIZE bytes.
// length: the bytes the buffer holds; a header that does not fit is refused.
// Adapters of the later series accept without looking; a handle that is not
// a table entry (HX_STATUS_INVALID_HANDLE) names no adapter.
HX_UINT32 vnutil_ValidateDownloadHeader(HX_UINT32 handle, const HX_UINT8* buffer, HX_UINT32 length, HX_UINT32 mode,
                                        HX_UINT32* model, char* text);
using DownloadHeaderCheck = HX_UINT32 (*)(HX_UINT32 handle, const HX_UINT8* buffer, HX_UINT32 length,
                                          HX_UINT32 mode, HX_UINT32* model, char* text);

// ---- Raw flash writes ------------------------------------------------------------

inline constexpr HX_UINT16 kRequestFirmware = 1;
inline constexpr HX_UINT16 kRequestFirmwareSecondary = 5;
inline constexpr HX_UINT16 kRequestBootcode = 6;
inline constexpr HX_UINT16 kRequestIscsiRom = 0x1F;

inline constexpr HX_UINT32 kGen1ChunkSize = 16384;
inline constexpr HX_UINT32 kRomPieceSize = 16384;
inline constexpr HX_UINT32 kCommitFirst = 1;
inline constexpr HX_UINT32 kCommitMiddle = 0;
inline constexpr HX_UINT32 kCommitLast = 2;
// Targets and ROM offsets are data type + offset words: the offset has 24
// bits, and a file that reached beyond them would write into another data
// type. Nothing longer than this is written.
inline constexpr HX_UINT32 kRawWriteLimit = 0x01000000;
// The first-series boot code erase.
inline constexpr HX_UINT32 kBootcodeEraseSize = 65536;

// The commit option of chunk i of count chunks: 1 first, 2 last of several, 0 between.
inline HX_UINT32 ChunkCommitOption(std::size_t i, std::size_t count) {
    if (i == 0) return kCommitFirst;
    return i + 1 == count ? kCommitLast : kCommitMiddle;
}

// One chunk of a raw write.
struct ChunkRequest {
    HX_UINT32 requestType = 0;
    HX_UINT32 length = 0;
    HX_UINT32 target = 0;  // data type + offset
    const HX_UINT8* data = nullptr;  // length bytes; null sends zeros
    HX_UINT32 commit = 0;
};

// Sends one Gen1 chunk in the 16400-byte write record (word 0 the request
// type, set by the caller), request only. At most 16384 bytes.
HX_UINT32 vnutil_setFlashImage(HX_UINT32 handle, HX_UINT8* record, const ChunkRequest& chunk);

// Writes `length` bytes of a file from fileOffset on (0: to the end of the
// file) at base + i x chunk size. Boot code files (type 6) must pass the
// header chain check first; other types pass the first chunk to headerCheck
// (mode 0) when it is given. The caller holds the access mutex.
HX_UINT32 vnutil_UpdateFlash(HX_UINT32 handle, const char* fileName, HX_UINT16 requestType, HX_UINT32 base,
                             HX_UINT32 fileOffset, HX_UINT32 length, DownloadHeaderCheck headerCheck);
// The same for bytes already in memory; name is used in trace lines.
HX_UINT32 UpdateFlashFromBuffer(HX_UINT32 handle, std::span<const HX_UINT8> data, HX_UINT16 requestType,
                                HX_UINT32 base, DownloadHeaderCheck headerCheck);

// Asks the firmware to copy one firmware image over the other: direction 0
// copies the primary over the secondary, 1 the secondary over the primary.
HX_UINT32 vnutil_CopyFwFlash(HX_UINT32 handle, const HX_UINT32* direction);

// Writes an iSCSI ROM file in 16 KiB pieces. 0; 11 for a file that cannot be
// opened or is empty; 1 for a read error; HX_STATUS_FILE_ERROR for a refused
// header or a failed piece.
inline constexpr HX_UINT32 kRomFileBad = 11;
inline constexpr HX_UINT32 kRomFileReadError = 1;
HX_UINT32 vnutil_UpdateiSCSIROM(HX_UINT32 handle, const char* fileName);

}  // namespace hxm
