/*
 * Forks a child that gives up root, runs the given body and reports its result as one byte through
 * a pipe. The parent keeps the read end, where WaitReady picks the byte up, and the destructor
 * kills and reaps the child.
 */
#include "support/other_user.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace hxm::test {

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

}  // namespace

bool CanActAsOtherUser() { return geteuid() == 0; }
uid_t OtherUserId() { return kNobody; }
gid_t OtherGroupId() { return kNoGroup; }

OtherUserProcess::OtherUserProcess(std::function<int()> body, bool stay) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        std::uint8_t result = 255;
        // Groups and gid go first: after setuid the process may no longer change them.
        if (setgroups(0, nullptr) == 0 && setgid(kNoGroup) == 0 && setuid(kNobody) == 0) {
            result = static_cast<std::uint8_t>(body());
        }
        (void)!write(fds[1], &result, 1);
        if (stay && result == 0) {
            for (;;) pause();
        }
        _exit(result);
    }
    close(fds[1]);
    ready_ = fds[0];
}

OtherUserProcess::~OtherUserProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (ready_ >= 0) close(ready_);
}

// The byte is consumed, so a process can be asked once. 255 is reserved for failure.
int OtherUserProcess::WaitReady(int timeoutMs) {
    if (pid_ <= 0 || ready_ < 0) return -1;
    pollfd p{ready_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
    std::uint8_t result = 0;
    if (read(ready_, &result, 1) != 1) return -1;
    return result == 255 ? -1 : result;
}

int RunAsOtherUser(std::function<int()> body) {
    OtherUserProcess child(std::move(body), false);
    return child.WaitReady();
}

}  // namespace hxm::test
