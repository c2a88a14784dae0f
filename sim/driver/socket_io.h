// Unix-domain socket helpers: addresses, and blocking whole-buffer reads and
// writes retried on EINTR.
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "sim/driver/stream_io.h"

namespace hxsim {

// A header and its body in one call: the peer wakes once, for the whole
// message, and a TCP connection sends them in one segment when they fit.
bool SendAll(int fd, const void* head, std::size_t headLength, const void* body, std::size_t bodyLength);

// The address of a socket file; false with a message when the path does not
// fit an address.
bool MakeUnixAddress(const std::filesystem::path& path, sockaddr_un& address, std::string& error);

}  // namespace hxsim
