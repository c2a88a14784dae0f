/*
 * Logs the adapter in to the targets of its entries and keeps the resulting sessions by target ID.
 * Start closes the old session, decides from the entry's options whether a login is wanted, and
 * returns the state the entry should take; storing that state is left to the caller. Sessions
 * leave the map through Close or Broken, and Report turns each login, logout and failure into
 * counters and events. The settings come from ParseSessionSettings.
 */
#include "sim/firmware/target_logins.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "ground/le.h"
#include "sim/driver/faults.h"
#include "sim/firmware/adapter_extension.h"
#include "sim/firmware/chap_firmware.h"
#include "sim/firmware/ddb_table.h"
#include "sim/firmware/event_queue.h"
#include "sim/firmware/port_statistics.h"

namespace hxsim::fw {
namespace {

// A missing setting is no error and leaves the value in out as it was.
bool Milliseconds(const nlohmann::json& port, const char* name, std::chrono::milliseconds& out, std::string& error) {
    if (!port.is_object() || !port.contains(name)) return true;
    const auto& v = port.at(name);
    // The type is tested first, so a negative number, a fraction or a string is refused before it
    // is converted.
    if (!v.is_number_unsigned() || v.get<unsigned long long>() == 0 || v.get<unsigned long long>() > 600000) {
        error = std::string("\"") + name + "\" must be 1 to 600000";
        return false;
    }
    out = std::chrono::milliseconds(v.get<unsigned long long>());
    return true;
}

// A text that fills its field has no zero at the end, so the length is bounded by the width.
std::string EntryText(std::span<const std::uint8_t> entry, std::size_t at, std::size_t width) {
    const auto* p = reinterpret_cast<const char*>(entry.data() + at);
    return std::string(p, strnlen(p, width));
}

}  // namespace

bool ParseSessionSettings(const nlohmann::json& port, const nlohmann::json& network, SessionSettings& settings,
                          std::string& error) {
    if (port.is_object() && port.contains("sessions")) {
        const auto& v = port.at("sessions");
        if (!v.is_string() || (v != "network" && v != "assumed")) {
            error = "\"sessions\" must be \"network\" or \"assumed\"";
            return false;
        }
        settings.network = v == "network";
    }
    if (!Milliseconds(port, "loginTimeoutMs", settings.loginTimeout, error) ||
        !Milliseconds(port, "commandTimeoutMs", settings.commandTimeout, error))
        return false;
    // The settings are filled step by step, so after a false return some of them may already have
    // changed.
    auto map = NetworkMap::Parse(network, error);
    if (!map) return false;
    settings.map = std::move(*map);
    return true;
}

std::uint32_t TargetLogins::Start(const Request* request, std::uint32_t tid, std::span<const std::uint8_t> entry) {
    // This comes before the option tests, so an entry rewritten as disabled also loses its old
    // session.
    Close(tid, kLogoutByRequest);
    const std::uint16_t options = hxm::LoadLe16(entry.data(), ddb::kOptionsOffset);
    if ((options & ddb::kOptionDisabled) != 0) return ddb::kStateAssigned;
    const bool discovery = (options & ddb::kOptionDiscovery) != 0;
    // Assumed sessions exist as a state only: nothing connects, no event or counter moves, and
    // Find returns null for them.
    if (!settings_.network) return discovery ? ddb::kStateLoggedIn : ddb::kStateSessionActive;
    return Login(request, tid, entry, discovery);
}

std::uint32_t TargetLogins::Login(const Request* request, std::uint32_t tid, std::span<const std::uint8_t> entry,
                                  bool discovery) {
    const std::uint32_t loggedIn = discovery ? ddb::kStateLoggedIn : ddb::kStateSessionActive;
    const std::uint32_t failed = discovery ? ddb::kStateDiscoveryFailed : ddb::kStateLoginFailed;
    // A login started without a request skips the fault rules, since they are matched against one.
    if (faults_ != nullptr && request != nullptr) {
        for (const FaultRule& rule : faults_->Rules()) {
            if (rule.action != kActionLoginStall || !rule.Matches(*request)) continue;
            // A rule without "tid" gets the fallback 0xFFFFFFFF, which no real target ID equals,
            // so it stalls nothing.
            if (FaultArgNumber(rule.args, "tid", 0xFFFFFFFF) != tid) continue;
            // A stalled login returns before any Report, so it leaves neither an event nor a
            // failed login in the counters.
            if (faults_->Take(*request, {kActionLoginStall})) return ddb::kStateLoginStalled;
            break;
        }
    }

    std::optional<ChapCredentials> chap;
    if (!Credentials(entry, chap)) {  // nothing is sent
        Report(kEventSessionFailed, tid, kFailedChapUnusable);
        return failed;
    }
    const std::uint16_t options = hxm::LoadLe16(entry.data(), ddb::kOptionsOffset);
    TargetAddress target;
    target.ipv6 = (options & ddb::kOptionIpv6) != 0;
    // An IPv4 address takes the first 4 bytes of the field, an IPv6 address all 16.
    std::memcpy(target.bytes.data(), entry.data() + ddb::kTargetAddrOffset, target.ipv6 ? 16 : 4);
    target.port = hxm::LoadLe16(entry.data(), ddb::kTargetPortOffset);
    const auto endpoint = settings_.map.Resolve(target);
    if (!endpoint) {  // unreachable: nothing is sent
        Report(kEventSessionFailed, tid, kFailedUnreachable);
        return failed;
    }

    std::string error;
    LoginFailure why = LoginFailure::None;
    auto session = IscsiSession::Login(*endpoint, discovery ? IscsiSession::Kind::Discovery : IscsiSession::Kind::Normal,
                                       initiatorName_(), EntryText(entry, ddb::kTargetNameOffset, ddb::kTargetNameSize),
                                       chap ? &*chap : nullptr, settings_.loginTimeout, error, &why);
    if (!session) {
        // Only a refusal by the target is told apart; every other cause is reported as
        // unreachable.
        Report(kEventSessionFailed, tid, why == LoginFailure::Refused ? kFailedRefused : kFailedUnreachable);
        return failed;
    }
    // The session is stored before the report, so Find already returns it when the event is
    // raised.
    sessions_[tid] = std::move(session);
    Report(kEventSessionLoggedIn, tid);
    return loggedIn;
}

// The result tells whether a login may be tried, not whether CHAP is used: true with chap left
// empty means a login without CHAP. False means the entry asks for something that cannot be done
// with what is stored, and Login then reports the failure without connecting.
bool TargetLogins::Credentials(std::span<const std::uint8_t> entry, std::optional<ChapCredentials>& chap) const {
    const std::uint16_t ddb008 = hxm::LoadLe16(entry.data(), ddb::kDdb008Offset);
    // Mutual CHAP is refused rather than carried out as one-way CHAP.
    if ((ddb008 & ddb::kDdb008ChapMutual) != 0) return false;
    if ((ddb008 & ddb::kDdb008Chap) == 0) return true;
    const auto record = chapEntry_ ? chapEntry_(hxm::LoadLe16(entry.data(), ddb::kChapIndexOffset)) : std::nullopt;
    // The size is tested before the cookie is read, so a short record is never read past its end.
    if (!record || record->size() < kChapEntrySize || hxm::LoadLe16(record->data(), kChapCookieOffset) != kChapValidCookie)
        return false;
    const std::size_t secretLength = (*record)[kChapSecretLengthOffset];
    const auto* secret = reinterpret_cast<const char*>(record->data() + kChapSecretOffset);
    const std::string name = EntryText(*record, kChapNameOffset, kChapNameSize);
    // The secret has a stored length instead of an end mark. That length is checked against the
    // field before memchr runs over it, and a zero byte inside the secret makes the record
    // unusable.
    if (name.empty() || secretLength == 0 || secretLength > kChapSecretSize ||
        std::memchr(secret, 0, secretLength) != nullptr)
        return false;
    chap.emplace();
    chap->name = name;
    chap->secret.assign(secret, secretLength);
    return true;
}

void TargetLogins::Close(std::uint32_t tid, std::uint32_t reason) {
    // Nothing is reported when there was no session, so closing an entry twice gives one logout.
    if (sessions_.erase(tid) != 0) Report(kEventSessionLoggedOut, tid, reason);
}

// Going through Close gives each session its own logout report. The first element is fetched anew
// each time because erasing it invalidates its iterator.
void TargetLogins::CloseAll(std::uint32_t reason) {
    while (!sessions_.empty()) Close(sessions_.begin()->first, reason);
}

// The same removal as Close, but reported as a failure: the counters get a session error instead
// of a logout.
void TargetLogins::Broken(std::uint32_t tid) {
    if (sessions_.erase(tid) != 0) Report(kEventSessionFailed, tid, kFailedBroken);
}

void TargetLogins::Report(std::uint32_t code, std::uint32_t tid, std::uint32_t reason) {
    if (statistics_ != nullptr) {
        if (code == kEventSessionLoggedIn) statistics_->Login(true);
        if (code == kEventSessionLoggedOut) statistics_->Logout();
        if (code == kEventSessionFailed) {
            // A broken session had been active and must leave the active count. The other failures
            // happen before a session exists, so they count as failed logins.
            if (reason == kFailedBroken) {
                statistics_->SessionBroken();
            } else {
                statistics_->Login(false);
            }
        }
    }
    // The counters above move even when there is no event queue.
    if (events_ == nullptr) return;
    if (code == kEventSessionLoggedIn) {
        events_->Raise(code, {tid});
    } else {
        // Logout and failure events carry the reason as a second word; a login event has the
        // target ID alone.
        events_->Raise(code, {tid, reason});
    }
}

// The map keeps ownership. The pointer is good until Close, Broken or a new Start for the same
// target ID.
IscsiSession* TargetLogins::Find(std::uint32_t tid) {
    const auto it = sessions_.find(tid);
    return it == sessions_.end() ? nullptr : it->second.get();
}

}  // namespace hxsim::fw
