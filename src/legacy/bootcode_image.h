// Boot code images: chains of PCI expansion ROM images as boot code files
// and the adapter's boot code area hold them. Header values of one image, the
// fit check against the adapter, the checks of a file before it is written,
// the rewrite passes, and the image search and read on the adapter.
//
// Every walk of a chain is bounded by the bytes it has: an image must start
// with 55 AA, have a PCI data structure inside the bytes read, a length that
// is not zero and that stays inside the file (or boot code area); anything
// else ends the walk with a status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hxm/hxm.h"

namespace hxm {

// ROM header (offsets from the image start).
inline constexpr HX_UINT8 kRomSignature0 = 0x55;
inline constexpr HX_UINT8 kRomSignature1 = 0xAA;
inline constexpr std::size_t kRomIdentByte0B = 0x0B;  // set to '3' for a 6122 image on a 6132
inline constexpr std::size_t kRomIdentByte14 = 0x14;  // set to '-' likewise
inline constexpr std::size_t kRomPcirPointer = 0x18;  // 16-bit offset of the PCI data structure
inline constexpr std::size_t kRomVendorId = 0x20;     // vendor ID of the maker's x86 images

// PCI data structure (offsets from its start).
inline constexpr std::size_t kPcirVendorId = 0x04;
inline constexpr std::size_t kPcirDeviceId = 0x06;
inline constexpr std::size_t kPcirImageLength = 0x10;  // in units of 512 bytes
inline constexpr std::size_t kPcirRevisionMinor = 0x12;
inline constexpr std::size_t kPcirRevisionMajor = 0x13;
inline constexpr std::size_t kPcirCodeType = 0x14;
inline constexpr std::size_t kPcirIndicator = 0x15;
inline constexpr std::size_t kPcirValuesEnd = 0x16;     // bytes the header values need
inline constexpr std::size_t kPcirBoardModel = 0x20;    // board model text
inline constexpr std::size_t kPcirImageLevel = 0x3C;    // image level byte of the maker's images

inline constexpr HX_UINT32 kRomLengthUnit = 512;
inline constexpr HX_UINT8 kIndicatorLastImage = 0x80;
inline constexpr HX_UINT8 kCodeTypeX86 = 0;
inline constexpr HX_UINT8 kCodeTypeFCode = 1;
inline constexpr HX_UINT8 kCodeTypeEfi = 3;
inline constexpr HX_UINT16 kDeviceIdAllGen1 = 0x61FF;  // FCode/EFI image for every first-series model
inline constexpr HX_UINT8 kImageLevel6122On6132 = 0x68;

// Bytes read for one image header (file check and adapter search).
inline constexpr HX_UINT32 kBootcodeHeaderReadSize = 120;
// Chunk of the adapter image read.
inline constexpr HX_UINT32 kBootcodeChunkSize = 16384;
// The first-series boot code area can be addressed through the 24-bit offset
// of the data type word only; no image lies beyond.
inline constexpr HX_UINT32 kBootcodeAreaLimit = 0x01000000;

// Results that are not library statuses.
inline constexpr HX_UINT32 kBootcodeNotHeader = 0xFFFFFFFFu;  // -1: not a boot code header / pass failed
inline constexpr HX_UINT32 kBootcodeNotFound = 1;            // image search: no such image
inline constexpr HX_UINT32 kBootcodeLastImage = 256;         // image read: the last image of the chain
inline constexpr HX_INT32 kSelectNone = -1;                  // type or position not used

// The header values of one image. The pointers point into the caller's
// buffer; HeaderBytes is how many bytes of it follow pBootcodeHdr, and no
// access to the image goes beyond them.
struct HX_BOOTCODE_HDR_VALS {
    const HX_UINT8* pBootcodeHdr = nullptr;
    const HX_UINT8* pPciData = nullptr;
    HX_UINT32 ImageLength = 0;
    HX_UINT16 VendorID = 0;
    HX_UINT16 DeviceID = 0;
    HX_UINT8 CodeType = 0;
    HX_UINT8 RevisionMajor = 0;
    HX_UINT8 RevisionMinor = 0;
    HX_UINT8 Indicator = 0;
    HX_UINT32 HeaderBytes = 0;
    HX_UINT32 PcirOffset = 0;
};

// ---- One image ----------------------------------------------------------------

// 0; kBootcodeNotHeader for bytes that are not a sound boot code header (no
// 55 AA, PCI data structure outside the bytes given, image length 0);
// HX_STATUS_INVALID_PARAMETER for a null header or values record.
HX_UINT32 vnutil_getBootcodeHeaderVals(HX_UINT32 handle, const HX_UINT8* header, HX_UINT32 headerBytes,
                                       HX_BOOTCODE_HDR_VALS* values);
// 0 when the image fits the adapter; HX_STATUS_WRONG_BOOTCODE_TYPE when not;
// kBootcodeNotHeader when the values hold no boot code header. Without strict
// only the code type is judged.
HX_UINT32 vnutil_checkBootcodeHeaderVals(HX_UINT32 handle, const HX_BOOTCODE_HDR_VALS* values, bool strict);
// The 8-bit sum of the image's bytes must be 0: 0, HX_STATUS_BOOTCODE_CHECKSUM,
// HX_STATUS_INVALID_PARAMETER. imageBytes: the bytes the buffer holds.
HX_UINT32 vnutil_bootCodeCheckSum(HX_UINT32 handle, const HX_UINT8* image, HX_UINT32 imageBytes);
// Stores the checksum byte (the last of ImageLength bytes) so the image sums to 0.
void StoreBootcodeChecksum(std::span<HX_UINT8> image);

// ---- Files and chains in memory ------------------------------------------------

// The chain of a file from offset on: 0 when an image fits the adapter;
// HX_STATUS_WRONG_BOOTCODE_TYPE when none does; kBootcodeNotHeader for a
// malformed chain; HX_STATUS_INVALID_PARAMETER when the file cannot be opened.
HX_UINT32 vnutil_ValidateBootcodeHeader(HX_UINT32 handle, const char* fileName, HX_UINT32 offset);
// The same on a chain in memory.
HX_UINT32 ValidateBootcodeChain(HX_UINT32 handle, std::span<const HX_UINT8> chain, HX_UINT32 offset);

// The first `length` bytes of a file must sum to 0: 0, HX_STATUS_BOOTCODE_CHECKSUM,
// HX_STATUS_BAD_FILENAME, HX_STATUS_NO_MEMORY.
HX_UINT32 vnutil_bootCodeCheckSumFile(HX_UINT32 handle, const char* fileName, HX_UINT32 length);
// The 8-bit sum of a buffer.
HX_UINT8 BootcodeByteSum(std::span<const HX_UINT8> bytes);

// Rewrite passes: copy the chain of the current file to the output file image
// by image, changing images on the way. 1 changed, 0 unchanged, kBootcodeNotHeader
// on failure; the vendor ID pass also HX_STATUS_WRONG_IMAGE_TYPE when no image
// of the chain fits the adapter.
HX_UINT32 vnutil_modifyVendorID(HX_UINT32 handle, const char* currentFile, const char* outputFile,
                                HX_UINT16 vendorId);
HX_UINT32 vnutil_modifyBoardModel(HX_UINT32 handle, const char* currentFile, const char* outputFile,
                                  const char* boardModel);
HX_UINT32 vnutil_modifyForNewBootcode(HX_UINT32 handle, const char* currentFile, const char* outputFile,
                                      const char* modelText);
// The same passes on a chain in memory; output receives the rewritten chain.
HX_UINT32 ModifyVendorIdChain(HX_UINT32 handle, std::span<const HX_UINT8> chain, std::vector<HX_UINT8>& output,
                              HX_UINT16 vendorId);
HX_UINT32 ModifyBoardModelChain(HX_UINT32 handle, std::span<const HX_UINT8> chain, std::vector<HX_UINT8>& output,
                                const char* boardModel);
HX_UINT32 ModifyForNewBootcodeChain(HX_UINT32 handle, std::span<const HX_UINT8> chain,
                                    std::vector<HX_UINT8>& output, const char* modelText);

// ---- The adapter's boot code ---------------------------------------------------

// Finds an image by code type (type >= 0: CodeType is type or altType) or by
// position (type < 0). 0 found (values and *offset filled; the values'
// pointers are not valid after the call); kBootcodeNotFound; a read status.
// The caller holds the access mutex.
HX_UINT32 vnutil_GetBootcodeHeaderByTypeOrPosition(HX_UINT32 handle, HX_BOOTCODE_HDR_VALS* values, HX_INT32 type,
                                                   HX_INT32 altType, HX_INT32 position, HX_UINT32* offset);
// Reads one image into a buffer from CoreAlloc that the caller frees with
// CoreFree: 0, or kBootcodeLastImage when it is the last image of the chain;
// otherwise kBootcodeNotHeader (search failed: *searchStatus, when given, tells
// the search's result), a read status or HX_STATUS_NO_MEMORY, and no buffer.
HX_UINT32 vnutil_GetBootCodeImage(HX_UINT32 handle, HX_UINT8** image, HX_UINT32* imageLength, HX_INT32 type,
                                  HX_INT32 altType, HX_INT32 position, HX_UINT32* searchStatus = nullptr);

}  // namespace hxm
