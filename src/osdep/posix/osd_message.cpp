// The system's texts for OS error numbers, and the last OS error.
#include <cerrno>
#include <climits>
#include <cstring>

#include "osdep/osd.h"

namespace {

// strerror_r comes in two forms: the XSI one returns 0 and fills the buffer,
// the GNU one returns the text (which may or may not be in the buffer).
[[maybe_unused]] const char* StrerrorText(int rc, const char* buffer) { return rc == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* StrerrorText(const char* text, const char* /*buffer*/) { return text; }

}  // namespace

void OSD_FormatSystemMessage(HX_UINT32 error, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0 || error > INT_MAX) return;
    // A number the system does not know has no text (the system would make up
    // an "Unknown error" one); the buffer then stays as it is.
#if defined(__GLIBC__)
    if (strerrorname_np(static_cast<int>(error)) == nullptr) return;
#endif
    char text[256] = {};
    const char* message = StrerrorText(strerror_r(static_cast<int>(error), text, sizeof text), text);
    if (message == nullptr || message[0] == '\0') return;
    std::strncpy(buffer, message, size - 1);
    buffer[size - 1] = '\0';
}

HX_UINT32 OSD_LastError() { return static_cast<HX_UINT32>(errno); }
