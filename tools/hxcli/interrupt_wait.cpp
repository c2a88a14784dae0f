#include "hxcli/interrupt_wait.h"

#if defined(_WIN32)
#include <windows.h>

#include <condition_variable>
#include <mutex>
#else
#include <pthread.h>
#include <signal.h>
#endif

namespace hxcli {

#if defined(_WIN32)

namespace {

// The console runs its control handlers on a thread of its own.
std::mutex g_lock;
std::condition_variable g_interrupted;
bool g_pending = false;

BOOL WINAPI OnControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    {
        std::lock_guard guard(g_lock);
        g_pending = true;
    }
    g_interrupted.notify_all();
    return TRUE;
}

}  // namespace

InterruptWait::InterruptWait() {
    {
        std::lock_guard guard(g_lock);
        g_pending = false;
    }
    SetConsoleCtrlHandler(OnControl, TRUE);
}

InterruptWait::~InterruptWait() { SetConsoleCtrlHandler(OnControl, FALSE); }

void InterruptWait::Wait() {
    std::unique_lock guard(g_lock);
    g_interrupted.wait(guard, [] { return g_pending; });
    g_pending = false;
}

#else

namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

InterruptWait::InterruptWait() {
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// The signals stay blocked: threads started meanwhile may still run, and an
// interrupt arriving now must not end the process before they are stopped.
InterruptWait::~InterruptWait() = default;

void InterruptWait::Wait() {
    const sigset_t signals = StopSignals();
    int number = 0;
    sigwait(&signals, &number);
}

#endif

}  // namespace hxcli
