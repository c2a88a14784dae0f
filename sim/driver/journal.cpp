/*
 * Keeps the driver's requests and replies in a bounded queue and converts single entries to and
 * from JSON. Append numbers an entry, adds its size to a running total and evicts from the front
 * until both limits hold. The readers copy entries out under the same mutex, so a caller can walk
 * the result while new requests arrive. Byte strings go through ToHex and FromHex, since JSON has
 * no binary type.
 */
#include "sim/driver/journal.h"

#include <nlohmann/json.hpp>

#include "sim/driver/json_bytes.h"

namespace hxsim {

void to_json(nlohmann::json& j, const JournalEntry& e) {
    j = nlohmann::json{{"sequence", e.sequence},
                       {"port", e.port},
                       {"ioctlCode", e.ioctlCode},
                       {"inLength", e.inLength},
                       {"outLength", e.outLength},
                       {"command", e.command},
                       {"subCode", e.subCode},
                       {"instance", e.instance},
                       {"param", e.param},
                       {"reqLen", e.reqLen},
                       {"respCapacity", e.respCapacity},
                       {"request", ToHex(e.request)},
                       {"osOk", e.osOk},
                       {"osError", e.osError},
                       {"status", e.status},
                       {"detailStatus", e.detailStatus},
                       {"driverErrorCode", e.driverErrorCode},
                       {"respLen", e.respLen},
                       {"response", ToHex(e.response)},
                       {"bytesReturned", e.bytesReturned},
                       {"fault", e.fault}};
}

// A missing key or a wrong type throws. Fields are stored as they are read, so after a throw the
// entry may be partly filled.
void from_json(const nlohmann::json& j, JournalEntry& e) {
    j.at("sequence").get_to(e.sequence);
    j.at("port").get_to(e.port);
    j.at("ioctlCode").get_to(e.ioctlCode);
    j.at("inLength").get_to(e.inLength);
    j.at("outLength").get_to(e.outLength);
    j.at("command").get_to(e.command);
    j.at("subCode").get_to(e.subCode);
    j.at("instance").get_to(e.instance);
    j.at("param").get_to(e.param);
    j.at("reqLen").get_to(e.reqLen);
    j.at("respCapacity").get_to(e.respCapacity);
    j.at("osOk").get_to(e.osOk);
    j.at("osError").get_to(e.osError);
    j.at("status").get_to(e.status);
    j.at("detailStatus").get_to(e.detailStatus);
    j.at("driverErrorCode").get_to(e.driverErrorCode);
    j.at("respLen").get_to(e.respLen);
    j.at("bytesReturned").get_to(e.bytesReturned);
    j.at("fault").get_to(e.fault);
    auto request = FromHex(j.at("request").get<std::string>());
    auto response = FromHex(j.at("response").get<std::string>());
    // Both texts are checked before either is moved into the entry.
    if (!request || !response) throw nlohmann::json::other_error::create(501, "bad hex bytes in journal entry", &j);
    e.request = std::move(*request);
    e.response = std::move(*response);
}

std::size_t Journal::EntryBytes(const JournalEntry& entry) {
    // Must give the same result when an entry is added and when it is dropped, or bytes_ drifts;
    // stored entries are therefore not changed.
    return sizeof(JournalEntry) + entry.request.size() + entry.response.size() + entry.fault.size();
}

void Journal::DropOldest() {
    // The caller holds lock_ and the queue is not empty. The size is taken first, because
    // pop_front destroys the entry.
    bytes_ -= EntryBytes(entries_.front());
    entries_.pop_front();
}

void Journal::Append(JournalEntry entry) {
    std::lock_guard lock(lock_);
    // Replaces whatever number the caller set. Numbering under the lock keeps sequences rising
    // from front to back, which EntriesFrom relies on.
    entry.sequence = nextSequence_++;
    // Counted before the move below empties the entry's vectors.
    bytes_ += EntryBytes(entry);
    entries_.push_back(std::move(entry));
    while (entries_.size() > limit_) DropOldest();
    while (entries_.size() > 1 && bytes_ > byteLimit_) DropOldest();
}

std::vector<JournalEntry> Journal::Entries() const {
    std::lock_guard lock(lock_);
    return {entries_.begin(), entries_.end()};
}

std::vector<JournalEntry> Journal::EntriesFrom(std::uint64_t from) const {
    std::lock_guard lock(lock_);
    // With entries 5 to 9 kept, asking from 7 gives 7, 8 and 9, and asking from 1 gives all five.
    auto it = entries_.begin();
    while (it != entries_.end() && it->sequence < from) ++it;
    return {it, entries_.end()};
}

void Journal::Clear() {
    std::lock_guard lock(lock_);
    entries_.clear();
    bytes_ = 0;
}

std::size_t Journal::Size() const {
    std::lock_guard lock(lock_);
    return entries_.size();
}

std::size_t Journal::Bytes() const {
    std::lock_guard lock(lock_);
    return bytes_;
}

}  // namespace hxsim
