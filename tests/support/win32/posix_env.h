// The few POSIX calls of the shared test sources that the Windows C runtime
// names differently; force-included into the Windows builds of the suites
// (cmake/win32.cmake), so the test sources stay the same as on Linux.
#pragma once

#include <direct.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (overwrite == 0 && getenv(name) != nullptr) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

// A fresh folder from a template ending in XXXXXX (the X replaced in place).
inline char* mkdtemp(char* pattern) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const size_t length = strlen(pattern);
        if (length < 6) return nullptr;
        for (size_t i = length - 6; i < length; ++i) pattern[i] = 'X';
        if (_mktemp_s(pattern, length + 1) != 0) return nullptr;
        if (_mkdir(pattern) == 0) return pattern;
    }
    return nullptr;
}
