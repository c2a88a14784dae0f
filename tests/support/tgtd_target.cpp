/*
 * Runs a private tgtd instance that serves sparse image files as iSCSI LUNs on a local address.
 * Start picks a port and a control number, forks the daemon, polls until both the portal and the
 * control socket answer, then creates the targets and LUNs through tgtadm. The control number ties
 * the steps together: it names the instance in each tgtadm call and the socket files that Stop
 * removes. A failing step leaves its reason in problem_, and the constructor then calls Stop to
 * undo what was already set up.
 */
#include "support/tgtd_target.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace hxm::test {
namespace {

constexpr const char* kTgtd = "/usr/sbin/tgtd";
constexpr const char* kTgtadm = "/usr/sbin/tgtadm";
constexpr const char* kSocketDir = "/var/run/tgtd";

std::mt19937& Random() {
    // The process id is mixed into the seed so that test processes started at the same moment draw
    // different addresses and control numbers.
    static std::mt19937 generator(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ (static_cast<unsigned>(getpid()) << 8)));
    return generator;
}

// A TCP socket address for a numeric address ("127.0.0.1", "::1") and port.
struct SocketAddress {
    // sockaddr_storage is large and aligned enough for either family; length holds the size of the
    // one in use, which bind and connect need.
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

SocketAddress Resolve(const std::string& address, std::uint16_t port) {
    SocketAddress out;
    // A colon occurs in numeric IPv6 addresses but not in IPv4 ones, so it decides the family.
    if (address.find(':') != std::string::npos) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&out.storage);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &sa->sin6_addr);
        out.length = sizeof *sa;
    } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(&out.storage);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &sa->sin_addr);
        out.length = sizeof *sa;
    }
    return out;
}

std::uint16_t PortOf(const SocketAddress& a) {
    return ntohs(a.family() == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_port
                                        : reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_port);
}

// Binds a listening TCP socket to address:port (0: any) and returns the port,
// or 0 when the address or port is taken.
std::uint16_t TryBind(const std::string& address, std::uint16_t port) {
    SocketAddress sa = Resolve(address, port);
    const int fd = socket(sa.family(), SOCK_STREAM, 0);
    if (fd < 0) return 0;
    std::uint16_t got = 0;
    if (bind(fd, sa.get(), sa.length) == 0) {
        // For port 0 the kernel chose the number, and getsockname reads it back into sa. The
        // socket is closed before returning, so the port is not reserved for the caller.
        socklen_t len = sa.length;
        getsockname(fd, sa.get(), &len);
        got = PortOf(sa);
    }
    close(fd);
    return got;
}

bool Accepts(const std::string& address, std::uint16_t port) {
    SocketAddress sa = Resolve(address, port);
    const int fd = socket(sa.family(), SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool ok = connect(fd, sa.get(), sa.length) == 0;
    close(fd);
    return ok;
}

// Runs a program with its output to a file; its exit status, or -1.
int Run(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Appends to the log, so a caller that wants the output of one run alone has to remove the
        // file first, as Admin does.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv failed. _exit skips the exit handlers and the buffered output
        // the child inherited from the test, and 127 reaches the caller as a nonzero status.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SocketPath(unsigned control) { return std::string(kSocketDir) + "/socket." + std::to_string(control); }

}  // namespace

std::string TgtdTarget::Portal() const {
    return (address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

// port must not be 0: a successful bind would then return the number the kernel chose, which never
// equals 0.
bool TgtdTarget::PortFree(const std::string& address, std::uint16_t port) {
    return TryBind(address, port) == port && !Accepts(address, port);
}

bool TgtdTarget::HasIpv6Loopback() { return TryBind("::1", 0) != 0; }

bool TgtdTarget::Installed() { return access(kTgtd, X_OK) == 0 && access(kTgtadm, X_OK) == 0; }

std::string TgtdTarget::FreeLoopbackAddress(std::uint16_t port) {
    std::uniform_int_distribution<int> octet(1, 254);
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string address = "127." + std::to_string(octet(Random())) + "." + std::to_string(octet(Random())) +
                                    "." + std::to_string(octet(Random()));
        if (PortFree(address, port)) return address;
    }
    // An empty string means that none of the 64 addresses tried had the port free.
    return {};
}

TgtdTarget::TgtdTarget(std::vector<TgtdTargetSpec> targets, std::string address, std::uint16_t port)
    : targets_(std::move(targets)), address_(std::move(address)), port_(port) {
    if (!Installed()) {
        problem_ = "tgtd is not installed (scripts/setup-deps installs the tgt package)";
        return;
    }
    // Stop ends a daemon that came up only partly and leaves problem_ alone, so the reason can
    // still be read.
    if (!Start()) Stop();
}

TgtdTarget::~TgtdTarget() { Stop(); }

bool TgtdTarget::Admin(const std::vector<std::string>& args, std::string* output) {
    // -C selects the daemon by its control number, so other tgtd instances on the machine are not
    // touched.
    std::vector<std::string> argv = {kTgtadm, "-C", std::to_string(control_), "--lld", "iscsi"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto log = dir_.path() / "tgtadm.log";
    std::error_code ignored;
    // Run appends, so without this the output would also hold the answers to earlier calls.
    std::filesystem::remove(log, ignored);
    const bool ok = Run(argv, log) == 0;
    if (output != nullptr) {
        std::ifstream in(log);
        output->assign(std::istreambuf_iterator<char>(in), {});
    }
    return ok;
}

bool TgtdTarget::Start() {
    if (port_ == 0) port_ = TryBind(address_, 0);
    if (port_ == 0) {
        problem_ = "no free port on " + address_;
        return false;
    }
    // The control socket's number: one no other instance uses.
    std::uniform_int_distribution<unsigned> number(10000, 32000);
    // 0 stands for "none chosen yet", which works because the numbers drawn start at 10000. The
    // lock file is checked as well as the socket, as either one marks a number as taken.
    for (int attempt = 0; attempt < 64 && control_ == 0; ++attempt) {
        const unsigned n = number(Random());
        if (access(SocketPath(n).c_str(), F_OK) != 0 && access((SocketPath(n) + ".lock").c_str(), F_OK) != 0) control_ = n;
    }
    if (control_ == 0) {
        problem_ = "no free tgtd control number";
        return false;
    }
    const auto log = dir_.path() / "tgtd.log";
    pid_ = fork();
    if (pid_ < 0) {
        problem_ = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Both strings must live until execl, which is handed pointers into them.
        const std::string control = std::to_string(control_);
        const std::string portal = "portal=" + Portal();
        // -f keeps tgtd in the foreground, so pid_ is the daemon itself; if it detached, waitpid
        // and kill would act on a process that had already ended.
        execl(kTgtd, kTgtd, "-f", "-C", control.c_str(), "--iscsi", portal.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Ready once the portal accepts connections and the control socket answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The connection is tried first, so a tgtadm process is started only once the portal accepts.
    while (!(Accepts(address_, port_) && Admin({"--mode", "target", "--op", "show"}))) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has reaped the child, so its id may be reused; -1 keeps Stop from signalling
            // it.
            pid_ = -1;
            std::ifstream in(log);
            problem_ = "tgtd exited at start: " + std::string(std::istreambuf_iterator<char>(in), {});
            return false;
        }
        // Here the daemon still runs and pid_ stays set, which lets the constructor's Stop end it.
        if (std::chrono::steady_clock::now() > deadline) {
            problem_ = "tgtd did not come up on " + Portal();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::size_t t = 0; t < targets_.size(); ++t) {
        // Target ids count from 1, so targets_[0] gets "1". Stop derives the same ids from the
        // positions, so the order of targets_ must not change in between.
        const std::string tid = std::to_string(t + 1);
        // A new target accepts no initiator until an address is bound to it; ALL admits every one.
        if (!Admin({"--mode", "target", "--op", "new", "--tid", tid, "--targetname", targets_[t].name}) ||
            !Admin({"--mode", "target", "--op", "bind", "--tid", tid, "--initiator-address", "ALL"})) {
            problem_ = "tgtadm could not add target " + targets_[t].name;
            return false;
        }
        for (std::size_t l = 0; l < targets_[t].luns.size(); ++l) {
            // LUNs count from 1 too, because tgtd keeps LUN 0 of each target for its own
            // controller. The second LUN of the first target is LUN 2, backed by t1_lun2.img.
            const auto file = dir_.path() / ("t" + tid + "_lun" + std::to_string(l + 1) + ".img");
            { std::ofstream create(file, std::ios::binary); }
            std::filesystem::resize_file(file, targets_[t].luns[l]);  // sparse
            if (!Admin({"--mode", "logicalunit", "--op", "new", "--tid", tid, "--lun", std::to_string(l + 1),
                        "--backing-store", file.string()})) {
                problem_ = "tgtadm could not add LUN " + std::to_string(l + 1) + " to " + targets_[t].name;
                return false;
            }
        }
    }
    return true;
}

// Works after a partial start as well: deleting a target that was never created just fails, and
// the results are ignored. With pid_ at -1 a second call skips the shutdown.
void TgtdTarget::Stop() {
    if (pid_ > 0) {
        // tgtd ignores SIGTERM; it leaves on a system delete once it has no
        // targets. The process id is the fallback (SIGKILL after 2 s).
        for (std::size_t t = 0; t < targets_.size(); ++t)
            Admin({"--mode", "target", "--op", "delete", "--force", "--tid", std::to_string(t + 1)});
        // Has to follow the target deletions, since the daemon leaves only when no target remains.
        Admin({"--mode", "system", "--op", "delete"});
        int status = 0;
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!gone) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    // A killed daemon cannot remove its own socket files, and a leftover would make its number
    // look taken to later runs. Files that are already gone are no error.
    if (control_ != 0) {
        std::error_code ignored;
        std::filesystem::remove(SocketPath(control_), ignored);
        std::filesystem::remove(SocketPath(control_) + ".lock", ignored);
    }
}

}  // namespace hxm::test
