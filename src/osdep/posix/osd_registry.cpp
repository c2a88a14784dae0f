// Registry reads of the SCSI device map, served from the device map file
// ($HXM_DEVICE_MAP, or the file set through hxm_osd_set_device_map). The file
// is parsed once and kept until it changes: the daemon that serves the devices
// rewrites it when it restarts, so every export call checks it once (a stat)
// and reads it again when it is another file or was changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "osdep/osd.h"
#include "osdep/osd_hooks.h"
#include "osdep/posix/osd_device_map.h"
#include "osdep/posix/osd_names.h"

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

std::string DeviceMapPathLocked() {
    if (DeviceMapOverride().has_value()) return *DeviceMapOverride();
    const char* path = std::getenv(kDeviceMapVariable);
    return path != nullptr ? std::string(path) : std::string();
}

// What identifies one version of the file without reading it.
struct FileIdentity {
    bool present = false;  // a regular file of acceptable size
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileIdentity& o) const {
        return present == o.present && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileIdentity IdentityOf(const struct stat& status) {
    FileIdentity id;
    id.present = S_ISREG(status.st_mode) && status.st_size <= kMaxDeviceMapSize;
    id.device = status.st_dev;
    id.inode = status.st_ino;
    id.size = status.st_size;
    id.modified = status.st_mtim;
    id.changed = status.st_ctim;
    return id;
}

// The parsed device map, kept until the file (or the path) changes. Within
// one export call (one outermost hold of the access mutex by this thread) it
// is checked once, with a stat; outside a call, on every read.
struct MapCache {
    bool loaded = false;
    std::string path;
    FileIdentity identity;
    hxm::osd::DeviceMapIndex index;
    std::string contents;  // what index was parsed from
    std::uint64_t version = 1;
    std::uint64_t checkedInCall = 0;  // the call generation of the last check
};

MapCache& Cache() {
    static auto* cache = new MapCache;
    return *cache;
}

std::atomic<std::uint64_t> g_fileReads{0};

// Reads and parses the file; false when it is not a regular file of
// acceptable size (a FIFO under the name is never opened for a blocking read).
bool ReadDeviceMap(const std::string& path, FileIdentity* identity, std::string* contents) {
    // Non-blocking: a FIFO or device under the name must not hold the caller
    // (who holds the access mutex) in open(); only a regular file is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    g_fileReads.fetch_add(1, std::memory_order_relaxed);
    struct stat status {};
    bool ok = fstat(fd, &status) == 0;
    if (ok) *identity = IdentityOf(status);
    ok = ok && identity->present;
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

constexpr time_t kSettleSeconds = 2;

// True when a file time lies far enough in the past that a change after it
// would show in the time.
bool SettledSince(const timespec& time) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - time.tv_sec > kSettleSeconds;
}

// Brings the cache up to date; the caller holds StateLock.
void Revalidate(MapCache& cache) {
    const std::uint64_t call = hxm::osd::CurrentCallGeneration();
    const std::string path = DeviceMapPathLocked();
    if (cache.loaded && cache.path == path && call != 0 && cache.checkedInCall == call) return;
    FileIdentity now;
    struct stat status {};
    const bool exists = !path.empty() && stat(path.c_str(), &status) == 0;
    if (exists) now = IdentityOf(status);
    // File times advance in ticks of a few milliseconds: a file rewritten in
    // place within the same tick keeps its identity. So a file changed in the
    // last seconds is read again and compared; an older one is trusted by its
    // identity.
    const bool settled = SettledSince(now.modified) && SettledSince(now.changed);
    if (cache.loaded && cache.path == path && now == cache.identity && settled) {
        cache.checkedInCall = call;
        return;
    }
    std::string contents;
    FileIdentity read;
    const bool readable = exists && now.present && ReadDeviceMap(path, &read, &contents);
    if (!readable) {
        contents.clear();
        read = now;
    }
    const bool same = cache.loaded && cache.path == path && contents == cache.contents;
    if (!same) {
        cache.index = hxm::osd::DeviceMapIndex::Parse(contents);
        cache.contents = std::move(contents);
        ++cache.version;
    }
    cache.identity = read;
    cache.loaded = true;
    cache.path = path;
    cache.checkedInCall = call;
}

bool ReadValue(const char* keyPath, HX_UINT32 rootKey, const char* valueName, hxm::osd::DeviceMapValue* value) {
    if (keyPath == nullptr || valueName == nullptr || rootKey != OSD_HKEY_LOCAL_MACHINE) return false;
    std::lock_guard<std::mutex> guard(StateLock());
    MapCache& cache = Cache();
    Revalidate(cache);
    const hxm::osd::DeviceMapValue* found = cache.index.Find(keyPath, valueName);
    if (found == nullptr) return false;
    *value = *found;
    return true;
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

std::uint64_t OSD_DeviceMapVersion() {
    std::lock_guard<std::mutex> guard(StateLock());
    MapCache& cache = Cache();
    Revalidate(cache);
    return cache.version;
}

extern "C" std::uint64_t hxm_osd_device_map_reads(void) { return g_fileReads.load(); }

extern "C" void hxm_osd_set_device_map(const char* path) {
    std::lock_guard<std::mutex> guard(StateLock());
    if (path != nullptr)
        DeviceMapOverride() = std::string(path);
    else
        DeviceMapOverride().reset();
}
