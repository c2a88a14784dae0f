// Boot code components: chains of PCI expansion ROM images (x86 BIOS, Open
// Firmware, EFI), each a ROM header (55 AA, offset of the PCI data structure
// at 0x18) with its "PCIR" structure (vendor, device, image length in 512-byte
// units, code revision, code type, last-image flag), optionally followed by the
// flash layout table locator. The checks of a chain before it is written, the
// writing of the adapter's identity into the maker's images, the carrying over
// of the adapter's boot settings from the flash copy, and the boot versions.
//
// Every walk is bounded by the bytes it is given: an image whose header or
// PCI data structure lies outside them, whose length is 0 or reaches past
// them, ends the walk as an invalid image.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "hxm/hxm.h"
#include "vnfu/component_versions.h"

namespace hxm {

inline constexpr HX_UINT32 kRomImageUnit = 512;
inline constexpr HX_UINT8 kRomCodeX86 = 0;
inline constexpr HX_UINT8 kRomCodeFCode = 1;
inline constexpr HX_UINT8 kRomCodePaRisc = 2;
inline constexpr HX_UINT8 kRomCodeEfi = 3;
inline constexpr HX_UINT32 kRomPcirMinimum = 0x18;  // bytes of the PCI data structure read

// The maker's x86 data area.
inline constexpr std::size_t kX86HardwareCode = 0x14;
inline constexpr std::size_t kX86SvidText = 0x1C;  // "SVID"
inline constexpr std::size_t kX86Svid = 0x20;
inline constexpr std::size_t kX86DeviceId = 0x2A;
inline constexpr std::size_t kX86ModelText = 0x40;  // "MODL" in images for several models
inline constexpr std::size_t kX86ModelName = 0x44;
inline constexpr std::size_t kX86ModelNameMax = 18;
inline constexpr std::size_t kX86DataAreaEnd = kX86ModelName + kX86ModelNameMax + 1;
// The boot settings block follows the marker "MEKCP " (from its third byte on).
inline constexpr std::size_t kKcpBlockSize = 512;
// The maker's EFI and FCode data area: hardware type code and subsystem device
// ID in the bytes the ROM header leaves free.
inline constexpr std::size_t kEfiHardwareCode = 0x0E;
inline constexpr std::size_t kEfiSsid = 0x10;
inline constexpr std::size_t kFCodeHardwareCode = 0x0E;
inline constexpr std::size_t kFCodeSsid = 0x10;

// One image of a chain: where it lies in the buffer and its header values.
struct VNFU_PCI_IMAGE {
    HX_UINT32 offset = 0;       // of the ROM header in the buffer
    HX_UINT32 pcirOffset = 0;   // of the PCI data structure in the buffer
    HX_UINT32 length = 0;       // bytes: 512 x the PCI data structure's length
    HX_UINT16 vendorId = 0;
    HX_UINT16 deviceId = 0;
    HX_UINT8 revisionMajor = 0;  // high byte of the code revision
    HX_UINT8 revisionMinor = 0;
    HX_UINT8 codeType = 0;
    bool last = false;
};

// The adapter whose identity is written into (and compared with) the images.
struct VNFU_ADAPTER_IDENTITY {
    HX_UINT32 deviceId = 0;   // PCI device ID of the protocol function
    HX_UINT32 ssdid = 0;
    HX_UINT32 ssvid = 0;
    const char* modelName = "";
};

// The chip row of a hardware type: the codes the image data areas carry.
struct VNFU_CHIP_ROW {
    const char* hardwareType;  // "KCP%04X" of the device ID
    HX_UINT8 x86Code;
    HX_UINT8 efiCode;
    HX_UINT8 fcodeCode;
};
// The row of a device ID, or null when the image format does not list it.
const VNFU_CHIP_ROW* vnfuChipRow(HX_UINT32 deviceId);

// The image at `offset` of the buffer: true when it has 55 AA, a "PCIR"
// structure inside its bytes, a device ID other than 1, 2 and 3, a code type
// of 0 to 3 and a length of at least one unit that stays inside the buffer.
bool GetPCIHeaderAndData(const HX_UINT8* chain, HX_UINT32 size, HX_UINT32 offset, VNFU_PCI_IMAGE* image);

// Walks the chain from offset 0 until the image marked last: true with the
// images and *end (the offset after the last image); false when an image
// before it is not valid (the images walked so far are returned).
bool vnfuWalkRomChain(const HX_UINT8* chain, HX_UINT32 size, std::vector<VNFU_PCI_IMAGE>* images, HX_UINT32* end);

// The 16 bytes after the last image when they hold a record (not erased:
// neither all 0xFF nor all 0x00): their offset; none when the chain is not
// sound, ends the buffer or is followed by erased bytes.
std::optional<HX_UINT32> FindFLTLocator(const HX_UINT8* chain, HX_UINT32 size);

// The x86 checksum: the image's size is byte 2 x 512, at most `imageBytes`;
// its last byte makes the 8-bit sum of the whole image 0. With set, stores it.
// False for a size of 0, a size beyond imageBytes, or (check form) a sum that
// is not 0.
bool vnfuComputeChecksum(bool set, HX_UINT8* image, HX_UINT32 imageBytes);
// The same over `length` bytes (EFI and FCode images: their whole length).
bool vnfuImageChecksum(bool set, HX_UINT8* image, HX_UINT32 length);
// The image carries the maker's x86 data area ("SVID" at 0x1C).
bool vnfuHasMakerDataArea(const HX_UINT8* image, HX_UINT32 length);
// "MODL" at 0x40: an image for several adapter models.
bool vnfuIsCommonBIOSImage(const HX_UINT8* image, HX_UINT32 length);

// One image of a chain against its rules.
enum class VnfuImageCheck { Ok, Checksum, Identity };
// An EFI or FCode image: its bytes sum to zero, and a maker's image (vendor
// 0x1F3D) carries the adapter's hardware type code and subsystem device ID.
// `image` points at the image's ROM header; header is its walked values.
VnfuImageCheck vnfuValidateEFI(const HX_UINT8* image, const VNFU_PCI_IMAGE& header,
                               const VNFU_ADAPTER_IDENTITY& adapter);
VnfuImageCheck vnfuValidateFCode(const HX_UINT8* image, const VNFU_PCI_IMAGE& header,
                                 const VNFU_ADAPTER_IDENTITY& adapter);

// Writes the adapter's identity into a maker's x86 image (one with the data
// area: subsystem vendor ID, hardware type code, device ID, and the model
// name in images for several models) and stores its checksum; other images
// are left unchanged. 0, or 9 for a hardware type the format does not list
// or a size byte the checksum cannot use. UpdateiSCSIImage for iSCSI boot
// code, vnfuUpdateImage for the others (they differ in their traces).
HX_UINT32 UpdateiSCSIImage(HX_UINT8* image, HX_UINT32 length, const VNFU_ADAPTER_IDENTITY& adapter);
HX_UINT32 vnfuUpdateImage(HX_UINT8* image, HX_UINT32 length, const VNFU_ADAPTER_IDENTITY& adapter);
// The same for a maker's EFI or FCode image (hardware type code, subsystem
// device ID, checksum over the image's length).
HX_UINT32 vnfuUpdateImageEFI(HX_UINT8* image, const VNFU_PCI_IMAGE& header, const VNFU_ADAPTER_IDENTITY& adapter);
HX_UINT32 vnfuUpdateImageFCode(HX_UINT8* image, const VNFU_PCI_IMAGE& header, const VNFU_ADAPTER_IDENTITY& adapter);

// Chain checks of a boot code component: every image up to the one marked
// last sound, every image's checksum right, the maker's EFI and FCode images
// made for this adapter's hardware type and subsystem, the boot versions
// readable and a locator after the chain, when there is one, sound.
bool ValidateNICPciHeaders(const HX_UINT8* chain, HX_UINT32 size, const VNFU_ADAPTER_IDENTITY& adapter);
bool ValidateiSCSIPciHeaders(const HX_UINT8* chain, HX_UINT32 size, const VNFU_ADAPTER_IDENTITY& adapter);
bool ValidateFCoEPciHeaders(const HX_UINT8* chain, HX_UINT32 size, const VNFU_ADAPTER_IDENTITY& adapter);
// The chain ends with an image marked last.
bool ValidateNICPartitionHeaders(const HX_UINT8* chain, HX_UINT32 size, HX_UINT32 deviceId);

// Writes the adapter's identity into the maker's images of the chain and
// recomputes their checksums: 0; 22 (an image header before the last image
// is not valid); 9 (a hardware type the image format does not list, or an
// image that fails its check after patching).
HX_UINT32 UpdateiSCSIPciHeaders(HX_UINT8* chain, HX_UINT32 size, const VNFU_ADAPTER_IDENTITY& adapter);
// The same for FC, FCoE and NIC boot code; in a NIC chain x86 and PA-RISC
// images are left unchanged.
HX_UINT32 UpdateAllPciHeaders(HX_UINT8* chain, HX_UINT32 size, const VNFU_ADAPTER_IDENTITY& adapter, bool nicChain);

// Carries the adapter's subsystem vendor ID and boot settings block from the
// flash copy into the first (and second) x86 image of the new component:
// 0, or -1 when an image's length is 0 or exceeds the region size.
HX_INT32 vnfuPreserveKCPDefaults(HX_UINT8* component, HX_UINT32 componentSize, const HX_UINT8* flashCopy,
                                 HX_UINT32 flashSize, HX_UINT32 regionSize);

// The boot versions of a chain into the protocol's slots: 0; 3 (an image
// header that cannot be read); 4 (a code type without a slot); 2 (not a
// boot protocol).
HX_UINT32 vnfuGetImageBootVersions(const HX_UINT8* chain, HX_UINT32 size, VNFU_COMPONENT_VERSIONS* versions,
                                   unsigned protocol);

}  // namespace hxm
