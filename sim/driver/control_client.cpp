/*
 * Runs the client side of the control channel as strict request and answer pairs over one
 * connected descriptor. Hello opens the conversation once, before any operation. After that the
 * public operations all funnel into Call, which frames the JSON, waits for the answer and turns a
 * refusal into an error text. Since an answer is matched to its request only by order, two calls
 * must not overlap on one client.
 */
#include "sim/driver/control_client.h"

#include "ground/le.h"
#include "osdep/devwire.h"
#include "sim/driver/control_wire.h"
#include "sim/driver/stream_io.h"

namespace hxsim {

namespace wire = hxm::devwire;

namespace {

// A call whose result is a JSON array of T.
template <typename T>
bool CallForList(ControlClient& client, std::uint32_t op, std::vector<T>& items, std::string& error) {
    // The conversion finishes before the assignment, so items keeps its old content when the
    // answer isn't an array of T.
    nlohmann::json result;
    if (!client.Call(op, nullptr, result, error)) return false;
    try {
        items = result.get<std::vector<T>>();
    } catch (const nlohmann::json::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

}  // namespace

// Succeeds only if the full reply arrives, decodes and carries an open error of 0. The descriptor
// stays open either way; closing it is the caller's job.
bool ControlClient::Hello(int fd) {
    const auto hello = wire::EncodeHello({wire::kHelloControl, 0});
    std::uint8_t reply[wire::kHelloReplySize];
    std::uint32_t openError = 0;
    return SendAll(fd, hello.data(), hello.size()) && RecvAll(fd, reply, sizeof(reply)) &&
           wire::DecodeHelloReply(reply, openError) && openError == 0;
}

// The header is three little-endian 32-bit words: magic, op, body length. A null payload is sent
// as length 0 with no body, not as the text "null". The same 12-byte buffer then receives the
// answer's header, where the second word is the success flag.
bool ControlClient::Call(std::uint32_t op, const nlohmann::json& payload, nlohmann::json& result, std::string& error) {
    const std::string text = payload.is_null() ? std::string() : payload.dump();
    std::uint8_t header[control::kHeaderSize];
    hxm::StoreLe32(header, 0, control::kMessageMagic);
    hxm::StoreLe32(header, 4, op);
    hxm::StoreLe32(header, 8, static_cast<std::uint32_t>(text.size()));
    if (!SendAll(fd_, header, sizeof(header)) || !SendAll(fd_, text.data(), text.size()) ||
        !RecvAll(fd_, header, sizeof(header))) {
        error = "control connection lost";
        return false;
    }
    const std::uint32_t length = hxm::LoadLe32(header, 8);
    // Checked before the length is used, so a corrupt header can't cause a huge allocation.
    if (hxm::LoadLe32(header, 0) != control::kAnswerMagic || length > wire::kMaxBufferLength) {
        error = "malformed control answer";
        return false;
    }
    std::string answer(length, '\0');
    if (!RecvAll(fd_, answer.data(), length)) {
        error = "control connection lost";
        return false;
    }
    result = nlohmann::json::parse(answer, nullptr, false);
    if (result.is_discarded()) {
        error = "malformed control answer";
        return false;
    }
    // Tested only after the body has been read and parsed, because a refusal carries its message
    // there. Reading the body also leaves the stream at the start of the next answer.
    if (hxm::LoadLe32(header, 4) == 0) {
        error = result.value("error", std::string("control operation failed"));
        return false;
    }
    return true;
}

// Appends page after page, so when a later page fails, entries still holds the ones already read.
bool ControlClient::ReadJournal(std::vector<JournalEntry>& entries, std::string& error) {
    // Page by page, so that no answer comes near the channel's limit.
    entries.clear();
    std::uint64_t from = 1;
    for (;;) {
        nlohmann::json page;
        if (!Call(control::kReadJournal, {{"from", from}, {"maxBytes", control::kJournalPageBytes}}, page, error))
            return false;
        try {
            for (const auto& item : page.at("entries")) entries.push_back(item.get<JournalEntry>());
            const bool more = page.at("more").get<bool>();
            const std::uint64_t next = page.at("next").get<std::uint64_t>();
            // Each page must move the start forward. From 1, an answer with next 41 and more true
            // leads to a request from 41; a next of 1 would repeat the same page forever, so it
            // ends the loop instead.
            if (!more || next <= from) return true;
            from = next;
        } catch (const nlohmann::json::exception& e) {
            error = e.what();
            return false;
        }
    }
}

bool ControlClient::ClearJournal(std::string& error) {
    nlohmann::json result;
    return Call(control::kClearJournal, nullptr, result, error);
}

// Sends the rule as a single JSON object; the operation takes either one rule or an array.
bool ControlClient::AddFault(const FaultRule& rule, std::string& error) {
    nlohmann::json result;
    return Call(control::kAddFaults, nlohmann::json(rule), result, error);
}

bool ControlClient::ClearFaults(std::string& error) {
    nlohmann::json result;
    return Call(control::kClearFaults, nullptr, result, error);
}

bool ControlClient::ListFaults(std::vector<FaultRule>& rules, std::string& error) {
    return CallForList(*this, control::kListFaults, rules, error);
}

bool ControlClient::ListPorts(nlohmann::json& ports, std::string& error) {
    return Call(control::kListPorts, nullptr, ports, error);
}

bool ControlClient::LoadPorts(const nlohmann::json& config, nlohmann::json& ports, std::string& stateDir,
                              std::string& error) {
    nlohmann::json result;
    if (!Call(control::kLoadPorts, config, result, error)) return false;
    if (!result.is_object() || !result.contains("ports") || !result["ports"].is_array() ||
        !result.contains("stateDir") || !result["stateDir"].is_string()) {
        error = "malformed answer to the port load";
        return false;
    }
    ports = result["ports"];
    stateDir = result["stateDir"].get<std::string>();
    return true;
}

// The braces build one JSON object with three members, so a null args still travels as a member of
// a non-empty payload.
bool ControlClient::DeviceControl(std::uint32_t port, const std::string& action, const nlohmann::json& args,
                                  nlohmann::json& result, std::string& error) {
    return Call(control::kDeviceControl, {{"port", port}, {"action", action}, {"args", args}}, result, error);
}

}  // namespace hxsim
