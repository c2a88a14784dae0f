// The VPD exports: raw VPD of first-series adapters through the firmware's
// NVRAM read, and the VPD flash region of later adapters raw, parsed, and as
// the flash package version and serial number.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "firmware/mailbox.h"
#include "firmware/vpd_format.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/model.h"
#include "ground/trace.h"

namespace hxm {

namespace {

// First-series VPD in NVRAM.
constexpr HX_UINT32 kVpdNvramOffset6110 = 0x17A;
constexpr HX_UINT32 kVpdNvramOffset = 0x200;

constexpr std::size_t kSerialNumberArea = 48;
constexpr const char kNoFlashVersion[kVpdVersionDigits + 1] = "000000";

// The adapter's model when the handle lies in the table, else nullptr.
const HX_UINT32* ModelOf(HX_UINT32 handle) {
    const GlobalDevice* entry = TableEntry(handle);
    return entry != nullptr ? &entry->hbaModel : nullptr;
}

// Reads the first 1024 bytes of the VPD flash region. The caller holds the
// access mutex.
HX_UINT32 ReadVpdRegion(HX_UINT32 handle, HX_UINT8 (&out)[kVpdRegionSize]) {
    HX_FLT_ENTRY region{};
    HX_UINT32 rc = GetGen2FlashLayoutEntry(handle, kSlotVpd, &region, false);
    // Without a VPD region in the layout the slot is empty, and its start
    // address would name flash address 0.
    if (rc == 0 && region.RegionCode != kRegionVpd) rc = HX_STATUS_DRIVER_UNKNOWN_ERROR;
    HX_UINT8 work[kVpdRegionSize] = {};
    if (rc == 0) rc = GetDataPassthru(handle, HX_DATA_RAW_FLASH, kVpdRegionSize, 0, region.Start, work);
    if (rc != 0) {
        HXTRACE(handle, HX_TRACE_ERROR, "Error Reading VPD_V2 in Flash, status=0x%x\n", rc);
        return rc;
    }
    std::memcpy(out, work, sizeof work);
    return 0;
}

// 0 when the handle's adapter is of the later series; otherwise the refusal,
// after the wrongSeries line (when given) at level 512. Tested before the
// access mutex is taken.
HX_UINT32 CheckLaterSeries(ExportFrame& f, const char* wrongSeries,
                           HX_UINT32 refusal = HX_STATUS_DRIVER_UNKNOWN_ERROR) {
    const HX_UINT32* model = ModelOf(f.Handle());
    if (model == nullptr) return HX_STATUS_INVALID_HANDLE;
    if (vnutil_IsGen2OrLater(*model)) return 0;
    if (wrongSeries != nullptr) f.Trace(HX_TRACE_WARNING, "%s", wrongSeries);
    return refusal;
}

char Printable(HX_UINT8 b) { return std::isprint(b) != 0 ? static_cast<char>(b) : '.'; }

// The region as 16 bytes a line: offset, four hex groups, then the text of
// the groups that do not start with 0x00 or 0xFF.
void TraceVpdDump(HX_UINT32 handle, const HX_UINT8 (&region)[kVpdRegionSize]) {
    for (std::size_t line = 0; line < kVpdRegionSize; line += 16) {
        char text[128];
        int used = std::snprintf(text, sizeof text, "%04d: ", static_cast<int>(line));
        for (std::size_t g = 0; g < 16; g += 4) {
            const HX_UINT8* b = region + line + g;
            used += std::snprintf(text + used, sizeof text - used, "%02x%02x%02x%02x ", b[0], b[1], b[2], b[3]);
        }
        for (std::size_t g = 0; g < 16; g += 4) {
            const HX_UINT8* b = region + line + g;
            if (b[0] == 0x00 || b[0] == 0xFF) continue;
            used += std::snprintf(text + used, sizeof text - used, "%c%c%c%c", Printable(b[0]), Printable(b[1]),
                                  Printable(b[2]), Printable(b[3]));
        }
        HXTRACE(handle, HX_TRACE_DATA, "%s\n", text);
    }
}

}  // namespace

}  // namespace hxm

using namespace hxm;

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetVPDInfo(HX_UINT32 handle, HX_VPD_INFO* vpd) {
    HX_EXPORT_FRAME(f, "HXGetVPDInfo", handle);
    if (vpd == nullptr) {
        f.Trace(HX_TRACE_WARNING, "HXGetVPDInfo: Null parameter\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    if (vpd->VendorID != HX_VPD_VENDOR_ID) {
        f.Trace(HX_TRACE_WARNING, "HXGetVPDInfo: Not Obrin VendorID\n");
        return HX_STATUS_DRIVER_UNKNOWN_ERROR;
    }
    const HX_UINT32* model = ModelOf(handle);
    if (model == nullptr) return HX_STATUS_INVALID_HANDLE;
    if (vnutil_IsGen2OrLater(*model)) {
        f.Trace(HX_TRACE_WARNING, "*** HXGetVPDInfo: Wrong API for Harrier Series Adapters\n");
        return HX_STATUS_DRIVER_UNKNOWN_ERROR;
    }
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;

    MailboxExchange read;
    read.in[0] = HX_MBX_READ_NVRAM;
    read.in[1] = 1;
    read.in[3] = *model == HX_MODEL_6110 ? kVpdNvramOffset6110 : kVpdNvramOffset;
    read.in[4] = HX_VPD_V1_DATA_SIZE;
    read.readLength = HX_VPD_V1_DATA_SIZE;
    CoreBuffer reply = MakeCoreBuffer(kMailboxDataOffset + HX_VPD_V1_DATA_SIZE);
    if (reply == nullptr) {
        f.Trace(HX_TRACE_INFO, "Exit: HXGetVPDInfo, Out Of Memory ret = 0x%x, ErrorStr=%s\n", HX_STATUS_NO_MEMORY,
                HXGetErrorStringiSCSI(HX_STATUS_NO_MEMORY));
        return f.Leave(HX_STATUS_NO_MEMORY);
    }
    const MailboxResult result = RunMailbox(handle, read, reply.get());
    switch (result.failed) {
    case MailboxStep::Set:
        f.Trace(HX_TRACE_ERROR, "Error: HXGetVPDInfo, set passthru failed, statusRet = %#x\n", result.status);
        // Shown to the user whatever the trace settings.
        std::printf("HXM: Get VPD Info mbx failed! statusRet: %x \n", result.status);
        std::fflush(stdout);
        return f.Exit(result.status);
    case MailboxStep::Get:
        f.Trace(HX_TRACE_ERROR, "Error: HXGetVPDInfo, get passthru failed, failureCode = %#x\n", 0u);
        return f.Exit(result.status);
    case MailboxStep::Check:
        f.Trace(HX_TRACE_ERROR, "Error: HXGetVPDInfo, get passthru failed, failureCode = %#x\n", result.checkCode);
        return f.Exit(result.checkCode);
    case MailboxStep::None:
        break;
    }
    std::memcpy(vpd->VPDData, reply.get() + kMailboxDataOffset, sizeof vpd->VPDData);
    return f.Exit(0);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetVPDInfoV2Raw(HX_UINT32 handle, HX_VPD_INFO_V2_RAW* vpd) {
    HX_EXPORT_FRAME(f, "HXGetVPDInfoV2Raw", handle);
    constexpr const char* kWrongSeries = "HXGetVPDInfoV2Raw: Wrong API for Gen1 Series Adapters\n";
    if (HX_UINT32 rc = CheckLaterSeries(f, kWrongSeries); rc != 0) return rc;
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckPointer(vpd)) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    return f.Exit(ReadVpdRegion(handle, vpd->VPDData));
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetVPDInfoV2(HX_UINT32 handle, HX_VPD_INFO_V2* vpd) {
    HX_EXPORT_FRAME(f, "HXGetVPDInfoV2", handle);
    if (HX_UINT32 rc = CheckLaterSeries(f, "HXGetVPDInfoV2: Wrong API for Gen1 Series Adapters\n"); rc != 0) return rc;
    if (vpd == nullptr) {
        f.Trace(HX_TRACE_WARNING, "HXGetVPDInfoV2: Null VPD Input Buffer\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;

    // A failed read leaves the region zero, which parses as a VPD without an
    // end tag.
    HX_VPD_INFO_V2_RAW raw{};
    HXGetVPDInfoV2Raw(handle, &raw);
    const HX_UINT32 rc = ParseVpdRegion(raw.VPDData, vpd);
    if (rc == HX_STATUS_DRIVER_UNKNOWN_ERROR) return f.Exit(rc);

    for (HX_UINT32 i = 0; i < vpd->NumEntries && i < kVpdMaxEntries; ++i) {
        const HX_VPD_ENTRY& entry = vpd->Entries[i];
        f.Trace(HX_TRACE_INFO, "Tag: %.3s=Descripion: %sData: %s \n", entry.Tag, entry.Description, entry.Data);
    }
    TraceVpdDump(handle, raw.VPDData);
    return f.Exit(rc);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetFlashImageVerV2(HX_UINT32 handle, char* version) {
    HX_EXPORT_FRAME(f, "HXGetFlashImageVerV2", handle);
    constexpr const char* kWrongSeries = "HXGetFlashImageVerV2: Wrong API for Gen1 Series Adapters\n";
    if (HX_UINT32 rc = CheckLaterSeries(f, kWrongSeries); rc != 0) return rc;
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckPointer(version)) return f.Exit(HX_STATUS_INVALID_PARAMETER);

    HX_VPD_INFO_V2_RAW raw{};
    const HX_UINT32 readStatus = HXGetVPDInfoV2Raw(handle, &raw);

    // "RM", else "V9", else a vendor keyword holding "FFVaa.bb.cc".
    char digits[kVpdVersionDigits];
    std::memcpy(digits, kNoFlashVersion, sizeof digits);
    char value[kVpdFieldMaxLength + 1] = {};
    HX_UINT32 position = 0;
    if (GetVpdFieldFromBuf(raw.VPDData, kVpdRegionSize, "RM", value, kVpdFieldMaxLength, &position) == 0 ||
        GetVpdFieldFromBuf(raw.VPDData, kVpdRegionSize, "V9", value, kVpdFieldMaxLength, &position) == 0) {
        std::memcpy(digits, value, sizeof digits);
    } else {
        FindEmbeddedFlashPackageVersion(raw.VPDData, kVpdRegionSize, digits);
    }
    std::snprintf(version, 9, "%.2s.%.2s.%.2s", digits, digits + 2, digits + 4);
    f.Trace(HX_TRACE_INFO, "** Retrieved FLASH Package Version=%s   **\n", version);

    // A failed read is the caller's to know: the version above is then only
    // the fallback text.
    if (readStatus != 0) return f.Exit(readStatus);

    CoreBuffer parsed = MakeCoreBuffer(sizeof(HX_VPD_INFO_V2));
    if (parsed == nullptr) return f.Exit(HX_STATUS_NO_MEMORY);
    auto* info = reinterpret_cast<HX_VPD_INFO_V2*>(parsed.get());
    HXGetVPDInfoV2(handle, info);
    for (HX_UINT32 i = 0; i < info->NumEntries && i < kVpdMaxEntries; ++i) {
        f.Trace(HX_TRACE_INFO, "Tag:%.2s Data:%s \n", info->Entries[i].Tag, info->Entries[i].Data);
    }
    return f.Exit(0);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetFlashSerialNum_V2(HX_UINT32 handle, HX_UINT32 length, char* serialNumber) {
    HX_EXPORT_FRAME(f, "HXGetFlashSerialNum_V2", handle);
    if (HX_UINT32 rc = CheckLaterSeries(f, nullptr, HX_STATUS_MODEL_NOT_SUPPORTED); rc != 0) return rc;
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckPointer(serialNumber)) return f.Exit(HX_STATUS_INVALID_PARAMETER);

    HX_VPD_INFO_V2_RAW raw{};
    const HX_UINT32 readStatus = HXGetVPDInfoV2Raw(handle, &raw);
    std::memset(serialNumber, 0, length);
    char work[kSerialNumberArea] = {};
    HX_UINT32 position = 0;
    const HX_UINT32 lookupStatus =
        GetVpdFieldFromBuf(raw.VPDData, kVpdRegionSize, "SN", work, sizeof work - 1, &position);
    if (lookupStatus != 0) f.Trace(HX_TRACE_ERROR, "Error retrieving SN from VPD, status=0x%x\n", lookupStatus);
    if (length > 0) {
        const std::size_t room = std::min<std::size_t>(length, kSerialNumberArea);
        std::snprintf(serialNumber, room, "%s", work);
    }
    // No serial number is a failure, so callers can fall back to another source.
    return f.Exit(readStatus != 0 ? readStatus : lookupStatus);
}
