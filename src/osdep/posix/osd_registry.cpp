// Registry reads of the SCSI device map, served from the device map file
// ($HXM_DEVICE_MAP, or the file set through hxm_osd_set_device_map). The file
// is read again on every call: the daemon that serves the devices rewrites it
// when it restarts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "osdep/osd.h"
#include "osdep/osd_hooks.h"
#include "osdep/posix/osd_device_map.h"

namespace {

constexpr const char* kDeviceMapVariable = "HXM_DEVICE_MAP";
// A device map holds a few lines per port; anything this large is not one.
constexpr off_t kMaxDeviceMapSize = 1 << 20;
constexpr std::size_t kResultSize = 256;

std::mutex& StateLock() {
    static std::mutex lock;
    return lock;
}
// The file set by the hook; empty optional: use the environment variable.
std::optional<std::string>& DeviceMapOverride() {
    static auto* path = new std::optional<std::string>;
    return *path;
}

// The process-wide result buffer of OSD_RegReadString.
char g_result[kResultSize];

std::string DeviceMapPath() {
    std::lock_guard<std::mutex> guard(StateLock());
    if (DeviceMapOverride().has_value()) return *DeviceMapOverride();
    const char* path = std::getenv(kDeviceMapVariable);
    return path != nullptr ? std::string(path) : std::string();
}

bool ReadDeviceMap(std::string* contents) {
    const std::string path = DeviceMapPath();
    if (path.empty()) return false;
    // Non-blocking: a FIFO or device under the name must not hold the caller
    // (who holds the access mutex) in open(); only a regular file is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat status {};
    bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= kMaxDeviceMapSize;
    if (ok) {
        contents->resize(static_cast<std::size_t>(status.st_size));
        std::size_t done = 0;
        while (done < contents->size()) {
            const ssize_t n = read(fd, contents->data() + done, contents->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        contents->resize(done);  // a file that shrank while being read
    }
    close(fd);
    return ok;
}

bool ReadValue(const char* keyPath, HX_UINT32 rootKey, const char* valueName, hxm::osd::DeviceMapValue* value) {
    if (keyPath == nullptr || valueName == nullptr || rootKey != OSD_HKEY_LOCAL_MACHINE) return false;
    std::string contents;
    return ReadDeviceMap(&contents) && hxm::osd::FindDeviceMapValue(contents, keyPath, valueName, value);
}

}  // namespace

const char* OSD_RegReadString(const char* keyPath, HX_UINT32 rootKey, const char* valueName,
                              const char* defaultValue) {
    hxm::osd::DeviceMapValue value;
    const bool found = ReadValue(keyPath, rootKey, valueName, &value);

    std::lock_guard<std::mutex> guard(StateLock());
    std::memset(g_result, 0, sizeof g_result);
    if (defaultValue != nullptr) std::strncpy(g_result, defaultValue, sizeof g_result - 1);
    if (found) {
        std::memset(g_result, 0, sizeof g_result);
        if (value.type == hxm::osd::DeviceMapValue::Type::kDword) {
            // The value's four bytes as they are stored, least significant first.
            for (int i = 0; i < 4; ++i) g_result[i] = static_cast<char>((value.dword >> (8 * i)) & 0xFF);
        } else {
            // At most 255 bytes, so that the result always ends in a NUL.
            value.text.copy(g_result, sizeof g_result - 1);
        }
    }
    return g_result;
}

HX_UINT32 OSD_RegReadDword(const char* keyPath, HX_UINT32 rootKey, const char* valueName, HX_UINT32 defaultValue) {
    hxm::osd::DeviceMapValue value;
    if (!ReadValue(keyPath, rootKey, valueName, &value) || value.type != hxm::osd::DeviceMapValue::Type::kDword)
        return defaultValue;
    return value.dword;
}

extern "C" void hxm_osd_set_device_map(const char* path) {
    std::lock_guard<std::mutex> guard(StateLock());
    if (path != nullptr)
        DeviceMapOverride() = std::string(path);
    else
        DeviceMapOverride().reset();
}
