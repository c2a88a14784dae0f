// Object names and the access list of the library's named kernel objects.
#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include <cstdlib>
#include <mutex>

#include "osdep/osd.h"
#include "osdep/win32/osd_win_objects.h"

namespace {

// Discretionary list, protected from inheritance: generic-all for the
// built-in administrators (BA) and the local system account (SY).
constexpr const char* kObjectSddl = "D:P(A;;GA;;;BA)(A;;GA;;;SY)";

}  // namespace

namespace hxm::osd {

bool ObjectName(const char* name, std::string* objectName) {
    if (name == nullptr || objectName == nullptr || name[0] == '\0') return false;
    const char* prefix = std::getenv(kObjectNamespaceVariable);
    std::string body = prefix != nullptr ? prefix : "";
    body += name;
    if (body.find('\\') != std::string::npos || body.size() > MAX_PATH) return false;
    *objectName = "Global\\" + body;
    return true;
}

SECURITY_ATTRIBUTES* ObjectSecurity() {
    static SECURITY_ATTRIBUTES attributes{};
    static bool built = false;
    static std::once_flag once;
    std::call_once(once, [] {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorA(kObjectSddl, SDDL_REVISION_1, &descriptor,
                                                                 nullptr)) {
            // Kept for the life of the process, like the objects made with it.
            attributes.nLength = sizeof attributes;
            attributes.lpSecurityDescriptor = descriptor;
            attributes.bInheritHandle = FALSE;
            built = true;
        }
    });
    return built ? &attributes : nullptr;
}

}  // namespace hxm::osd

int OSD_InitSecurityAttributes(OsdSecurityAttributes* attributes) {
    if (attributes == nullptr) return -1;
    if (hxm::osd::ObjectSecurity() == nullptr) return -1;
    // The mode bits have no meaning here; the access list is ObjectSecurity's.
    attributes->mode = 0;
    return 0;
}
