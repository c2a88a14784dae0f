// The named access mutex across threads and processes: exclusion, recursion,
// the time-out and its trace line, an abandoned mutex and its repair.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/trace_capture.h"
#include "osdep/osd.h"
#include "osdep/peer_process.h"

namespace hxm::test {
namespace {

// Tests a named mutex that works across processes, using peer processes that hold it, try it or
// die with it and report on a line of text. The fixture creates one mutex per test under a tracked
// name; PeerTry then shows from outside whether it is held. Attempts expected to fail use short
// time-outs, and those expected to succeed use long ones so that a slow machine does not break
// them. A failed lock is still followed by a release, because after an abandoned mutex the caller
// does own it.
constexpr const char* kTimeoutLine =
    "***Exit: LockiHXMAccessMutex(), Unable to Acquire Mutex, Exceeded Timeout of %d milliSeconds\n";

std::string TimeoutLine(int timeoutMs) {
    // The fixed text takes 91 characters and an int at most 11 more, so 128 bytes are enough.
    char line[128];
    std::snprintf(line, sizeof line, kTimeoutLine, timeoutMs);
    return line;
}

class MutexTest : public ObjectNamespaceTest {
protected:
    // Track hands the name back after registering it, so creating and tracking cannot drift apart.
    void SetUp() override {
        ObjectNamespaceTest::SetUp();
        mutex_ = OSD_CreateMutex(Track("TestMutex"));
        ASSERT_NE(mutex_, nullptr);
    }
    // What another process gets when it tries the mutex for timeoutMs.
    std::string PeerTry(int timeoutMs) {
        // The peer is a separate process, so recursion by this process's owner thread cannot make
        // the attempt succeed.
        PeerProcess peer({"mutex-try", "TestMutex", std::to_string(timeoutMs)});
        return peer.ReadLine();
    }
    OsdMutex* mutex_ = nullptr;
};

TEST_F(MutexTest, AnotherProcessHoldingItMakesTheLockTimeOutWithTheTraceLine) {
    PeerProcess holder({"mutex-hold", "TestMutex"});
    ASSERT_EQ(holder.ReadLine(), "locked 0");
    {
        TraceCapture trace;
        EXPECT_EQ(LockiHXMAccessMutex(mutex_, 200), HX_STATUS_MUTEX_UNAVAILABLE);
        // Releasing a mutex one does not own returns 0 and traces nothing, as the single captured
        // line confirms. Callers may therefore release after any failed lock.
        EXPECT_EQ(UnlockiHXMAccessMutex(mutex_), 0u);  // the caller's release after a failure
        const auto lines = trace.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], TimeoutLine(200));
    }
    // The holder keeps the mutex until its input is closed, then reports the release. Reading that
    // line first means the next lock does not race with it.
    holder.CloseInput();
    EXPECT_EQ(holder.ReadLine(), "released");
    EXPECT_EQ(LockiHXMAccessMutex(mutex_, 5000), 0u);
    EXPECT_EQ(PeerTry(100), "rc 0x20000088");
    UnlockiHXMAccessMutex(mutex_);
    EXPECT_EQ(PeerTry(5000), "rc 0");
}

TEST_F(MutexTest, IsRecursiveForItsOwnerAndFreedByTheLastRelease) {
    ASSERT_EQ(LockiHXMAccessMutex(mutex_, 1000), 0u);
    ASSERT_EQ(LockiHXMAccessMutex(mutex_, 1000), 0u);
    UnlockiHXMAccessMutex(mutex_);
    // Two locks and one release leave the count at one, so another process must still be shut out.
    EXPECT_EQ(PeerTry(100), "rc 0x20000088") << "one level of ownership is left";
    UnlockiHXMAccessMutex(mutex_);
    EXPECT_EQ(PeerTry(5000), "rc 0");
}

TEST_F(MutexTest, HolderProcessReleasesAllLevels) {
    // The holder takes the mutex three times. If it released fewer levels, the lock after its
    // report would time out.
    PeerProcess holder({"mutex-hold", "TestMutex", "3"});
    ASSERT_EQ(holder.ReadLine(), "locked 0");
    EXPECT_EQ(LockiHXMAccessMutex(mutex_, 50), HX_STATUS_MUTEX_UNAVAILABLE);
    holder.CloseInput();
    ASSERT_EQ(holder.ReadLine(), "released");
    EXPECT_EQ(LockiHXMAccessMutex(mutex_, 5000), 0u);
    UnlockiHXMAccessMutex(mutex_);
}

TEST_F(MutexTest, TimeOutWaitsAtLeastItsTime) {
    PeerProcess peer({"mutex-hold", "TestMutex"});
    ASSERT_EQ(peer.ReadLine(), "locked 0");
    timespec before{};
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    EXPECT_EQ(LockiHXMAccessMutex(mutex_, 150), HX_STATUS_MUTEX_UNAVAILABLE);
    clock_gettime(CLOCK_MONOTONIC, &after);
    // The nanosecond part may be negative and still adds up: from 1.9 s to 2.05 s gives 1000 - 850
    // = 150 ms.
    const long waitedMs = (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
    // 140 instead of 150 leaves room for rounding and clock granularity.
    EXPECT_GE(waitedMs, 140);
    // A time-out of 0 is a single try.
    EXPECT_EQ(LockiHXMAccessMutex(mutex_, 0), HX_STATUS_MUTEX_UNAVAILABLE);
}

TEST_F(MutexTest, ExcludesOtherThreadsOfTheSameProcess) {
    ASSERT_EQ(LockiHXMAccessMutex(mutex_, 1000), 0u);
    HX_UINT32 other = 0;
    // The owner is a thread, not the process: this second thread must time out where the owner's
    // own repeated lock would succeed.
    std::thread([&] {
        other = LockiHXMAccessMutex(mutex_, 50);
        UnlockiHXMAccessMutex(mutex_);  // not the owner: must not free the mutex
    }).join();
    EXPECT_EQ(other, HX_STATUS_MUTEX_UNAVAILABLE);
    // A peer is asked because the main thread is the owner and would get the mutex anyway.
    EXPECT_EQ(PeerTry(50), "rc 0x20000088");
    UnlockiHXMAccessMutex(mutex_);
}

TEST_F(MutexTest, AbandonedByAKilledHolderIsReportedOwnedAndThenFreed) {
    PeerProcess holder({"mutex-hold", "TestMutex"});
    ASSERT_EQ(holder.ReadLine(), "locked 0");
    // SIGKILL cannot be handled, so the holder has no chance to release. Waiting for it makes sure
    // it is dead before the lock below is tried.
    holder.Kill(SIGKILL);
    const int status = holder.Wait();
    ASSERT_TRUE(WIFSIGNALED(status));

    {
        TraceCapture trace;
        // The new owner gets the same status and trace line as for a time-out, even though it now
        // holds the mutex. The 5000 in the line is the requested limit, not the time spent
        // waiting.
        EXPECT_EQ(LockiHXMAccessMutex(mutex_, 5000), HX_STATUS_MUTEX_UNAVAILABLE);
        const auto lines = trace.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], TimeoutLine(5000));
    }
    // The failed acquisition left the mutex owned by this process...
    EXPECT_EQ(PeerTry(100), "rc 0x20000088");
    // ... and repaired: the release frees it, and the next lock is a normal one.
    UnlockiHXMAccessMutex(mutex_);
    EXPECT_EQ(PeerTry(5000), "rc 0");
    EXPECT_EQ(LockiHXMAccessMutex(mutex_, 5000), 0u);
    UnlockiHXMAccessMutex(mutex_);
}

TEST_F(MutexTest, SameNameGivesTheSameMutexAndOtherNamesOthers) {
    // Creating the name again in this process returns the same pointer, so lock levels are counted
    // on a single object.
    EXPECT_EQ(OSD_CreateMutex("TestMutex"), mutex_);
    OsdMutex* other = OSD_CreateMutex(Track("TestMutexOther"));
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, mutex_);
    ASSERT_EQ(LockiHXMAccessMutex(mutex_, 1000), 0u);
    // The peer gets the other mutex while this process holds TestMutex, which shows that the two
    // names do not share a lock.
    PeerProcess peer({"mutex-try", "TestMutexOther", "1000"});
    EXPECT_EQ(peer.ReadLine(), "rc 0");
    UnlockiHXMAccessMutex(mutex_);
}

TEST_F(MutexTest, NullMutexAndUnusableNamesFail) {
    EXPECT_EQ(LockiHXMAccessMutex(nullptr, 10), HX_STATUS_MUTEX_UNAVAILABLE);
    // A null mutex can be released without error, matching the rule that a release may follow any
    // failed lock.
    EXPECT_EQ(UnlockiHXMAccessMutex(nullptr), 0u);
    EXPECT_EQ(OSD_CreateMutex(nullptr), nullptr);
    EXPECT_EQ(OSD_CreateMutex("with/slash"), nullptr);
    EXPECT_EQ(OSD_CreateMutex(std::string(300, 'n').c_str()), nullptr);
}

TEST_F(MutexTest, ProcessesRacingToCreateANewMutexAllGetOneThatWorks) {
    std::vector<std::unique_ptr<PeerProcess>> peers;
    const std::vector<std::string> args = {"mutex-try", Track("TestMutexRace"), "10000"};
    // All eight peers are started before any answer is read, so that their creations overlap. This
    // process only registers the name and never creates the mutex, leaving one of the peers to be
    // first.
    for (int i = 0; i < 8; ++i) peers.push_back(std::make_unique<PeerProcess>(args));
    for (auto& peer : peers) EXPECT_EQ(peer->ReadLine(), "rc 0");
}

TEST_F(MutexTest, ObjectOfAnotherKindUnderTheNameIsRefused) {
    void* view = nullptr;
    OSD_HANDLE mapping = OSD_INVALID_HANDLE;
    bool created = false;
    // A shared memory area now occupies the name, so the create below finds an existing object
    // that is not a mutex.
    ASSERT_EQ(OSD_CreateSharedMemory(&view, &mapping, Track("TestMutexArea"), 0, 0, &created), 0u);
    static_cast<HX_UINT32*>(view)[0] = 0x12345678;
    // Cleared so that EPROTO can only come from the create call that follows.
    errno = 0;
    EXPECT_EQ(OSD_CreateMutex("TestMutexArea"), nullptr);
    EXPECT_EQ(errno, EPROTO);
    OSD_FreeSharedMemory(view, mapping);
}

TEST(AccessMutexTest, ExistsFromLoadAndSerialisesProcesses) {
    OsdMutex* access = OSD_AccessMutex();
    ASSERT_NE(access, nullptr);
    // Looking the name up returns the mutex the process already has, so both ways of reaching it
    // take the same lock.
    EXPECT_EQ(OSD_CreateMutex(kAccessMutexName), access);
    ASSERT_EQ(LockiHXMAccessMutex(access, kAccessMutexTimeoutMs), 0u);
    // The peer runs in the same object namespace, so it meets this lock.
    PeerProcess peer({"mutex-try", kAccessMutexName, "50"});
    EXPECT_EQ(peer.ReadLine(), "rc 0x20000088");
    UnlockiHXMAccessMutex(access);
    // This peer takes the access mutex of its own process. It succeeds only because the lock above
    // was released first.
    PeerProcess second({"access"});
    EXPECT_EQ(second.ReadLine(), "rc 0");
}

// A process that cannot have the access mutex (here: a name the system
// refuses) keeps running, and never runs unserialised: every wait for the
// mutex fails.
TEST(AccessMutexTest, ProcessThatCannotCreateItRunsOnAndEveryLockFails) {
    const char* saved = std::getenv("HXM_OBJECT_NAMESPACE");
    // The text is copied because setenv may invalidate the pointer from getenv; afterwards that
    // pointer only serves to tell whether the variable was set.
    const std::string keep = saved != nullptr ? saved : "";
    setenv("HXM_OBJECT_NAMESPACE", "no/such/namespace", 1);
    // The peer inherits the changed environment when it starts, so the variable can be put back
    // right after this line.
    PeerProcess peer({"access"}, PeerProcess::kWithErrors);
    if (saved != nullptr)
        setenv("HXM_OBJECT_NAMESPACE", keep.c_str(), 1);
    else
        unsetenv("HXM_OBJECT_NAMESPACE");
    EXPECT_EQ(peer.ReadLine(), "rc 0x20000088");
    const int status = peer.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 0 shows that the peer ended normally: the failed creation costs it the lock, not
    // the process.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace hxm::test
