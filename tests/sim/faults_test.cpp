// Fault rules: matching, order, uses, and the JSON form the control channel
// carries.
#include <gtest/gtest.h>

#include "sim/driver/faults.h"

namespace hxsim {
namespace {

// Checks fault rules without a driver: FaultRule::Matches on hand-made requests, then
// FaultInjector::Take, then conversion to and from JSON. Take goes through the rules in the order
// they were added, considers only the actions its caller names, and uses up a rule's count when it
// fires. The helper here fills just the request fields that the match conditions look at.
Request MakeRequest(std::uint32_t port, std::uint32_t command, std::uint16_t subCode,
                    const std::vector<std::uint8_t>& data) {
    Request r;
    r.port = port;
    r.command = command;
    r.subCode = subCode;
    r.data = data;
    return r;
}

TEST(SimFaults, MatchOnPortCommandSubCodeAndData) {
    // Data words are read little-endian: the first four bytes give 0x83000000 and the four at
    // offset 4 give 0x44332211.
    const std::vector<std::uint8_t> data{0x00, 0x00, 0x00, 0x83, 0x11, 0x22, 0x33, 0x44};
    FaultRule rule;
    rule.action = "reply";
    // A condition left unset matches anything. Words and prefixes must lie wholly inside the 8
    // bytes: a word at offset 5 would need 9, and so would three prefix bytes at offset 6. Offset
    // 0xFFFFFFFF guards against a wrapping sum, since adding 4 in 32 bits gives 3.
    const struct {
        const char* name;
        std::function<void(FaultRule&)> set;
        bool matches;
    } cases[] = {
        {"empty rule", [](FaultRule&) {}, true},
        {"port", [](FaultRule& r) { r.port = 2; }, true},
        {"other port", [](FaultRule& r) { r.port = 3; }, false},
        {"command and sub-code", [](FaultRule& r) { r.command = 0xF0002002; r.subCode = 1; }, true},
        {"other sub-code", [](FaultRule& r) { r.subCode = 0; }, false},
        {"data word", [](FaultRule& r) { r.dataWord = 0x83000000; }, true},
        {"data word at offset", [](FaultRule& r) { r.dataOffset = 4; r.dataWord = 0x44332211; }, true},
        {"data word past the end", [](FaultRule& r) { r.dataOffset = 5; r.dataWord = 0; }, false},
        {"data word offset far out", [](FaultRule& r) { r.dataOffset = 0xFFFFFFFF; r.dataWord = 0; }, false},
        {"prefix", [](FaultRule& r) { r.dataOffset = 3; r.dataPrefix = {0x83, 0x11}; }, true},
        {"other prefix", [](FaultRule& r) { r.dataPrefix = {0x01}; }, false},
        {"prefix longer than the data", [](FaultRule& r) { r.dataOffset = 6; r.dataPrefix = {0x33, 0x44, 0}; }, false},
    };
    for (const auto& c : cases) {
        // Works on a copy so that conditions set by one case don't pile up in the next.
        FaultRule r = rule;
        c.set(r);
        EXPECT_EQ(r.Matches(MakeRequest(2, 0xF0002002, 1, data)), c.matches) << c.name;
    }
}

TEST(SimFaults, FirstMatchingRuleWinsAndUsesRunOut) {
    FaultInjector faults;
    FaultRule device;
    device.action = "power-loss";  // a device's own action: not the driver's
    // A count of -1 never runs out.
    device.uses = -1;
    FaultRule twice;
    twice.name = "twice";
    twice.action = "reply";
    twice.uses = 2;
    FaultRule always;
    always.name = "always";
    always.action = "override";
    always.uses = -1;
    faults.Add(device);
    faults.Add(twice);
    faults.Add(always);
    const auto request = MakeRequest(0, 1, 0, {});
    std::vector<std::string> fired;
    // The result is dereferenced unchecked, which holds because "always" matches on every round.
    // The power-loss rule comes first and matches too, but it is passed over because its action
    // isn't among the driver's.
    for (int i = 0; i < 4; ++i) fired.push_back(faults.Take(request, DriverFaultActions())->name);
    EXPECT_EQ(fired, (std::vector<std::string>{"twice", "twice", "always", "always"}));
    EXPECT_EQ(faults.Rules().size(), 2u);  // the used-up rule is gone
    // The earlier calls skipped this rule without removing it, so a caller that asks for its
    // action still gets it.
    EXPECT_EQ(faults.Take(request, {"power-loss"})->action, "power-loss");
    faults.Clear();
    EXPECT_FALSE(faults.Take(request, DriverFaultActions()).has_value());
}

TEST(SimFaults, JsonRoundTripAndRefusals) {
    FaultRule rule;
    rule.name = "stop flash";
    rule.action = "power-loss";
    rule.uses = 1;
    rule.port = 5;
    rule.command = 0xF0002002;
    rule.dataPrefix = {0xDE, 0xAD};
    rule.args = {{"afterBytes", 4096}};
    const nlohmann::json json = rule;
    // Comparing the JSON forms shows that no field written out is lost on the way back, without
    // needing equality on FaultRule.
    EXPECT_EQ(nlohmann::json(json.get<FaultRule>()), json);

    // Some entries are refused for what their action requires, others for a value's form: 70000 is
    // above 65535, the largest 16-bit number, and must be refused, not cut down to 4464.
    const nlohmann::json bad[] = {
        {{"uses", 1}},                                     // no action
        {{"action", "reply"}, {"data", "abc"}},            // odd hex
        {{"action", "reply"}, {"dataPrefix", "zz"}},       // not hex
        {{"action", "os-error"}},                          // no error number
        {{"action", "reply"}, {"subCode", 70000}},         // does not fit 16 bits
    };
    for (const auto& j : bad) EXPECT_THROW(j.get<FaultRule>(), nlohmann::json::exception) << j.dump();
}

}  // namespace
}  // namespace hxsim
