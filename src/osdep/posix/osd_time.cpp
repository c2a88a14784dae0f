// Sleeps, the millisecond clock and the local time text; all follow the
// virtual clock while it is on.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "osdep/osd.h"
#include "osdep/virtual_clock.h"

namespace {

// Milliseconds since 1970 on the real or the virtual clock.
std::uint64_t NowMs() {
    // Every time function below except OSD_LocalZone, which is given its time, reads the clock
    // here, so switching the virtual clock on or off changes them together.
    if (hxm::osd::VirtualClockOn()) return hxm::osd::VirtualClockMs();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// English names, whatever the locale.
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void OSD_Sleep(HX_UINT32 milliseconds) {
    if (hxm::osd::VirtualClockOn()) {
        hxm::osd::VirtualSleep(milliseconds);
        return;
    }
    // 1500 ms becomes 1 s and 500000000 ns; the nanosecond part stays below one second, as
    // nanosleep requires.
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal ends nanosleep early and leaves the rest in remaining, so the loop sleeps only what
    // is left. Any other error ends the sleep.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

int OSD_GetTimeMs(std::uint64_t* milliseconds) {
    if (milliseconds != nullptr) *milliseconds = NowMs();
    return 0;
}

// True once more than interval * count milliseconds have passed since startMs. The comparison is
// strict: interval 100 and count 3 give a limit of 300, so 300 ms is not yet elapsed and 301 ms
// is. Both sides are reduced to 32 bits.
bool OSD_TimeElapsed(std::uint64_t startMs, HX_UINT32 /*ignored*/, HX_UINT32 interval, HX_UINT32 count) {
    const auto limit = static_cast<HX_UINT32>(interval * count);
    const auto elapsed = static_cast<HX_UINT32>(NowMs() - startMs);
    return limit < elapsed;
}

// text needs room for 25 bytes: 24 characters and the NUL. Either pointer may be null when the
// caller wants only the other value.
void OSD_LocalTimeText(char* text, HX_UINT32* milliseconds) {
    // One reading serves both results, so the milliseconds belong to the second shown in the text.
    const std::uint64_t now = NowMs();
    if (milliseconds != nullptr) *milliseconds = static_cast<HX_UINT32>(now % 1000);
    if (text == nullptr) return;
    const auto seconds = static_cast<time_t>(now / 1000);
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        // A time that cannot be converted gives 24 blanks, which keeps the fixed width that
        // callers print.
        std::memset(text, ' ', 24);
        text[24] = '\0';
        return;
    }
    // The layout of asctime without its line end: "Tue Dec  2 15:55:22 2026".
    char line[64] = {};
    // %3d supplies the blank before the day and pads it, so day 2 takes as much room as day 12 and
    // the text stays 24 characters long for a four-digit year.
    std::snprintf(line, sizeof line, "%s %s%3d %02d:%02d:%02d %d", kDayNames[local.tm_wday % 7],
                  kMonthNames[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_year + 1900);
    std::memcpy(text, line, 24);
    text[24] = '\0';
}

int OSD_TimeStampPrefix(char* buffer, std::size_t size) {
    if (buffer == nullptr) return -1;
    std::memset(buffer, 0, size);
    char text[25];
    HX_UINT32 milliseconds = 0;
    OSD_LocalTimeText(text, &milliseconds);
    if (size > 0) {
        // The milliseconds are padded to five digits: 7 ms in process 1234 gives "PID=1234;[Tue
        // Dec  2 15:55:22 2026:00007]". A smaller buffer gets a shortened text that still ends in
        // a NUL.
        std::snprintf(buffer, size, "PID=%d;[%.24s:%05d]", static_cast<int>(OSD_GetProcessId()), text,
                      static_cast<int>(milliseconds));
    }
    return 0;
}

HX_UINT32 OSD_GetProcessId() { return static_cast<HX_UINT32>(getpid()); }

void OSD_LocalZone(std::uint64_t milliseconds, HX_INT16* minutesWest, HX_INT16* daylight) {
    const auto seconds = static_cast<time_t>(milliseconds / 1000);
    tm local{};
    const bool known = localtime_r(&seconds, &local) != nullptr;
    // tm_gmtoff counts seconds east of UTC, hence the sign change: one hour east is 3600 and gives
    // -60.
    if (minutesWest != nullptr) *minutesWest = known ? static_cast<HX_INT16>(-local.tm_gmtoff / 60) : 0;
    // tm_isdst is negative when the zone data cannot tell; that is reported as 0, like standard
    // time.
    if (daylight != nullptr) *daylight = known && local.tm_isdst > 0 ? 1 : 0;
}
