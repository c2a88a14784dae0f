// hxcli --sim DIR: the simulated adapters of DIR served in this process.
#pragma once

#include <memory>
#include <string>

namespace hxcli {

class SimSession {
public:
    SimSession();
    ~SimSession();
    bool Start(const std::string& dir, std::string& error);
    // The library's fixed pauses advance a virtual clock instead of waiting
    // (--virtual-clock, for tests and demos on simulated adapters).
    void UseVirtualClock();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace hxcli
