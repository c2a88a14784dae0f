// Blocking whole-buffer writes and reads on a connected stream socket (on
// POSIX retried on EINTR; on Windows the socket's SOCKET value). false on an
// error or when the peer closed the connection first.
#pragma once

#include <cstddef>

namespace hxsim {

bool SendAll(int fd, const void* data, std::size_t length);
bool RecvAll(int fd, void* data, std::size_t length);

}  // namespace hxsim
