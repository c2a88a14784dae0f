// Registry reads of the SCSI device map (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\Scsi).
#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "osdep/osd.h"
#include "osdep/osd_hooks.h"

namespace {

constexpr std::size_t kResultSize = 256;
constexpr const char* kScsiKey = "HARDWARE\\DEVICEMAP\\Scsi";

std::mutex& StateLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
// The process-wide result buffer of OSD_RegReadString.
char g_result[kResultSize];
std::atomic<std::uint64_t> g_scans{0};

HKEY RootOf(HX_UINT32 rootKey) {
    return rootKey == OSD_HKEY_LOCAL_MACHINE ? HKEY_LOCAL_MACHINE : nullptr;
}

// The value's type and bytes; false when the key or the value is not there.
bool ReadValue(const char* keyPath, HX_UINT32 rootKey, const char* valueName, DWORD* type,
               std::vector<unsigned char>* data) {
    HKEY root = RootOf(rootKey);
    if (keyPath == nullptr || valueName == nullptr || root == nullptr) return false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key, valueName, nullptr, type, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
        // The value may grow between the two calls: ask again while it does.
        for (int attempt = 0; attempt < 4; ++attempt) {
            data->assign(size, 0);
            rc = RegQueryValueExA(key, valueName, nullptr, type, data->data(), &size);
            if (rc != ERROR_MORE_DATA) break;
        }
        if (rc == ERROR_SUCCESS) data->resize(size);
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

}  // namespace

const char* OSD_RegReadString(const char* keyPath, HX_UINT32 rootKey, const char* valueName,
                              const char* defaultValue) {
    DWORD type = 0;
    std::vector<unsigned char> data;
    const bool found = ReadValue(keyPath, rootKey, valueName, &type, &data);
    std::lock_guard<std::mutex> guard(StateLock());
    std::memset(g_result, 0, sizeof g_result);
    if (found) {
        // The value's bytes whatever its type, at most 255 so that the result
        // always ends in a NUL.
        std::memcpy(g_result, data.data(), data.size() < kResultSize - 1 ? data.size() : kResultSize - 1);
    } else if (defaultValue != nullptr) {
        std::strncpy(g_result, defaultValue, sizeof g_result - 1);
    }
    return g_result;
}

HX_UINT32 OSD_RegReadDword(const char* keyPath, HX_UINT32 rootKey, const char* valueName, HX_UINT32 defaultValue) {
    DWORD type = 0;
    std::vector<unsigned char> data;
    if (!ReadValue(keyPath, rootKey, valueName, &type, &data) || type != REG_DWORD || data.size() != 4)
        return defaultValue;
    return HX_UINT32{data[0]} | HX_UINT32{data[1]} << 8 | HX_UINT32{data[2]} << 16 | HX_UINT32{data[3]} << 24;
}

// The names and last write times of the port keys: a change of any value of
// a port key, or a port key added or removed, changes them.
std::uint64_t OSD_DeviceMapVersion() {
    static std::uint64_t lastDigest = 0;
    static std::uint64_t version = 1;
    std::uint64_t digest = 1469598103934665603ull;
    const auto mix = [&digest](const void* bytes, std::size_t length) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        for (std::size_t i = 0; i < length; ++i) digest = (digest ^ p[i]) * 1099511628211ull;
    };
    g_scans.fetch_add(1, std::memory_order_relaxed);
    HKEY scsi = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kScsiKey, 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, &scsi) ==
        ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char name[256];
            DWORD length = sizeof name;
            FILETIME written{};
            if (RegEnumKeyExA(scsi, index, name, &length, nullptr, nullptr, nullptr, &written) != ERROR_SUCCESS)
                break;
            mix(name, length + 1);
            mix(&written, sizeof written);
        }
        RegCloseKey(scsi);
    }
    std::lock_guard<std::mutex> guard(StateLock());
    if (digest != lastDigest) {
        lastDigest = digest;
        ++version;
    }
    return version;
}

extern "C" std::uint64_t hxm_osd_device_map_reads(void) { return g_scans.load(); }

// The device map here is the registry itself; a device map file is a thing
// of the POSIX layer, so the hook changes nothing.
extern "C" void hxm_osd_set_device_map(const char* /*path*/) {}
