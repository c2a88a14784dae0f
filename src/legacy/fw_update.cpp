// The update dispatch of first-series adapters (the exports HXUpdateiSCSIFWv2
// and HXUpdateiSCSIFW, which also serve the later series, are in flash/): raw chunked writes of firmware images (primary, copy, recovery)
// and of boot code files after their checks and rewrites.
//
// Boot code files are read once into memory; the checksum, the header chain
// check, the rewrite passes and the write all work on those bytes, so no
// temporary file is made and the file cannot change between check and write.
#include "legacy/fw_update.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "firmware/data_passthru.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/trace.h"
#include "legacy/bootcode_image.h"
#include "legacy/fw_download.h"
#include "legacy/legacy_file.h"

namespace hxm {
namespace {

// The chip property's board identifier of boards whose x86 image carries the board model text.
constexpr HX_UINT16 kBoardIdWithModelText = 4;
// Byte offset in HX_CHIP_PROPERTY of the word whose low 16 bits FlashBootcode uses as the vendor
// id.
constexpr std::size_t kChipVendorWordOffset = 4;

bool IsGen2OrLaterAdapter(HX_UINT32 handle) {
    const GlobalDevice* device = TableEntry(handle);
    return device != nullptr && vnutil_IsGen2OrLater(device->hbaModel);
}

// Reads a whole boot code file and checks that its bytes sum to 0.
HX_UINT32 ReadBootcodeFile(HX_UINT32 handle, const char* fileName, std::vector<HX_UINT8>& bytes) {
    InputFile file;
    if (!file.Open(fileName)) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_bootCodeCheckSumFile: Could not open file %s.\n", fileName);
        return HX_STATUS_BAD_FILENAME;
    }
    // Tested before the resize, so an oversized file cannot make the vector grow past 16 MiB.
    if (file.Size() > kRawWriteLimit) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_flashVarnelFW: boot code file of %llu bytes is too large\n",
                static_cast<unsigned long long>(file.Size()));
        return HX_STATUS_INVALID_PARAMETER;
    }
    bytes.resize(static_cast<std::size_t>(file.Size()));
    if (file.ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) {
        HXTRACE(handle, HX_TRACE_ERROR, "Error reading %s !\n", fileName);
        return HX_STATUS_FILE_ERROR;
    }
    // The sum is taken over the file as delivered, before the rewrite passes get to change any
    // bytes.
    if (BootcodeByteSum(bytes) != 0) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_bootCodeCheckSumFile: bad checksum\n");
        return HX_STATUS_BOOTCODE_CHECKSUM;
    }
    return 0;
}

// Runs one rewrite pass; a pass that changed the chain makes its output the current chain.
template <typename PassFn>
HX_UINT32 Rewrite(std::vector<HX_UINT8>& current, PassFn pass) {
    std::vector<HX_UINT8> next;
    const HX_UINT32 rc = pass(std::span<const HX_UINT8>(current), next);
    // The pass reads from a span over current, so its output goes to a second vector and is
    // swapped in only after the pass has returned. With any result but 1, next is dropped and
    // current stays as it was.
    if (rc == 1) current.swap(next);
    return rc;
}

HX_UINT32 FlashBootcode(HX_UINT32 handle, const char* fileName) {
    HX_CHIP_PROPERTY chip{};
    // The rewrite passes need the board's vendor id, board id and type text, so without them the
    // file is not even opened.
    if (HXGetHbaDeviceChipPropertyiSCSI(handle, &chip) != 0) {
        HXTRACE(handle, HX_TRACE_ERROR, "vnutil_flashVarnelFW: \n");
        return kBootcodeNotHeader;
    }
    std::vector<HX_UINT8> chain;
    HX_UINT32 rc = ReadBootcodeFile(handle, fileName, chain);
    if (rc != 0) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_flashVarnelFW: checksum failed, rc = %x\n", rc);
        return rc;
    }
    // One byte longer than the field, so the text ends in a NUL even when BoardType fills its
    // field completely.
    char model[sizeof chip.BoardType + 1] = {};
    std::memcpy(model, chip.BoardType, sizeof chip.BoardType);
    const auto vendorId = static_cast<HX_UINT16>(LoadLe32(&chip, kChipVendorWordOffset) & 0xFFFF);

    // The passes run in sequence on the same chain, each one starting from what the one before it
    // left. Results other than the two tested below, such as 0 for no change, go on to the next
    // pass.
    rc = Rewrite(chain, [&](auto in, auto& out) { return ModifyVendorIdChain(handle, in, out, vendorId); });
    if (rc == HX_STATUS_WRONG_IMAGE_TYPE) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_flashVarnelFW: modifyVendorID failed, wrong image type.\n");
        return rc;
    }
    if (rc == kBootcodeNotHeader) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_flashVarnelFW: modifyVendorID failed, rc = %x\n", rc);
        return kBootcodeNotHeader;
    }
    if (chip.BoardID == kBoardIdWithModelText) {
        // The first character of the board type followed by MC: a type starting with A gives
        // "AMC".
        const char board[4] = {model[0], 'M', 'C', '\0'};
        rc = Rewrite(chain, [&](auto in, auto& out) { return ModifyBoardModelChain(handle, in, out, board); });
        if (rc == kBootcodeNotHeader) {
            HXTRACE(handle, HX_TRACE_WARNING, "vnutil_flashVarnelFW: modifyBoardModel failed, wrong image type\n");
            return kBootcodeNotHeader;
        }
    }
    rc = Rewrite(chain, [&](auto in, auto& out) { return ModifyForNewBootcodeChain(handle, in, out, model); });
    if (rc == kBootcodeNotHeader) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_flashVarnelFW: modifyForNewBootcode failed, wrong image type\n");
        return kBootcodeNotHeader;
    }
    // No header check is passed, since WriteChunks runs the chain check on boot code itself, here
    // on the rewritten bytes. The checksum call follows only a complete write, and its result
    // becomes the result of the update.
    rc = UpdateFlashFromBuffer(handle, chain, kRequestBootcode, HX_DATA_BOOTCODE, nullptr);
    if (rc == 0) rc = HXChecksumBootCode(handle);
    return rc;
}

// vnutil_CopyFwFlash takes a pointer; the by-value parameter gives it an address that lives as
// long as the call.
HX_UINT32 CopyFlash(HX_UINT32 handle, HX_UINT32 direction) { return vnutil_CopyFwFlash(handle, &direction); }

HX_UINT32 FlashFirmware(HX_UINT32 handle, const char* fileName, HX_UINT32 length,
                        HX_FLASH_PROGRESS_CALLBACK progress) {
    // The primary image is written first and then copied over the secondary. If that write fails,
    // the secondary is written instead and copied back. A failed copy is replaced by writing the
    // file to the remaining image directly.
    HX_UINT32 rc = vnutil_FlashiSCSIFW(handle, fileName, kRequestFirmware, length, progress);
    if (rc == 0) {
        HXTRACE(handle, HX_TRACE_INFO, "Primary Image FLASH passed\n");
        const HX_UINT32 copy = CopyFlash(handle, 0);
        if (copy == 0) {
            HXTRACE(handle, HX_TRACE_INFO, "Copy FLASH passed!\n");
            return 0;
        }
        HXTRACE(handle, HX_TRACE_ERROR, "vnutil_flashVarnelFW: Copy Flash failed, rc = %x\n", copy);
        // This status rules out another way of copying, so it is returned as it is. After any
        // other copy failure, the direct write of the secondary decides the result, and the update
        // can still return 0.
        if (copy == kCopyFlashOverride) return copy;
        return vnutil_FlashiSCSIFW(handle, fileName, kRequestFirmwareSecondary, length, progress);
    }
    // A refused header or size comes back as this status. The secondary write would run the same
    // checks on the same file, so it is not tried.
    if (rc == HX_STATUS_INVALID_PARAMETER) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_flashVarnelFW: invalid param for copy flash, rc = %x\n", rc);
        return rc;
    }
    HXTRACE(handle, HX_TRACE_WARNING, "Primary Image FLASH failed 0x%x\n", rc);
    // The secondary write would open the same name, so there is nothing to gain from it.
    if (rc == HX_STATUS_BAD_FILENAME) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_flashVarnelFW: bad filename, rc = %x\n", rc);
        return rc;
    }
    rc = vnutil_FlashiSCSIFW(handle, fileName, kRequestFirmwareSecondary, length, progress);
    if (rc != 0) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_flashVarnelFW: secondary image failed, rc = %x\n", rc);
        // The status of the secondary write is only traced; the caller gets this one when both
        // images have failed.
        return HX_STATUS_FILE_ERROR;
    }
    HXTRACE(handle, HX_TRACE_INFO, "Secondary Image FLASH passed\n");
    const HX_UINT32 copy = CopyFlash(handle, 1);
    if (copy == 0) return 0;
    HXTRACE(handle, HX_TRACE_ERROR, "vnutil_flashVarnelFW: Copy Flash failed, rc = %x\n", copy);
    if (copy == kCopyFlashOverride) return copy;
    // A second attempt at the primary, from the file, after the copy from the secondary did not
    // work.
    return vnutil_FlashiSCSIFW(handle, fileName, kRequestFirmware, length, progress);
}

}  // namespace

HX_UINT32 vnutil_FlashiSCSIFW(HX_UINT32 handle, const char* fileName, HX_UINT16 requestType, HX_UINT32 fileLength,
                              HX_FLASH_PROGRESS_CALLBACK progress) {
    (void)fileLength;  // raw writes take the file to its end
    (void)progress;    // raw writes report no progress
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_FlashiSCSIFW\n");
    // Refuses later series before the file is opened. WriteChunks has the same test for callers
    // that do not come through here.
    if (IsGen2OrLaterAdapter(handle)) {
        HXTRACE(handle, HX_TRACE_ERROR, "vnutil_FlashiSCSIFW: update of this adapter series is not available, model = %#x\n",
                globalDevice[handle].hbaModel);
        return HX_STATUS_NOT_SUPPORTED;
    }
    switch (requestType) {
        case kRequestFirmware:
            return vnutil_UpdateFlash(handle, fileName, requestType, HX_DATA_FW_IMAGE1, 0, 0,
                                      vnutil_ValidateDownloadHeader);
        case kRequestFirmwareSecondary:
            return vnutil_UpdateFlash(handle, fileName, requestType, HX_DATA_FW_IMAGE2, 0, 0,
                                      vnutil_ValidateDownloadHeader);
        // Writes the file as it stands: the checksum and the rewrite passes belong to
        // FlashBootcode, which does not use this path. Only the chain check in WriteChunks
        // applies.
        case kRequestBootcode:
            return vnutil_UpdateFlash(handle, fileName, requestType, HX_DATA_BOOTCODE, 0, 0, nullptr);
        default:
            return HX_STATUS_UNSUPPORTED_IOCTL;
    }
}

HX_UINT32 vnutil_flashVarnelFW(HX_UINT32 handle, const char* fileName, HX_UINT16 requestType, HX_UINT32 fileLength,
                               HX_FLASH_PROGRESS_CALLBACK progress) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_flashVarnelFW\n");
    if (requestType == kRequestBootcode) {
        const HX_UINT32 rc = FlashBootcode(handle, fileName);
        HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_flashVarnelFW Done flash bootcode: ret = %x\n", rc);
        return rc;
    }
    // Every type other than boot code lands here, and the type itself is not passed on: a call
    // with type 5 also starts with the primary image.
    const HX_UINT32 rc = FlashFirmware(handle, fileName, fileLength, progress);
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_flashVarnelFW: ret = %x\n", rc);
    return rc;
}

}  // namespace hxm
