// Fault injection: a list of rules, matched in order against each request.
//
// The driver itself carries out these actions:
//   "reply"     the adapter is not asked; the driver answers with the rule's
//               status, detailStatus, driverErrorCode and data, and reports
//               respLen (default: the data's size; it may exceed the capacity)
//   "override"  the adapter answers, then the rule's status, detailStatus and
//               driverErrorCode (those given) replace the adapter's
//   "short"     the adapter answers, then its data are cut to cutTo bytes and
//               RespLen reports cutTo
//   "os-error"  the OS call fails with osError; the adapter is not asked
//   "stop"      the driver process stops itself (SIGSTOP) before the adapter
//               is asked, as a machine would lose power in the middle of a
//               request; SIGCONT carries on with the request, SIGKILL ends it.
//               Only for hxsimd: in process it would stop the caller.
// Any other action name belongs to a device (for example a flash write that
// stops part-way): the driver leaves such rules alone and the device takes them
// with Take() and the names it knows, reading its parameters from args.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/driver/device.h"

namespace hxsim {

struct FaultRule {
    std::string name;    // label shown in the journal; defaults to the action
    std::string action;  // see above
    int uses = 1;        // how many requests it fires on; negative: no limit

    // Matching; an empty field matches every request.
    std::optional<std::uint32_t> port;
    std::optional<std::uint32_t> command;
    std::optional<std::uint16_t> subCode;
    std::uint32_t dataOffset = 0;             // where in the request data the two below are read
    std::vector<std::uint8_t> dataPrefix;     // these bytes at dataOffset
    std::optional<std::uint32_t> dataWord;    // this little-endian 32-bit word at dataOffset

    // The answer.
    std::optional<std::uint32_t> status;
    std::optional<std::uint32_t> detailStatus;
    std::optional<std::uint16_t> driverErrorCode;
    std::vector<std::uint8_t> data;
    std::optional<std::uint32_t> respLen;
    std::uint32_t cutTo = 0;
    std::uint32_t osError = 0;
    nlohmann::json args;  // parameters of device actions

    bool Matches(const Request& request) const;
};

// JSON form: the field names above; byte strings as hex text.
void to_json(nlohmann::json& j, const FaultRule& rule);
// Throws nlohmann::json::exception for a malformed rule.
void from_json(const nlohmann::json& j, FaultRule& rule);

// The actions the driver carries out itself.
const std::set<std::string>& DriverFaultActions();

class FaultInjector {
public:
    void Add(FaultRule rule);
    void Clear();
    std::vector<FaultRule> Rules() const;
    // The first rule that matches the request and has one of the actions;
    // uses one of its uses (a rule with none left is removed).
    std::optional<FaultRule> Take(const Request& request, const std::set<std::string>& actions);

private:
    mutable std::mutex lock_;
    std::vector<FaultRule> rules_;
};

}  // namespace hxsim
