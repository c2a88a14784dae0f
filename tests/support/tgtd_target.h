// A real iSCSI target for the tests: one tgtd started on a loopback address,
// its targets and LUNs (sparse files) configured with tgtadm, stopped by its
// process id when the object goes (also when a test fails half-way).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/sim_fixture.h"

namespace hxm::test {

struct TgtdTargetSpec {
    std::string name;                  // iSCSI name of the target
    std::vector<std::uint64_t> luns;   // sizes in bytes of LUN 1, 2, ... (LUN 0 is tgtd's controller)
};

class TgtdTarget {
public:
    // address: a loopback address ("127.0.0.1", "::1"); port 0 picks a free one.
    TgtdTarget(std::vector<TgtdTargetSpec> targets, std::string address = "127.0.0.1", std::uint16_t port = 0);
    ~TgtdTarget();
    TgtdTarget(const TgtdTarget&) = delete;
    TgtdTarget& operator=(const TgtdTarget&) = delete;

    // Empty when the target runs, else why not.
    const std::string& problem() const { return problem_; }
    bool available() const { return problem_.empty(); }
    const std::string& address() const { return address_; }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // "127.0.0.1:3260", or "[::1]:3260" for an IPv6 address.
    std::string Portal() const;

    // One tgtadm call on this instance's control socket; true when it exited
    // 0. output, when given, receives what it printed.
    bool Admin(const std::vector<std::string>& args, std::string* output = nullptr);

    // A free address of 127.0.0.0/8 whose given port is free too.
    static std::string FreeLoopbackAddress(std::uint16_t port);
    // Whether nothing listens on address:port and this process could bind it.
    static bool PortFree(const std::string& address, std::uint16_t port);
    // Whether the machine has the IPv6 loopback address ::1.
    static bool HasIpv6Loopback();
    // Whether the tgtd program is installed.
    static bool Installed();

private:
    bool Start();
    void Stop();

    std::vector<TgtdTargetSpec> targets_;
    std::string address_;
    std::uint16_t port_;
    unsigned control_ = 0;
    pid_t pid_ = -1;
    std::string problem_;
    TempDir dir_{"hxm_tgtd"};
};

}  // namespace hxm::test
