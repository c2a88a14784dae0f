// The Send Targets text response into DISCOVERED_TARGET records: one record
// per TargetAddress of a TargetName, or one with the portal's address when a
// name has none.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "config/sendtargets_parse.h"
#include "ground/status.h"
#include "ground/trace.h"

namespace hxm {
namespace {

constexpr HX_UINT32 kNoDevice = HX_STATUS_INVALID_HANDLE;  // the trace's current device
constexpr std::string_view kTargetName = "TargetName";
constexpr std::string_view kTargetAddress = "TargetAddress";

// A decimal number at text[at...]: the digits read and the value, or
// nullopt above 65535.
std::optional<unsigned> ReadNumber(std::string_view text, std::size_t& at) {
    // The value is checked after each digit, so it never grows past 655359 and can't overflow:
    // "65536" fails when 6553 becomes 65536. With no digit at text[at] the result is 0 and `at`
    // stays put, which the callers treat like a missing number.
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
        if (value > 0xFFFF) return std::nullopt;
        ++at;
    }
    return value;
}

// One parser serves one call: Run walks the text once, with Next handing out strings and Address
// and Append turning them into records. The text and the defaults are referenced, not copied, so
// both must outlive the parser.
class Parser {
public:
    // A null text counts as empty whatever its length, and null targets force the capacity to 0,
    // so no later code needs a null check.
    Parser(const HX_UINT8* text, std::size_t length, const SendTargetsDefaults& defaults, DISCOVERED_TARGET* targets,
           HX_UINT32 capacity)
        : text_(reinterpret_cast<const char*>(text), text != nullptr ? length : 0),
          defaults_(defaults),
          targets_(targets),
          capacity_(targets != nullptr ? capacity : 0) {}

    // `s` is one string of lookahead. Each pass starts on a TargetName, and both ways through the
    // body leave `s` on the first string they did not use, so the next pass can take it up without
    // rereading.
    HX_UINT32 Run(HX_UINT32* found) {
        std::optional<std::string_view> s = Next();
        while (s && !invalid_) {
            if (s->empty()) {  // padding between or after the strings
                s = Next();
                continue;
            }
            const std::size_t equals = s->find('=');
            if (s->size() > kSendTargetsMaxString || s->find(kTargetName) == std::string_view::npos ||
                equals == std::string_view::npos || s->size() - equals - 1 > kSendTargetsMaxValue) {
                invalid_ = true;
                break;
            }
            DISCOVERED_TARGET record{};
            const std::string_view name = s->substr(equals + 1);
            // The copy stops one byte short of the field. The record starts zeroed, so even a cut
            // name keeps its terminating zero.
            std::memcpy(record.TargetName, name.data(), std::min<std::size_t>(name.size(), sizeof record.TargetName - 1));

            s = Next();
            // Next gives nullopt both at the end and for an unterminated string. Without this
            // check a response cut off after its name would yield a record with the portal's
            // address.
            if (invalid_) break;
            if (!s || s->find(kTargetAddress) == std::string_view::npos) {
                const HX_UINT8* a = defaults_.address.IPAddress;
                HXTRACE(kNoDevice, HX_TRACE_INFO,
                        "HXSetSendTarget: Using Default IP=%d.%d.%d.%d & Port #=%d, not specified in PDU response\n", a[0],
                        a[1], a[2], a[3], defaults_.port);
                record.TargetAddr = defaults_.address;
                record.TCPPort = defaults_.port;
                Append(record);
                continue;
            }
            while (s && s->find(kTargetAddress) != std::string_view::npos) {
                if (!Address(*s, record)) {
                    invalid_ = true;
                    break;
                }
                Append(record);
                // The name stays in the record for the next TargetAddress of the same target; only
                // the fields of the address are cleared.
                std::memset(&record.TargetAddr, 0, sizeof record.TargetAddr);
                record.TPGID = 0;
                record.TCPPort = 0;
                s = Next();
            }
        }
        *found = count_;
        // An invalid response outranks a full buffer. The count is already stored, so *found then
        // covers the records appended before the bad string.
        if (invalid_) {
            HXTRACE(kNoDevice, HX_TRACE_ERROR, "HXSetSendTarget: invalid PDU response\n");
            return HX_STATUS_DRIVER_UNKNOWN_ERROR;
        }
        return status_;
    }

private:
    // The next zero-terminated string, or nullopt at the end of the text. A
    // string that runs to the end without its zero byte makes the response
    // invalid.
    std::optional<std::string_view> Next() {
        // The position moves past the zero byte: for "TargetName=a" and its zero, end is 12 and
        // at_ becomes 13, the size, so the next call reports a normal end. Two zero bytes in a row
        // give an empty string.
        if (at_ >= text_.size()) return std::nullopt;
        const std::size_t end = text_.find('\0', at_);
        if (end == std::string_view::npos) {
            invalid_ = true;
            at_ = text_.size();
            return std::nullopt;
        }
        const std::string_view s = text_.substr(at_, end - at_);
        at_ = end + 1;
        return s;
    }

    bool Room() {
        // The count also grows for records that were not stored, so once the buffer is full it
        // stays full, and the trace line appears just once.
        if (count_ < capacity_) return true;
        if (status_ == 0) HXTRACE(kNoDevice, HX_TRACE_INFO, "HXSetSendTarget: buffer too small\n");
        status_ = HX_STATUS_BUFFER_TOO_SMALL;
        return false;
    }

    void Append(const DISCOVERED_TARGET& record) {
        HXTRACE(kNoDevice, HX_TRACE_DATA, "vnutil_ParseTextCommandPDU: dump parsed Send Target\n");
        HXTraceHexDump(kNoDevice, HX_TRACE_DATA, &record, sizeof record);
        // count_ is both the next free index and the total. With a capacity of 2 and three
        // records, two are stored, count_ ends at 3 and the status is HX_STATUS_BUFFER_TOO_SMALL,
        // which tells the caller the size to bring.
        if (Room() && status_ == 0) targets_[count_] = record;
        ++count_;
    }

    // One TargetAddress string into the record's address, port and tag.
    bool Address(std::string_view s, DISCOVERED_TARGET& record) {
        const std::size_t equals = s.find('=');
        if (equals == std::string_view::npos) return false;
        std::memset(&record.TargetAddr, 0, sizeof record.TargetAddr);
        const std::string_view value = s.substr(equals + 1);
        std::string_view rest;
        bool ipv4 = false;
        if (!value.empty() && value.front() == '[') {
            // Brackets keep the address's own colons apart from the port's. For "[fe80::1]:3260,1"
            // close is 8, the seven characters between go to ParseIpv6Text and rest is ":3260,1".
            // close is at least 1 here, so close - 1 can't wrap.
            const std::size_t close = value.find(']');
            if (close == std::string_view::npos || close - 1 > kSendTargetsMaxIpv6Text) return false;
            if (!ParseIpv6Text(value.substr(1, close - 1), record.TargetAddr.IPAddress)) return false;
            record.TargetAddr.Type = HX_IPADDR_TYPE_IPV6;
            rest = value.substr(close + 1);
        } else {
            const std::size_t end = value.find_first_of(":,");
            HX_UINT8 v4[4];
            if (!ParseIpv4Text(value.substr(0, end == std::string_view::npos ? value.size() : end), v4)) return false;
            // The four bytes go to the front of the 16-byte field; the memset above leaves the
            // other twelve zero.
            std::memcpy(record.TargetAddr.IPAddress, v4, 4);
            record.TargetAddr.Type = HX_IPADDR_TYPE_IPV4;
            rest = end == std::string_view::npos ? std::string_view{} : value.substr(end);
            ipv4 = true;
        }

        record.TCPPort = 0;
        record.TPGID = 0;
        if (ipv4 && rest.empty()) {
            const HX_UINT8* a = record.TargetAddr.IPAddress;
            HXTRACE(kNoDevice, HX_TRACE_INFO,
                    "HXSetSendTarget: Using Default IP=%d.%d.%d.%d & Port #=%d, not specified in PDU response\n", a[0],
                    a[1], a[2], a[3], defaults_.port);
            record.TCPPort = defaults_.port;
            return true;
        }
        // From here rest is empty or starts at the separator. With ":3260,1" the port is read from
        // index 1, `at` stops at 5 on the comma, and the tag 1 follows. With ",1" the port step is
        // passed over.
        std::size_t at = 0;
        if (at < rest.size() && rest[at] == ':') {
            ++at;
            const auto port = ReadNumber(rest, at);
            if (!port) return false;
            record.TCPPort = static_cast<HX_UINT16>(*port);
        }
        // Zero stands for a missing port, a colon without digits and an explicit ":0" alike.
        if (record.TCPPort == 0) {
            HXTRACE(kNoDevice, HX_TRACE_INFO, "HXSetSendTarget: Using Default Port #=%d, not specified in PDU response\n",
                    defaults_.port);
            record.TCPPort = defaults_.port;
        }
        // This must come before rest[at] is read, since `at` may be at the end.
        if (at == rest.size()) return true;
        if (rest[at] != ',') {
            HXTRACE(kNoDevice, HX_TRACE_INFO, "HXSetSendTarget: using default TPGID\n");
            return true;
        }
        ++at;
        const auto tag = ReadNumber(rest, at);
        if (!tag) return false;
        record.TPGID = static_cast<HX_UINT16>(*tag);
        if (record.TPGID == 0) HXTRACE(kNoDevice, HX_TRACE_INFO, "HXSetSendTarget: using default TPGID=0\n");
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    const SendTargetsDefaults& defaults_;
    DISCOVERED_TARGET* targets_;
    HX_UINT32 capacity_;
    HX_UINT32 count_ = 0;
    HX_UINT32 status_ = 0;
    bool invalid_ = false;
};

}  // namespace

HX_UINT32 vnutil_ParseTextCommandPDU(const HX_UINT8* text, std::size_t length, const SendTargetsDefaults& defaults,
                                     DISCOVERED_TARGET* targets, HX_UINT32 capacity, HX_UINT32* found) {
    // Run writes the count unconditionally, so a null `found` is pointed at a local.
    HX_UINT32 ignored = 0;
    return Parser(text, length, defaults, targets, capacity).Run(found != nullptr ? found : &ignored);
}

}  // namespace hxm
