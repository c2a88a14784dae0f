// Reading a firmware-image area into a legacy data passthru record.
#include <cstdint>
#include <cstring>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/trace.h"
#include "osdep/osd.h"
#include "transport/transport.h"

namespace hxm {
namespace {

// Reads one firmware area into a legacy record that the caller supplies and gets back in the same
// layout. The area number in the selector field is first replaced by the selector to send, then
// the record goes out as it is or, for Gen2 and later adapters, through a scratch copy in the 64
// field order. Both routes transfer 16400 bytes, and the selector in the reply decides whether the
// result is accepted.
constexpr HX_UINT32 kAreaImage1 = 1;
constexpr HX_UINT32 kAreaSysInfo = 2;
constexpr HX_UINT32 kAreaImage2 = 5;
constexpr HX_UINT32 kSysInfoLength = 132;
// The 64 form's header fields in a legacy-sized buffer leave room for the
// whole legacy data area behind them.
static_assert(kPassthru64DataOffset + kPassthruLegacyData == kPassthruLegacySize);

// Legacy layout to 64 layout inside a legacy-sized buffer, and back.
void LegacyTo64Layout(const std::uint8_t* legacy, std::uint8_t* out) {
    // Copies the first 12 bytes, which are laid out alike in both forms.
    std::memcpy(out, legacy, kPassthru64OptionsOffset);  // Selector, DataLen, Offset
    // The options move from behind the data to in front of it, which shifts the data from byte 12
    // to byte 16.
    StoreLe32(out, kPassthru64OptionsOffset, LoadLe32(legacy, kPassthruLegacyOptionsOffset));
    std::memcpy(out + kPassthru64DataOffset, legacy + kPassthruLegacyDataOffset, kPassthruLegacyData);
}

// Exact reverse of LegacyTo64Layout. The two buffers must be separate, since memcpy does not allow
// overlap and the data shifts by four bytes.
void Layout64ToLegacy(const std::uint8_t* in, std::uint8_t* legacy) {
    std::memcpy(legacy, in, kPassthru64OptionsOffset);
    std::memcpy(legacy + kPassthruLegacyDataOffset, in + kPassthru64DataOffset, kPassthruLegacyData);
    StoreLe32(legacy, kPassthruLegacyOptionsOffset, LoadLe32(in, kPassthru64OptionsOffset));
}

}  // namespace

// The record must hold 16400 bytes, with the area number in its selector field. That field is
// overwritten, so a caller reusing the record has to set the area again: after a request for area
// 5 it may hold 2, which would then mean the system information area.
HX_UINT32 vnutil_GetFLASH(HX_UINT32 handle, void* legacyRecord) {
    HXTRACE(handle, HX_TRACE_INFO, "Enter: vnutil_GetFLASH\n");
    if (legacyRecord == nullptr) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_GetFLASH: Null parameter\n");
        return HX_STATUS_UNSUPPORTED_IOCTL;
    }
    const GlobalDevice* device = TableEntry(handle);
    if (device == nullptr) return HX_STATUS_INVALID_HANDLE;
    auto* record = static_cast<std::uint8_t*>(legacyRecord);

    const HX_UINT32 area = LoadLe32(record, kPassthruSelectorOffset);
    switch (area) {
        case kAreaImage1:
            StoreLe32(record, kPassthruSelectorOffset, 1);
            // Image areas ask for the full data part; the type/offset word stays as the caller set
            // it, so it chooses the position.
            StoreLe32(record, kPassthruDataLenOffset, static_cast<HX_UINT32>(kPassthruLegacyData));
            break;
        case kAreaImage2:
            StoreLe32(record, kPassthruSelectorOffset, 2);
            StoreLe32(record, kPassthruDataLenOffset, static_cast<HX_UINT32>(kPassthruLegacyData));
            break;
        case kAreaSysInfo:
            StoreLe32(record, kPassthruSelectorOffset, 3);
            // Unlike the image areas, this one replaces the caller's type/offset word.
            StoreLe32(record, kPassthruTypeOffsetOffset, HX_DATA_SYS_INFO_3);
            StoreLe32(record, kPassthruDataLenOffset, kSysInfoLength);
            break;
        case 3:
        case 4:
            return HX_STATUS_UNSUPPORTED_IOCTL;
        default:
            HXTRACE(handle, HX_TRACE_ERROR, "vnutil_GetFLASH() failed, invalid area type = 0x%x\n", area);
            return HX_STATUS_UNSUPPORTED_IOCTL;
    }

    constexpr auto kLength = static_cast<HX_UINT32>(kPassthruLegacySize);
    HX_UINT32 returned = 0;
    HX_UINT32 status = 0;
    if (!vnutil_IsGen2OrLater(device->hbaModel)) {
        status = OSD_Ioctl(handle, INT_CC_GET_DATA, INT_SC_GET_FLASH, record, kLength, record, kLength, &returned, 0, 0);
    } else {
        // A separate buffer keeps the caller's record in legacy order, even when the ioctl fails.
        ScratchBuffer wire(kPassthruLegacySize);
        if (!wire) return HX_STATUS_NO_MEMORY;
        LegacyTo64Layout(record, wire.data());
        status = OSD_Ioctl(handle, INT_CC_GET_DATA, INT_SC_GET_FLASH, wire.data(), kLength, wire.data(), kLength,
                           &returned, 0, 0);
        if (status == 0) Layout64ToLegacy(wire.data(), record);
    }
    if (status != 0) {
        HXTRACE(handle, HX_TRACE_ERROR, "vnutil_GetFLASH: ioctl failed, rc = %x\n", status);
        return status;
    }
    const HX_UINT32 selector = LoadLe32(record, kPassthruSelectorOffset);
    if (selector != 1 && selector != 2 && selector != 5) return HX_STATUS_UNSUPPORTED_IOCTL;
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_GetFLASH: ret = %x\n", 0u);
    return 0;
}

}  // namespace hxm
