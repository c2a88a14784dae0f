// Connecting to hxsimd's control channel on its Unix socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/driver/control_client.h"
#include "sim/driver/socket_io.h"

namespace hxsim {

// Returns a client only after the hello succeeded, so Call can be used at once. Until then this
// function owns the descriptor and closes it on each failure path.
std::unique_ptr<ControlClient> ControlClient::Connect(const std::filesystem::path& socketPath, std::string& error) {
    sockaddr_un address;
    if (!MakeUnixAddress(socketPath, address, error)) return nullptr;
    const std::string text = socketPath.string();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // The message is built before close, which may change errno.
        error = text + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (!Hello(fd)) {
        error = text + ": the control channel refused the connection";
        ::close(fd);
        return nullptr;
    }
    // The constructor is private, so std::make_unique can't reach it.
    return std::unique_ptr<ControlClient>(new ControlClient(fd));
}

// Sole owner of the descriptor, since copying is deleted.
ControlClient::~ControlClient() { ::close(fd_); }

}  // namespace hxsim
