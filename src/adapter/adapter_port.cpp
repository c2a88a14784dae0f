// Telling our adapters' SCSI ports from other SCSI ports by their device map
// entries.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "osdep/osd.h"
#include "adapter/adapter_port.h"

namespace {

// "Driver" prefixes of the adapters' miniport drivers.
constexpr const char* kDriverPrefixes[] = {"vna61", "vn61", "vna6x", "vn6x", "vniso"};

bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    }
    return true;
}

}  // namespace

bool OSD_IsAdapterPort(HX_UINT32 port) {
    char key[64];
    std::snprintf(key, sizeof key, kScsiPortKeyFormat, static_cast<int>(port));
    char driver[256];
    std::strncpy(driver, OSD_RegReadString(key, OSD_HKEY_LOCAL_MACHINE, "Driver", ""), sizeof driver - 1);
    driver[sizeof driver - 1] = '\0';
    bool known = false;
    for (const char* prefix : kDriverPrefixes) known = known || StartsWithNoCase(driver, prefix);
    return known && OSD_RegReadDword(key, OSD_HKEY_LOCAL_MACHINE, "Interrupt", 0) != 0;
}
