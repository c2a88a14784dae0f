// The local time text and the trace's time stamp prefix.
#include "osdep/osd_time_text.h"

#include <cstdio>
#include <cstring>

#include "osdep/osd.h"

namespace {

constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void hxm::osd::FormatTimeText(const std::tm* local, char* text) {
    if (local == nullptr) {
        std::memset(text, ' ', 24);
        text[24] = '\0';
        return;
    }
    char line[64] = {};
    // "%3d" also supplies the space before the day: 2 becomes "  2" and 22 becomes " 22". With a
    // four-digit year the text is exactly 24 characters, and tm_year 126 prints as 2026.
    std::snprintf(line, sizeof line, "%s %s%3d %02d:%02d:%02d %d", kDayNames[local->tm_wday % 7],
                  kMonthNames[local->tm_mon % 12], local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec,
                  local->tm_year + 1900);
    std::memcpy(text, line, 24);
    text[24] = '\0';
}

int OSD_TimeStampPrefix(char* buffer, std::size_t size) {
    if (buffer == nullptr) return -1;
    // Clears the whole buffer, so the bytes after the text are zero too. A size of 0 writes
    // nothing and still returns 0.
    std::memset(buffer, 0, size);
    char text[25];
    HX_UINT32 milliseconds = 0;
    OSD_LocalTimeText(text, &milliseconds);
    if (size > 0) {
        // Process 42 at 7 ms gives "PID=42;[Tue Dec 22 15:55:22 2026:00007]"; a smaller buffer
        // gets a cut but terminated text.
        std::snprintf(buffer, size, "PID=%d;[%.24s:%05d]", static_cast<int>(OSD_GetProcessId()), text,
                      static_cast<int>(milliseconds));
    }
    return 0;
}
