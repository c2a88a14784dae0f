#include "hxcli/sim_session.h"

namespace hxcli {

struct SimSession::Impl {};

SimSession::SimSession() = default;
SimSession::~SimSession() = default;

bool SimSession::Start(const std::string& dir, std::string& error) {
    (void)dir;
    error = "the embedded simulator is not built yet";
    return false;
}

}  // namespace hxcli
