/*
 * Forwards open, close and control requests for a port to the callbacks of one process-wide
 * driver, which the exported setter at the end installs or removes. Each forwarding call holds the
 * lock shared while the callback runs, and the setter takes it exclusively. A callback must
 * therefore not call the setter, since its own thread already holds the lock.
 */
#include "osdep/inproc_driver.h"

#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "osdep/osd_hooks.h"

namespace hxm::osd {
namespace {

// Calls hold the lock shared, so removing the driver waits for calls under way
// and no call reaches a driver after its removal returned.
std::shared_mutex& DriverLock() {
    static std::shared_mutex lock;
    return lock;
}

hxm_inproc_driver g_driver{};
bool g_installed = false;

}  // namespace

std::uint32_t InprocOpen(std::uint32_t port) {
    std::shared_lock lock(DriverLock());
    if (!g_installed || g_driver.open == nullptr) return ENODEV;
    return g_driver.open(g_driver.context, port);
}

void InprocClose(std::uint32_t port) {
    std::shared_lock lock(DriverLock());
    if (g_installed && g_driver.close != nullptr) g_driver.close(g_driver.context, port);
}

bool InprocIoctl(std::uint32_t port, std::uint32_t ioctlCode, void* buffer, std::uint32_t inLength,
                 std::uint32_t outLength, std::uint32_t* bytesReturned, std::uint32_t* osError) {
    std::uint32_t error = 0;
    std::uint32_t returned = 0;
    bool ok = false;
    {
        std::shared_lock lock(DriverLock());
        if (!g_installed || g_driver.ioctl == nullptr) {
            error = ENODEV;
        } else {
            ok = g_driver.ioctl(g_driver.context, port, ioctlCode, buffer, inLength, outLength, &returned,
                                &error) != 0;
        }
    }
    // Success forces the error to 0 even if the driver stored a number. The driver writes to
    // locals, so callers may pass null for either result, and a failed call leaves *bytesReturned
    // as it was.
    if (ok) error = 0;
    else if (error == 0) error = EIO;  // a driver that failed without saying why
    if (osError != nullptr) *osError = error;
    if (ok && bytesReturned != nullptr) *bytesReturned = returned;
    return ok;
}

}  // namespace hxm::osd

extern "C" HXM_API void hxm_osd_set_inproc_driver(const struct hxm_inproc_driver* driver) {
    std::unique_lock lock(hxm::osd::DriverLock());
    if (driver == nullptr) {
        hxm::osd::g_driver = {};
        hxm::osd::g_installed = false;
    } else {
        // Only the context pointer is copied, so what it points to must stay alive until the
        // driver is replaced or removed.
        hxm::osd::g_driver = *driver;
        hxm::osd::g_installed = true;
    }
}
