// The catalogue of simulated boards: what each one answers leads model
// detection to the model code the catalogue promises, the default set covers
// every model code, and two-port boards look like one board.
#include <map>
#include <set>

#include "simfw/simfw_support.h"

namespace hxsim::fw::test {
namespace {

// Model detection as the library applies it, from the adapter's answers: the
// chip record's device ID, else the firmware-state board identifier and, for
// the boards that have one, the NVRAM board string.
std::uint32_t DetectedModel(Adapter& adapter) {
    const auto chip = Send(adapter, EXT_CC_QUERY, EXT_SC_QUERY_CHIP, std::vector<std::uint8_t>(80, 0), 80).data;
    switch (hxm::LoadLe16(chip.data(), 2)) {
        case 0x6E22:
            return 0x6B42;
        case 0x6E32:
            return 0x6C42;
        case 0x6E42:
            return 0x6D42;
    }
    const auto state = Exchange(adapter, Form::Legacy16K, MailboxBlock(0x69));
    const std::uint32_t board = Out(state, 2) & 0xFFFF;
    std::string type;
    if (board == 1) {
        type = "VNA6132";
    } else if (board == 2) {
        type = "VNA6110";
    } else if ((board >= 3 && board <= 12) || (board >= 0x13 && board <= 0x18)) {
        type = Text(Exchange(adapter, Form::Legacy16K, MailboxBlock(0x78, {1, 0, 8, 16}), 16), 64, 16);
    } else {
        return 0;
    }
    const std::string family = type.size() >= 7 ? type.substr(3, 4) : "";
    static const std::map<std::string, std::uint32_t> kFamilies = {
        {"6110", 0x6110}, {"6140", 0x6110}, {"6122", 0x6122}, {"6150", 0x6122}, {"6152", 0x6122},
        {"6130", 0x6132}, {"6132", 0x6132}, {"6160", 0x6132}, {"6162", 0x6132}};
    const auto it = kFamilies.find(family);
    return it == kFamilies.end() ? 0 : it->second;
}

TEST(Catalogue, EveryBoardLeadsDetectionToItsModelCode) {
    for (const auto& model : Catalogue()) {
        SCOPED_TRACE(std::string(model.name));
        auto adapter = MakeAdapterFor(std::string(model.name), {});
        ASSERT_TRUE(adapter);
        EXPECT_EQ(DetectedModel(*adapter), model.modelCode);
    }
}

TEST(Catalogue, DefaultSetCoversEveryModelCodeAndBoardIdentifierRange) {
    std::set<std::uint32_t> codes;
    std::set<std::string> models;
    for (const auto& port : DefaultAdapterPorts()) {
        models.insert(port.model);
        codes.insert(FindModel(port.model)->modelCode);
        EXPECT_EQ(port.kind, kKindAdapter);
        EXPECT_NE(port.interrupt, 0u);
    }
    EXPECT_EQ(codes, (std::set<std::uint32_t>{0x6110, 0x6122, 0x6132, 0x6B42, 0x6C42, 0x6D42}));
    for (const auto& model : Catalogue()) EXPECT_EQ(models.count(std::string(model.name)), model.broken ? 0u : 1u);
    // Gen1 boards named by the firmware's identifier alone (1, 2), by an
    // NVRAM board string in the first range (3..12) and in the second (0x13..0x18).
    std::set<std::uint16_t> gen1Boards;
    for (const auto& model : models) {
        const auto c = *MakeModel(model);
        if (c.generation() == Generation::Gen1) gen1Boards.insert(c.mailboxBoardId);
    }
    EXPECT_TRUE(gen1Boards.count(1) && gen1Boards.count(2));
    EXPECT_TRUE(std::any_of(gen1Boards.begin(), gen1Boards.end(), [](auto b) { return b >= 3 && b <= 12; }));
    EXPECT_TRUE(std::any_of(gen1Boards.begin(), gen1Boards.end(), [](auto b) { return b >= 0x13 && b <= 0x18; }));
}

TEST(Catalogue, KalvoxBoardsCarryTheBoardIdentifiersThatRenameThem) {
    std::set<std::uint16_t> ids;
    for (const auto& model : Catalogue()) {
        const auto c = model.make();
        if (c.boardString.rfind("Kalvox", 0) == 0) ids.insert(c.nvramBoardId);
    }
    EXPECT_EQ(ids, (std::set<std::uint16_t>{0x22, 0x25, 0x26}));
}

TEST(Catalogue, PortsOfOneBoardShareTheSerialNumberAndNotTheMac) {
    for (const char* model : {"vne6b42", "vne6c42"}) {
        SCOPED_TRACE(model);
        auto first = MakeAdapterFor(model, {}, 0, 0);
        auto second = MakeAdapterFor(model, {}, 1, 1);
        const auto p0 = Exchange(*first, Form::Form64, MailboxBlock(0x78, {1, 0, 8, 64}), 64);
        const auto p1 = Exchange(*second, Form::Form64, MailboxBlock(0x78, {1, 0, 8, 64}), 64);
        EXPECT_EQ(Text(p0, 64 + 36, 28), Text(p1, 64 + 36, 28));
        EXPECT_EQ(hxm::LoadLe16(p0.data(), 64 + 18), 2);
        EXPECT_EQ(hxm::LoadLe16(p0.data(), 64 + 20), 0);
        EXPECT_EQ(hxm::LoadLe16(p1.data(), 64 + 20), 1);
        EXPECT_FALSE(std::equal(p0.begin() + 86, p0.begin() + 92, p1.begin() + 86));
        // The portal record reports each port's own MAC, the one in NVRAM.
        const auto portal = Send(*second, EXT_CC_QUERY, EXT_SC_QUERY_HBA_ISCSI_PORTAL, {}, 692).data;
        EXPECT_TRUE(std::equal(portal.begin() + 20, portal.begin() + 26, p1.begin() + 86));
    }
}

}  // namespace
}  // namespace hxsim::fw::test
