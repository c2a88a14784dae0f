// The driver's event queue of one adapter port: what happens on the port
// (link, addresses, resets, sessions) is raised as a driver event record,
// queued while reporting is on, and handed out by the driver's retrieve
// request, each record once. docs/events.md lists the codes and parameters.
//
// Requests:
//   EXT_CC_REG_AEN  16 bytes, u32 mask first: the kinds of events reported
//                   (kEventMask...; 0 switches reporting off and empties the
//                   queue); the 16 bytes are answered back
//   EXT_CC_GET_AEN  the oldest queued records, at most 256 and at most what
//                   the response buffer holds (32 bytes each); they leave the
//                   queue. Data length = 32 x records; an empty queue answers
//                   no data. Status 0.
//
// Raising an event from other parts of the simulated firmware:
//   parts.events->Raise(kEventSessionLoggedIn, {tid});
// The queue has its own lock: it may be raised from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/driver/device.h"

namespace hxsim::fw {

// Event codes (word 0 of the driver record).
inline constexpr std::uint32_t kEventLinkUp = 0x8001;          // P1 physical port
inline constexpr std::uint32_t kEventLinkDown = 0x8002;        // P1 physical port
inline constexpr std::uint32_t kEventAddressChanged = 0x8010;  // P1 instance, P2 state, P3..P6 address
inline constexpr std::uint32_t kEventAdapterReset = 0x8020;    // P1 resets so far
inline constexpr std::uint32_t kEventSessionLoggedIn = 0x8030;   // P1 target ID
inline constexpr std::uint32_t kEventSessionLoggedOut = 0x8031;  // P1 target ID, P2 reason
inline constexpr std::uint32_t kEventSessionFailed = 0x8032;     // P1 target ID, P2 reason

// P2 of a session logged out.
inline constexpr std::uint32_t kLogoutByRequest = 1;
inline constexpr std::uint32_t kLogoutByReset = 2;
inline constexpr std::uint32_t kLogoutByTarget = 3;
// P2 of a session failed.
inline constexpr std::uint32_t kFailedUnreachable = 1;
inline constexpr std::uint32_t kFailedRefused = 2;
inline constexpr std::uint32_t kFailedBroken = 3;
inline constexpr std::uint32_t kFailedChapUnusable = 4;  // the entry's CHAP settings cannot be used

// Kinds of events, the bits of the event mask.
inline constexpr std::uint32_t kEventMaskLink = 0x01;
inline constexpr std::uint32_t kEventMaskAddress = 0x02;
inline constexpr std::uint32_t kEventMaskReset = 0x04;
inline constexpr std::uint32_t kEventMaskSession = 0x08;
inline constexpr std::uint32_t kEventMaskOther = 0x80000000u;  // any other code

inline constexpr std::size_t kEventRecordSize = 32;
inline constexpr std::size_t kEventsPerRetrieve = 256;
inline constexpr std::size_t kEventQueueCapacity = 1024;

struct EventRecord {
    std::uint32_t code = 0;
    std::array<std::uint32_t, 7> params{};
};

// The mask bit of an event code.
std::uint32_t EventKind(std::uint32_t code);

class EventQueue {
public:
    // Queues the record when its kind is reported; a full queue drops its
    // oldest record (counted in dropped()).
    void Raise(std::uint32_t code, std::initializer_list<std::uint32_t> params = {});
    void Raise(const EventRecord& record);

    void SetMask(std::uint32_t mask);
    std::uint32_t mask() const;
    // Takes at most max of the oldest records.
    std::vector<EventRecord> Take(std::size_t max);

    // {"mask", "queued", "dropped", "raised"} for the control channel.
    nlohmann::json State() const;

private:
    mutable std::mutex lock_;
    std::uint32_t mask_ = 0;
    std::deque<EventRecord> queue_;
    std::uint64_t dropped_ = 0;
    std::uint64_t raised_ = 0;
};

// Answers EXT_CC_REG_AEN and EXT_CC_GET_AEN from the queue; false for any
// other request.
bool HandleEventRequest(EventQueue& queue, const Request& request, Reply& reply);

}  // namespace hxsim::fw
