// The system's error numbers as the OS layer reports them to the library's
// callers, for tests that expect one: errno values on Linux, GetLastError()
// values on Windows.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace hxm::test {

#ifdef _WIN32
// A file opened in a folder that does not exist.
inline constexpr std::uint32_t kOsErrorNoSuchFolder = ERROR_PATH_NOT_FOUND;
#else
inline constexpr std::uint32_t kOsErrorNoSuchFolder = ENOENT;
#endif

}  // namespace hxm::test
