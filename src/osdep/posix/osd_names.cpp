// Object names: the namespace prefix and the checks shm_open makes.
#include "osdep/posix/osd_names.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace hxm::osd {

// The name is built in a local string, and *objectName is written only after the checks pass, so a
// failed call leaves it as it was.
bool ObjectName(const char* name, std::string* objectName) {
    if (name == nullptr || objectName == nullptr) {
        errno = EINVAL;
        return false;
    }
    const char* prefix = std::getenv(kObjectNamespaceVariable);
    std::string result = "/";
    if (prefix != nullptr) result += prefix;
    result += name;
    // The leading '/' is not counted: namespace "t1_" and name "Lock" give "/t1_Lock" with a body
    // of 7. The search below starts behind it, so a '/' from the environment value is refused as
    // well.
    const std::size_t bodyLength = result.size() - 1;
    if (bodyLength == 0 || result.find('/', 1) != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    if (bodyLength > NAME_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    *objectName = std::move(result);
    return true;
}

}  // namespace hxm::osd
