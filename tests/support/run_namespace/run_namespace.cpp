// Every test process gets object names of its own.
//
// The build gives each test program a namespace for the library's named
// objects ($HXM_OBJECT_NAMESPACE, per build folder and test area). Two runs of
// the same build at once, or runs of two users, would still meet under those
// names, so before anything else runs (the library creates its access mutex
// when it is loaded) each test process adds a token of its own: its process
// id and a random number. Processes it starts inherit the result and share
// its objects. At exit it removes the objects of its namespace.
//
// Compiled into every program that links the test support library.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

constexpr const char* kNamespaceVariable = "HXM_OBJECT_NAMESPACE";
constexpr const char* kTokenVariable = "HXM_TEST_RUN_TOKEN";

pid_t g_owner = 0;
char g_prefix[256];

void RemoveOwnObjects() {
    if (getpid() != g_owner || g_prefix[0] == '\0') return;
    DIR* folder = opendir("/dev/shm");
    if (folder == nullptr) return;
    const std::size_t length = std::strlen(g_prefix);
    while (const dirent* entry = readdir(folder)) {
        if (std::strncmp(entry->d_name, g_prefix, length) != 0) continue;
        const std::string name = std::string("/") + entry->d_name;
        shm_unlink(name.c_str());
    }
    closedir(folder);
}

__attribute__((constructor(101))) void GiveThisRunItsOwnNamespace() {
    if (std::getenv(kTokenVariable) != nullptr) return;  // started by a test process: share its names
    const char* base = std::getenv(kNamespaceVariable);
    std::random_device random;
    char token[64];
    std::snprintf(token, sizeof token, "r%ldx%08x_", static_cast<long>(getpid()), static_cast<unsigned>(random()));
    const std::string name = std::string(base != nullptr ? base : "hxmtest_") + token;
    setenv(kNamespaceVariable, name.c_str(), 1);
    setenv(kTokenVariable, token, 1);
    std::snprintf(g_prefix, sizeof g_prefix, "%s", name.c_str());
    g_owner = getpid();
    std::atexit(RemoveOwnObjects);
}

}  // namespace
