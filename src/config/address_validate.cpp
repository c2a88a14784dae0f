// The check of the adapter's own address before a configuration is saved.
#include <cstring>

#include "config/ifcb_records.h"
#include "ground/adapter_table.h"
#include "ground/le.h"

namespace hxm {

HX_UINT32 CheckRecordAddress(HX_UINT32 handle, void* record, const ApiRecordPlaces& places) {
    const GlobalDevice* entry = TableEntry(handle);
    const HX_UINT32 model = entry != nullptr ? entry->hbaModel : 0;
    auto* bytes = static_cast<std::uint8_t*>(record);
    if (AddressCheckCanBeSkipped(model) && (LoadLe16(bytes, places.options206) & HX_IFCB206_SKIP_ADDRESS_CHECK) != 0) {
        return 0;
    }
    std::uint8_t* address = bytes + places.ipAddress;
    const std::size_t n = LoadLe16(address, offsetof(ISCSIIPADDR, Type)) != 0 ? 16 : 4;
    for (std::size_t i = 0; i < n; ++i) {
        if (address[i] != 0) return 0;
    }
    // All zero: the adapter may be told to take "no fixed address" as all ones.
    if ((LoadLe16(bytes, places.options032) & HX_IFCB032_ZERO_ADDRESS_ALLOWED) == 0) return HX_STATUS_INVALID_INITFW;
    std::memset(address, 0xFF, n);
    return 0;
}

}  // namespace hxm
