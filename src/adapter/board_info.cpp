// The board's own description: the board string and board parameter block in
// NVRAM, and the board-information flash region of the later series.
#include <cstring>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/model.h"
#include "ground/trace.h"

namespace hxm {

namespace {

// Boards of the later series that answer with their maker's generic string.
constexpr char kGenericBoardPrefix[] = "Kalvox";
// Leaves out the terminating NUL (7 bytes minus 1 gives 6), so the memcmp in
// vnutil_GetHarrierParams1 tests a prefix and text after it does not matter.
constexpr std::size_t kGenericBoardPrefixLength = sizeof kGenericBoardPrefix - 1;

// One form of the board-information read.
struct BoardInfoForm {
    const char* name;
    // Applied to the model code in the adapter table before the lock is taken; false ends the read
    // with the wrongSeries text.
    bool (*seriesTest)(HX_UINT32 model);
    // Bytes read from flash and copied out, so the caller's buffer must hold at least this many.
    std::size_t size;
    const char* wrongSeries;
    const char* nullParameter;
    const char* allocError;
    // Used for two failures, the region lookup and the flash read itself; the status is its one
    // format argument.
    const char* readError;
};

constexpr BoardInfoForm kGen2BoardInfo = {
    "vnutil_GetGen2BoardInfo",
    vnutil_IsGen2OrLater,
    kGen2BoardInfoSize,
    "vnutil_GetGen2BoardInfo: Wrong API for Gen1 Series Adapters\n",
    "vnutil_GetGen2BoardInfo: Null parameter\n",
    "Error Allocating Memory for GEN2_ZEL_BOARD_INFO, status=0x%x\n",
    "Error Reading GEN2_ZEL_BOARD_INFO in Flash, status=0x%x\n",
};

constexpr BoardInfoForm kGen3BoardInfo = {
    "vnutil_GetGen3BoardInfo",
    vnutil_IsGen3OrLater,
    kGen3BoardInfoSize,
    "vnutil_GetGen3BoardInfo: Wrong API for Harrier & Gen1 Series Adapters\n",
    "vnutil_GetGen3BoardInfo: Null parameter\n",
    "Error Allocating Memory for GEN3_ZEL_BOARD_INFO, status=0x%x\n",
    "Error Reading GEN3_ZEL_BOARD_INFO in Flash, status=0x%x\n",
};

// Shared body of the two board-information reads. It finds the board configuration region in the
// flash layout, reads form.size bytes from the region's start into a temporary buffer, and copies
// them to out as the last step, so out stays unchanged on every error return.
HX_UINT32 ReadBoardInfo(HX_UINT32 handle, void* out, const BoardInfoForm& form) {
    const GlobalDevice* entry = TableEntry(handle);
    if (entry == nullptr) return HX_STATUS_INVALID_HANDLE;
    // Tested before out is checked, so a board of the wrong series is reported as such even when
    // out is null.
    if (!form.seriesTest(entry->hbaModel)) {
        HXTRACE(handle, HX_TRACE_WARNING, "%s", form.wrongSeries);
        return HX_STATUS_DRIVER_UNKNOWN_ERROR;
    }
    HX_EXPORT_FRAME(f, form.name, handle);
    // A failed lock returns directly; once it is held, each way out goes through f.Leave or
    // f.Exit.
    if (HX_UINT32 rc = f.Lock(); rc != 0) return rc;
    if (out == nullptr) {
        f.Trace(HX_TRACE_WARNING, "%s", form.nullParameter);
        return f.Leave(HX_STATUS_INVALID_PARAMETER);
    }
    f.Enter();

    // A layout without the board configuration region leaves the slot empty;
    // reading at its start would return whatever lies at flash address 0.
    HX_FLT_ENTRY region{};
    HX_UINT32 rc = GetGen2FlashLayoutEntry(handle, kSlotBoardConfig, &region, false);
    if (rc == 0 && region.RegionCode != kRegionBoardConfig) rc = HX_STATUS_DRIVER_UNKNOWN_ERROR;
    if (rc != 0) {
        f.Trace(HX_TRACE_ERROR, form.readError, rc);
        return f.Leave(rc);
    }

    CoreBuffer buffer = MakeCoreBuffer(form.size);
    if (buffer == nullptr) {
        f.Trace(HX_TRACE_ERROR, form.allocError, HX_STATUS_NO_MEMORY);
        return f.Leave(HX_STATUS_NO_MEMORY);
    }
    rc = GetDataPassthru(handle, HX_DATA_RAW_FLASH, static_cast<HX_UINT32>(form.size), 0, region.Start, buffer.get());
    if (rc != 0) {
        f.Trace(HX_TRACE_ERROR, form.readError, rc);
        return f.Leave(rc);
    }
    std::memcpy(out, buffer.get(), form.size);
    return f.Exit(0);
}

}  // namespace

// Reads the text from the same NVRAM offset as the parameter block below. No terminator is added
// here, so a caller that needs a C string provides one more zeroed byte, as
// HXGetHbaDeviceChipPropertyiSCSI does.
HX_UINT32 vnutil_GetHBABoardStr(HX_UINT32 handle, char out[kBoardStrLength]) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_GetHBABoardStr\n");
    return vnutil_GetHBA_NVRAM(handle, out, kBoardStrLength, kBoardParamsNvramOffset);
}

// Returns the status of the NVRAM read, but writes params in either case: the copy comes from a
// zeroed buffer, so after a failed read the caller still has a defined structure. Only the return
// value tells the two apart.
HX_UINT32 vnutil_GetHarrierParams1(HX_UINT32 handle, HX_BOARD_PARAMS* params) {
    if (params == nullptr) return HX_STATUS_INVALID_PARAMETER;
    std::memset(params, 0, sizeof *params);
    std::uint8_t raw[sizeof(HX_BOARD_PARAMS)] = {};
    HXTRACE(handle, HX_TRACE_INFO,
            "vnutil_GetHarrierParams1, calling GetHBA_NVRAM() for Gen2 special offset, defSize=0x%x, "
            "structSize=0x%x\n",
            static_cast<unsigned>(sizeof raw), static_cast<unsigned>(sizeof *params));
    const HX_UINT32 rc = vnutil_GetHBA_NVRAM(handle, raw, sizeof raw, kBoardParamsNvramOffset);
    HXTRACE(handle, HX_TRACE_INFO,
            "vnutil_GetHarrierParams1, return from vnutil_GetHBA_NVRAM or simulated getNVRAM for sysinfo, rc=0x%x\n",
            rc);
    std::memcpy(params, raw, sizeof raw);

    // Replaces the generic name by the board's own, chosen by BoardId: 0x25 gives VNE6B42 and 0x22
    // gives VMH6B42. A generic name with another identifier, such as 0x30, stays as read.
    if (std::memcmp(params->BoardStr, kGenericBoardPrefix, kGenericBoardPrefixLength) == 0) {
        if (params->BoardId == 0x25 || params->BoardId == 0x26) {
            std::memcpy(params->BoardStr, "VNE6B42", 7);
        } else if (params->BoardId == 0x22) {
            std::memcpy(params->BoardStr, "VMH6B42", 7);
        }
    }
    // NVRAM bytes may fill the whole field, and the trace below prints it with a plain %s, so the
    // last byte is forced to NUL.
    params->BoardStr[sizeof params->BoardStr - 1] = '\0';

    const HX_UINT8* mac = params->MacAddr;
    // SerialNumber gets no forced terminator, hence the %.28s bound.
    HXTRACE(handle, HX_TRACE_INFO,
            "vnutil_GetHarrierParams1: BoardStr=%s; BoardId=0x%x; BoardPortNum=%d; PCIFunction=%d; "
            "MAC_ADDR=%2X:%2X:%2X:%2X:%2X:%2X, PhysPortCount=%d, NumIscsiPciFuncs=%d, SerialNumber=%.28s\n",
            params->BoardStr, params->BoardId, params->BoardPortNum, static_cast<int>(params->PCIFunction), mac[0],
            mac[1], mac[2], mac[3], mac[4], mac[5], params->PhysPortCount, static_cast<int>(params->NumIscsiPciFuncs),
            params->SerialNumber);
    return rc;
}

// out must hold kGen2BoardInfoSize bytes, and the entry's hbaModel must already be set to a model
// that vnutil_IsGen2OrLater accepts.
HX_UINT32 vnutil_GetGen2BoardInfo(HX_UINT32 handle, void* out) { return ReadBoardInfo(handle, out, kGen2BoardInfo); }

HX_UINT32 vnutil_GetGen3BoardInfo(HX_UINT32 handle, void* out) { return ReadBoardInfo(handle, out, kGen3BoardInfo); }

}  // namespace hxm
