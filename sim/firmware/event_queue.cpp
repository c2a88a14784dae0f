/*
 * Filters raised events by a mask, queues them in order and hands them out through two driver
 * requests. The mask starts at 0, so nothing is queued until a registration request sets it. Each
 * EventQueue method that touches the shared state takes the lock itself.
 */
#include "sim/firmware/event_queue.h"

#include "ground/le.h"
#include "hxm/hxm_ioctl.h"
#include "sim/firmware/adapter_extension.h"

namespace hxsim::fw {

std::uint32_t EventKind(std::uint32_t code) {
    switch (code) {
        case kEventLinkUp:
        case kEventLinkDown:
            return kEventMaskLink;
        case kEventAddressChanged:
            return kEventMaskAddress;
        case kEventAdapterReset:
            return kEventMaskReset;
        case kEventSessionLoggedIn:
        case kEventSessionLoggedOut:
        case kEventSessionFailed:
            return kEventMaskSession;
        default:
            return kEventMaskOther;
    }
}

// Takes no lock, because the overload it ends in does and std::mutex cannot be locked twice by one
// thread. Parameters past the seventh are ignored and missing ones stay 0.
void EventQueue::Raise(std::uint32_t code, std::initializer_list<std::uint32_t> params) {
    EventRecord record;
    record.code = code;
    std::size_t i = 0;
    for (std::uint32_t p : params) {
        if (i == record.params.size()) break;
        record.params[i++] = p;
    }
    Raise(record);
}

void EventQueue::Raise(const EventRecord& record) {
    std::lock_guard guard(lock_);
    if ((mask_ & EventKind(record.code)) == 0) return;
    // Counts accepted events only: those the mask rejects are not included, those later pushed out
    // of a full queue are.
    ++raised_;
    if (queue_.size() == kEventQueueCapacity) {
        queue_.pop_front();
        ++dropped_;
    }
    queue_.push_back(record);
}

void EventQueue::SetMask(std::uint32_t mask) {
    std::lock_guard guard(lock_);
    mask_ = mask;
    // A nonzero mask leaves queued records alone, even of kinds it no longer reports.
    if (mask == 0) queue_.clear();
}

std::uint32_t EventQueue::mask() const {
    std::lock_guard guard(lock_);
    return mask_;
}

std::vector<EventRecord> EventQueue::Take(std::size_t max) {
    std::lock_guard guard(lock_);
    const std::size_t n = std::min(max, queue_.size());
    std::vector<EventRecord> out(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

nlohmann::json EventQueue::State() const {
    std::lock_guard guard(lock_);
    return {{"mask", mask_}, {"queued", queue_.size()}, {"dropped", dropped_}, {"raised", raised_}};
}

bool HandleEventRequest(EventQueue& queue, const Request& request, Reply& reply) {
    if (request.command == EXT_CC_REG_AEN) {
        // Four bytes are needed for the mask; a shorter request is refused with the old mask still
        // in force.
        if (request.data.size() < 4) {
            RefuseRequest(reply, drv::kInvalidParameter);
            return true;
        }
        queue.SetMask(hxm::LoadLe32(request.data.data(), 0));
        AnswerRequest(reply, std::vector<std::uint8_t>(request.data.begin(), request.data.end()),
                      request.responseCapacity);
        return true;
    }
    if (request.command != EXT_CC_GET_AEN) return false;
    // Division rounds down, so only whole records leave the queue: a 100-byte buffer takes 3
    // records, 96 bytes. Below 32 bytes nothing is taken and the request still succeeds.
    const auto records = queue.Take(std::min(kEventsPerRetrieve, request.responseCapacity / kEventRecordSize));
    std::vector<std::uint8_t> data(records.size() * kEventRecordSize, 0);
    for (std::size_t r = 0; r < records.size(); ++r) {
        std::uint8_t* at = data.data() + r * kEventRecordSize;
        hxm::StoreLe32(at, 0, records[r].code);
        for (std::size_t p = 0; p < 7; ++p) hxm::StoreLe32(at, 4 + 4 * p, records[r].params[p]);
    }
    reply.status = drv::kSuccess;
    reply.data = std::move(data);
    return true;
}

}  // namespace hxsim::fw
