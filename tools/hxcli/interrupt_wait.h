// Waiting for the user to interrupt a command that goes on until then
// (Ctrl-C; on Linux also SIGTERM).
#pragma once

namespace hxcli {

// Takes over the interrupt before anything else starts: on Linux SIGINT and
// SIGTERM are blocked in the calling thread, and so in every thread it starts
// afterwards, so that only Wait() receives them; on Windows a console control
// handler takes Ctrl-C and Ctrl-Break.
class InterruptWait {
public:
    InterruptWait();
    ~InterruptWait();
    InterruptWait(const InterruptWait&) = delete;
    InterruptWait& operator=(const InterruptWait&) = delete;

    // Returns when the user interrupts.
    void Wait();
};

}  // namespace hxcli
