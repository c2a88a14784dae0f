// How the firmware tells the two layouts of a passthru record apart, and that
// it answers in the layout it read.
#include "simfw/simfw_support.h"

namespace hxsim::fw::test {
namespace {

struct RuleCase {
    const char* name;
    Generation generation;
    std::size_t size;
    std::uint8_t type;
    std::optional<RecordLayout> layout;  // nullopt: not a passthru record
};

class PassthruRule : public testing::TestWithParam<RuleCase> {};

TEST_P(PassthruRule, LayoutFollowsSizeAdapterAndType) {
    const auto& c = GetParam();
    std::vector<std::uint8_t> record(c.size, 0);
    if (c.size >= 16) {
        hxm::StoreLe32(record.data(), 4, 0x40);
        hxm::StoreLe32(record.data(), 8, static_cast<std::uint32_t>(c.type) << 24 | 0x1234);
        hxm::StoreLe32(record.data(), 12, 0xAABBCCDD);
    }
    if (c.size == kLegacyRecordSize) hxm::StoreLe32(record.data(), 16396, 0x11223344);
    const auto decoded = DecodePassthru(record, c.generation);
    ASSERT_EQ(decoded.has_value(), c.layout.has_value());
    if (!decoded) return;
    EXPECT_EQ(decoded->layout, *c.layout);
    EXPECT_EQ(decoded->dataLen, 0x40u);
    EXPECT_EQ(decoded->type(), c.type);
    EXPECT_EQ(decoded->offset(), 0x1234u);
    if (*c.layout == RecordLayout::Legacy) {
        EXPECT_EQ(decoded->dataOffset, 12u);
        EXPECT_EQ(decoded->options, 0x11223344u);
    } else {
        EXPECT_EQ(decoded->dataOffset, 16u);
        EXPECT_EQ(decoded->options, 0xAABBCCDDu);
    }
    EXPECT_EQ(decoded->dataCapacity, c.size - 16);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassthruRule,
    testing::Values(RuleCase{"Gen1Legacy", Generation::Gen1, 16400, 0x07, RecordLayout::Legacy},
                    RuleCase{"Gen1Mailbox", Generation::Gen1, 16400, 0x83, RecordLayout::Legacy},
                    RuleCase{"Gen1Record64", Generation::Gen1, 32784, 0x8E, RecordLayout::Layout64},
                    RuleCase{"Gen2ImageRead", Generation::Gen2, 16400, 0x07, RecordLayout::Layout64},
                    RuleCase{"Gen3SysInfo3Read", Generation::Gen3, 16400, 0x03, RecordLayout::Layout64},
                    RuleCase{"Gen2ProbeMailbox", Generation::Gen2, 16400, 0x83, RecordLayout::Legacy},
                    RuleCase{"Gen3Mailbox8D", Generation::Gen3, 16400, 0x8D, RecordLayout::Legacy},
                    RuleCase{"Gen2Record64", Generation::Gen2, 32784, 0x83, RecordLayout::Layout64},
                    RuleCase{"TooShort", Generation::Gen2, 16399, 0x07, std::nullopt},
                    RuleCase{"Empty", Generation::Gen1, 0, 0x07, std::nullopt},
                    RuleCase{"Between", Generation::Gen1, 20000, 0x07, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The adapter reads each record form and answers in it: the serial number of
// the system information record lands at data offset 336 of the form, and
// DataLen says how much came back.
struct FormCase {
    const char* model;
    Form form;
};

class AnswerForm : public testing::TestWithParam<FormCase> {};

TEST_P(AnswerForm, SysInfoComesBackInTheFormSent) {
    const auto& c = GetParam();
    auto adapter = MakeAdapterFor(c.model, {});
    ASSERT_TRUE(adapter);
    const auto reply = Passthru(*adapter, false, Record(c.form, 0x02000000, 356));
    ASSERT_EQ(reply.status, 0u);
    ASSERT_EQ(reply.data.size(), RecordSize(c.form));
    EXPECT_EQ(hxm::LoadLe32(reply.data.data(), 4), 356u);
    const auto data = ReplyData(reply, c.form, 356);
    EXPECT_EQ(Text(data, 336, 16), adapter->config().board.serialNumber.substr(0, 15));
    const auto mac = adapter->config().Mac();
    EXPECT_TRUE(std::equal(mac.begin(), mac.end(), data.begin()));
}

INSTANTIATE_TEST_SUITE_P(Forms, AnswerForm,
                         testing::Values(FormCase{"vna6132", Form::Legacy16K}, FormCase{"vna6132", Form::Form64},
                                         FormCase{"vne6b42", Form::Layout64In16K}, FormCase{"vne6b42", Form::Form64},
                                         FormCase{"vne6c42", Form::Form64}));

TEST(AnswerForm, LegacyLayoutOnGen2IsReadAsThe64Layout) {
    // A Gen2 adapter takes a 16400-byte sys info read as the 64 layout: the
    // reply's data start at 16, not 12.
    auto adapter = MakeAdapterFor("vne6b42", {});
    const auto reply = Passthru(*adapter, false, Record(Form::Layout64In16K, 0x02000000, 356));
    ASSERT_EQ(reply.status, 0u);
    const auto mac = adapter->config().Mac();
    EXPECT_TRUE(std::equal(mac.begin(), mac.end(), reply.data.begin() + 16));
    EXPECT_FALSE(std::equal(mac.begin(), mac.end(), reply.data.begin() + 12));
}

TEST(AnswerForm, MalformedRecordsAreRefusedWithInvalidParameter) {
    auto adapter = MakeAdapterFor("vna6132", {});
    // DataLen beyond the legacy form's 16384 data bytes.
    EXPECT_EQ(Passthru(*adapter, false, Record(Form::Legacy16K, 0x02000000, 16385)).status, drv::kInvalidParameter);
    // A record of neither size.
    std::vector<std::uint8_t> odd(100, 0);
    EXPECT_EQ(Passthru(*adapter, false, odd).status, drv::kInvalidParameter);
    // A sub-code other than 1 that names nothing (3 and 4 are the core dump
    // and the mini-dump settings).
    EXPECT_EQ(Send(*adapter, INT_CC_GET_DATA, 2, Record(Form::Form64, 0x02000000, 4), 32784).status,
              drv::kInvalidSubCode);
}

}  // namespace
}  // namespace hxsim::fw::test
