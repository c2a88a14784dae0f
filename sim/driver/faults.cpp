/*
 * Keeps the fault rules, converts them to and from JSON, and picks the one that fires on a
 * request. Take() walks the list in order under the lock and hands back a copy of the first rule
 * that has uses left, carries one of the caller's actions and passes Matches(). The driver and the
 * devices share one list and are kept apart by the action names they pass.
 */
#include "sim/driver/faults.h"

#include <algorithm>
#include <cstring>

#include "ground/le.h"
#include "sim/driver/json_bytes.h"

namespace hxsim {

bool FaultRule::Matches(const Request& request) const {
    if (port && *port != request.port) return false;
    if (command && *command != request.command) return false;
    if (subCode && *subCode != request.subCode) return false;
    const std::size_t size = request.data.size();
    if (!dataPrefix.empty()) {
        // The offset is compared first, so that the subtraction cannot wrap.
        if (dataOffset > size || dataPrefix.size() > size - dataOffset) return false;
        if (std::memcmp(request.data.data() + dataOffset, dataPrefix.data(), dataPrefix.size()) != 0) return false;
    }
    if (dataWord) {
        // With 8 bytes of data and offset 6 only 2 remain, so a word rule does not match.
        if (dataOffset > size || size - dataOffset < 4) return false;
        if (hxm::LoadLe32(request.data.data(), dataOffset) != *dataWord) return false;
    }
    return true;
}

namespace {

template <typename T>
void PutOptional(nlohmann::json& j, const char* key, const std::optional<T>& value) {
    // An unset field is left out of the JSON, so that reading it back keeps "not given" apart from
    // a given 0: "port": 0 matches port 0 alone, no port key matches every port.
    if (value) j[key] = *value;
}

template <typename T>
void GetOptional(const nlohmann::json& j, const char* key, std::optional<T>& value) {
    if (j.contains(key)) value = GetUnsigned<T>(j, key);
}

std::vector<std::uint8_t> GetBytes(const nlohmann::json& j, const char* key) {
    if (!j.contains(key)) return {};
    auto bytes = FromHex(j.at(key).get<std::string>());
    if (!bytes) throw nlohmann::json::other_error::create(501, std::string("bad hex bytes in ") + key, &j);
    return *bytes;
}

}  // namespace

void to_json(nlohmann::json& j, const FaultRule& rule) {
    j = nlohmann::json{{"name", rule.name}, {"action", rule.action}, {"uses", rule.uses}};
    PutOptional(j, "port", rule.port);
    PutOptional(j, "command", rule.command);
    PutOptional(j, "subCode", rule.subCode);
    if (rule.dataOffset != 0) j["dataOffset"] = rule.dataOffset;
    if (!rule.dataPrefix.empty()) j["dataPrefix"] = ToHex(rule.dataPrefix);
    PutOptional(j, "dataWord", rule.dataWord);
    PutOptional(j, "status", rule.status);
    PutOptional(j, "detailStatus", rule.detailStatus);
    PutOptional(j, "driverErrorCode", rule.driverErrorCode);
    if (!rule.data.empty()) j["data"] = ToHex(rule.data);
    PutOptional(j, "respLen", rule.respLen);
    if (rule.cutTo != 0) j["cutTo"] = rule.cutTo;
    if (rule.osError != 0) j["osError"] = rule.osError;
    if (!rule.args.is_null()) j["args"] = rule.args;
}

void from_json(const nlohmann::json& j, FaultRule& rule) {
    // Starts from the defaults, so nothing of the rule's earlier content survives for keys that
    // are missing.
    rule = FaultRule{};
    j.at("action").get_to(rule.action);
    rule.name = j.value("name", std::string());
    if (rule.name.empty()) rule.name = rule.action;
    rule.uses = j.value("uses", 1);
    GetOptional(j, "port", rule.port);
    GetOptional(j, "command", rule.command);
    GetOptional(j, "subCode", rule.subCode);
    rule.dataOffset = GetUnsigned<std::uint32_t>(j, "dataOffset", 0);
    rule.dataPrefix = GetBytes(j, "dataPrefix");
    GetOptional(j, "dataWord", rule.dataWord);
    GetOptional(j, "status", rule.status);
    GetOptional(j, "detailStatus", rule.detailStatus);
    GetOptional(j, "driverErrorCode", rule.driverErrorCode);
    rule.data = GetBytes(j, "data");
    GetOptional(j, "respLen", rule.respLen);
    rule.cutTo = GetUnsigned<std::uint32_t>(j, "cutTo", 0);
    rule.osError = GetUnsigned<std::uint32_t>(j, "osError", 0);
    if (j.contains("args")) rule.args = j.at("args");
    // With 0 the OS call would fail while reporting no error number.
    if (rule.action == "os-error" && rule.osError == 0) {
        throw nlohmann::json::other_error::create(501, "an os-error rule needs a nonzero osError", &j);
    }
}

const std::set<std::string>& DriverFaultActions() {
    // A name added here also needs a branch in Driver::Ioctl(); without one the rule would be used
    // up and journaled, yet the device would answer unchanged.
    static const std::set<std::string> actions{"reply", "override", "short", "os-error", "stop"};
    return actions;
}

void FaultInjector::Add(FaultRule rule) {
    if (rule.name.empty()) rule.name = rule.action;
    std::lock_guard lock(lock_);
    rules_.push_back(std::move(rule));
}

void FaultInjector::Clear() {
    std::lock_guard lock(lock_);
    rules_.clear();
}

std::vector<FaultRule> FaultInjector::Rules() const {
    std::lock_guard lock(lock_);
    return rules_;
}

std::optional<FaultRule> FaultInjector::Take(const Request& request, const std::set<std::string>& actions) {
    std::lock_guard lock(lock_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        // A rule added with 0 uses is skipped here and stays in the list until Clear().
        if (it->uses == 0 || actions.count(it->action) == 0 || !it->Matches(request)) continue;
        FaultRule fired = *it;
        // The copy is made first because erase() destroys the rule. With uses 2, the first request
        // leaves 1 and the second removes the rule; a negative count is never lowered.
        if (it->uses > 0 && --it->uses == 0) rules_.erase(it);
        return fired;
    }
    return std::nullopt;
}

}  // namespace hxsim
