// What the library does when it is loaded into a process: create (or open) the
// machine-wide access mutex.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "osdep/osd.h"

namespace {

OsdMutex* g_accessMutex = nullptr;

// A shared library cannot refuse to load here; a process that cannot have the
// machine-wide lock must not run unserialised, so it stops.
__attribute__((constructor)) void CreateAccessMutex() {
    g_accessMutex = OSD_CreateMutex(kAccessMutexName);
    if (g_accessMutex == nullptr) {
        const int error = errno;
        std::fprintf(stderr, "hxm: cannot create the access mutex %s: %s\n", kAccessMutexName, std::strerror(error));
        std::abort();
    }
}

}  // namespace

OsdMutex* OSD_AccessMutex() { return g_accessMutex; }
