// The versions a flash image file (or buffer) and an adapter's flash hold,
// the adapters a file is meant for, the package version of an image file,
// and the versions of the adapter's iSCSI boot code.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "flash/flash_file_read.h"
#include "flash/vnfu_iscsi_update.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/trace.h"
#include "hxm/hxm.h"
#include "vnfu/flash_versions.h"
#include "vnfu/option_rom.h"
#include "vnfu/vnfu_status.h"

namespace hxm {
namespace {

// Trace labels, paired with the version fields by index, so their order has to follow the
// library's field array.
static const char* const kFieldNames[kVnfuVersionFields] = {
    "MultiBootVersion", "MultiBootVersionF2", "FCFirmwareVersion", "FCoEFirmwareVersion", "NICFirmwareVersion",
    "NicBiosBoot",      "NicFCodeBoot",       "NicEFIBoot",        "FCBiosBoot",          "FCFCodeBoot",
    "FCEFIBoot",        "FCoEBiosBoot",       "FCoEFCodeBoot",     "FCoEEFIBoot",         "iSCSIBiosBoot",
    "iSCSIFCodeBoot",   "iSCSIEFIBoot",       "CRBInit",           "PegTune",             "BootLoader",
};

// Walks the output structure as an array of equal text fields. This holds only while
// HX_FLASH_VERSIONS consists of such fields, in the library's order, with at least
// kVnfuVersionFields of them and 24 bytes or more in each.
void xferVnfuVerToIhxmVer(HX_UINT32 handle, const VNFU_FLASH_VERSIONS& from, HX_FLASH_VERSIONS* to) {
    std::memset(to, 0, sizeof *to);
    auto* fields = reinterpret_cast<char(*)[HX_FLASH_VERSION_FIELD]>(to);
    for (unsigned i = 0; i < kVnfuVersionFields; ++i) {
        // strncpy adds no terminator when the source fills the count, so byte 23 is set by hand;
        // longer versions are cut to 23 characters.
        std::strncpy(fields[i], from.field[i], 23);
        fields[i][23] = '\0';
    }
    HXTRACE(handle, HX_TRACE_INFO, "\niHXMAPI Output Subcomponent Versions:\n");
    for (unsigned i = 0; i < kVnfuVersionFields; ++i)
        HXTRACE(handle, HX_TRACE_INFO, "    %s=    %s\n", kFieldNames[i], fields[i]);
}

}  // namespace

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetBufferFlashVersions(HX_UINT32 length, const HX_UINT8* image,
                                                               HX_FLASH_VERSIONS* versions) {
    if (length == 0 || image == nullptr || versions == nullptr) return HX_STATUS_INVALID_PARAMETER;
    std::memset(versions, 0, sizeof *versions);
    VNFU_FLASH_VERSIONS v{};
    // The transfer runs whatever the status is. Since v starts zeroed, fields the library leaves
    // alone come out as empty text.
    const HX_UINT32 status = vnfuGetFirmwareImageVersion(&v, length, image);
    xferVnfuVerToIhxmVer(HX_STATUS_INVALID_HANDLE, v, versions);
    HXTRACE(HX_STATUS_INVALID_HANDLE, HX_TRACE_INFO, "Exit: HXGetBufferFlashVersions: ret = %x (%s)\n", status,
            HXGetErrorStringiSCSI(vnfuStatusToApiStatus(status)));
    // The caller gets the library's own status; the translated one serves only the trace text.
    return status;
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetFileFlashVersions(HX_FLASH_VERSIONS* versions, const char* fileName) {
    if (versions == nullptr || fileName == nullptr || fileName[0] == '\0') return HX_STATUS_INVALID_PARAMETER;
    std::vector<HX_UINT8> image;
    const HX_UINT32 rc = ReadFlashFile(HX_STATUS_INVALID_HANDLE, fileName, image);
    // Covers files that are too large or read short as well as those that do not open. The
    // caller's structure is still untouched here, while an empty file gets past this point, has it
    // zeroed and ends as HX_STATUS_INVALID_PARAMETER.
    if (rc == HX_STATUS_BAD_FILENAME) {
        HXTRACE(HX_STATUS_INVALID_HANDLE, HX_TRACE_WARNING, "HXGetFileFlashVersions: Could not open image %s !\n",
                fileName);
        return HX_STATUS_FILE_ERROR;
    }
    if (rc != 0) return rc;
    std::memset(versions, 0, sizeof *versions);
    return HXGetBufferFlashVersions(static_cast<HX_UINT32>(image.size()), image.data(), versions);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetCNACardVersions(HX_UINT32 handle, HX_FLASH_VERSIONS* versions) {
    HX_EXPORT_FRAME(f, "HXGetCNACardVersions", handle);
    // The order of the checks decides the answer: a first-series adapter gives
    // HX_STATUS_MODEL_NOT_SUPPORTED even with null versions, and null versions win over a bad
    // handle. The handle is tested first because it indexes globalDevice.
    if (IsValidHandle(handle) && !vnutil_IsGen2OrLater(globalDevice[handle].hbaModel)) return HX_STATUS_MODEL_NOT_SUPPORTED;
    if (versions == nullptr) return HX_STATUS_INVALID_PARAMETER;
    if (!IsValidHandle(handle)) return HX_STATUS_INVALID_HANDLE;
    if (auto rc = f.Begin(); rc) return rc;
    vnfuISCSIRegisterDevices();
    std::memset(versions, 0, sizeof *versions);
    const GlobalDevice& d = globalDevice[handle];
    VNFU_ISCSI_CONTEXT context{handle};
    VNFU_FLASH_VERSIONS v{};
    // An unknown chip version goes to the library as 0; the layout fallback of
    // vnutil_AdapterChipRevision is not used here.
    const HX_UINT32 revision = d.chipVersion == 0xFFFFFFFFu ? 0 : d.chipVersion;
    const HX_UINT32 status = vnfuGetFlashVersions(&context, d.DeviceID, revision, &v);
    xferVnfuVerToIhxmVer(handle, v, versions);
    return f.Exit(status, "Exit: HXGetCNACardVersions: ret = %x (%s)\n", status,
                  HXGetErrorStringiSCSI(vnfuStatusToApiStatus(status)));
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetFlashFileSupportedAdapterInfo(const char* fileName,
                                                                         HX_SUPPORTED_ADAPTER* adapters,
                                                                         HX_UINT32 capacity, HX_UINT32* count,
                                                                         char* text, HX_UINT32 textCapacity) {
    // A missing argument is answered with HX_STATUS_MODEL_NOT_SUPPORTED here, unlike the
    // HX_STATUS_INVALID_PARAMETER of the neighbouring exports.
    if (fileName == nullptr || adapters == nullptr || capacity == 0 || count == nullptr || text == nullptr ||
        textCapacity == 0) {
        HXTRACE(HX_STATUS_INVALID_HANDLE, HX_TRACE_WARNING,
                "Exit - HXGetFlashFileSupportedAdapterInfo(): One or more NULL Input Parameters.\n");
        return HX_STATUS_MODEL_NOT_SUPPORTED;
    }
    *count = 0;
    std::vector<HX_UINT8> image;
    if (const HX_UINT32 rc = ReadFlashFile(HX_STATUS_INVALID_HANDLE, fileName, image); rc != 0) return rc;
    vnfuISCSIRegisterDevices();
    std::vector<VNFU_SUPPORTED_ADAPTER> list;
    char revisions[192] = {};
    const HX_UINT32 status = vnfuGetFirmwareImageSupportedAdaptersV2(&list, revisions, image.data(),
                                                                     static_cast<HX_UINT32>(image.size()));
    *count = std::min<HX_UINT32>(static_cast<HX_UINT32>(list.size()), capacity);
    // The count is what was stored, not what the file lists: 12 adapters with a capacity of 8 give
    // 8, so a full array may mean that more exist.
    for (HX_UINT32 i = 0; i < *count; ++i) {
        adapters[i] = {list[i].deviceId, list[i].vendorId, list[i].ssdid, list[i].ssvid};
    }
    // At most 24 characters are copied. A text of 30 with a capacity of 64 gives 24 and a
    // terminator; with a capacity of 16 it gives 16 and no terminator.
    const std::size_t n = std::min<std::size_t>({std::strlen(revisions), textCapacity, 24});
    std::memcpy(text, revisions, n);
    if (n < textCapacity) text[n] = '\0';
    return vnfuStatusToApiStatus(status);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetFileImageVerV2(HX_UINT32 model, const char* fileName, char* version) {
    if (version == nullptr || model == 0) return HX_STATUS_INVALID_PARAMETER;
    std::vector<HX_UINT8> image;
    if (const HX_UINT32 rc = ReadFlashFile(HX_STATUS_INVALID_HANDLE, fileName, image); rc != 0) return rc;
    if (vnutil_IsGen2OrLater(model)) {
        VNFU_FLASH_VERSIONS v;
        // Filled with the character '0', not zero bytes, so an empty image yields sixteen '0'
        // characters as its version.
        std::memset(&v, '0', sizeof v);
        const HX_UINT32 status = image.empty() ? VNFU_STATUS_ILT_INVALID
                                               : vnfuGetFirmwareImageVersion(&v, static_cast<HX_UINT32>(image.size()),
                                                                             image.data());
        // Copies 16 bytes flat, so the caller's buffer must hold that many, and a terminator is
        // there only if the field has one among them.
        std::memcpy(version, v.field[kMultiBootVersion], 16);
        return status;
    }
    if (model == HX_MODEL_6110 || model == HX_MODEL_6122 || model == HX_MODEL_6132) {
        // 108 is the end of the last read below, 97 + 11, and it also covers the header at bytes
        // 16 to 31.
        if (image.size() < 108) return HX_STATUS_WRONG_IMAGE_TYPE;
        const HX_UINT8 kind = model == HX_MODEL_6110 ? 0xAA : 0xB6;
        const HX_UINT8* h = image.data() + 16;
        if (std::memcmp(h, "VRNL", 4) != 0 || h[4] != kind || h[5] != 0x0F ||
            !std::all_of(h + 6, h + 16, [](HX_UINT8 b) { return b == '0'; }))
            return HX_STATUS_WRONG_IMAGE_TYPE;
        // These models use the second half of the buffer, so it must hold 32 bytes; the first 16
        // stay untouched. Eleven characters from the file are followed by five '0' characters and
        // no terminator.
        std::memset(version + 16, '0', 16);
        std::memcpy(version + 16, image.data() + 97, 11);
        return 0;
    }
    return HX_STATUS_INVALID_PARAMETER;
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetiSCSIBootVersions(HX_UINT32 handle, char* x86, char* fcode, char* efi) {
    HX_EXPORT_FRAME(f, "HXGetiSCSIBootVersions", handle);
    // Done ahead of the checks, so each field passed in holds "NA" on an early return, and
    // afterwards wherever the chain has no image of that kind. Each buffer needs 16 bytes.
    for (char* field : {x86, fcode, efi})
        if (field != nullptr) std::snprintf(field, 16, "NA");
    if (IsValidHandle(handle) && !vnutil_IsGen2OrLater(globalDevice[handle].hbaModel)) {
        f.Trace(HX_TRACE_WARNING, "HXGetiSCSIBootVersions: Wrong API for Gen1 Series Adapters\n");
        return HX_STATUS_DRIVER_UNKNOWN_ERROR;
    }
    if (x86 == nullptr || fcode == nullptr || efi == nullptr) return HX_STATUS_INVALID_PARAMETER;
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    HX_FLT_ENTRY entry{};
    HX_UINT32 status = GetGen2FlashLayoutEntry(handle, 9, &entry, false);
    if (status != 0) return f.Exit(status);
    // Only the first 128 KiB are searched; images further on in a larger region are not seen.
    const HX_UINT32 length = std::min<HX_UINT32>(entry.Size, 128 * 1024);
    std::vector<HX_UINT8> region(length, 0xFF);
    for (HX_UINT32 done = 0; done < length;) {
        // Reads in pieces of up to 16 KiB: 40000 bytes go as 16384, 16384 and 7232. A failed piece
        // ends the call before any version is set.
        const HX_UINT32 n = std::min<HX_UINT32>(length - done, 16384);
        status = GetDataPassthru(handle, HX_DATA_RAW_FLASH, n, 0, entry.Start + done, region.data() + done);
        if (status != 0) {
            f.Trace(HX_TRACE_ERROR, "Error Reading iSCSI Boot Region in Flash, status=0x%x\n", status);
            return f.Exit(status);
        }
        done += n;
    }
    // The images of the chain, each bounded by the bytes read (a length of 0 ends the walk).
    HX_UINT32 offset = 0;
    for (;;) {
        VNFU_PCI_IMAGE image;
        // When a later header fails, versions already found stay in their fields although the call
        // returns an error.
        if (!GetPCIHeaderAndData(region.data(), length, offset, &image)) {
            f.Trace(HX_TRACE_ERROR, "GetPCIHeaderAndData() failed\n");
            return f.Exit(HX_STATUS_DRIVER_UNKNOWN_ERROR);
        }
        char* field = image.codeType == 0 ? x86 : image.codeType == 1 ? fcode : image.codeType == 3 ? efi : nullptr;
        if (field != nullptr) {
            // Major 2 and minor 7 give "02.07". If two images share a code type, the later one
            // wins.
            std::snprintf(field, 16, "%.2d.%.2d", image.revisionMajor, image.revisionMinor);
        } else {
            f.Trace(HX_TRACE_INFO, "PCI Boot codetype [%u] not handled\n", image.codeType);
        }
        if (image.last || image.length == 0) break;
        // The next header is looked for right behind this image. A chain that leads past the bytes
        // read ends the walk as a success, with the versions found so far.
        offset = image.offset + image.length;
        if (offset >= length) break;
    }
    return f.Exit(0);
}

}  // namespace hxm
