// A second process for the OS layer's tests. It runs one command, reports on
// standard output, one line per step, and waits for its standard input where
// the command holds something.
//
//   mutex-hold NAME [DEPTH]   lock DEPTH times (default 1), print "locked RC",
//                             wait for end of input, unlock as often, print
//                             "released"
//   mutex-try NAME TIMEOUT    lock with the time-out, print "rc RC", release
//   shm-write NAME TEXT       open the area, print "created 0|1", write TEXT
//                             at its start, print "written", wait for end of input
//   shm-read NAME             open the area, print "created 0|1" and "text TEXT"
//   event-wait ENTRY TIMEOUT  set up the entry's wake-up event, print "ready",
//                             wait, print "result R"
//   event-signal ENTRY        set up the event, signal it, print "result R"
//   access                    lock and release the access mutex, print "rc RC"
//   public-calls              with the trace on standard output: print
//                             "version RC", "text TEXT" (of 0x20000088) and
//                             "count RC" of the public exports
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ground/sleep_event.h"
#include "hxm/hxm.h"
#include "hxm/hxm_open.h"
#include "osdep/osd.h"

namespace {

__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

void WaitForEndOfInput() {
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
    }
}

unsigned long Number(const char* text) { return std::strtoul(text, nullptr, 0); }

int MutexHold(const char* name, unsigned depth) {
    OsdMutex* mutex = OSD_CreateMutex(name);
    if (mutex == nullptr) return 2;
    HX_UINT32 rc = 0;
    for (unsigned i = 0; i < depth && rc == 0; ++i) rc = LockiHXMAccessMutex(mutex, 10000);
    Say("locked %#x\n", rc);
    WaitForEndOfInput();
    for (unsigned i = 0; i < depth; ++i) UnlockiHXMAccessMutex(mutex);
    Say("released\n");
    return 0;
}

int MutexTry(const char* name, HX_UINT32 timeoutMs) {
    OsdMutex* mutex = OSD_CreateMutex(name);
    if (mutex == nullptr) return 2;
    const HX_UINT32 rc = LockiHXMAccessMutex(mutex, timeoutMs);
    UnlockiHXMAccessMutex(mutex);
    Say("rc %#x\n", rc);
    return 0;
}

int SharedMemory(const char* name, const char* text) {
    void* view = nullptr;
    OSD_HANDLE mapping = OSD_INVALID_HANDLE;
    bool created = false;
    if (OSD_CreateSharedMemory(&view, &mapping, name, 0, 0, &created) != 0) return 2;
    Say("created %d\n", created ? 1 : 0);
    if (text != nullptr) {
        std::strncpy(static_cast<char*>(view), text, kSharedMemorySize - 1);
        Say("written\n");
        WaitForEndOfInput();
    } else {
        Say("text %.*s\n", 200, static_cast<const char*>(view));
    }
    OSD_FreeSharedMemory(view, mapping);
    return 0;
}

int EventWait(HX_UINT32 entry, HX_UINT32 timeoutMs) {
    if (OSD_SetupSleep(entry) != 0) return 2;
    Say("ready\n");
    const int result = OSD_SleepWithSignal(entry, timeoutMs);
    Say("result %d\n", result);
    return 0;
}

int EventSignal(HX_UINT32 entry) {
    if (OSD_SetupSleep(entry) != 0) return 2;
    Say("result %d\n", OSD_BreakSleep(entry));
    return 0;
}

// The exports an application calls first, the trace on standard output.
int PublicCalls() {
    HXEnableDebugTraceiSCSI(nullptr, nullptr, 0, HX_TRACE_NO_FILE | HX_TRACE_CONSOLE | 0xFFFF);
    char version[128] = {};
    Say("version %#x\n", HXGetVersioniSCSI(version, sizeof version));
    Say("text %s\n", HXGetErrorStringiSCSI(HX_STATUS_MUTEX_UNAVAILABLE));
    HX_UINT32 count = 0;
    Say("count %#x\n", HXGetHBACount(0, &count));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const std::string command = argv[1];
    if (command == "mutex-hold" && argc >= 3) return MutexHold(argv[2], argc >= 4 ? Number(argv[3]) : 1);
    if (command == "mutex-try" && argc == 4) return MutexTry(argv[2], Number(argv[3]));
    if (command == "shm-write" && argc == 4) return SharedMemory(argv[2], argv[3]);
    if (command == "shm-read" && argc == 3) return SharedMemory(argv[2], nullptr);
    if (command == "event-wait" && argc == 4) return EventWait(Number(argv[2]), Number(argv[3]));
    if (command == "event-signal" && argc == 3) return EventSignal(Number(argv[2]));
    if (command == "public-calls") return PublicCalls();
    if (command == "access") {
        const HX_UINT32 rc = LockiHXMAccessMutex(OSD_AccessMutex(), 10000);
        UnlockiHXMAccessMutex(OSD_AccessMutex());
        Say("rc %#x\n", rc);
        return 0;
    }
    return 64;
}
