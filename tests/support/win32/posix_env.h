// The few POSIX calls of the shared test sources that the Windows C runtime
// names differently; force-included into the Windows builds of the suites
// (cmake/win32.cmake), so the test sources stay the same as on Linux.
#pragma once

#include <stdlib.h>
#include <time.h>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (overwrite == 0 && getenv(name) != nullptr) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
