/*
 * Holds the table of simulated boards and turns a row into a full adapter configuration. Gen1 and
 * Later fill in the values a family shares and take the rest as arguments; FlawedVne6b42 starts
 * from a complete vne6b42 and spoils one property. A row stores a function, not a configuration,
 * so each call of make gives a fresh one to change. MakeModel uses that to set the port-specific
 * fields, and DefaultAdapterPorts walks the rows to build a port list without the broken boards.
 */
#include "sim/firmware/models.h"

#include <array>

#include "sim/image/flash_family.h"

namespace hxsim::fw {
namespace {

constexpr std::uint16_t kVendorId = 0x1F3D;

// The first byte 0x02 marks a locally administered unicast address. The fifth byte tells boards
// apart, so a new board needs a macByte of its own; the flawed vne6b42 rows share 0x10 with the
// board they copy.
image::MacAddress BaseMac(std::uint8_t board) { return {0x02, 0x56, 0x4E, 0x00, board, 0x00}; }

AdapterConfig Gen1(const char* model, std::uint16_t deviceId, std::uint16_t subSystem, std::uint16_t mailboxBoardId,
                   const char* boardString, const char* chipType, std::uint8_t macByte) {
    AdapterConfig c;
    c.model = model;
    c.board.vendorId = c.board.subVendorId = kVendorId;
    c.board.deviceId = deviceId;
    c.board.subSystemId = subSystem;
    // One identifier goes into each of these places, so the mailbox, the NVRAM and the chip record
    // agree. A model that should contradict itself has to change one of them afterwards.
    c.board.boardId = c.mailboxBoardId = c.nvramBoardId = c.chipRecordBoardId = mailboxBoardId;
    c.board.portCount = 1;
    c.board.baseMac = BaseMac(macByte);
    // The modulo keeps the letter in A to Z: macByte 1 gives B and 0x0A gives K.
    c.board.serialNumber = std::string("FS61") + char('A' + macByte % 26) + "0104217";
    c.board.identifier = "Varnel iSCSI HBA";
    c.board.partNumber = std::string("PN-") + boardString;
    c.board.engineeringCode = "EC-A03";
    c.board.manufacturerId = "VNL";
    c.board.manufacturingDate = "0917";
    c.board.firmware = {3, 0, 1};
    c.board.bootCode = {1, 42, 0};
    c.chipVersion = 5;
    c.chipType = chipType;
    c.boardString = boardString;
    c.firmwareVersionText = "3.00.01.57";
    c.detailFirmwareVersion = {3, 0, 1, 57};
    c.detailSecondVersion = {3, 0, 1, 57};
    c.ipAddress = {192, 168, 10, macByte};
    return c;
}

AdapterConfig Later(const char* model, std::uint16_t deviceId, std::uint16_t boardId, std::uint16_t ports,
                    const char* boardString, const char* oemModel, std::uint8_t macByte) {
    AdapterConfig c;
    c.model = model;
    c.board.vendorId = c.board.subVendorId = kVendorId;
    c.board.deviceId = deviceId;
    // Derived here, where Gen1 takes it as an argument: board 0x25 gives 0x0125.
    c.board.subSystemId = static_cast<std::uint16_t>(0x0100 + boardId);
    c.board.boardId = c.nvramBoardId = c.chipRecordBoardId = c.mailboxBoardId = boardId;
    c.board.portCount = ports;
    c.board.baseMac = BaseMac(macByte);
    c.board.serialNumber = std::string("RFD") + char('A' + macByte % 26) + "1234K05678";
    c.board.oemModel = oemModel;
    c.board.identifier = std::string("Varnel ") + oemModel + " iSCSI Converged Network Adapter";
    c.board.partNumber = std::string("PN-") + boardString;
    c.board.engineeringCode = "EC-B02";
    c.board.manufacturerId = "VNL";
    c.board.manufacturingDate = "1214";
    c.board.flashPackageVersion = "04.01.23";
    c.board.firmware = {5, 2, 12};
    c.board.bootCode = {2, 10, 3};
    c.numIscsiPciFuncs = ports;
    c.chipVersion = 0;
    // Of the device IDs the table passes, only Gen2 gets 0x58; both Gen3 ones fall to 0x02.
    c.chipRevision = deviceId == image::kDeviceGen2 ? 0x58 : 0x02;
    c.chipType = "";
    c.boardString = boardString;
    c.firmwareVersionText = "5.02.12.00";
    c.detailFirmwareVersion = {5, 2, 12, 0};
    c.detailSecondVersion = {4, 1, 23, 0};
    c.ipAddress = {192, 168, 20, macByte};
    return c;
}

// A named function rather than a lambda in the table, since the plain row and the flawed ones
// build on it.
AdapterConfig Vne6b42() { return Later("vne6b42", image::kDeviceGen2, 0x25, 2, "VNE6B42", "VNE6B42", 0x10); }

// A vne6b42 board with one flaw.
AdapterConfig FlawedVne6b42(const char* model, void (*flaw)(AdapterConfig&)) {
    auto c = Vne6b42();
    c.model = model;
    // flaw is a plain function pointer, so the lambdas passed must not capture. It runs last, so
    // its change stands.
    flaw(c);
    return c;
}

// The order of rows counts: DefaultAdapterPorts numbers ports from top to bottom, so a row put in
// the middle shifts the numbers after it. Names must be unique, because FindModel stops at the
// first match, and a row's name and port count must match what its make function sets. A row
// marked true stays out of the default ports but can still be made by name.
const std::array kCatalogue = {
    // Gen1 boards, told apart by the board identifier of the firmware state.
    ModelInfo{"vna6132", "Gen1, board 1", 0x6132, 1, false,
              [] { return Gen1("vna6132", 0x6132, 0x0132, 1, "VNA6132", "C132", 0x01); }},
    ModelInfo{"vna6110", "Gen1, board 2", 0x6110, 1, false,
              [] { return Gen1("vna6110", 0x6110, 0x0110, 2, "VNA6110", "C110", 0x02); }},
    ModelInfo{"vna6122", "Gen1, board 3, named by its NVRAM board string", 0x6122, 1, false,
              [] { return Gen1("vna6122", 0x6122, 0x0122, 3, "VNA6122C", "C122", 0x03); }},
    ModelInfo{"vna6150", "Gen1, board 4 (a 6122 variant)", 0x6122, 1, false,
              [] { return Gen1("vna6150", 0x6122, 0x0150, 4, "VNA6150", "C122", 0x04); }},
    ModelInfo{"vna6152", "Gen1, board 5 (a 6122 variant)", 0x6122, 1, false,
              [] { return Gen1("vna6152", 0x6122, 0x0152, 5, "VNA6152", "C122", 0x05); }},
    ModelInfo{"vna6130", "Gen1, board 6 (a 6132 variant)", 0x6132, 1, false,
              [] { return Gen1("vna6130", 0x6132, 0x0130, 6, "VNA6130", "C132", 0x06); }},
    ModelInfo{"vna6160", "Gen1, board 0x13 (a 6132 variant)", 0x6132, 1, false,
              [] { return Gen1("vna6160", 0x6132, 0x0160, 0x13, "VNA6160", "C132", 0x07); }},
    ModelInfo{"vna6162", "Gen1, board 0x18 (a 6132 variant)", 0x6132, 1, false,
              [] { return Gen1("vna6162", 0x6132, 0x0162, 0x18, "VNA6162", "C132", 0x08); }},
    // Gen2 and Gen3 boards, told apart by their PCI device ID.
    ModelInfo{"vne6b42", "Gen2 0x6E22, two ports", 0x6B42, 2, false, Vne6b42},
    ModelInfo{"kalvox6b42", "Gen2 0x6E22, Kalvox board string, BoardId 0x26", 0x6B42, 1, false,
              [] { return Later("kalvox6b42", image::kDeviceGen2, 0x26, 1, "KalvoxE-1P", "KVX2042", 0x11); }},
    ModelInfo{"kalvox6b42-25", "Gen2 0x6E22, Kalvox board string, BoardId 0x25", 0x6B42, 1, false,
              [] { return Later("kalvox6b42-25", image::kDeviceGen2, 0x25, 1, "KalvoxE-1S", "KVX2041", 0x12); }},
    ModelInfo{"kalvox-vmh6b42", "Gen2 0x6E22, Kalvox board string, BoardId 0x22", 0x6B42, 1, false,
              [] { return Later("kalvox-vmh6b42", image::kDeviceGen2, 0x22, 1, "KalvoxH-1P", "KVX2022", 0x13); }},
    ModelInfo{"vne6c42", "Gen3 0x6E32, two ports", 0x6C42, 2, false,
              [] { return Later("vne6c42", image::kDeviceGen3, 0x30, 2, "VNE6C42", "VNE6C42", 0x20); }},
    ModelInfo{"vmh6c42", "Gen3 0x6E32, BoardId 0x31", 0x6C42, 1, false,
              [] { return Later("vmh6c42", image::kDeviceGen3, 0x31, 1, "VMH6C42", "VMH6C42", 0x21); }},
    ModelInfo{"vne6d42", "Gen3 0x6E42 (enabled by feature mask), OEM model VNE6C42Q", 0x6D42, 1, false,
              [] { return Later("vne6d42", image::kDeviceGen3Osprey, 0x42, 1, "VNE6D42", "VNE6C42Q", 0x30); }},
    // Broken boards.
    ModelInfo{"vna6140", "Gen1 board 8 whose board string reads VNA6140", 0x6110, 1, true,
              [] { return Gen1("vna6140", 0x6110, 0x0140, 8, "VNA6140", "C110", 0x09); }},
    ModelInfo{"unknown-board-id", "Gen1 board whose firmware reports board identifier 0x0D", 0, 1, true,
              [] { return Gen1("unknown-board-id", 0x6132, 0x01FF, 0x0D, "VNA61XX", "C132", 0x0A); }},
    ModelInfo{"bad-flt-version", "vne6b42 whose flash layout table has version 0x100", 0x6B42, 2, true,
              [] { return FlawedVne6b42("bad-flt-version", [](AdapterConfig& c) { c.flaws.layoutVersion = 0x100; }); }},
    ModelInfo{"duplicate-region", "vne6b42 whose layout table lists region 0x71 twice", 0x6B42, 2, true,
              [] { return FlawedVne6b42("duplicate-region", [](AdapterConfig& c) { c.flaws.duplicateBoardConfig = true; }); }},
    ModelInfo{"vpd-no-end-tag", "vne6b42 whose VPD has no end tag", 0x6B42, 2, true,
              [] { return FlawedVne6b42("vpd-no-end-tag", [](AdapterConfig& c) { c.flaws.vpdDefect = image::VpdDefect::NoEndTag; }); }},
    ModelInfo{"vpd-bad-checksum", "vne6b42 whose VPD checksum is wrong", 0x6B42, 2, true,
              [] { return FlawedVne6b42("vpd-bad-checksum", [](AdapterConfig& c) { c.flaws.vpdDefect = image::VpdDefect::BadChecksum; }); }},
    ModelInfo{"no-portal-mac", "vne6b42 whose driver reports no MAC address", 0x6B42, 2, true,
              [] { return FlawedVne6b42("no-portal-mac", [](AdapterConfig& c) { c.portalMacZero = true; }); }},
};

}  // namespace

// The rows live as long as the program, so this span and the pointers from FindModel need no
// owner.
std::span<const ModelInfo> Catalogue() { return kCatalogue; }

const ModelInfo* FindModel(std::string_view name) {
    for (const auto& m : kCatalogue)
        if (m.name == name) return &m;
    return nullptr;
}

std::optional<AdapterConfig> MakeModel(std::string_view name, std::uint16_t boardPort) {
    const auto* info = FindModel(name);
    if (info == nullptr) return std::nullopt;
    AdapterConfig c = info->make();
    c.boardPort = boardPort;
    c.pciFunction = boardPort;
    // Each port of a board has an address of its own.
    c.ipAddress[3] = static_cast<std::uint8_t>(c.ipAddress[3] + 100 * boardPort);
    return c;
}

std::vector<PortConfig> DefaultAdapterPorts(std::uint32_t firstPort) {
    std::vector<PortConfig> ports;
    // Numbers run on across rows without gaps: a two-port board takes two in a row, and skipped
    // broken boards use none.
    std::uint32_t number = firstPort;
    for (const auto& m : kCatalogue) {
        if (m.broken) continue;
        for (std::uint16_t p = 0; p < m.ports; ++p) {
            PortConfig port;
            port.number = number++;
            // The row gives the generation only in its text, so a configuration is built just to
            // read its device ID.
            const bool gen1 = GenerationOf(m.make().board.deviceId) == Generation::Gen1;
            port.driver = gen1 ? "vna61xx" : "vna6xxx";
            // Spreads the ports over interrupts 10 to 15, so numbers that differ by 6 share one: 1
            // and 7 both get 11.
            port.interrupt = 10 + port.number % 6;
            port.kind = kKindAdapter;
            port.model = std::string(m.name);
            // The settings repeat the typed fields above and must be kept in step with them.
            // boardPort is stored here alone, and it tells the two ports of one board apart.
            port.settings = {{"number", port.number}, {"driver", port.driver}, {"interrupt", port.interrupt},
                             {"kind", port.kind},     {"model", port.model},   {"boardPort", p}};
            ports.push_back(std::move(port));
        }
    }
    return ports;
}

}  // namespace hxsim::fw
