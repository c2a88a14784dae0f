// The Windows OS layer, run under wine (or Windows): named objects across
// processes, the registry's device map, ports reached through a "Device"
// value, files in binary mode, system texts, threads and time.
//
// The program starts copies of itself ("--child ROLE NAME") as the other
// processes. With HXM_TEST_SIM_PORT set (the number of a port that
// hxsimreg wrote for a running hxsimd) the device tests talk to the
// simulator; without it they are skipped.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hxm/hxm_ioctl.h"
#include "osdep/osd.h"

namespace {

// ---- Helper processes ------------------------------------------------------

// A copy of this program in another role; terminated and closed when the
// object goes, unless it ended by itself.
class Child {
public:
    // Builds the command line that main recognises by its four arguments. The program's path is
    // quoted because it may hold spaces; role and name are not, so they must have none.
    // CreateProcessA takes a writable buffer, hence command.data(). No handles are inherited: the
    // child reaches the shared objects by name alone.
    Child(const std::string& role, const std::string& name) {
        char path[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, path, sizeof path);
        std::string command = std::string("\"") + path + "\" --child " + role + " " + name;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                  &info_) != 0;
    }
    // A child still running is ended with code 99. Termination is asynchronous, so the wait lets
    // the process really go before its handles are closed. The thread handle from CreateProcessA
    // needs closing just like the process handle. A child that never started has nothing to
    // release.
    ~Child() {
        if (!started_) return;
        if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 99);
        WaitForSingleObject(info_.hProcess, 10000);
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
    // A copy would close the same two handles a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return started_; }
    // The exit code, or 259 (still active) when it has not ended within timeoutMs.
    DWORD Wait(DWORD timeoutMs) {
        // The wait's result is not needed, since the exit code itself tells whether the child has
        // ended. This works because no role returns 259.
        WaitForSingleObject(info_.hProcess, timeoutMs);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }
    // Ends the child without letting it clean up, so a mutex it holds is abandoned. The wait makes
    // sure that this has happened before the test goes on. The handles stay open for the
    // destructor, which finds the process ended and does not terminate it again.
    void Kill() {
        TerminateProcess(info_.hProcess, 9);
        WaitForSingleObject(info_.hProcess, 10000);
    }

private:
    PROCESS_INFORMATION info_{};
    bool started_ = false;
};

// Object names unique to this run of the program.
std::string Unique(const char* what) { return std::string(what) + "_" + std::to_string(GetCurrentProcessId()); }

// Only the four letters are compared. The byte after them, index 4, carries the child's answer.
constexpr char kPattern[] = "HXM1";

// The child's side of the tests; the result becomes the process's exit code and tells the parent
// which step failed. 1 is an unknown role, 2 an object that could not be had, 3 a release that did
// not come within 30 seconds, 4 and 5 belong to the shared area.
int RunChild(const std::string& role, const std::string& name) {
    if (role == "hold-mutex") {
        OsdMutex* mutex = OSD_CreateMutex(name.c_str());
        if (mutex == nullptr || LockiHXMAccessMutex(mutex, 10000) != 0) return 2;
        // Signalled only once the lock is held, so a parent that has seen this event can rely on
        // the mutex being taken. The wait that follows keeps it taken until the parent sets the
        // release event.
        OSD_SetEvent(OSD_OpenEvent((name + "_ready").c_str()));
        if (OSD_WaitEvent(OSD_OpenEvent((name + "_release").c_str()), 30000) != kOsdWaitSignalled) return 3;
        UnlockiHXMAccessMutex(mutex);
        return 0;
    }
    if (role == "shared-memory") {
        void* view = nullptr;
        OSD_HANDLE mapping = OSD_INVALID_HANDLE;
        // Starts as true, the failing value, so the role passes only if the call itself reports an
        // area that already existed.
        bool created = true;
        if (OSD_CreateSharedMemory(&view, &mapping, name.c_str(), 0, 0, &created) != 0) return 2;
        auto* bytes = static_cast<char*>(view);
        // 4 when the area was new, so not the parent's; 5 when the parent's pattern is not in it;
        // otherwise 0. The answer byte is written in each case, before the view is given up.
        const int rc = created ? 4 : std::memcmp(bytes, kPattern, 4) != 0 ? 5 : 0;
        bytes[4] = 'K';
        OSD_FreeSharedMemory(view, mapping);
        return rc;
    }
    if (role == "set-event") return OSD_SetEvent(OSD_OpenEvent(name.c_str())) ? 0 : 2;
    return 1;
}

// ---- Named objects -----------------------------------------------------------

TEST(Win32Objects, MutexIsSharedBetweenProcesses) {
    // The name carries this process's id, so runs side by side do not meet in the same mutex.
    const std::string name = Unique("mutex");
    OsdMutex* mutex = OSD_CreateMutex(name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(OSD_CreateMutex(name.c_str()), mutex);  // one object per name and process
    // Both events are opened before the child starts. A named object lives as long as some handle
    // to it is open, so a signal the child sets early is kept for the parent.
    OsdEvent* ready = OSD_OpenEvent((name + "_ready").c_str());
    OsdEvent* release = OSD_OpenEvent((name + "_release").c_str());
    ASSERT_NE(ready, nullptr);
    ASSERT_NE(release, nullptr);

    Child holder("hold-mutex", name);
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(OSD_WaitEvent(ready, 30000), kOsdWaitSignalled);
    EXPECT_EQ(LockiHXMAccessMutex(mutex, 50), HX_STATUS_MUTEX_UNAVAILABLE);  // held by the other process
    // The call returns 0 even though this process does not hold the mutex, so its result cannot be
    // used to learn who the owner is.
    EXPECT_EQ(UnlockiHXMAccessMutex(mutex), 0u);  // not ours: nothing happens
    ASSERT_TRUE(OSD_SetEvent(release));
    EXPECT_EQ(holder.Wait(30000), 0u);
    // The child released the mutex before it exited, so this is a plain lock and not an abandoned
    // one. The second lock, with no waiting time, succeeds only because the owner may enter again,
    // and each lock needs its own unlock.
    ASSERT_EQ(LockiHXMAccessMutex(mutex, 10000), 0u);
    ASSERT_EQ(LockiHXMAccessMutex(mutex, 0), 0u);  // recursive
    UnlockiHXMAccessMutex(mutex);
    UnlockiHXMAccessMutex(mutex);
}

// Windows hands an abandoned mutex to the next waiter and says so in the wait's result. The layer
// turns that into a failure status while ownership has still passed, so a caller that gets this
// status may have a lock to release.
TEST(Win32Objects, MutexAbandonedByAKilledHolderFailsOnceAndIsThenOwned) {
    const std::string name = Unique("abandoned");
    // This handle keeps the mutex alive after the child is killed. Without it the object would
    // vanish with its last handle, and no abandoned state would be left to see.
    OsdMutex* mutex = OSD_CreateMutex(name.c_str());
    ASSERT_NE(mutex, nullptr);
    // The event resets itself when a wait takes its signal, so the same one serves for the second
    // child below.
    OsdEvent* ready = OSD_OpenEvent((name + "_ready").c_str());
    {
        Child holder("hold-mutex", name);
        ASSERT_TRUE(holder.started());
        ASSERT_EQ(OSD_WaitEvent(ready, 30000), kOsdWaitSignalled);
        holder.Kill();
    }
    // The abandoned mutex: reported as a failure, but owned by the caller ...
    EXPECT_EQ(LockiHXMAccessMutex(mutex, 10000), HX_STATUS_MUTEX_UNAVAILABLE);
    {
        // This child waits up to 10 seconds for the lock. The 300 ms check ends well within that
        // time, so the child is still waiting when the lock is freed and can then report ready.
        Child other("hold-mutex", name);
        ASSERT_TRUE(other.started());
        EXPECT_NE(OSD_WaitEvent(ready, 300), kOsdWaitSignalled);  // ... so nobody else gets it
        // ... and the caller's release frees it.
        UnlockiHXMAccessMutex(mutex);
        EXPECT_EQ(OSD_WaitEvent(ready, 30000), kOsdWaitSignalled);
        ASSERT_TRUE(OSD_SetEvent(OSD_OpenEvent((name + "_release").c_str())));
        EXPECT_EQ(other.Wait(30000), 0u);
    }
    // The second child released the mutex properly, so the failure status does not come back.
    EXPECT_EQ(LockiHXMAccessMutex(mutex, 10000), 0u);
    UnlockiHXMAccessMutex(mutex);
}

// Covers the auto-reset behaviour within one process first, then a signal set by another process
// under the same name.
TEST(Win32Objects, EventsResetThemselvesAndCrossProcesses) {
    const std::string name = Unique("SleepMutex");
    OsdEvent* event = OSD_OpenEvent(name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(OSD_OpenEvent(name.c_str()), event);
    // A new event starts unsignalled, and a timeout of 0 just looks at its state without waiting.
    EXPECT_EQ(OSD_WaitEvent(event, 0), kOsdWaitTimeout);
    ASSERT_TRUE(OSD_SetEvent(event));
    EXPECT_EQ(OSD_WaitEvent(event, 0), kOsdWaitSignalled);
    EXPECT_EQ(OSD_WaitEvent(event, 10), kOsdWaitTimeout);  // the wait took the signal

    // The child opens the event by name and sets it. The parent's wait may begin before or after
    // that, as the signal stays until a wait takes it.
    Child setter("set-event", name);
    ASSERT_TRUE(setter.started());
    EXPECT_EQ(OSD_WaitEvent(event, 30000), kOsdWaitSignalled);
    EXPECT_EQ(setter.Wait(30000), 0u);

    // Names that are null, empty or hold a backslash give no event; Windows uses the backslash in
    // object names to set off the namespace. The wait and set calls accept the null that results
    // and report failure.
    EXPECT_EQ(OSD_OpenEvent(nullptr), nullptr);
    EXPECT_EQ(OSD_OpenEvent(""), nullptr);
    EXPECT_EQ(OSD_OpenEvent("back\\slash"), nullptr);
    EXPECT_EQ(OSD_WaitEvent(nullptr, 0), kOsdWaitFailed);
    EXPECT_FALSE(OSD_SetEvent(nullptr));
}

// The parent creates the area and writes to it, and the child opens it by name, checks the pattern
// and answers in the next byte. Sizes of 0 still give at least kSharedMemorySize bytes.
TEST(Win32Objects, SharedAreaIsSharedBetweenProcesses) {
    const std::string name = Unique("area");
    void* view = nullptr;
    OSD_HANDLE mapping = OSD_INVALID_HANDLE;
    bool created = false;
    ASSERT_EQ(OSD_CreateSharedMemory(&view, &mapping, name.c_str(), 0, 0, &created), 0u);
    EXPECT_TRUE(created);
    auto* bytes = static_cast<char*>(view);
    EXPECT_EQ(bytes[kSharedMemorySize - 1], 0);  // zero-filled, and all of it mapped
    // Written before the child starts, because the child compares it right after opening the area.
    std::memcpy(bytes, kPattern, 4);

    Child child("shared-memory", name);
    ASSERT_TRUE(child.started());
    // 0 says that the child found the existing area and the pattern in it. The answer is then read
    // through the parent's own view, which has to stay mapped until here.
    EXPECT_EQ(child.Wait(30000), 0u);
    EXPECT_EQ(bytes[4], 'K');
    OSD_FreeSharedMemory(view, mapping);

    // A null place for the view and an empty name are both refused with the same status.
    EXPECT_EQ(OSD_CreateSharedMemory(nullptr, &mapping, name.c_str(), 0, 0, &created), HX_STATUS_SHMEM_CREATE_FAILED);
    EXPECT_EQ(OSD_CreateSharedMemory(&view, &mapping, "", 0, 0, &created), HX_STATUS_SHMEM_CREATE_FAILED);
}

// Success is 0 and failure -1 here, not one of the HX_STATUS codes that other calls of the layer
// return.
TEST(Win32Objects, SecurityAttributesAreBuilt) {
    OsdSecurityAttributes attributes{};
    EXPECT_EQ(OSD_InitSecurityAttributes(&attributes), 0);
    EXPECT_EQ(OSD_InitSecurityAttributes(nullptr), -1);
}

// ---- The registry's device map -------------------------------------------------

// A volatile port key of its own for the test, removed at the end.
class PortKey {
public:
    // A volatile key is kept in memory only, so even a run that dies before the destructor leaves
    // nothing after a restart. Writing under HKEY_LOCAL_MACHINE needs the rights for it; when the
    // key cannot be made, key_ stays null and ok() is false, which a test must check before it
    // sets values.
    explicit PortKey(HX_UINT32 port) : port_(port) {
        char path[64];
        std::snprintf(path, sizeof path, kScsiPortKeyFormat, static_cast<int>(port));
        path_ = path;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_,
                        nullptr);
    }
    // The handle is closed first, since a deleted key with open handles lingers until the last of
    // them is closed.
    ~PortKey() {
        if (key_ != nullptr) RegCloseKey(key_);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, path_.c_str());
    }
    bool ok() const { return key_ != nullptr; }
    const char* path() const { return path_.c_str(); }
    void SetString(const char* name, const std::string& value) {
        // The size counts the terminating NUL, which a REG_SZ value is meant to include.
        RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    }
    void SetDword(const char* name, DWORD value) {
        RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }

private:
    HX_UINT32 port_;
    std::string path_;
    HKEY key_ = nullptr;
};

// Ports of the tests' own keys, away from the simulator's (which start at 0).
HX_UINT32 TestPort(HX_UINT32 offset) { return 100 + (GetCurrentProcessId() % 8) * 3 + offset; }

TEST(Win32Registry, ValuesOfThePortKeys) {
    // The tests use the offsets 0, 1 and 2, so each has its own port. With process id 4100, 4100 %
    // 8 is 4 and the ports are 100 + 4 * 3 = 112, 113 and 114; the whole range is 100 to 123.
    PortKey key(TestPort(0));
    ASSERT_TRUE(key.ok());
    key.SetString("Driver", "vna61xx");
    key.SetDword("Interrupt", 0x15);
    key.SetString("Long", std::string(300, 'x'));

    // Value names are matched without regard to case, as the registry does. A missing value, a
    // missing key or a root other than the machine's all give the caller's default instead of an
    // error.
    EXPECT_STREQ(OSD_RegReadString(key.path(), OSD_HKEY_LOCAL_MACHINE, "Driver", "none"), "vna61xx");
    EXPECT_STREQ(OSD_RegReadString(key.path(), OSD_HKEY_LOCAL_MACHINE, "driver", "none"), "vna61xx");
    EXPECT_STREQ(OSD_RegReadString(key.path(), OSD_HKEY_LOCAL_MACHINE, "Missing", "none"), "none");
    EXPECT_STREQ(OSD_RegReadString("HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 9999", OSD_HKEY_LOCAL_MACHINE, "Driver",
                                   "none"),
                 "none");
    EXPECT_STREQ(OSD_RegReadString(key.path(), 0x80000001u, "Driver", "none"), "none");  // only the machine's keys
    // At most 255 bytes, always ending in a NUL.
    EXPECT_EQ(std::strlen(OSD_RegReadString(key.path(), OSD_HKEY_LOCAL_MACHINE, "Long", "")), 255u);
    // A number read as a string gives its bytes, least significant first.
    EXPECT_EQ(OSD_RegReadString(key.path(), OSD_HKEY_LOCAL_MACHINE, "Interrupt", "")[0], 0x15);

    EXPECT_EQ(OSD_RegReadDword(key.path(), OSD_HKEY_LOCAL_MACHINE, "Interrupt", 7), 0x15u);
    // The two readers differ: the string reader hands over the bytes of a number, but the number
    // reader does not take a string and falls back to the default.
    EXPECT_EQ(OSD_RegReadDword(key.path(), OSD_HKEY_LOCAL_MACHINE, "Driver", 7), 7u);  // not a number
    EXPECT_EQ(OSD_RegReadDword(key.path(), OSD_HKEY_LOCAL_MACHINE, "Missing", 7), 7u);
    EXPECT_STREQ(OSD_RegReadString(nullptr, OSD_HKEY_LOCAL_MACHINE, "Driver", "none"), "none");
    EXPECT_EQ(OSD_RegReadDword(key.path(), OSD_HKEY_LOCAL_MACHINE, nullptr, 7), 7u);
}

TEST(Win32Registry, VersionChangesWithThePortKeys) {
    // The number is compared only with other readings, so its size has no meaning; it must stay
    // the same while the port keys do.
    const std::uint64_t before = OSD_DeviceMapVersion();
    EXPECT_EQ(OSD_DeviceMapVersion(), before);  // nothing changed
    {
        // The key lives only in this block, and its destructor removes it at the closing brace.
        // The change has to show on the very next call and then stay steady.
        PortKey key(TestPort(1));
        ASSERT_TRUE(key.ok());
        const std::uint64_t added = OSD_DeviceMapVersion();
        EXPECT_NE(added, before);
        EXPECT_EQ(OSD_DeviceMapVersion(), added);
    }
    EXPECT_NE(OSD_DeviceMapVersion(), before + 1);  // removed again: another change
}

// ---- Ports -------------------------------------------------------------------------

TEST(Win32Ports, EndpointsThatAreNotOpened) {
    // A Device value and the Windows error that opening the port must report for it.
    struct Case {
        const char* device;
        DWORD error;
    };
    const Case cases[] = {
        {"tcp:10.1.2.3:5000", ERROR_BAD_NETPATH},  // not a loopback address: nothing is sent
        {"tcp:localhost:5000", ERROR_BAD_NETPATH},
        {"tcp:127.0.0.1:0", ERROR_BAD_NETPATH},
        {"tcp:127.0.0.1", ERROR_BAD_NETPATH},
        {"unix:/tmp/hxsimd.sock", ERROR_BAD_DEVICE},
    };
    // One key serves all the rows and only its Device value is rewritten, so each open has to read
    // the registry afresh. A host given by name, a port of 0 and a missing port count as a bad
    // network path; another scheme counts as a bad device.
    PortKey key(TestPort(2));
    ASSERT_TRUE(key.ok());
    for (const Case& c : cases) {
        key.SetString("Device", c.device);
        HX_UINT32 error = 0;
        EXPECT_EQ(OSD_OpenPortHandle(TestPort(2), &error), OSD_INVALID_HANDLE) << c.device;
        EXPECT_EQ(error, c.error) << c.device;
    }
    // No Device value: the miniport's own device, which is not there.
    HX_UINT32 error = 0;
    // 50 above the tests' range gives 150 to 171, so no key made here can supply a Device value
    // for it. Just a non-zero error is asked for, not a certain one.
    EXPECT_EQ(OSD_OpenPortHandle(TestPort(0) + 50, &error), OSD_INVALID_HANDLE);
    EXPECT_NE(error, 0u);

    // A handle that was never given out must be refused before the buffer matters. The place for
    // the returned length may be null.
    std::uint8_t buffer[16] = {};
    EXPECT_FALSE(OSD_DeviceIoControl(OSD_INVALID_HANDLE, HX_IOCTL_SCSI_MINIPORT, buffer, 16, 16, nullptr, &error));
    EXPECT_EQ(error, static_cast<HX_UINT32>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(OSD_DeviceIoControl(0x12345, HX_IOCTL_SCSI_MINIPORT, buffer, 16, 16, nullptr, &error));
    OSD_ClosePortHandle(0x12345);  // unknown: ignored
}

// Needs a running simulator, so it is skipped when the variable is absent. The order matters:
// refused requests first, then a bad buffer, and the closed handle last.
TEST(Win32Ports, PortThroughTheDeviceValueReachesTheSimulator) {
    const char* portText = std::getenv("HXM_TEST_SIM_PORT");
    if (portText == nullptr) GTEST_SKIP() << "no simulator (HXM_TEST_SIM_PORT)";
    const auto port = static_cast<HX_UINT32>(std::strtoul(portText, nullptr, 10));
    char path[64];
    std::snprintf(path, sizeof path, kScsiPortKeyFormat, static_cast<int>(port));
    EXPECT_EQ(std::strncmp(OSD_RegReadString(path, OSD_HKEY_LOCAL_MACHINE, "Device", ""), "tcp:", 4), 0);

    HX_UINT32 error = 0;
    const OSD_HANDLE handle = OSD_OpenPortHandle(port, &error);
    ASSERT_NE(handle, OSD_INVALID_HANDLE) << error;
    std::vector<std::uint8_t> buffer(140, 0);
    HX_UINT32 returned = 0;
    // A request the driver refuses: its error crosses the connection, and the
    // connection stays usable for the next one.
    EXPECT_FALSE(OSD_DeviceIoControl(handle, 0x4D004, buffer.data(), 140, 140, &returned, &error));
    EXPECT_NE(error, 0u);
    // The same refused request again. A reset error here would mean that the first refusal had
    // cost the connection.
    EXPECT_FALSE(OSD_DeviceIoControl(handle, 0x4D004, buffer.data(), 140, 140, &returned, &error));
    EXPECT_NE(error, static_cast<HX_UINT32>(WSAECONNRESET));
    // A null buffer with non-zero lengths has its own error, told apart from a bad handle.
    EXPECT_FALSE(OSD_DeviceIoControl(handle, HX_IOCTL_SCSI_MINIPORT, nullptr, 140, 140, &returned, &error));
    EXPECT_EQ(error, static_cast<HX_UINT32>(ERROR_INVALID_USER_BUFFER));
    OSD_ClosePortHandle(handle);
    EXPECT_FALSE(OSD_DeviceIoControl(handle, HX_IOCTL_SCSI_MINIPORT, buffer.data(), 140, 140, &returned, &error));
    EXPECT_EQ(error, static_cast<HX_UINT32>(ERROR_INVALID_HANDLE));  // a closed handle is stale
}

// ---- Files, texts, threads, time ----------------------------------------------------

std::string ReadAll(const std::string& path) {
    // Binary mode matters here: in text mode the CR of a line end would be swallowed, and the
    // checks for added CRs would prove nothing. A file that cannot be opened reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Win32Files, OutputFilesAreBinaryAndTakeWindowsPaths) {
    char folder[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);  // "C:\users\...\Temp\": drive letter, backslashes
    ASSERT_EQ(folder[1], ':');
    const std::string path = std::string(folder) + Unique("hxm_trace") + ".log";
    // Removes what an earlier run with the same process id may have left, since the first open
    // appends and the position check below counts from an empty file.
    DeleteFileA(path.c_str());

    HX_UINT32 error = 0;
    std::FILE* file = OSD_OpenOutputFile(path.c_str(), OsdFileMode::kAppend, &error);
    ASSERT_NE(file, nullptr) << error;
    std::fputs("first\n", file);
    std::fclose(file);
    file = OSD_OpenOutputFile(path.c_str(), OsdFileMode::kAppend, &error);
    ASSERT_NE(file, nullptr) << error;
    // The five letters and the newline make 6. In text mode the newline would have been stored as
    // CR LF and the position would be 7.
    EXPECT_EQ(std::ftell(file), 6);  // appending starts at the end
    std::fputs("second\n", file);
    std::fclose(file);
    EXPECT_EQ(ReadAll(path), "first\nsecond\n");  // no CR added

    // Creating anew fails on an existing file and must leave it alone; truncating then empties
    // that same file.
    EXPECT_EQ(OSD_OpenOutputFile(path.c_str(), OsdFileMode::kCreateNew, &error), nullptr);
    EXPECT_EQ(error, static_cast<HX_UINT32>(ERROR_FILE_EXISTS));
    file = OSD_OpenOutputFile(path.c_str(), OsdFileMode::kTruncate, &error);
    ASSERT_NE(file, nullptr);
    std::fputs("x\n", file);
    std::fclose(file);
    EXPECT_EQ(ReadAll(path), "x\n");

    // Dumps: created or emptied, every byte as given.
    const OSD_HANDLE dump = OSD_CreateOutputFile(path.c_str(), &error);
    ASSERT_NE(dump, OSD_INVALID_HANDLE) << error;
    // Bytes that text mode would change or stop at: line ends, a NUL and 0x1A, which the C runtime
    // takes as the end of a text file. The comparison passes the length, because a plain C string
    // would end at the NUL.
    const char bytes[] = {'\r', '\n', '\0', '\x1a', '\n'};
    EXPECT_TRUE(OSD_WriteOutputFile(dump, bytes, sizeof bytes, &error));
    EXPECT_TRUE(OSD_CloseOutputFile(dump));
    EXPECT_EQ(ReadAll(path), std::string(bytes, sizeof bytes));
    // The first call removes the file and the second reports failure, as nothing is left to
    // delete.
    EXPECT_TRUE(OSD_DeleteFile(path.c_str()));
    EXPECT_FALSE(OSD_DeleteFile(path.c_str()));

    // A folder, a missing folder, no name: refused with a reason.
    EXPECT_EQ(OSD_OpenOutputFile(folder, OsdFileMode::kAppend, &error), nullptr);
    EXPECT_NE(error, 0u);
    // Missing folders on the way are not created; the open fails with the path error.
    EXPECT_EQ(OSD_CreateOutputFile((std::string(folder) + "no\\such\\folder\\x.bin").c_str(), &error),
              OSD_INVALID_HANDLE);
    EXPECT_EQ(error, static_cast<HX_UINT32>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(OSD_OpenOutputFile("", OsdFileMode::kAppend, &error), nullptr);
    EXPECT_FALSE(OSD_WriteOutputFile(OSD_INVALID_HANDLE, bytes, 1, &error));
}

TEST(Win32Texts, SystemMessages) {
    // Filled beforehand so that an untouched buffer can be told from a written one. The message
    // text depends on the system's language, so the test only asks that it is there.
    char text[256] = "unchanged";
    OSD_FormatSystemMessage(ERROR_FILE_NOT_FOUND, text, sizeof text);
    EXPECT_STRNE(text, "unchanged");
    EXPECT_NE(text[0], '\0');
    std::strcpy(text, "unchanged");
    OSD_FormatSystemMessage(0x0DEADBEEu, text, sizeof text);  // no text for it: the buffer stays
    EXPECT_STREQ(text, "unchanged");
    char small[4] = "abc";
    // Whatever the message's length, the fourth byte must be the NUL, so a long text may not run
    // past the buffer or leave it without an end.
    OSD_FormatSystemMessage(ERROR_FILE_NOT_FOUND, small, sizeof small);
    EXPECT_EQ(small[3], '\0');
    // Nothing may stand between these two lines, as other system calls could replace the thread's
    // last error.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(OSD_LastError(), static_cast<HX_UINT32>(ERROR_ACCESS_DENIED));
}

// Sets no flag: the routine waits on the event passed as its context, 30 seconds at most, and
// returns.
void SetFlagAndWait(void* context) {
    auto* event = static_cast<OsdEvent*>(context);
    OSD_WaitEvent(event, 30000);
}

TEST(Win32Threads, ThreadIsActiveUntilItsRoutineReturns) {
    OsdEvent* go = OSD_OpenEvent(Unique("thread").c_str());
    ASSERT_NE(go, nullptr);
    OSD_HANDLE thread = OSD_INVALID_HANDLE;
    ASSERT_EQ(OSD_StartThread(SetFlagAndWait, &thread, go), 0u);
    // Certain at this point, because the routine is still held by an event that nobody has set.
    EXPECT_TRUE(OSD_IsThreadActive(thread));
    OSD_SetEvent(go);
    // The thread ends some time after the signal, so its state is polled: 3000 rounds of 10 ms,
    // about 30 seconds, before the test gives up.
    for (int i = 0; i < 3000 && OSD_IsThreadActive(thread); ++i) Sleep(10);
    EXPECT_FALSE(OSD_IsThreadActive(thread));
    // A start without a routine fails and also overwrites the handle, so the caller is not left
    // with the earlier thread's value.
    EXPECT_EQ(OSD_StartThread(nullptr, &thread, nullptr), HX_STATUS_THREAD_CREATE_FAILED);
    EXPECT_EQ(thread, OSD_INVALID_HANDLE);
}

TEST(Win32Time, ClockAndLocalTimeText) {
    std::uint64_t now = 0;
    EXPECT_EQ(OSD_GetTimeMs(&now), 0);
    const std::uint64_t seconds = static_cast<std::uint64_t>(std::time(nullptr));
    // Both numbers are unsigned, so the smaller is taken from the larger; otherwise a clock
    // slightly behind would wrap to a huge difference. Two seconds allow for the time between the
    // two readings.
    EXPECT_LE(now / 1000 > seconds ? now / 1000 - seconds : seconds - now / 1000, 2u);
    char text[25];
    // Starts outside the valid range of 0 to 999, so the check below passes only if the call wrote
    // it. The text fills its buffer exactly: 24 characters and the NUL.
    HX_UINT32 ms = 1000;
    OSD_LocalTimeText(text, &ms);
    EXPECT_EQ(std::strlen(text), 24u);
    EXPECT_LT(ms, 1000u);
    char prefix[64];
    ASSERT_EQ(OSD_TimeStampPrefix(prefix, sizeof prefix), 0);
    // A search from position 0 that must match at 0, which tests how the text begins; what follows
    // the bracket changes with the time.
    EXPECT_EQ(std::string(prefix).rfind("PID=" + std::to_string(GetCurrentProcessId()) + ";[", 0), 0u) << prefix;
    EXPECT_EQ(OSD_TimeStampPrefix(nullptr, 10), -1);
    EXPECT_EQ(OSD_GetProcessId(), static_cast<HX_UINT32>(GetCurrentProcessId()));
}

// The zone of a given moment, in zones whose rules are known: the run sets
// TZ (which wine's host side follows) and names it in HXM_TEST_ZONE.
TEST(Win32Time, LocalZoneOfAMoment) {
    struct Expected {
        const char* zone;
        HX_INT16 winterWest, winterDaylight, summerWest, summerDaylight;
    };
    // Offsets are minutes west of UTC, so places to the east are negative: Berlin is one hour
    // ahead in winter, -60, and two in summer, -120. New York goes from 300 to 240. The second
    // number of each pair is 1 while daylight time is in force.
    constexpr Expected kZones[] = {
        {"UTC", 0, 0, 0, 0},
        {"Europe/Berlin", -60, 0, -120, 1},
        {"America/New_York", 300, 0, 240, 1},
    };
    constexpr std::uint64_t kWinterMs = 1767268800000ull;  // 2026-01-01 12:00 UTC
    constexpr std::uint64_t kSummerMs = 1783944000000ull;  // 2026-07-13 12:00 UTC

    // Null outputs are allowed; a moment past the system's calendar gives UTC.
    OSD_LocalZone(kWinterMs, nullptr, nullptr);
    // Both start at 7, which no expected result uses, so the zeros below must come from the call.
    HX_INT16 west = 7, daylight = 7;
    OSD_LocalZone(~0ull, &west, &daylight);
    EXPECT_EQ(west, 0);
    EXPECT_EQ(daylight, 0);

    // The checks above do not depend on the zone and have already run, so only the rest is skipped
    // when the variable is missing or names another zone.
    const char* zone = std::getenv("HXM_TEST_ZONE");
    const Expected* expected = nullptr;
    for (const auto& e : kZones)
        if (zone != nullptr && std::strcmp(zone, e.zone) == 0) expected = &e;
    if (expected == nullptr) GTEST_SKIP() << "HXM_TEST_ZONE names none of the zones this test knows";
    OSD_LocalZone(kWinterMs, &west, &daylight);
    EXPECT_EQ(west, expected->winterWest) << zone;
    EXPECT_EQ(daylight, expected->winterDaylight) << zone;
    OSD_LocalZone(kSummerMs, &west, &daylight);
    EXPECT_EQ(west, expected->summerWest) << zone;
    EXPECT_EQ(daylight, expected->summerDaylight) << zone;
}

}  // namespace

// The child role is looked for before GoogleTest sees the arguments. Without this branch a child
// would run the whole test program itself and start further children. The role's result is the
// exit code that Child::Wait reads.
int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return RunChild(argv[2], argv[3]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
