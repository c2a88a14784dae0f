#include "sim/driver/state_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace hxsim {

namespace {

constexpr const char* kTempMarker = ".tmp.";

// The folder may be used: ours, and nobody but us and our group may write it.
bool CheckStateDir(const std::filesystem::path& dir, std::string& error) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        error = "cannot inspect " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = dir.string() + " is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = dir.string() + " belongs to uid " + std::to_string(st.st_uid) + ", not to this user (uid " +
                std::to_string(::geteuid()) + ")";
        return false;
    }
    if ((st.st_mode & S_IWOTH) != 0) {
        error = dir.string() + " can be written by other users; make it mode 0700";
        return false;
    }
    return true;
}

// The writer's process id in a temporary file name "NAME.tmp.PID.XXXXXX", or 0.
pid_t WriterOf(const std::string& name) {
    const std::size_t at = name.rfind(kTempMarker);
    if (at == std::string::npos) return 0;
    const char* digits = name.c_str() + at + std::strlen(kTempMarker);
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    if (end == digits || *end != '.' || pid <= 0) return 0;
    return static_cast<pid_t>(pid);
}

}  // namespace

bool CreateStateDir(const std::filesystem::path& dir, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) {
        if (dir.has_parent_path() && !std::filesystem::exists(dir.parent_path(), ec)) {
            std::filesystem::create_directories(dir.parent_path(), ec);
        }
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + dir.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!CheckStateDir(dir, error)) return false;
    RemoveLeftovers(dir);
    return true;
}

std::size_t RemoveLeftovers(const std::filesystem::path& dir) {
    std::size_t removed = 0;
    std::error_code ec;
    std::vector<std::filesystem::path> leftovers;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        const pid_t writer = WriterOf(name);
        // A writer that still runs (this process included) may be about to
        // rename its file.
        if (writer == 0 || writer == ::getpid() || ::kill(writer, 0) == 0 || errno == EPERM) continue;
        leftovers.push_back(entry.path());
    }
    for (const auto& path : leftovers) {
        // unlink removes a link itself, never what it points at.
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

bool WriteFileAtomically(const std::filesystem::path& path, const std::string& contents, std::string& error) {
    // mkstemp opens with O_CREAT | O_EXCL and mode 0600: never an existing
    // file, never through a link.
    std::string temp = path.string() + kTempMarker + std::to_string(::getpid()) + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    const auto fail = [&](const char* what) {
        error = std::string(what) + temp + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    const char* p = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot write ");
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, 0600) != 0) return fail("cannot set the mode of ");
    if (::close(fd) != 0) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    // rename replaces whatever has the name, a link included, and follows none.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temp + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace hxsim
