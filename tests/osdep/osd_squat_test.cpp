// Named objects that someone else made first under the library's names: they
// are refused with a clear status and a trace line that says why, within
// seconds; nothing aborts, nothing runs unserialised, and the exports that
// take no lock keep working. Acting as another user needs root; the tests are
// skipped otherwise.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ground/sleep_event.h"
#include "osdep/osd.h"
#include "osdep/peer_process.h"
#include "osdep/posix/osd_names.h"
#include "support/other_user.h"
#include "support/trace_capture.h"

namespace hxm::test {
namespace {

// The layout of the library's mutex object: a ready marker, then the lock.
struct MutexObject {
    std::atomic<std::uint32_t> ready;
    pthread_mutex_t mutex;
};
constexpr std::uint32_t kMutexMarker = 0x584D4831;

std::string ObjectNameOf(const char* name) {
    std::string objectName;
    EXPECT_TRUE(hxm::osd::ObjectName(name, &objectName));
    return objectName;
}

// An object of `mode` with nothing in it, as a squatter or a creator that
// died at once leaves it.
int MakeEmpty(const std::string& objectName, mode_t mode) {
    const int fd = shm_open(objectName.c_str(), O_CREAT | O_EXCL | O_RDWR, mode);
    if (fd < 0) return 1;
    fchmod(fd, mode);
    close(fd);
    return 0;
}

// A well-formed mutex object whose lock a live thread of the caller holds.
int MakeLocked(const std::string& objectName) {
    const int fd = shm_open(objectName.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
    if (fd < 0 || fchmod(fd, 0666) != 0 || ftruncate(fd, sizeof(MutexObject)) != 0) return 1;
    void* view = mmap(nullptr, sizeof(MutexObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) return 1;
    auto* object = static_cast<MutexObject*>(view);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (pthread_mutex_init(&object->mutex, &attributes) != 0 || pthread_mutex_lock(&object->mutex) != 0) return 1;
    object->ready.store(kMutexMarker);
    return 0;
}

struct SquatCase {
    const char* what;
    bool otherUser;     // made by the other user, else by this one
    bool locked;        // a live lock in it, else empty
    mode_t mode;        // of an empty object
    const char* why;    // part of the trace line's reason
};

class AccessMutexSquat : public ObjectNamespaceTest, public ::testing::WithParamInterface<SquatCase> {};

TEST_P(AccessMutexSquat, ProcessKeepsRunningAndLockingExportsFailWithTheReason) {
    const SquatCase& c = GetParam();
    if (c.otherUser && !CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
    const std::string objectName = ObjectNameOf(kAccessMutexName);
    std::unique_ptr<OtherUserProcess> squatter;
    if (c.otherUser) {
        squatter = std::make_unique<OtherUserProcess>(
            [&] { return c.locked ? MakeLocked(objectName) : MakeEmpty(objectName, c.mode); }, c.locked);
        ASSERT_EQ(squatter->WaitReady(), 0);
    } else {
        ASSERT_EQ(MakeEmpty(objectName, c.mode), 0);
    }

    // A process that loads the library in this namespace, as an application.
    PeerProcess peer({"public-calls"}, PeerProcess::kWithErrors);
    std::vector<std::string> lines;
    for (std::string line = peer.ReadLine(); !line.empty(); line = peer.ReadLine()) lines.push_back(line);
    const int status = peer.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << "the process was stopped by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const auto has = [&](const std::string& text) {
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("version 0")) << "the version needs no lock";
    EXPECT_TRUE(has("text ")) << "nor do the status texts";
    EXPECT_TRUE(has("count 0x20000088")) << "the count must fail, never run unserialised";
    EXPECT_TRUE(has("cannot use the access mutex iHXMGT_AccesMutex")) << "the trace says why";
    EXPECT_TRUE(has(c.why));

    // The squatter's object is not changed.
    struct stat st {};
    const std::string path = "/dev/shm" + objectName;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (!c.locked) {
        EXPECT_EQ(st.st_size, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Squats, AccessMutexSquat,
    ::testing::Values(SquatCase{"EmptyOfOtherUser", true, false, 0644, "belongs to uid 65534"},
                      SquatCase{"GhostLockedOfOtherUser", true, true, 0666, "belongs to uid 65534"},
                      SquatCase{"OwnButOpenToOthers", false, false, 0666, "open to other users"},
                      SquatCase{"OwnLeftUnfinished", false, false, 0600, "never finished"}),
    [](const auto& info) { return std::string(info.param.what); });

class ObjectSquat : public ObjectNamespaceTest {};

TEST_F(ObjectSquat, WakeUpEventOfOtherUserIsRefusedWithTheReason) {
    if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
    const std::string objectName = ObjectNameOf(Track("SleepMutex7"));
    ASSERT_EQ(RunAsOtherUser([&] { return MakeEmpty(objectName, 0666); }), 0);
    TraceCapture trace;
    EXPECT_EQ(OSD_SetupSleep(7), -1);
    bool reason = false;
    for (const auto& line : trace.Lines())
        reason = reason || (line.find("cannot use the event SleepMutex7") != std::string::npos &&
                            line.find("belongs to uid 65534") != std::string::npos);
    EXPECT_TRUE(reason);
    const auto lines = trace.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "OSD_SetupSleep: Could not create event\n");
}

TEST_F(ObjectSquat, SharedMemoryOfOtherUserIsRefusedAndLeftUnwritten) {
    if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
    const std::string objectName = ObjectNameOf(Track("SquattedArea"));
    ASSERT_EQ(RunAsOtherUser([&] { return MakeEmpty(objectName, 0666); }), 0);
    TraceCapture trace;
    void* view = nullptr;
    OSD_HANDLE mapping = OSD_INVALID_HANDLE;
    bool created = true;
    EXPECT_EQ(OSD_CreateSharedMemory(&view, &mapping, "SquattedArea", 0, 0, &created), HX_STATUS_SHMEM_CREATE_FAILED);
    EXPECT_EQ(view, nullptr);
    const auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("refused shared memory SquattedArea: it belongs to uid 65534"), std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1], "HXM: Could not create file mapping for shared memory\n");
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + objectName).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "the other user's object must not be sized or written";
}

TEST_F(ObjectSquat, OwnObjectsAreUsedAsBefore) {
    // The checks refuse nothing this user made: an area opened twice is shared.
    void* first = nullptr;
    void* second = nullptr;
    OSD_HANDLE firstMapping = OSD_INVALID_HANDLE;
    OSD_HANDLE secondMapping = OSD_INVALID_HANDLE;
    bool created = false;
    ASSERT_EQ(OSD_CreateSharedMemory(&first, &firstMapping, Track("OwnArea"), 0, 0, &created), 0u);
    EXPECT_TRUE(created);
    ASSERT_EQ(OSD_CreateSharedMemory(&second, &secondMapping, "OwnArea", 0, 0, &created), 0u);
    EXPECT_FALSE(created);
    std::strcpy(static_cast<char*>(first), "shared");
    EXPECT_STREQ(static_cast<const char*>(second), "shared");
    OSD_FreeSharedMemory(first, firstMapping);
    OSD_FreeSharedMemory(second, secondMapping);
}

// Two test runs at once: each test process gets names of its own, so two
// runs of the same program with the same namespace never block each other.
TEST_F(ObjectSquat, TwoRunsAtOnceHoldTheirMutexesTogether) {
    const char* token = std::getenv("HXM_TEST_RUN_TOKEN");
    ASSERT_NE(token, nullptr) << "test processes carry a run token";
    const std::string saved = token;
    unsetenv("HXM_TEST_RUN_TOKEN");  // the peers start as fresh runs would
    PeerProcess first({"mutex-hold", "RunMutex"});
    PeerProcess second({"mutex-hold", "RunMutex"});
    setenv("HXM_TEST_RUN_TOKEN", saved.c_str(), 1);
    EXPECT_EQ(first.ReadLine(), "locked 0");
    EXPECT_EQ(second.ReadLine(), "locked 0") << "the second run waited for the first one's mutex";
    first.CloseInput();
    second.CloseInput();
    EXPECT_EQ(first.ReadLine(), "released");
    EXPECT_EQ(second.ReadLine(), "released");
}

}  // namespace
}  // namespace hxm::test
