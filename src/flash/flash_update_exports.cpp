// HXUpdateiSCSIFWv2 / HXUpdateiSCSIFW for every series, the comparison of
// an adapter's flash with a file, the progress texts and the result of the
// last update. First-series adapters and boot code files take the raw
// writes of the legacy update; flash image files for the later series go to
// the flash image library through the glue's device rows.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "flash/flash_file_read.h"
#include "flash/vnfu_iscsi_update.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/trace.h"
#include "hxm/hxm.h"
#include "legacy/fw_download.h"
#include "legacy/fw_update.h"
#include "legacy/legacy_file.h"
#include "vnfu/flash_update.h"
#include "vnfu/vnfu_status.h"

namespace hxm {
namespace {

// featureMask2 switches that enable updates of the later series, and the one
// that lifts the running-firmware floor of the 0x6B42 model.
constexpr HX_UINT32 kMaskEnableUpdate6B42 = 0x2;
constexpr HX_UINT32 kMaskEnableUpdate6C42 = 0x4;
constexpr HX_UINT32 kMaskEnableUpdate6D42 = 0x8;
constexpr HX_UINT32 kMaskAnyFirmware6B42 = 0x400;
constexpr HX_UINT32 kFirstUpdatableFirmware6B42 = 416051;  // 4.16.51

std::mutex gResultLock;
HX_FLASH_UPDATE_RESULT gResults[kAdapterTableSize];
std::mutex gFolderLock;
std::string gCompareFolder;
// Tells a folder set to empty text from one never set; only in the second case is the environment
// variable consulted.
bool gCompareFolderSet = false;

// 0 means the model has no switch, and HXUpdateiSCSIFWv2 then lets it pass whatever the mask
// holds.
HX_UINT32 UpdateSwitch(HX_UINT32 model) {
    switch (model) {
        case HX_MODEL_6B42: return kMaskEnableUpdate6B42;
        case HX_MODEL_6C42: return kMaskEnableUpdate6C42;
        case HX_MODEL_6D42: return kMaskEnableUpdate6D42;
        default: return 0;
    }
}

// Packs the version into one comparable number: 4.16.51 becomes (4 * 100 + 16) * 1000 + 51 =
// 416051. The order holds while minor stays below 100 and patch below 1000.
HX_UINT32 RunningFirmware(const GlobalDevice& d) {
    return (d.fwVersionMajor * 100 + d.fwVersionMinor) * 1000 + d.fwVersionPatch;
}

// Builds the record first and swaps it in whole under the lock, so a reader in another thread
// never gets half of it. Regions beyond HX_FLASH_UPDATE_REGIONS are dropped to keep the loop
// inside Written.
void StoreResult(HX_UINT32 handle, HX_UINT32 status, const VNFU_UPDATE_REPORT& report) {
    if (!IsTableIndex(handle)) return;
    HX_FLASH_UPDATE_RESULT r{};
    r.Status = status;
    r.RegionsWritten = std::min<HX_UINT32>(report.regionsWritten, HX_FLASH_UPDATE_REGIONS);
    for (HX_UINT32 i = 0; i < r.RegionsWritten; ++i) r.Written[i] = report.written[i];
    r.FailedRegion = report.failedRegion;
    r.MismatchRegion = report.mismatchRegion;
    r.VpdStatus = report.vpdStatus;
    std::lock_guard lock(gResultLock);
    gResults[handle] = r;
}

// A call that stops before the update or comparison proper ran stores no
// report; its result still says what the call returned, and never shows the
// regions of an earlier call. Clear at the start of a call, Finish at every
// return after the handle is known to be good.
void ClearResult(HX_UINT32 handle) {
    std::lock_guard lock(gResultLock);
    gResults[handle] = HX_FLASH_UPDATE_RESULT{};
}
// Sets Status alone, so regions that StoreResult saved in the same call survive. Handing rc back
// lets the call stand as the first argument of f.Exit.
HX_UINT32 FinishResult(HX_UINT32 handle, HX_UINT32 rc) {
    std::lock_guard lock(gResultLock);
    gResults[handle].Status = rc;
    return rc;
}

// Returns a copy taken under the lock, so the caller's text stays put when another thread sets a
// new folder. Until one is set, the environment is read anew at each call.
std::string CompareFolder() {
    std::lock_guard lock(gFolderLock);
    if (gCompareFolderSet) return gCompareFolder;
    const char* env = std::getenv("HXM_FLASH_COMPARE_DIR");
    return env != nullptr ? env : "";
}

}  // namespace

// Takes the recorded chip version, or works it out from the flash layout when the record holds 0
// or all ones. The handle indexes globalDevice directly, so callers check it first. The result is
// still 0 when the layout cannot be read.
HX_UINT32 vnutil_AdapterChipRevision(HX_UINT32 handle) {
    const GlobalDevice& d = globalDevice[handle];
    HX_UINT32 revision = d.chipVersion == 0xFFFFFFFFu ? 0 : d.chipVersion;
    HXTRACE(handle, HX_TRACE_INFO, "vnutil_FlashiSCSIFW - ** Chip Version from Handle=0x%x\n", revision);
    if (revision >= 1) return revision;
    VNFU_ISCSI_CONTEXT context{handle};
    VNFU_FLASH_LAYOUT* layout = nullptr;
    HX_UINT32 size = 0;
    // The callback is called directly, so no device row has to be registered yet. On failure it
    // leaves layout null.
    if (vnfuISCSIGetFlashLayoutTable(&context, &layout, &size) == 0) revision = vnfuChipRevisionFromLayout(layout);
    vnfuFreeFlashLayout(layout);
    HXTRACE(handle, HX_TRACE_INFO, "vnutil_FlashiSCSIFW - ** Backup Method to determine Chip Version=0x%x\n", revision);
    return revision;
}

// The later series' update of a flash image file (request type 1).
HX_UINT32 vnutil_FlashiSCSIFWGen2(HX_UINT32 handle, const char* fileName, HX_FLASH_PROGRESS_CALLBACK progress) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_FlashiSCSIFW\n");
    std::vector<HX_UINT8> image;
    // This return stores no report; the FinishResult of the calling export records the status.
    if (const HX_UINT32 rc = ReadFlashFile(handle, fileName, image); rc != 0) return rc;
    const GlobalDevice& d = globalDevice[handle];
    const HX_UINT32 chipRevision = vnutil_AdapterChipRevision(handle);
    vnfuISCSIRegisterDevices();
    HXTRACE(handle, HX_TRACE_INFO,
            "calling vnfuUpdateFirmwareImage::ChipRev: 0x%x, SSID:0x%x, SVID: 0x%x, Model: %s, BuffSize: %d\n",
            chipRevision, d.SubSystemID, d.SubVendorID, d.model, static_cast<int>(image.size()));
    VNFU_ISCSI_CONTEXT context{handle};
    VNFU_UPDATE_REPORT report;
    const auto size = static_cast<HX_UINT32>(image.size());
    // Validation picks the path: 0 leads to the full image update, anything else to a second look
    // for a bare firmware image. If the file is not that either, the validation status stands and
    // nothing is written.
    HX_UINT32 status = vnfuValidateFlash(d.DeviceID, d.SubSystemID, d.SubVendorID, chipRevision, size, image.data(),
                                         nullptr, nullptr, nullptr);
    if (status != 0) {
        if (vnfuIsBareFirmwareImage(image.data(), size)) {
            HXTRACE(handle, HX_TRACE_INFO, "vnutil_FlashiSCSIFW: writing a bare firmware image\n");
            status = vnfuWriteBareFirmware(&context, d.DeviceID, chipRevision, size, image.data(), &report);
        }
    } else {
        status = vnfuUpdateFirmwareImage2(&context, d.DeviceID, chipRevision, d.SubSystemID, d.SubVendorID, d.model,
                                          size, image.data(), progress, &report);
    }
    const HX_UINT32 rc = vnfuStatusToApiStatus(status);
    StoreResult(handle, rc, report);
    return rc;
}

// The order is lock, handle, model switch, firmware floor, request type, then the file, and no
// update routine runs until these pass. From ClearResult on, each return goes through
// FinishResult, and a new return has to do the same or the record will not match what the caller
// got.
extern "C" HXM_API HX_UINT32 HXM_CALL HXUpdateiSCSIFWv2(HX_UINT32 handle, const char* fileName, HX_UINT16 requestType,
                                                        HX_FLASH_PROGRESS_CALLBACK progress) {
    HX_EXPORT_FRAME(f, "HXUpdateiSCSIFW", handle);
    if (auto rc = f.Lock(); rc) return rc;
    f.Enter("Enter: HXUpdateiSCSIFW\n");
    if (!f.CheckHandle())
        return f.Exit(HX_STATUS_INVALID_HANDLE, "Exit: HXUpdateiSCSIFW: ret = %x (%s)\n", HX_STATUS_INVALID_HANDLE,
                      HXGetErrorStringiSCSI(HX_STATUS_INVALID_HANDLE));
    ClearResult(handle);
    GlobalDevice& device = globalDevice[handle];
    const HX_UINT32 model = device.hbaModel;
    const HX_UINT32 mask = featureMask2.load();
    // Model 0x6C42, for example, needs bit 0x4: with a mask of 0x2 the update ends here.
    if (const HX_UINT32 bit = UpdateSwitch(model); bit != 0 && (mask & bit) == 0) {
        return f.Exit(FinishResult(handle, HX_STATUS_MODEL_NOT_SUPPORTED),
                      "Exit: HXUpdateiSCSIFW - disabled for 0x%x, featureMask=0x%x\n",
                      model, mask);
    }
    if (model == HX_MODEL_6B42 && (mask & kMaskAnyFirmware6B42) == 0) {
        // A packed version of 0 is taken as not known yet. The answer in portal is dropped; what
        // counts is the device record, which is read again below. If it still gives 0, the floor
        // check refuses the update.
        if (RunningFirmware(device) == 0) {
            HX_PORTAL_PROPERTY portal{};
            HXGetHbaDevicePortalPropertyiSCSI(handle, 0, &portal);
        }
        // 4.16.50 packs to 416050 and is refused; 4.16.51 packs to 416051 and passes.
        if (RunningFirmware(device) < kFirstUpdatableFirmware6B42) {
            return f.Exit(FinishResult(handle, HX_STATUS_FW_NOT_SUPPORTED),
                          "Exit: HXUpdateiSCSIFW - Cancelled update, running FW Version on card < v4.16.51\n");
        }
    }
    // Boot code and iSCSI ROM files are raw writes of the first series; the
    // later series take flash image files only.
    if (vnutil_IsGen2OrLater(model) && (requestType == kRequestBootcode || requestType == kRequestIscsiRom)) {
        return f.Exit(FinishResult(handle, HX_STATUS_NOT_SUPPORTED),
                      "Exit: HXUpdateiSCSIFW - request type %u not available for model 0x%x\n",
                      static_cast<unsigned>(requestType), model);
    }
    HX_UINT32 rc = 0;
    // Only first-series models get here with this type, as the later series were turned away
    // above.
    if (requestType == kRequestIscsiRom) {
        rc = vnutil_UpdateiSCSIROM(handle, fileName);
    } else {
        // A file that cannot be opened ends as HX_STATUS_FILE_ERROR here, before ReadFlashFile
        // could answer HX_STATUS_BAD_FILENAME. The routines below take the name, not this object,
        // so it is closed before they run.
        InputFile file;
        if (!file.Open(fileName)) {
            return f.Exit(FinishResult(handle, HX_STATUS_FILE_ERROR), "Exit: HXUpdateiSCSIFW: Could not open image %s !\n",
                          fileName != nullptr ? fileName : "");
        }
        // Clipped, not wrapped: a file of 4 GiB plus 10 bytes gives 0xFFFFFFFF, where a plain cast
        // would give 10.
        const auto length = static_cast<HX_UINT32>(std::min<std::uint64_t>(file.Size(), 0xFFFFFFFFu));
        file.Close();
        if (vnutil_IsGen2OrLater(model)) {
            HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_flashVarnelFW\n");
            rc = vnutil_FlashiSCSIFWGen2(handle, fileName, progress);
            if (rc == 0) {
                HXTRACE(handle, HX_TRACE_INFO, "Primary Image FLASH passed\n");
            } else {
                HXTRACE(handle, HX_TRACE_WARNING, "vnutil_flashVarnelFW Flash Update Error: %s, rc = %x\n",
                        HXGetErrorStringiSCSI(rc), rc);
            }
        } else {
            rc = vnutil_flashVarnelFW(handle, fileName, requestType, length, progress);
        }
    }
    return f.Exit(FinishResult(handle, rc), "Exit: HXUpdateiSCSIFW: ret = %x (%s)\n", rc, HXGetErrorStringiSCSI(rc));
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXUpdateiSCSIFW(HX_UINT32 handle, const char* fileName, HX_UINT16 requestType) {
    return HXUpdateiSCSIFWv2(handle, fileName, requestType, nullptr);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXValidateCardFlashiSCSIBuffer(HX_UINT32 handle, HX_UINT32 length,
                                                                     const HX_UINT8* buffer) {
    HX_EXPORT_FRAME(f, "HXValidateCardFlashiSCSIBuffer", handle);
    // Returns ahead of ClearResult, so a call without data leaves the handle's record as it finds
    // it.
    if (length == 0 || buffer == nullptr) {
        f.Trace(HX_TRACE_WARNING, "HXValidateCardFlashiSCSIBuffer: Null parameter\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    ClearResult(handle);
    const GlobalDevice& d = globalDevice[handle];
    if (!vnutil_IsGen2OrLater(d.hbaModel)) {
        return f.Exit(FinishResult(handle, HX_STATUS_MODEL_NOT_SUPPORTED),
                      "HXValidateCardFlashiSCSIBuffer: Model not supported, model = %#x\n",
                      d.hbaModel);
    }
    const HX_UINT32 chipRevision = vnutil_AdapterChipRevision(handle);
    vnfuISCSIRegisterDevices();
    VNFU_ISCSI_CONTEXT context{handle};
    VNFU_UPDATE_REPORT report;
    const std::string folder = CompareFolder();
    const HX_UINT32 status = vnfuPostValidateFlash(buffer, d.DeviceID, d.SubSystemID, d.SubVendorID, chipRevision,
                                                   d.model, length, &context, folder.c_str(), &report);
    const HX_UINT32 rc = vnfuStatusToApiStatus(status);
    StoreResult(handle, rc, report);
    return f.Exit(rc);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXValidateCardFlashiSCSI(HX_UINT32 handle, const char* fileName) {
    HX_EXPORT_FRAME(f, "HXValidateCardFlashiSCSI", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    ClearResult(handle);
    const HX_UINT32 model = globalDevice[handle].hbaModel;
    if (!vnutil_IsGen2OrLater(model)) {
        return f.Exit(FinishResult(handle, HX_STATUS_MODEL_NOT_SUPPORTED),
                      "HXValidateCardFlashiSCSI: Model not supported, model = %#x\n",
                      model);
    }
    std::vector<HX_UINT8> image;
    HX_UINT32 rc = ReadFlashFile(handle, fileName, image);
    // The buffer export opens its own frame for the same handle inside this one, so frames must
    // nest on one thread. The cast loses nothing, as ReadFlashFile stops at 64 MiB. An empty file
    // arrives with length 0 and comes back as HX_STATUS_INVALID_PARAMETER.
    if (rc == 0) rc = HXValidateCardFlashiSCSIBuffer(handle, static_cast<HX_UINT32>(image.size()), image.data());
    return f.Exit(FinishResult(handle, rc), "Exit: HXValidateCardFlashiSCSI(), rc=0x%x\n", rc);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetFlashUpdateMessage(HX_UINT32 progressCode, HX_UINT32 capacity, char* text) {
    if (text == nullptr || capacity == 0) return 0;
    const char* message = vnfuProgressText(progressCode);
    const std::size_t n = std::strlen(message);
    // n leaves out the terminator, so a 10-character message needs a capacity of 11 to end in one.
    // The return value is 0 either way, so callers must bound their reading by the capacity.
    if (n < capacity) {
        std::memcpy(text, message, n + 1);
    } else {
        std::memcpy(text, message, capacity);  // fills the capacity: no terminator
    }
    return 0;
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetFlashUpdateResult(HX_UINT32 handle, HX_FLASH_UPDATE_RESULT* result) {
    if (result == nullptr) return HX_STATUS_INVALID_PARAMETER;
    if (!IsValidHandle(handle)) return HX_STATUS_INVALID_HANDLE;
    // Only the result lock is taken, no export frame. A call made from another thread during an
    // update sees the cleared record until StoreResult runs.
    std::lock_guard lock(gResultLock);
    *result = gResults[handle];
    return 0;
}

// Null and empty text mean the same, and both count as set; after the first call nothing goes back
// to the environment variable.
extern "C" HXM_API HX_UINT32 HXM_CALL HXSetFlashCompareFolder(const char* folder) {
    std::lock_guard lock(gFolderLock);
    gCompareFolder = folder != nullptr ? folder : "";
    gCompareFolderSet = true;
    return 0;
}

}  // namespace hxm
