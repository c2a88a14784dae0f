// Model detection: the model code of an adapter from its PCI device ID and the
// series characters of its board type text.
#include <cstring>

#include "ground/adapter_table.h"
#include "ground/model.h"
#include "ground/trace.h"

namespace hxm {

namespace {

// One rule: the model code when the device ID or one of the series texts
// matches (device ID 0 and empty texts never match).
struct ModelRule {
    HX_UINT16 deviceId;
    const char* families[4];
    HX_UINT32 model;
};

// Decided by the first rule that matches, in this order.
constexpr ModelRule kModelRules[] = {
    {0, {"6110", "6140"}, HX_MODEL_6110},
    {0, {"6122", "6150", "6152"}, HX_MODEL_6122},
    {0, {"6130", "6132", "6160", "6162"}, HX_MODEL_6132},
    {kDeviceId6E22, {"6B42", "6B14"}, HX_MODEL_6B42},
    {kDeviceId6E32, {"6C42", "6C14"}, HX_MODEL_6C42},
    {kDeviceId6E42, {"6D42", "6E42"}, HX_MODEL_6D42},
};

}  // namespace

HX_UINT32 HbaModelFromBoard(HX_UINT16 deviceId, const char family[4]) {
    for (const ModelRule& rule : kModelRules) {
        if (rule.deviceId != 0 && rule.deviceId == deviceId) return rule.model;
        for (const char* text : rule.families) {
            if (text != nullptr && std::memcmp(text, family, 4) == 0) return rule.model;
        }
    }
    return 0;
}

HX_UINT32 vnutil_GetHbaModel(HX_UINT32 handle, HX_UINT32* model) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_GetHbaModel\n");
    if (model == nullptr) return HX_STATUS_INVALID_PARAMETER;

    HX_CHIP_PROPERTY property{};
    if (HX_UINT32 rc = HXGetHbaDeviceChipPropertyiSCSI(handle, &property); rc != 0) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_GetHbaModel: Get Chip Property failed, rc = %x.\n", rc);
        return rc;
    }

    const HX_UINT16 deviceId = property.DeviceID;
    char family[5] = {};
    std::memcpy(family, property.BoardType + 3, 4);
    HXTRACE(handle, HX_TRACE_WARNING,
            "***vnutil_GetHbaModel Before test for ChipProperty.BoardType[3], boardId=0x%x, DeviceID=0x%x, "
            "BoardType=%.64s \n",
            property.BoardID, deviceId, property.BoardType);
    HXTRACE(handle, HX_TRACE_INFO, "vnutil_GetHbaModel: hbafamily:%s\n", family);

    const HX_UINT32 code = HbaModelFromBoard(deviceId, family);
    if (code == 0) return HX_STATUS_VERSION_MISMATCH;
    *model = code;

    if (deviceId == kDeviceId6E42 && (featureMask2.load() & kFeature2Enable6D42) == 0) {
        HXTRACE(handle, HX_TRACE_INFO, "****vnutil_GetHbaModel()-Feature set to Disable PCI ID=0x%x\n",
                kDeviceId6E42);
        return HX_STATUS_VERSION_MISMATCH;
    }
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_GetHbaModel: hbafamily:%s, model#:0x%x\n", family, code);
    return 0;
}

}  // namespace hxm
