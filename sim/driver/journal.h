// The driver's request journal: every control request it received, in order,
// with the reply it gave. Tests read it to check the exact bytes the library
// sent.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace hxsim {

struct JournalEntry {
    std::uint64_t sequence = 0;  // counts from 1 over the driver's life; clear() does not reset it
    std::uint32_t port = 0;
    std::uint32_t ioctlCode = 0;
    std::uint32_t inLength = 0;   // input length of the OS call
    std::uint32_t outLength = 0;  // output length of the OS call
    // Request fields as read from the envelope (0 when the buffer was too short).
    std::uint32_t command = 0;
    std::uint16_t subCode = 0;
    std::uint16_t instance = 0;
    std::uint32_t param = 0;
    std::uint32_t reqLen = 0;
    std::uint32_t respCapacity = 0;
    std::vector<std::uint8_t> request;  // the first inLength bytes of the buffer, as received

    // The reply.
    bool osOk = true;          // false: the OS call failed with osError
    std::uint32_t osError = 0;
    std::uint32_t status = 0;
    std::uint32_t detailStatus = 0;
    std::uint16_t driverErrorCode = 0;
    std::uint32_t respLen = 0;           // RespLen as written to the record
    std::vector<std::uint8_t> response;  // the data written at offset 140
    std::uint32_t bytesReturned = 0;
    std::string fault;  // name of the fault rule that fired, else empty
};

void to_json(nlohmann::json& j, const JournalEntry& e);
void from_json(const nlohmann::json& j, JournalEntry& e);

// Keeps the most recent entries, at most `limit` of them and at most
// `byteLimit` bytes of request and response data with them (oldest dropped
// first), so a long-running driver does not grow without bound. The newest
// entry is always kept, however large.
class Journal {
public:
    static constexpr std::size_t kDefaultLimit = 10000;
    static constexpr std::size_t kDefaultByteLimit = std::size_t{64} << 20;

    explicit Journal(std::size_t limit = kDefaultLimit, std::size_t byteLimit = kDefaultByteLimit)
        : limit_(limit == 0 ? 1 : limit), byteLimit_(byteLimit) {}
    void Append(JournalEntry entry);
    std::vector<JournalEntry> Entries() const;
    // The entries whose sequence is at least `from`, oldest first.
    std::vector<JournalEntry> EntriesFrom(std::uint64_t from) const;
    void Clear();
    std::size_t Size() const;
    // Bytes counted against the byte limit.
    std::size_t Bytes() const;

    // What one entry counts against the byte limit.
    static std::size_t EntryBytes(const JournalEntry& entry);

private:
    void DropOldest();

    mutable std::mutex lock_;
    std::deque<JournalEntry> entries_;
    std::uint64_t nextSequence_ = 1;
    std::size_t limit_;
    std::size_t byteLimit_;
    std::size_t bytes_ = 0;
};

}  // namespace hxsim
