// ISCSI_INIT_FW <-> IFCB, and the model groups the translations depend on.
#include <cstring>

#include "config/ifcb_field_map.h"
#include "config/ifcb_records.h"
#include "ground/adapter_table.h"
#include "ground/le.h"
#include "ground/trace.h"

namespace hxm {
namespace {

constexpr std::size_t kInitFwName = offsetof(ISCSI_INIT_FW, iSCSIName);
constexpr std::size_t kInitFwIfcb226 = offsetof(ISCSI_INIT_FW, Ifcb226);
// Set to 0 whenever the record is filled from the IFCB.
constexpr std::size_t kInitFwParamSet09 = offsetof(ISCSI_INIT_FW, ParamSet) + offsetof(PARAM_SET, Param09);
static_assert(kInitFwParamSet09 == 0x2B8);

HX_UINT32 ModelOf(HX_UINT32 handle) {
    const GlobalDevice* entry = TableEntry(handle);
    return entry != nullptr ? entry->hbaModel : 0;
}

}  // namespace

bool IsExtendedAdapter(HX_UINT32 model) { return model >= HX_MODEL_6132 || vnutil_IsGen2OrLater(model); }

bool AddressCheckCanBeSkipped(HX_UINT32 model) { return model == HX_MODEL_6132 || vnutil_IsGen2OrLater(model); }

void MergeBootDhcpBits(void* record, std::size_t at, std::uint16_t flash) {
    const std::uint16_t value = LoadLe16(record, at);
    StoreLe16(record, at, static_cast<std::uint16_t>(value ^ ((value ^ flash) & HX_IFCB034_BOOT_DHCP_BITS)));
}

HX_UINT32 translatePassthruInitFW(HX_UINT32 handle, HX_UINT32 toHXM, ISCSI_INIT_FW* fw, std::uint8_t* ifcb) {
    HXTRACE(handle, HX_TRACE_INFO, "translatePassthruInitFW() toHXM=%d, Device=%d\n", static_cast<int>(toHXM),
            static_cast<int>(handle));
    auto* record = reinterpret_cast<std::uint8_t*>(fw);
    const bool toApi = toHXM != 0;
    const bool extended = IsExtendedAdapter(ModelOf(handle));

    MoveFields({ApiRecord::InitFw, toApi, false, true}, record, ifcb);
    if (toApi) {
        // The name field is longer than the IFCB's; its end is marked after
        // the 224 bytes copied.
        record[kInitFwName + kIfcbNameSize] = 0;
        record[kInitFwParamSet09] = 0;
    } else {
        // The firmware keeps a terminator in the last of its 224 bytes.
        ifcb[kIfcbName + kIfcbNameSize - 1] = 0;
    }
    char name[kApiNameSize + 1];
    std::memcpy(name, record + kInitFwName, kApiNameSize);
    name[kApiNameSize] = 0;
    HXTRACE(handle, HX_TRACE_INFO, "translatePassthruInitFW() iSCSI Name=%s\n", name);

    if (extended) {
        MoveFields({ApiRecord::InitFw, toApi, true, true}, record, ifcb);
    } else if (!toApi) {
        ifcb[kIfcbIfcb226] = record[kInitFwIfcb226];
    }
    if (!toApi) StoreLe32(ifcb, kIfcbExtSignature, kIfcbExtSignatureValue);
    HXTRACE(handle, HX_TRACE_INFO, "Exit - translatePassthruInitFW()\n");
    return 0;
}

HX_UINT32 translatePassthruACB(HX_UINT32 handle, HX_UINT32 toHXM, ISCSI_ACB* acb, std::uint8_t* ifcb) {
    auto* record = reinterpret_cast<std::uint8_t*>(acb);
    const bool toApi = toHXM != 0;
    const GlobalDevice* entry = TableEntry(handle);
    const HX_UINT32 model = entry != nullptr ? entry->hbaModel : 0;
    const bool acbServed = entry != nullptr && entry->acbNotSupported == 0;

    // The ACB's name is carried as 224 bytes with no terminator added.
    MoveFields({ApiRecord::Acb, toApi, false, acbServed}, record, ifcb);
    if (IsExtendedAdapter(model)) MoveFields({ApiRecord::Acb, toApi, true, acbServed}, record, ifcb);
    if (!toApi) StoreLe32(ifcb, kIfcbExtSignature, kIfcbExtSignatureValue);
    return 0;
}

}  // namespace hxm
