// Acting as another local user in tests: a child process that drops to the
// user "nobody" and runs a piece of the test. Tests that need it run as root
// (as CI does) and are skipped otherwise.
#pragma once

#include <sys/types.h>

#include <functional>

namespace hxm::test {

// True when this process may act as another user.
bool CanActAsOtherUser();
// The uid and gid the other user's processes get.
uid_t OtherUserId();
gid_t OtherGroupId();

// A child process running `body` as the other user. With stay set the child
// waits after body returned 0 (holding whatever it made, a lock say) until it
// is stopped; the destructor kills the child it started, by its pid.
class OtherUserProcess {
public:
    OtherUserProcess(std::function<int()> body, bool stay);
    ~OtherUserProcess();
    OtherUserProcess(const OtherUserProcess&) = delete;
    OtherUserProcess& operator=(const OtherUserProcess&) = delete;

    // Waits until body has returned; its result, or -1 when the child failed
    // or did not get there within timeoutMs.
    int WaitReady(int timeoutMs = 10000);

private:
    pid_t pid_ = -1;
    int ready_ = -1;
};

// Runs body as the other user and returns its result (-1 on failure).
int RunAsOtherUser(std::function<int()> body);

}  // namespace hxm::test
