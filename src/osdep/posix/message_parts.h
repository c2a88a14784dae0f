// A message of two parts, a header and its body, written with one sendmsg
// call (or as few as the socket takes): the peer wakes once for the whole
// message instead of once per part. Header-only, POSIX: the socket device
// backend and the simulator's server share it.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace hxm::osd {

class MessageParts {
public:
    MessageParts(const void* head, std::size_t headLength, const void* body, std::size_t bodyLength)
        : parts_{{const_cast<void*>(head), headLength}, {const_cast<void*>(body), bodyLength}},
          count_(bodyLength > 0 ? 2 : 1) {}
    MessageParts(const MessageParts&) = delete;
    MessageParts& operator=(const MessageParts&) = delete;

    bool Done() const { return count_ == 0; }

    // sendmsg of what is left; its result as sendmsg gives it.
    ssize_t SendRest(int fd, int flags) {
        msghdr message{};
        message.msg_iov = next_;
        message.msg_iovlen = static_cast<std::size_t>(count_);
        return ::sendmsg(fd, &message, flags);
    }

    // Skips `sent` bytes: whole parts, then into the part that did not go out.
    void Advance(std::size_t sent) {
        while (count_ > 0 && sent >= next_->iov_len) {
            sent -= next_->iov_len;
            ++next_;
            --count_;
        }
        if (count_ > 0) {
            next_->iov_base = static_cast<std::uint8_t*>(next_->iov_base) + sent;
            next_->iov_len -= sent;
        }
    }

private:
    iovec parts_[2];
    iovec* next_ = parts_;
    int count_;
};

}  // namespace hxm::osd
