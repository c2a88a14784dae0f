// Sleeps, the millisecond clock and the local time text; all follow the
// virtual clock while it is on.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "osdep/osd.h"
#include "osdep/osd_time_text.h"
#include "osdep/virtual_clock.h"

namespace {

// 100-ns ticks between 1601-01-01 (the system time's origin) and 1970-01-01.
constexpr std::uint64_t kEpochDifferenceTicks = 116444736000000000ull;

std::uint64_t NowMs() {
    if (hxm::osd::VirtualClockOn()) return hxm::osd::VirtualClockMs();
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    return (ticks - kEpochDifferenceTicks) / 10000u;
}

}  // namespace

void OSD_Sleep(HX_UINT32 milliseconds) {
    if (hxm::osd::VirtualClockOn()) {
        hxm::osd::VirtualSleep(milliseconds);
        return;
    }
    Sleep(milliseconds);
}

int OSD_GetTimeMs(std::uint64_t* milliseconds) {
    if (milliseconds != nullptr) *milliseconds = NowMs();
    return 0;
}

bool OSD_TimeElapsed(std::uint64_t startMs, HX_UINT32 /*ignored*/, HX_UINT32 interval, HX_UINT32 count) {
    const auto limit = static_cast<HX_UINT32>(interval * count);
    const auto elapsed = static_cast<HX_UINT32>(NowMs() - startMs);
    return limit < elapsed;
}

void OSD_LocalTimeText(char* text, HX_UINT32* milliseconds) {
    const std::uint64_t now = NowMs();
    if (milliseconds != nullptr) *milliseconds = static_cast<HX_UINT32>(now % 1000);
    if (text == nullptr) return;
    const auto seconds = static_cast<std::time_t>(now / 1000);
    std::tm local{};
    hxm::osd::FormatTimeText(localtime_s(&local, &seconds) == 0 ? &local : nullptr, text);
}

HX_UINT32 OSD_GetProcessId() { return static_cast<HX_UINT32>(GetCurrentProcessId()); }

// The zone of the moment, not of today: the local time the system gives for
// that moment, against UTC; daylight saving time when that offset is not the
// zone's standard offset of that year.
void OSD_LocalZone(std::uint64_t milliseconds, HX_INT16* minutesWest, HX_INT16* daylight) {
    if (minutesWest != nullptr) *minutesWest = 0;
    if (daylight != nullptr) *daylight = 0;
    if (milliseconds > (~0ull - kEpochDifferenceTicks) / 10000u) return;
    const std::uint64_t ticks = milliseconds * 10000u + kEpochDifferenceTicks;
    FILETIME utcFile{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{}, local{};
    FILETIME localFile{};
    if (!FileTimeToSystemTime(&utcFile, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        !SystemTimeToFileTime(&local, &localFile))
        return;
    const std::uint64_t localTicks = (std::uint64_t{localFile.dwHighDateTime} << 32) | localFile.dwLowDateTime;
    const auto west = static_cast<long long>(ticks - localTicks) / 600000000LL;
    if (minutesWest != nullptr) *minutesWest = static_cast<HX_INT16>(west);
    TIME_ZONE_INFORMATION zone{};
    if (daylight != nullptr && GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone))
        *daylight = zone.DaylightDate.wMonth != 0 && west != zone.Bias + zone.StandardBias ? 1 : 0;
}
