// Calendar fields of a time in the local zone or in UTC, through each
// system's thread-safe call.
#pragma once

#include <ctime>

namespace hxcli {

inline bool LocalCalendar(std::time_t seconds, std::tm& fields) {
#if defined(_WIN32)
    return localtime_s(&fields, &seconds) == 0;
#else
    return localtime_r(&seconds, &fields) != nullptr;
#endif
}

inline bool UtcCalendar(std::time_t seconds, std::tm& fields) {
#if defined(_WIN32)
    return gmtime_s(&fields, &seconds) == 0;
#else
    return gmtime_r(&seconds, &fields) != nullptr;
#endif
}

}  // namespace hxcli
