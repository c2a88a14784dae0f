// Unix-domain socket helpers: addresses, and blocking whole-buffer reads and
// writes retried on EINTR.
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "sim/driver/stream_io.h"

namespace hxsim {

// The address of a socket file; false with a message when the path does not
// fit an address.
bool MakeUnixAddress(const std::filesystem::path& path, sockaddr_un& address, std::string& error);

}  // namespace hxsim
