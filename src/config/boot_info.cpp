// The boot block of a port and the boot code's version: HXGetBootcodeInfo,
// HXSetBootcodeInfo and their BIOS forms.
#include <cstdint>
#include <cstring>

#include "config/boot_params.h"
#include "config/params_nvram.h"
#include "firmware/data_passthru.h"
#include "firmware/mailbox.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/core_alloc.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/trace.h"
#include "legacy/bootcode_image.h"

using namespace hxm;

// Reads and writes a port's 20-byte boot block and finds the version of the boot code. The adapter
// model picks the store: later series keep the block in the flash parameters region, located
// through ParamsRegion, while earlier ones use NVRAM mailbox commands. A flash write is a
// read-modify-write in fixed order: ReadParamsBlock, overlay of one port's 20 bytes,
// SealParamsBlock, then WriteParamsBlock. The getter export combines the boot block with the
// version lookup, the setter compares against that getter before writing, and the BIOS forms wrap
// both with a local copy.
static_assert(sizeof(BOOT_BLOCK) == 20);
static_assert(offsetof(BOOT_BLOCK, BootField2) == 2);
static_assert(offsetof(BOOT_BLOCK, BootField3) == 3);
static_assert(offsetof(BOOT_BLOCK, BootField11) == 11);
static_assert(offsetof(BOOT_BLOCK, BootField12) == 12);
static_assert(sizeof(BOOTCODE_INFO) == 135);
static_assert(offsetof(BOOTCODE_INFO, BootcodeMajor) == 20);
static_assert(offsetof(BOOTCODE_INFO, BootcodeVersionString) == 22);
static_assert(offsetof(BOOTCODE_INFO, BootcodeType) == 102);
static_assert(offsetof(BOOTCODE_INFO, PortBootSum) == 103);

namespace {

constexpr char kVersionMarker[] = "$$VNVER$$";
// Length without the terminating zero, since the marker sits inside binary image data and need not
// be followed by one.
constexpr std::size_t kMarkerLength = 9;
constexpr std::size_t kVersionTextOffset = 10;
constexpr std::size_t kVersionTextMax = 79;
constexpr HX_UINT16 kNotWritten = 0xFFFF;

}  // namespace

namespace hxm {

// Adding the result to the word sum of the same data gives 0 modulo 65536. For the words 0x0001
// and 0x0002 the sum is 3 and the result 0xFFFD. *checksum is set to 0 ahead of the other checks,
// so a rejected call leaves a defined value when that pointer is not null.
HX_UINT32 vnutil_bufferCheckSum(const void* buffer, HX_UINT32 length, HX_UINT16* checksum) {
    if (checksum != nullptr) *checksum = 0;
    if (buffer == nullptr || checksum == nullptr) {
        HXTRACE_ND(HX_TRACE_ERROR, "vnutil_bufferCheckSum: Null parameter.\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    if (length == 0) {
        HXTRACE_ND(HX_TRACE_ERROR, "vnutil_bufferCheckSum: Buffer Size<=0: value=0x%x\n", length);
        return HX_STATUS_INVALID_PARAMETER;
    }
    // Words are read two bytes at a time, so an odd length would make the last read pass the end
    // of the buffer.
    if (length % 2 != 0) {
        HXTRACE_ND(HX_TRACE_ERROR, "vnutil_bufferCheckSum: Buffer Size is not Even # for 16bit checksum: value=0x%x\n",
                   length);
        return HX_STATUS_INVALID_PARAMETER;
    }
    std::uint16_t sum = 0;
    for (HX_UINT32 i = 0; i < length; i += 2) sum = static_cast<std::uint16_t>(sum + LoadLe16(buffer, i));
    *checksum = static_cast<HX_UINT16>(0 - sum);
    HXTRACE_ND(HX_TRACE_INFO, "Exit: vnutil_bufferCheckSum: ret = %x\n", 0u);
    return 0;
}

// Callers pass the end offset of the bytes they are about to touch, not the size of the piece, so
// one test covers the whole access.
HX_UINT32 ParamsRegion(HX_UINT32 handle, std::size_t needed, HX_FLT_ENTRY* entry) {
    *entry = HX_FLT_ENTRY{};
    if (const HX_UINT32 rc = GetGen2FlashLayoutEntry(handle, kParamsSlot, entry, false); rc != 0) return rc;
    // A lookup can succeed and still give an empty entry; going on with Start 0 would address the
    // beginning of flash.
    if (entry->Start == 0 || entry->Size == 0) {
        HXTRACE(handle, HX_TRACE_ERROR, "iSCSI Parameters region not in the flash layout, status=0x%x\n",
                HX_STATUS_FU_REGION_NOT_FOUND);
        return HX_STATUS_FU_REGION_NOT_FOUND;
    }
    if (entry->Size < needed) {
        HXTRACE(handle, HX_TRACE_ERROR, "iSCSI Parameters region of 0x%x bytes, 0x%x needed, status=0x%x\n",
                entry->Size, static_cast<unsigned>(needed), HX_STATUS_DATA_UNDERRUN);
        return HX_STATUS_DATA_UNDERRUN;
    }
    return 0;
}

HX_UINT32 ReadParamsBlock(HX_UINT32 handle, const HX_FLT_ENTRY& entry, std::uint8_t* block) {
    return GetDataPassthru(handle, HX_DATA_RAW_FLASH, kParamsBlockSize, 0, entry.Start, block);
}

// Must run after the last change to the block and before WriteParamsBlock. The sum covers bytes 0
// to 2045 and its negation goes into the last two, so the 1024 words of the finished block add up
// to 0 modulo 65536. On failure the old checksum stays in place.
HX_UINT32 SealParamsBlock(HX_UINT32 handle, std::uint8_t* block) {
    HX_UINT16 sum = 0;
    const HX_UINT32 rc = vnutil_bufferCheckSum(block, kParamsChecksum, &sum);
    HXTRACE(handle, HX_TRACE_INFO, "iSCSI Params, Prior Cksum=0x%x, New Cksum=0x%x\n", LoadLe16(block, kParamsChecksum),
            sum);
    if (rc != 0) {
        HXTRACE(handle, HX_TRACE_ERROR, "Error Calculating CheckSum for iSCSI Parameters Flash Region, status=0x%x\n",
                rc);
        return rc;
    }
    StoreLe16(block, kParamsChecksum, sum);
    return 0;
}

HX_UINT32 WriteParamsBlock(HX_UINT32 handle, const HX_FLT_ENTRY& entry, std::uint8_t* block) {
    // One chunk, first and last of its write.
    return SetDataPassthru(handle, HX_DATA_RAW_FLASH, kParamsBlockSize, 3, entry.Start, block);
}

// Fills out with the port's boot block, or with zeros when that block was never written. On an
// error return out is left unchanged, since the data is gathered in a local block first.
HX_UINT32 vnutil_GetBootcodeInfo(HX_UINT32 handle, BOOT_BLOCK* out) {
    HXTRACE(handle, HX_TRACE_INFO, "Enter vnutil_GetBootcodeInfo()\n");
    const GlobalDevice* device = TableEntry(handle);
    if (device == nullptr || out == nullptr) return HX_STATUS_INVALID_PARAMETER;
    std::uint8_t block[kBootBlockSize] = {};
    if (vnutil_IsGen2OrLater(device->hbaModel)) {
        const HX_UINT32 port = device->physicalPortNum;
        // The port number selects the flash address, so an unset or out-of-range value is refused
        // before the flash is read.
        if (port == kAllOnes) {
            HXTRACE(handle, HX_TRACE_ERROR,
                    "Error globalDevice[Device].physicalPortNum not Initialized with vnutil_GetHarrierParams1() data\n");
            return HX_STATUS_INVALID_PARAMETER;
        }
        if (port > 3) {
            HXTRACE(handle, HX_TRACE_ERROR, "Error globalDevice[Device].physicalPortNum value is not valid=%d\n",
                    static_cast<int>(port));
            return HX_STATUS_INVALID_PARAMETER;
        }
        // Port 3 gives 944 + 3 * 1024 = 4016, so the region must hold at least 4036 bytes; a
        // shorter one ends in HX_STATUS_DATA_UNDERRUN.
        const std::size_t at = kParamsBootBlock + kParamsPortStride * port;
        HX_FLT_ENTRY entry{};
        if (const HX_UINT32 rc = ParamsRegion(handle, at + kBootBlockSize, &entry); rc != 0) return rc;
        const HX_UINT32 rc = GetDataPassthru(handle, HX_DATA_RAW_FLASH, kBootBlockSize, 0,
                                             entry.Start + static_cast<HX_UINT32>(at), block);
        if (rc != 0) {
            HXTRACE(handle, HX_TRACE_ERROR, "Error Reading Bootcode config in Flash, status=0x%x\n", rc);
            return rc;
        }
    } else {
        MailboxExchange exchange;
        exchange.in[0] = HX_MBX_READ_NVRAM;
        exchange.in[1] = 1;
        exchange.in[3] = BootBlockNvramOffset(device->hbaModel);
        exchange.in[4] = kBootBlockSize;
        exchange.readLength = kBootBlockSize;
        std::uint8_t reply[kMailboxSize + kBootBlockSize] = {};
        const MailboxResult r = RunMailbox(handle, exchange, reply);
        if (r.failed != MailboxStep::None) {
            // Out of memory keeps its own status; the other mailbox failures are traced in detail
            // but reported to the caller as HX_STATUS_DRIVER_UNKNOWN_ERROR.
            if (r.status == HX_STATUS_NO_MEMORY) return HX_STATUS_NO_MEMORY;
            if (r.failed == MailboxStep::Check) {
                HXTRACE(handle, HX_TRACE_ERROR, "Enter: HXGetBootcodeInfo, get passthru failed, failureCode = %#x\n",
                        r.checkCode);
            } else {
                HXTRACE(handle, HX_TRACE_ERROR, "Enter: HXGetBootcodeInfo, get passthru failed, statusRet = %#x\n",
                        r.status);
                if (r.failed == MailboxStep::Set)
                    HXTRACE(handle, HX_TRACE_ERROR, "HXM: Get BootcodeInfo mbx failed! statusRet: %x \n", r.status);
            }
            HXTRACE(handle, HX_TRACE_INFO, "Exit vnutil_GetBootcodeInfo() - RC=0x%x\n", HX_STATUS_DRIVER_UNKNOWN_ERROR);
            return HX_STATUS_DRIVER_UNKNOWN_ERROR;
        }
        std::memcpy(block, reply + kMailboxDataOffset, kBootBlockSize);
    }
    // Erased flash reads as all ones, so a first word of 0xFFFF is taken as never written. It
    // counts as success with zeroed settings rather than as an error.
    if (LoadLe16(block, 0) == kNotWritten) {
        std::memset(out, 0, sizeof *out);
        HXTRACE(handle, HX_TRACE_WARNING,
                "****WARNING **** HXGetBootcodeInfo, Boot Parameter FLASH/NVRAM Not Initialized\n");
    } else {
        std::memcpy(out, block, kBootBlockSize);
    }
    HXTRACE(handle, HX_TRACE_INFO, "Exit vnutil_GetBootcodeInfo() - RC=0x%x\n", 0u);
    return 0;
}

// The type comes from the boot code header, and the long text is found by scanning the x86 image.
// The mutex guard is held until return, covering both the header lookup and the image read. When
// the header's code type is not recognized, major and minor are not written, so callers must
// preset them.
HX_UINT32 vnutil_GetBootcodeVersion(HX_UINT32 handle, HX_UINT8* type, HX_UINT8* major, HX_UINT8* minor, char* text) {
    HXTRACE(handle, HX_TRACE_INFO, "Enter vnutil_GetBootcodeVersion()\n");
    AccessMutexGuard mutex;
    if (const HX_UINT32 rc = mutex.Acquire(); rc != 0) return rc;
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_GetBootcodeVersion\n");
    if (type == nullptr || major == nullptr || minor == nullptr) {
        HXTRACE(handle, HX_TRACE_ERROR, "vnutil_GetBootcodeVersion: Null parameter\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    *type = 0;
    HX_BOOTCODE_HDR_VALS values;
    HX_UINT32 offset = 0;
    const HX_UINT32 found = vnutil_GetBootcodeHeaderByTypeOrPosition(handle, &values, 0, 3, -1, &offset);
    if (found != 0) {
        HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_GetBootcodeVersion, statusRet = %#x\n", found);
        return found;
    }
    switch (values.CodeType) {
        case 0: *type = HX_BOOTCODE_TYPE_X86; break;
        case 1: *type = HX_BOOTCODE_TYPE_OPEN_FIRMWARE; break;
        case 3: *type = HX_BOOTCODE_TYPE_EFI; break;
        default: *type = HX_BOOTCODE_TYPE_NONE; break;
    }
    if (*type != HX_BOOTCODE_TYPE_NONE) {
        *major = values.RevisionMajor;
        *minor = values.RevisionMinor;
    }
    if (*type == HX_BOOTCODE_TYPE_X86 && text != nullptr) {
        HXTRACE(handle, HX_TRACE_INFO, "vnutil_GetBootcodeVersion-Searching for full Version String\n");
        text[0] = '\0';
        HX_UINT8* image = nullptr;
        HX_UINT32 length = 0;
        const HX_UINT32 rc = vnutil_GetBootCodeImage(handle, &image, &length, 0, -1, -1);
        if ((rc == 0 || rc == kBootcodeLastImage) && image != nullptr) {
            // The bound keeps the nine-byte comparison inside the image, and an image shorter than
            // the marker skips the loop. The first match ends the search; without one, text stays
            // empty.
            for (HX_UINT32 i = 0; i + kMarkerLength <= length; ++i) {
                if (image[i] != '$' || std::memcmp(image + i, kVersionMarker, kMarkerLength) != 0) continue;
                // With the marker at offset 100 the text starts at 110. Copying ends at a zero
                // byte, the image end or 79 characters, whichever comes first.
                const std::size_t from = static_cast<std::size_t>(i) + kVersionTextOffset;
                std::size_t n = 0;
                while (from + n < length && n < kVersionTextMax && image[from + n] != 0) ++n;
                std::memcpy(text, image + from, n);
                text[n] = '\0';
                text[kVersionTextMax] = '\0';
                HXTRACE(handle, HX_TRACE_INFO, "vnutil_GetBootcodeVersion-Full Version String=%s\n", text);
                break;
            }
            HXTRACE(handle, HX_TRACE_INFO, "vnutil_GetBootcodeVersion-Release Mem for the BootCodeImage\n");
        }
        // The image belongs to this function once returned, and it is released even when the
        // status is one the scan does not accept.
        if (image != nullptr) CoreFree(image);
    }
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_GetBootcodeVersion, statusRet = %#x\n", 0u);
    return 0;
}

}  // namespace hxm

HXM_API HX_UINT32 HXM_CALL HXGetBootcodeInfo(HX_UINT32 handle, BOOTCODE_INFO* info) {
    HX_EXPORT_FRAME(f, "HXGetBootcodeInfo", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (info == nullptr) {
        f.Trace(HX_TRACE_WARNING, "HXGetBootcodeInfo: Null parameter\n");
        return f.Leave(HX_STATUS_INVALID_PARAMETER);
    }
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    // The record is zeroed before the lookups, so fields that a failed or partial lookup does not
    // set read as 0.
    std::memset(info, 0, sizeof *info);
    BOOT_BLOCK block{};
    const HX_UINT32 status = vnutil_GetBootcodeInfo(handle, &block);
    if (status == 0) {
        info->Boot = block;
        // The version status is dropped: a port with readable boot settings but no boot code
        // header still gives success, with its version fields left at zero.
        vnutil_GetBootcodeVersion(handle, &info->BootcodeType, &info->BootcodeMajor, &info->BootcodeMinor,
                                  info->BootcodeVersionString);
    }
    // Kept apart from the boot block result, so the sum is filled in even when status reports a
    // failure.
    if (vnutil_IsGen2OrLater(f.Device()->hbaModel)) info->PortBootSum = PortBootSum(handle);
    return f.Exit(status, "Exit: HXGetBootcodeInfo, statusRet = %#x\n", status);
}

HXM_API HX_UINT32 HXM_CALL HXSetBootcodeInfo(HX_UINT32 handle, BOOTCODE_INFO* info) {
    HX_EXPORT_FRAME(f, "HXSetBootcodeInfo", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(info, "info")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    BOOTCODE_INFO current;
    std::memset(&current, 0, sizeof current);
    HXGetBootcodeInfo(handle, &current);
    // Compares all 135 bytes, so an exact match avoids a flash or NVRAM write. A difference in the
    // version fields alone still leads to a write, though just the Boot part of info is stored.
    if (std::memcmp(&current, info, sizeof current) == 0) return f.Leave(0);

    const GlobalDevice& device = *f.Device();
    HX_UINT32 status = 0;
    if (!vnutil_IsGen2OrLater(device.hbaModel)) {
        MailboxExchange exchange;
        exchange.in[0] = HX_MBX_WRITE_NVRAM;
        exchange.in[1] = 1;
        exchange.in[3] = BootBlockNvramOffset(device.hbaModel);
        exchange.in[4] = kBootBlockSize;
        exchange.writeData = &info->Boot;
        exchange.writeLength = kBootBlockSize;
        std::uint8_t reply[kMailboxSize] = {};
        const MailboxResult r = RunMailbox(handle, exchange, reply);
        // A failure in the Set step keeps its own status; failures in other steps are reported as
        // HX_STATUS_MAILBOX_FAILED.
        if (r.failed == MailboxStep::Set) {
            f.Trace(HX_TRACE_FAILURE, "HXSetBootcodeInfo: set passthru failed, ret = %x.\n", r.status);
            status = r.status;
        } else if (r.failed != MailboxStep::None) {
            f.Trace(HX_TRACE_FAILURE, "HXSetBootcodeInfo: get passthru failed, ret = %x.\n", r.status);
            status = HX_STATUS_MAILBOX_FAILED;
        }
        return f.Exit(status, "Exit: HXSetBootcodeInfo: ret = %x\n", status);
    }

    ScratchBuffer block(kParamsBlockSize);
    if (!block) return f.Leave(HX_STATUS_NO_MEMORY);
    HX_FLT_ENTRY entry{};
    if (const HX_UINT32 rc = ParamsRegion(handle, kParamsBlockSize, &entry); rc != 0) {
        f.Trace(HX_TRACE_ERROR, "Exit: HXSetBootcodeInfo Error Getting FLT info 0x%x (%s) \n", rc,
                HXGetErrorStringiSCSI(rc));
        return f.Leave(rc);
    }
    std::size_t at = 0;
    if (device.physicalPortNum == kAllOnes) {
        f.Trace(HX_TRACE_ERROR,
                "Error globalDevice[Device].physicalPortNum not Initialized with vnutil_GetHarrierParams1() data\n");
        return f.Leave(HX_STATUS_INVALID_PARAMETER);
    }
    if (device.physicalPortNum > 1) {
        // Ports 2 and 3 keep their blocks beyond the 2048 checked bytes.
        f.Trace(HX_TRACE_ERROR, "Error globalDevice[Device].physicalPortNum value is not valid=%d\n",
                static_cast<int>(device.physicalPortNum));
        return f.Leave(HX_STATUS_INVALID_PARAMETER);
    }
    // Port 0 gives 944 and port 1 gives 1968, so the highest byte replaced is 1987, clear of the
    // checksum at 2046.
    at = kParamsBootBlock + kParamsPortStride * device.physicalPortNum;
    if (const HX_UINT32 rc = ReadParamsBlock(handle, entry, block.data()); rc != 0) {
        f.Trace(HX_TRACE_ERROR,
                "HXSetBootcodeInfo() exit -Error Reading iSCSI Parameters config in Flash, status=0x%x\n", rc);
        return f.Leave(rc);
    }
    std::memcpy(block.data() + at, &info->Boot, kBootBlockSize);
    if (const HX_UINT32 rc = SealParamsBlock(handle, block.data()); rc != 0) return f.Leave(rc);
    status = WriteParamsBlock(handle, entry, block.data());
    if (status != 0)
        f.Trace(HX_TRACE_ERROR, "Error Writing iSCSI Params/Bootcode config in Flash or NVRAM, status=0x%x\n", status);
    return f.Exit(status, "Exit: HXSetBootcodeInfo: ret = %x\n", status);
}

// A non-null info is overwritten whatever the status, so after a failure its old content is gone
// and the boot block in it is zero.
HXM_API HX_UINT32 HXM_CALL HXGetBIOSInfo(HX_UINT32 handle, BOOTCODE_INFO* info) {
    if (info == nullptr) return HX_STATUS_INVALID_PARAMETER;
    BOOTCODE_INFO local;
    std::memset(&local, 0, sizeof local);
    const HX_UINT32 status = HXGetBootcodeInfo(handle, &local);
    std::memcpy(info, &local, sizeof local);
    return status;
}

HXM_API HX_UINT32 HXM_CALL HXSetBIOSInfo(HX_UINT32 handle, BOOTCODE_INFO* info) {
    if (info == nullptr) return HX_STATUS_INVALID_PARAMETER;
    BOOTCODE_INFO local;
    std::memcpy(&local, info, sizeof local);
    const HX_UINT32 status = HXSetBootcodeInfo(handle, &local);
    std::memcpy(info, &local, sizeof local);
    return status;
}
