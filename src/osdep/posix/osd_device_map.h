// The device map file that stands in for the registry's SCSI device map.
//
// Text lines. "[KEY PATH]" starts a key ("[HARDWARE\DEVICEMAP\Scsi\Scsi Port 3]");
// "Name=value" lines below it are its values: "Name=dword:0x5" or
// "Name=dword:5" a 32-bit value, anything else a string (blanks around the name
// and the value are dropped). Lines starting with '#' and blank lines are
// skipped; malformed lines are ignored. Key paths and value names compare
// without regard to case. The first occurrence of a value counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hxm::osd {

struct DeviceMapValue {
    enum class Type { kString, kDword };
    Type type = Type::kString;
    std::string text;          // kString
    std::uint32_t dword = 0;   // kDword
};

// Finds the value `valueName` of key `keyPath` in the contents of a device map
// file. False when the key or the value is not there.
bool FindDeviceMapValue(std::string_view contents, std::string_view keyPath, std::string_view valueName,
                        DeviceMapValue* value);

// The whole file parsed once: every key with its values, looked up as
// FindDeviceMapValue would find them (case-insensitive, first valid
// occurrence), without reading the text again.
class DeviceMapIndex {
public:
    static DeviceMapIndex Parse(std::string_view contents);
    // nullptr when the key or the value is not there.
    const DeviceMapValue* Find(std::string_view keyPath, std::string_view valueName) const;
    bool empty() const { return keys_.empty(); }

private:
    // Lower-case key path -> lower-case value name -> value.
    std::unordered_map<std::string, std::unordered_map<std::string, DeviceMapValue>> keys_;
};

}  // namespace hxm::osd
