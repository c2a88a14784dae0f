// Blocking whole-buffer reads and writes on a socket, retried on EINTR.
#pragma once

#include <cstddef>

namespace hxsim {

// false on an error or when the peer closed the connection first.
bool SendAll(int fd, const void* data, std::size_t length);
bool RecvAll(int fd, void* data, std::size_t length);

}  // namespace hxsim
