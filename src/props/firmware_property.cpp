// HXGetHbaDeviceFirmwarePropertyiSCSI: the version texts of the two firmware
// images in flash, taken from their download headers.
#include <cstring>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "firmware/scratch_buffer.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "hxm/hxm_props.h"
#include "legacy/fw_download.h"

namespace hxm {
namespace {

// The record buffer of the image reads: a legacy data passthru record with
// room to spare.
constexpr std::size_t kImageBufferSize = 131088;
constexpr HX_UINT32 kImage1Area = 1;
constexpr HX_UINT32 kImage2Area = 5;
constexpr const char* kUnknownVersion = "Unknown";
// Characters of version text taken, the field's last byte staying 0.
constexpr std::size_t kVersionTextMax = 127;
static_assert(kDownloadVersionTextOffset + kVersionTextMax < kPassthruLegacyData);

// The version text of the image whose first data bytes the record holds, or
// "Unknown" when its header does not pass the check.
void FillImageVersion(HX_UINT32 handle, const HX_UINT8* record, char (&version)[128]) {
    const HX_UINT8* data = record + kPassthruLegacyDataOffset;
    std::memset(version, 0, sizeof version);
    if (vnutil_ValidateDownloadHeader(handle, data, static_cast<HX_UINT32>(kPassthruLegacyData),
                                      kHeaderModeFirmware, nullptr, nullptr) == kDownloadHeaderAccepted) {
        const char* text = reinterpret_cast<const char*>(data + kDownloadVersionTextOffset);
        std::memcpy(version, text, strnlen(text, kVersionTextMax));
    } else {
        std::strcpy(version, kUnknownVersion);
    }
}

void PrepareImageRead(HX_UINT8* record, HX_UINT32 area, HX_UINT32 typeOffset) {
    std::memset(record, 0, kImageBufferSize);
    StoreLe32(record, kPassthruSelectorOffset, area);
    StoreLe32(record, kPassthruTypeOffsetOffset, typeOffset);
}

}  // namespace
}  // namespace hxm

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetHbaDeviceFirmwarePropertyiSCSI(HX_UINT32 handle,
                                                                         HX_FIRMWARE_PROPERTY* property) {
    using namespace hxm;
    HX_EXPORT_FRAME(f, "HXGetHbaDeviceFirmwarePropertyiSCSI", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckPointer(property, "property")) return f.Exit(HX_STATUS_INVALID_PARAMETER);

    ScratchBuffer buffer(kImageBufferSize);
    if (!buffer) return f.Leave(HX_STATUS_NO_MEMORY);

    // Image 1, then image 2; a failed read of image 2 leaves image 1 filled.
    const HX_UINT32 areas[] = {kImage1Area, kImage2Area};
    const HX_UINT32 typeOffsets[] = {HX_DATA_FW_IMAGE1, HX_DATA_FW_IMAGE2};
    for (int i = 0; i < 2; ++i) {
        PrepareImageRead(buffer.data(), areas[i], typeOffsets[i]);
        if (HX_UINT32 rc = vnutil_GetFLASH(handle, buffer.data()); rc != 0) {
            f.Trace(HX_TRACE_ERROR, "Exit: HXGetHbaDeviceFirmwarePropertyiSCSI, GetFlash failed, rc = %d\n",
                    static_cast<int>(rc));
            return f.Leave(rc);
        }
        if (i == 0) {
            FillImageVersion(handle, buffer.data(), property->Image1Version);
            property->Reserved1 = 0;
        } else {
            FillImageVersion(handle, buffer.data(), property->Image2Version);
            property->Reserved2 = 0;
        }
    }
    return f.Exit(0);
}
