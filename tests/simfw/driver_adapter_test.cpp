// Adapters behind the simulated driver: requests in a full control envelope
// reach the firmware and come back with Status, RespLen and DriverErrorCode
// as the library reads them; ports of kind "adapter" are built from their
// configuration entries.
#include "sim/driver/driver.h"
#include "sim/driver/envelope.h"
#include "sim/firmware/adapter_kind.h"
#include "simfw/simfw_support.h"

namespace hxsim::fw::test {
namespace {

// One buffer serves a request and its answer: the 140-byte head first, then a data area. inLength
// covers the head and the request bytes only, while outLength covers the whole buffer, so a reply
// longer than its request still fits.
struct Envelope {
    std::vector<std::uint8_t> bytes;
    std::uint32_t inLength;
    std::uint32_t outLength;
};

// Lays out the head and copies the data behind it. The data area takes the larger of the request
// and the reply capacity. A chip query with 80 bytes both ways gives a 220-byte buffer; an empty
// request with capacity 16 gives inLength 140 and outLength 156.
Envelope Wrap(std::uint32_t command, std::uint16_t subCode, const std::vector<std::uint8_t>& data,
              std::uint32_t capacity) {
    const auto reqLen = static_cast<std::uint32_t>(data.size());
    const std::uint32_t area = std::max(reqLen, capacity);
    Envelope e{std::vector<std::uint8_t>(140 + area, 0), 140 + reqLen, 140 + area};
    std::uint8_t* p = e.bytes.data();
    hxm::StoreLe32(p, off::kHeaderLength, 28);
    hxm::StoreLe32(p, off::kHeaderSignature, kSignature);
    hxm::StoreLe32(p, off::kTimeout, 120);
    hxm::StoreLe32(p, off::kControlCode, command);
    // This length counts what follows the 28-byte header: the remaining 112 bytes of the head plus
    // the data area, so 192 for an 80-byte area.
    hxm::StoreLe32(p, off::kLength, 112 + area);
    hxm::StoreLe32(p, off::kRecordSignature, kSignature);
    hxm::StoreLe16(p, off::kMode, 1);
    hxm::StoreLe16(p, off::kVersion, 6);
    hxm::StoreLe16(p, off::kSubCode, subCode);
    hxm::StoreLe32(p, off::kReqLen, reqLen);
    // On the way in this holds the room for the reply; after the call the tests read the answer's
    // length from the same field.
    hxm::StoreLe32(p, off::kRespLen, capacity);
    std::copy(data.begin(), data.end(), e.bytes.begin() + 140);
    return e;
}

// Puts a Gen1 adapter on port 0 and a Gen2 adapter on port 1 of one driver. Both are given a
// pointer to the driver's own fault injector, so driver and adapters look at the same rules.
class DriverAdapter : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto gen1 = Adapter::Create(*MakeModel("vna6110"), {}, 0, &driver_.faults(), error);
        auto gen2 = Adapter::Create(*MakeModel("vne6b42"), {}, 1, &driver_.faults(), error);
        ASSERT_TRUE(gen1 && gen2) << error;
        driver_.AddPort(0, "vna61xx", 11, std::move(gen1));
        driver_.AddPort(1, "vna6xxx", 12, std::move(gen2));
    }
    // Returns the Status field the call left in the envelope. A refused request still counts as a
    // delivered one: Ioctl is expected to return true and the refusal shows only in Status. The
    // reply overwrites the envelope, so a request that is to be repeated needs a new Wrap.
    std::uint32_t Run(std::uint32_t port, Envelope& e) {
        std::uint32_t bytes = 0, osError = 0;
        EXPECT_TRUE(driver_.Ioctl(port, kIoctlScsiMiniport, e.bytes.data(), e.inLength, e.outLength, bytes, osError));
        return hxm::LoadLe32(e.bytes.data(), off::kStatus);
    }
    // The position counts from the end of the 140-byte head, and the range has to lie inside the
    // data area. For a data record, start at DataOffset(form) to skip the record's own head.
    std::vector<std::uint8_t> Data(const Envelope& e, std::size_t at, std::size_t n) {
        return {e.bytes.begin() + 140 + at, e.bytes.begin() + 140 + at + n};
    }
    Driver driver_;
};

TEST_F(DriverAdapter, ChipAndPortalQueries) {
    auto chip = Wrap(EXT_CC_QUERY, EXT_SC_QUERY_CHIP, std::vector<std::uint8_t>(80, 0), 80);
    ASSERT_EQ(Run(1, chip), 0u);
    EXPECT_EQ(hxm::LoadLe32(chip.bytes.data(), off::kRespLen), 80u);
    EXPECT_EQ(hxm::LoadLe16(chip.bytes.data(), 140 + 2), 0x6E22);
    EXPECT_EQ(hxm::LoadLe16(chip.bytes.data(), 140 + 8), 0x25);
    // Only this one bit is compared; the others in the word may take any value.
    EXPECT_EQ(hxm::LoadLe16(chip.bytes.data(), 140 + 10) & 0x4000, 0x4000);

    auto portal = Wrap(EXT_CC_QUERY, EXT_SC_QUERY_HBA_ISCSI_PORTAL, std::vector<std::uint8_t>(692, 0), 692);
    ASSERT_EQ(Run(0, portal), 0u);
    const auto record = Data(portal, 0, 692);
    EXPECT_EQ(Text(record, 288, 128), "5.01.03.12");
    EXPECT_EQ(Text(record, 416, 128), "3.00.01.57");
    EXPECT_EQ(Text(record, 192, 32), MakeModel("vna6110")->board.serialNumber);
    const auto mac = MakeModel("vna6110")->Mac();
    EXPECT_TRUE(std::equal(mac.begin(), mac.end(), record.begin() + 20));

    // An unknown sub-code under a known command and an unknown command are told apart by their
    // Status.
    auto unknown = Wrap(EXT_CC_QUERY, 0x33, {}, 16);
    EXPECT_EQ(Run(0, unknown), drv::kInvalidSubCode);
    auto command = Wrap(0xF00020FF, 0, {}, 16);
    EXPECT_EQ(Run(0, command), drv::kUnsupported);
}

TEST_F(DriverAdapter, MailboxExchangeThroughTheEnvelopeInBothForms) {
    for (auto [port, form] : {std::pair{0u, Form::Legacy16K}, std::pair{1u, Form::Form64}}) {
        SCOPED_TRACE(port);
        const auto block = MailboxBlock(0x69);
        const auto record = Record(form, 0x83000000, 64, 0, block);
        // The set delivers the mailbox block and the get below fetches the answer, so the order
        // matters.
        auto set = Wrap(INT_CC_SET_DATA, 1, record, static_cast<std::uint32_t>(record.size()));
        ASSERT_EQ(Run(port, set), 0u);
        const auto empty = Record(form, 0x83000000, 64);
        auto get = Wrap(INT_CC_GET_DATA, 1, empty, static_cast<std::uint32_t>(empty.size()));
        ASSERT_EQ(Run(port, get), 0u);
        EXPECT_EQ(hxm::LoadLe32(get.bytes.data(), off::kRespLen), record.size());
        // The record's own length field sits 4 bytes into it, in both forms.
        EXPECT_EQ(hxm::LoadLe32(get.bytes.data(), 140 + 4), 64u);
        const auto reply = Data(get, DataOffset(form), 64);
        EXPECT_EQ(Out(reply, 0), 0x4000u);
        EXPECT_EQ(Out(reply, 2) & 0xFFFF, port == 0 ? 2u : 0x25u);
    }
}

TEST_F(DriverAdapter, FlashFailuresCarryTheirDriverErrorCode) {
    // The read starts 16 bytes below the end of the 24-bit offset range and asks for 32, so it
    // would end at 0x1000010. Status gives only a general error; the reason is in DriverErrorCode.
    const auto record = Record(Form::Form64, 0x8E000000 | 0xFFFFF0, 0x20);
    auto get = Wrap(INT_CC_GET_DATA, 1, record, static_cast<std::uint32_t>(record.size()));
    EXPECT_EQ(Run(1, get), drv::kError);
    EXPECT_EQ(hxm::LoadLe16(get.bytes.data(), off::kDriverErrorCode), kFlashErrorAddress);
}

TEST_F(DriverAdapter, DriverFaultRulesMatchTheDataTypeWord) {
    // A driver rule matched on the type/offset word (offset 8 of either form).
    FaultRule rule;
    rule.action = "override";
    rule.command = INT_CC_GET_DATA;
    rule.dataOffset = 8;
    rule.dataWord = 0x81000000;
    rule.status = drv::kError;
    rule.driverErrorCode = 10;
    driver_.faults().Add(rule);
    const auto detail = Record(Form::Form64, 0x81000000, 256);
    auto e = Wrap(INT_CC_GET_DATA, 1, detail, static_cast<std::uint32_t>(detail.size()));
    EXPECT_EQ(Run(1, e), drv::kError);
    EXPECT_EQ(hxm::LoadLe16(e.bytes.data(), off::kDriverErrorCode), 10);
    // The same request now succeeds, which shows that the rule was used up by its first match.
    auto again = Wrap(INT_CC_GET_DATA, 1, detail, static_cast<std::uint32_t>(detail.size()));
    EXPECT_EQ(Run(1, again), 0u);
}

TEST(AdapterKind, PortsAreBuiltFromTheirConfigurationEntries) {
    RegisterAdapterKind();
    hxm::test::TempDir dir("hxm_simfw_kind");
    // Port 3 overrides the board port, serial number and MAC address, port 4 only the board
    // identifier, so each value read back below can be traced to its entry.
    const nlohmann::json config = {
        {"ports",
         {{{"number", 3}, {"driver", "vna6xxx"}, {"interrupt", 9}, {"kind", "adapter"}, {"model", "vne6c42"},
           {"boardPort", 1}, {"serialNumber", "RFDZ0000TEST"}, {"mac", "02:11:22:33:44:55"}},
          {{"number", 4}, {"driver", "vna61xx"}, {"interrupt", 9}, {"kind", "adapter"}, {"model", "vna6132"},
           {"boardId", 2}}}}};
    const auto file = hxm::test::WriteConfigFile(dir.path(), config);
    std::string error;
    auto driver = Driver::FromState(dir.path() / "state", file, error);
    ASSERT_TRUE(driver) << error;

    // The capacity of 32784 is the 16 bytes ahead of the data in the 64 form plus a full 32 KB of
    // data.
    auto params = Wrap(INT_CC_SET_DATA, 1, Record(Form::Form64, 0x83000000, 64, 0, MailboxBlock(0x78, {1, 0, 8, 64})),
                       32784);
    std::uint32_t bytes = 0, osError = 0;
    ASSERT_TRUE(driver->Ioctl(3, kIoctlScsiMiniport, params.bytes.data(), params.inLength, params.outLength, bytes,
                              osError));
    auto get = Wrap(INT_CC_GET_DATA, 1, Record(Form::Form64, 0x83000000, 128), 32784);
    ASSERT_TRUE(driver->Ioctl(3, kIoctlScsiMiniport, get.bytes.data(), get.inLength, get.outLength, bytes, osError));
    // Skips the envelope head and the record's 16 bytes. The first 64 bytes of p are the mailbox
    // block and the parameters follow at 64, so the MAC address at 86 is byte 22 of them.
    const std::vector<std::uint8_t> p(get.bytes.begin() + 140 + 16, get.bytes.begin() + 140 + 16 + 128);
    EXPECT_EQ(Text(p, 64 + 36, 28), "RFDZ0000TEST");
    EXPECT_EQ(hxm::LoadLe16(p.data(), 64 + 20), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 86, p.begin() + 92),
              (std::vector<std::uint8_t>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "state" / "port3.flash"));

    // The board identifier override reaches the firmware state.
    auto state = Wrap(INT_CC_SET_DATA, 1, Record(Form::Legacy16K, 0x83000000, 64, 0, MailboxBlock(0x69)), 16400);
    ASSERT_TRUE(driver->Ioctl(4, kIoctlScsiMiniport, state.bytes.data(), state.inLength, state.outLength, bytes,
                              osError));
    auto stateGet = Wrap(INT_CC_GET_DATA, 1, Record(Form::Legacy16K, 0x83000000, 64), 16400);
    ASSERT_TRUE(driver->Ioctl(4, kIoctlScsiMiniport, stateGet.bytes.data(), stateGet.inLength, stateGet.outLength,
                              bytes, osError));
    // The legacy form has 12 bytes ahead of its data, not 16, so this reads byte 40 of the mailbox
    // block and keeps the low half of the word.
    EXPECT_EQ(hxm::LoadLe32(stateGet.bytes.data(), 140 + 12 + 40) & 0xFFFF, 2u);
}

TEST(AdapterKind, UnknownModelsAndBadSettingsAreRefused) {
    RegisterAdapterKind();
    hxm::test::TempDir dir("hxm_simfw_kind_bad");
    // Each configuration holds a single port with one bad setting: an unknown model, a MAC address
    // that does not parse, and a serial number given as a number instead of a string.
    for (const auto& port :
         {nlohmann::json{{"number", 0}, {"driver", "vna6xxx"}, {"kind", "adapter"}, {"model", "no-such-board"}},
          nlohmann::json{{"number", 0}, {"driver", "vna6xxx"}, {"kind", "adapter"}, {"model", "vne6b42"},
                         {"mac", "not a mac"}},
          nlohmann::json{{"number", 0}, {"driver", "vna6xxx"}, {"kind", "adapter"}, {"model", "vne6b42"},
                         {"serialNumber", 17}}}) {
        SCOPED_TRACE(port.dump());
        const auto file = hxm::test::WriteConfigFile(dir.path(), {{"ports", {port}}});
        // Declared inside the loop so that a message left by an earlier entry cannot satisfy the
        // check for this one.
        std::string error;
        EXPECT_FALSE(Driver::FromState(dir.path() / "state", file, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace hxsim::fw::test
