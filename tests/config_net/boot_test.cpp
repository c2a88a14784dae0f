// Boot block, boot code version, boot DHCP options, adapter parameters and
// alias through the public API: the bytes each setter leaves in the
// simulator's flash and NVRAM, no write when nothing changed, and the
// failures that must write nothing.
#include <cstring>
#include <string>
#include <vector>

#include "config/boot_params.h"
#include "config_net/net_fixture.h"
#include "sim/image/settings_regions.h"

namespace hxm::nettest {
namespace {

// On the later-series boards the boot block and the alias share one 2048-byte block in this
// region, closed by one checksum in its last two bytes. A change to either rewrites the block, so
// the tests compare the region before and after to prove that the neighbouring settings survive.
constexpr std::uint8_t kParamsRegion = 0x65;

// The 0x5A fill exposes fields the getter leaves unset. EXPECT is used because ASSERT returns
// without a value and cannot be used in a function that returns one.
BOOTCODE_INFO GetInfo(NetPort& port) {
    BOOTCODE_INFO info;
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(HXGetBootcodeInfo(port.h(), &info), 0u);
    return info;
}

// Adds little-endian words modulo 65536. The length must be even and within the vector. A block
// that includes its own negated checksum adds up to 0.
std::uint16_t WordSum(const std::vector<std::uint8_t>& b, std::size_t n) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < n; i += 2) sum = static_cast<std::uint16_t>(sum + LoadLe16(b.data(), i));
    return sum;
}

// The words 1 and 2 add up to 3, and 0x10000 - 3 is 0xFFFD. The starting 7 does not enter the
// result, so the output is overwritten rather than accumulated. Odd and zero lengths and a null
// buffer are refused.
TEST(BootChecksum, WordSumNegated) {
    const std::uint8_t words[4] = {0x01, 0x00, 0x02, 0x00};
    HX_UINT16 sum = 7;
    ASSERT_EQ(vnutil_bufferCheckSum(words, 4, &sum), 0u);
    EXPECT_EQ(sum, 0xFFFD);
    EXPECT_EQ(vnutil_bufferCheckSum(words, 3, &sum), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vnutil_bufferCheckSum(words, 0, &sum), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vnutil_bufferCheckSum(nullptr, 4, &sum), HX_STATUS_INVALID_PARAMETER);
}

TEST(BootInfo, LaterSeriesBlockVersionAndWrite) {
    NetPort port("vne6b42");
    ASSERT_TRUE(port.ok()) << port.problem();
    BOOTCODE_INFO info = GetInfo(port);
    EXPECT_EQ(info.Boot.ISCSIFlags, hxsim::image::FactoryBootFlags(0));
    EXPECT_EQ(info.BootcodeType, HX_BOOTCODE_TYPE_X86);
    EXPECT_NE(std::string(info.BootcodeVersionString), "");
    // Compares the major number with the first character of the version text, which holds while
    // the major number has one digit.
    EXPECT_EQ(std::to_string(info.BootcodeMajor), std::string(info.BootcodeVersionString).substr(0, 1));
    const std::vector<std::uint8_t> zeros(31, 0);
    EXPECT_EQ(std::memcmp(info.Reserved104, zeros.data(), 31), 0);

    // What was just read writes nothing.
    ASSERT_EQ(HXSetBootcodeInfo(port.h(), &info), 0u);
    EXPECT_TRUE(port.FlashWrites().empty());

    const auto before = port.Region(kParamsRegion);
    info.Boot.BootField2 = 0x42;
    info.Boot.BootField12[7] = 0x99;
    ASSERT_EQ(HXSetBootcodeInfo(port.h(), &info), 0u);
    // Two changed fields in the 20-byte boot block still produce one write of all 2048 bytes,
    // because the checksum at the end has to change with them.
    const auto writes = port.FlashWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].options, 3u);
    EXPECT_EQ(writes[0].payload.size(), 2048u);
    const auto after = port.Region(kParamsRegion);
    EXPECT_EQ(std::memcmp(after.data() + 944, &info.Boot, 20), 0);
    EXPECT_EQ(WordSum(after, 2048), 0);
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Bytes 944 to 963 are port 0's boot block, and 2046 and 2047 are the checksum; everything
        // else must be as before.
        if ((i >= 944 && i < 964) || i == 2046 || i == 2047) continue;
        ASSERT_EQ(after[i], before[i]) << i;
    }
    EXPECT_EQ(GetInfo(port).Boot.BootField2, 0x42);

    // A change of a reported field alone still writes the block.
    BOOTCODE_INFO again = GetInfo(port);
    again.BootcodeVersionString[0] = 'X';
    port.sim().ClearJournal();
    // The setter compares the reported fields too, not just the 20 stored bytes, so a different
    // version text is enough to trigger a write. This second entry point leads to the same kind of
    // write.
    ASSERT_EQ(HXSetBIOSInfo(port.h(), &again), 0u);
    EXPECT_EQ(port.FlashWrites().size(), 1u);
}

TEST(BootInfo, PortsOfTheBoard) {
    NetPort port("vne6b42", {{"boardPort", 1}});
    ASSERT_TRUE(port.ok()) << port.problem();
    ASSERT_EQ(port.device().physicalPortNum, 1u);
    BOOTCODE_INFO info = GetInfo(port);
    EXPECT_EQ(info.Boot.ISCSIFlags, hxsim::image::FactoryBootFlags(1));
    info.Boot.ISCSIFlags = 0x0201;
    ASSERT_EQ(HXSetBootcodeInfo(port.h(), &info), 0u);
    // Port 1's block lies 1024 bytes after port 0's: 944 + 1024 = 1968. The flags are its first
    // word.
    EXPECT_EQ(LoadLe16(port.Region(kParamsRegion).data(), 1968), 0x0201);

    // Ports 2 and 3: readable (never written reads as zeros), not writable.
    port.device().physicalPortNum = 2;
    info = GetInfo(port);
    EXPECT_EQ(info.Boot.ISCSIFlags, 0);
    info.Boot.ISCSIFlags = 0x0101;
    // Drops the earlier successful write from the journal, so the empty check below speaks for the
    // refused call alone.
    port.sim().ClearJournal();
    EXPECT_EQ(HXSetBootcodeInfo(port.h(), &info), HX_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(port.FlashWrites().empty());
    // A port number of all ones is refused even for reading, unlike port 2.
    port.device().physicalPortNum = 0xFFFFFFFFu;
    EXPECT_EQ(HXGetBootcodeInfo(port.h(), &info), HX_STATUS_INVALID_PARAMETER);
}

// Answers the next read of the flash layout with the table this port holds,
// the iSCSI parameters region's size replaced.
void ShrinkParamsRegion(NetPort& port, std::uint32_t size) {
    // Without clearing the cached layout, the call below would be served from memory and leave no
    // layout read in the journal to copy.
    ClearFlashLayoutCache(port.h());
    port.sim().ClearJournal();
    HBA_LEVEL_PARAMS p;
    ASSERT_EQ(HXGetHBALevelParams(port.h(), &p), 0u);
    std::vector<std::uint8_t> reply;
    for (const auto& e : port.sim().Journal()) {
        // The size check comes first because the word at data offset + 8 needs 12 bytes of request
        // data.
        if (e.command != INT_CC_GET_DATA || e.request.size() < HX_IOCTL_DATA_OFFSET + 12) continue;
        if (LoadLe32(e.request.data(), HX_IOCTL_DATA_OFFSET + 8) == (HX_DATA_RAW_FLASH | kFltEntriesAddress))
            reply = e.response;
    }
    ASSERT_GT(reply.size(), kPassthru64DataOffset);
    // Layout entries are 16 bytes: the region number in byte 0, the size at +4, the first address
    // at +8 and the last address at +12.
    for (std::size_t at = kPassthru64DataOffset; at + 16 <= reply.size(); at += 16)
        if (reply[at] == kParamsRegion) {
            StoreLe32(reply.data(), at + 4, size);
            // The end address is inclusive: a size of 1024 gives start + 1023. It must be changed
            // together with the size, or the entry would contradict itself.
            StoreLe32(reply.data(), at + 12, LoadLe32(reply.data(), at + 8) + size - 1);
        }
    // Makes the library fetch the table again, so that the next read meets the rule added below
    // instead of the cached, full-size entry.
    ClearFlashLayoutCache(port.h());
    hxsim::FaultRule rule;
    rule.name = "short region";
    rule.action = "reply";
    rule.command = INT_CC_GET_DATA;
    rule.dataOffset = kPassthruTypeOffsetOffset;
    rule.dataWord = HX_DATA_RAW_FLASH | kFltEntriesAddress;
    rule.status = 0;
    rule.data = reply;
    port.sim().AddFault(rule);
    port.sim().ClearJournal();
}

TEST(BootInfo, FailuresWriteNothing) {
    NetPort port("vne6c42");
    ASSERT_TRUE(port.ok()) << port.problem();
    BOOTCODE_INFO info = GetInfo(port);
    // The record has to differ from flash. Otherwise the setter would find nothing to write, and
    // the missing write would prove nothing about the failure.
    info.Boot.BootField11 ^= 0xFF;

    struct Case {
        const char* what;
        void (*arrange)(NetPort&);
    };
    const Case cases[] = {
        {"layout table unreadable",
         [](NetPort& p) {
             ClearFlashLayoutCache(p.h());
             p.Fail(INT_CC_GET_DATA, 1, 1, HX_DATA_RAW_FLASH | kFltHeaderAddress, -1);
         }},
        {"region shorter than the block", [](NetPort& p) { ShrinkParamsRegion(p, 1024); }},
        {"block read fails",
         [](NetPort& p) {
             // Looks up the region's start first, so the fault hits the read of the block itself
             // while the layout reads still succeed.
             HX_FLT_ENTRY e{};
             ASSERT_EQ(ParamsRegion(p.h(), 2048, &e), 0u);
             p.Fail(INT_CC_GET_DATA, 1, 1, HX_DATA_RAW_FLASH | e.Start, -1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's fault and cached layout; either would otherwise decide the
        // outcome of this case.
        port.sim().ClearFaults();
        ClearFlashLayoutCache(port.h());
        c.arrange(port);
        // Arranging a case may itself read flash, so the journal is emptied before the calls under
        // test.
        port.sim().ClearJournal();
        EXPECT_NE(HXSetBootcodeInfo(port.h(), &info), 0u);
        EXPECT_NE(HXSetHBAAlias(port.h(), "no-write"), 0u);
        EXPECT_TRUE(port.FlashWrites().empty());
        // A failed lookup must not be followed by a read with an empty entry, which would go to
        // address 0. The low 24 bits of the word are the flash address.
        for (const auto& s : port.Sent_(INT_CC_GET_DATA))
            if ((s.typeOffset & HX_DATA_TYPE_MASK) == HX_DATA_RAW_FLASH) {
                EXPECT_NE(s.typeOffset & 0xFFFFFF, 0u);
            }
    }
    port.sim().ClearFaults();
    ClearFlashLayoutCache(port.h());

    // A write that fails is reported.
    port.Fail(INT_CC_SET_DATA, 1, 1);
    EXPECT_NE(HXSetBootcodeInfo(port.h(), &info), 0u);
}

TEST(BootInfo, FirstSeriesNvramBlock) {
    struct Case {
        const char* board;
        std::size_t offset;
    };
    // Both boards keep the same 20-byte block in NVRAM, but at different offsets.
    for (const Case c : {Case{"vna6132", 0x81B0}, Case{"vna6110", 0x80}}) {
        SCOPED_TRACE(c.board);
        NetPort port(c.board);
        ASSERT_TRUE(port.ok()) << port.problem();
        BOOTCODE_INFO info = GetInfo(port);
        EXPECT_EQ(info.Boot.ISCSIFlags, 0x0103);
        EXPECT_EQ(info.PortBootSum, 0);
        info.Boot.ISCSIFlags = 0x0000;
        info.Boot.BootField3[0] = 0x77;
        ASSERT_EQ(HXSetBootcodeInfo(port.h(), &info), 0u);
        const auto nvram = port.Nvram();
        EXPECT_EQ(std::memcmp(nvram.data() + c.offset, &info.Boot, 20), 0);
        // Another value makes the record differ from NVRAM again, so the setter really attempts
        // the write that is made to fail.
        info.Boot.BootField3[0] = 0x78;
        port.MailboxFail(0x79);
        EXPECT_EQ(HXSetBootcodeInfo(port.h(), &info), HX_STATUS_MAILBOX_FAILED);
        // The first field byte lies 3 bytes into the block and still holds the 0x77 of the last
        // successful save.
        EXPECT_EQ(port.Nvram()[c.offset + 3], 0x77);
        // A failing read is reported with a different status from a failing write, and callers can
        // tell them apart.
        port.MailboxFail(0x78);
        EXPECT_EQ(HXGetBootcodeInfo(port.h(), &info), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    }
}

TEST(BootDhcp, LengthsFlagsAndTheIfcbBytes) {
    NetPort port("vna6132");
    ASSERT_TRUE(port.ok()) << port.problem();
    BOOTCODE_DHCP d;
    std::memset(&d, 0, sizeof d);
    // Fills 16 bytes without a terminator and claims 15 of them. The stored text is limited to 11,
    // so both the length and the text must come out shortened.
    std::memcpy(d.VendorId, "VENDOR-ID-LONGER", 16);
    d.VendorIdLen = 15;
    d.VendorIdFlags = 0xFFFF;  // only its own bits count
    std::memcpy(d.AltClientId, "\x01\x02\x03\x04", 4);
    d.AltClientIdLen = 4;
    d.DhcpFlags = 0x0040;
    ASSERT_EQ(HXSetBootcodeDhcp(port.h(), &d), 0u);
    std::vector<Sent> sets;
    for (auto& s : port.Sent_(INT_CC_SET_DATA))
        if ((s.typeOffset & HX_DATA_TYPE_MASK) == HX_DATA_INITFW_FLASH) sets.push_back(s);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].options, 2u);
    const auto& ifcb = sets[0].payload;
    ASSERT_EQ(ifcb.size(), 768u);
    EXPECT_EQ(ifcb[0xD4], 11);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ifcb.data() + 0xD5), 11), "VENDOR-ID-L");
    // The stored length counts a leading type byte: 4 identifier bytes give 5, with type 0 at 0xF5
    // and the identifier starting at 0xF6. Reading back takes the type byte off again and reports
    // 4.
    EXPECT_EQ(ifcb[0xF4], 5);
    EXPECT_EQ(ifcb[0xF5], 0);
    EXPECT_EQ(ifcb[0xF6], 1);
    // From the vendor flags of 0xFFFF just 0x0700 is kept. 0x0800 marks the alternate client
    // identifier as present and 0x0040 comes from DhcpFlags, so the masked word is 0x0F40.
    EXPECT_EQ(LoadLe16(ifcb.data(), 0x34) & 0x0FC0, 0x0700 | 0x0800 | 0x0040);
    EXPECT_EQ(LoadLe32(ifcb.data(), 0x200), 0x11BEAD5Au);

    BOOTCODE_DHCP back;
    ASSERT_EQ(HXGetBootcodeDhcp(port.h(), &back), 0u);
    EXPECT_EQ(back.VendorIdLen, 11);
    EXPECT_STREQ(reinterpret_cast<const char*>(back.VendorId), "VENDOR-ID-L");
    EXPECT_EQ(back.AltClientIdLen, 4);
    // Copies the flags into locals, so that EXPECT_EQ binds its references to those and not to the
    // record's fields.
    const HX_UINT16 vendorFlags = back.VendorIdFlags, dhcpFlags = back.DhcpFlags;
    EXPECT_EQ(vendorFlags, 0x0700);
    EXPECT_EQ(dhcpFlags, 0x0040);

    // No alternate client identifier: bit cleared, type 1, length 0; and the
    // block is written even when it does not change.
    back.AltClientIdLen = 0;
    ASSERT_EQ(HXSetBootcodeDhcp(port.h(), &back), 0u);
    ASSERT_EQ(HXSetBootcodeDhcp(port.h(), &back), 0u);
    std::vector<Sent> later;
    for (auto& s : port.Sent_(INT_CC_SET_DATA))
        if ((s.typeOffset & HX_DATA_TYPE_MASK) == HX_DATA_INITFW_FLASH) later.push_back(s);
    // The journal was not cleared, so this counts the first save and the two identical ones after
    // it.
    ASSERT_EQ(later.size(), 3u);
    EXPECT_EQ(later[2].payload[0xF4], 0);
    EXPECT_EQ(later[2].payload[0xF5], 1);
    EXPECT_EQ(LoadLe16(later[2].payload.data(), 0x34) & 0x0800, 0);

    port.Fail(INT_CC_GET_DATA, 1, 1);
    EXPECT_EQ(HXSetBootcodeDhcp(port.h(), &back), 1u);
    NetPort old("vna6110");
    ASSERT_TRUE(old.ok()) << old.problem();
    EXPECT_EQ(HXSetBootcodeDhcp(old.h(), &back), HX_STATUS_NOT_SUPPORTED);
}

TEST(HbaParams, FirstSeriesWordsAndAlias) {
    NetPort port("vna6132");
    ASSERT_TRUE(port.ok()) << port.problem();
    HBA_LEVEL_PARAMS p;
    std::memset(&p, 0, sizeof p);
    ASSERT_EQ(HXGetHBALevelParams(port.h(), &p), 0u);
    EXPECT_EQ(p.TCPMaxWindowSize, 0x2000);
    EXPECT_EQ(p.HbaParam4, 0x00010002u);
    p.TCPMaxWindowSize = 0x4000;
    p.HbaParam2 = 0x1234;
    p.HbaParam4 = 0xAABBCCDD;
    std::memset(p.HBAAlias, 0, sizeof p.HBAAlias);
    std::strcpy(p.HBAAlias, "rack-7");
    ASSERT_EQ(HXSetHBALevelParams(port.h(), &p), 0u);
    // The setter must leave the caller's value in its original order, although the stored form is
    // rearranged.
    EXPECT_EQ(p.HbaParam4, 0xAABBCCDDu);
    const auto n = port.Nvram();
    EXPECT_EQ(LoadLe16(n.data(), 150), 0x4000);
    EXPECT_EQ(LoadLe16(n.data(), 148), 0x1234);
    // The 32-bit value is stored as two little-endian words with the high one first: 0xAABB
    // becomes BB AA, then 0xCCDD becomes DD CC.
    const std::uint8_t want[4] = {0xBB, 0xAA, 0xDD, 0xCC};
    EXPECT_EQ(std::memcmp(n.data() + 154, want, 4), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(n.data() + 160)), "rack-7");
    HBA_LEVEL_PARAMS back;
    std::memset(&back, 0, sizeof back);
    ASSERT_EQ(HXGetHBALevelParams(port.h(), &back), 0u);
    EXPECT_EQ(back.HbaParam4, 0xAABBCCDDu);
    EXPECT_STREQ(back.HBAAlias, "rack-7");

    // The first write failing is reported although the alias was written.
    port.MailboxFail(0x79);
    std::strcpy(p.HBAAlias, "rack-8");
    // The fault hits the first mailbox write and the alias goes out in a later one. The later
    // success must not hide the earlier failure, so an error status does not mean that nothing was
    // stored.
    EXPECT_EQ(HXSetHBALevelParams(port.h(), &p), HX_STATUS_MAILBOX_FAILED);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(port.Nvram().data() + 160)), "rack-8");

    ASSERT_EQ(HXSetHBAAlias(port.h(), "rack-9"), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(port.Nvram().data() + 160)), "rack-9");
    port.MailboxFail(0x79);
    EXPECT_EQ(HXSetHBAAlias(port.h(), "rack-10"), HX_STATUS_MAILBOX_FAILED);
}

TEST(HbaParams, LaterSeriesAliasInTheParametersRegion) {
    NetPort port("vne6d42");
    ASSERT_TRUE(port.ok()) << port.problem();
    // The model is checked before the pointer, so a null record gets the model status here rather
    // than an invalid-parameter one.
    EXPECT_EQ(HXSetHBALevelParams(port.h(), nullptr), HX_STATUS_MODEL_NOT_SUPPORTED);
    HBA_LEVEL_PARAMS p;
    std::memset(&p, 0x5A, sizeof p);
    ASSERT_EQ(HXGetHBALevelParams(port.h(), &p), 0u);
    // This field has no value on the later series and is cleared, so the caller's 0x5A bytes do
    // not remain.
    EXPECT_EQ(p.TCPMaxWindowSize, 0);
    EXPECT_EQ(std::string(p.HBAAlias).rfind("HBA ", 0), 0u);
    const auto before = port.Region(kParamsRegion);
    char alias[65];
    std::memset(alias, 'a', sizeof alias);  // 65 characters, no terminator
    ASSERT_EQ(HXSetHBAAlias(port.h(), alias), 0u);
    const auto after = port.Region(kParamsRegion);
    // All 65 bytes are stored, filling 159 to 223 with no room for a terminator. That is why the
    // read-back below compares bytes instead of strings.
    EXPECT_EQ(std::memcmp(after.data() + 159, alias, 65), 0);
    EXPECT_EQ(WordSum(after, 2048), 0);
    for (std::size_t i = 0; i < after.size(); ++i)
        if ((i < 159 || i >= 224) && i != 2046 && i != 2047) {
            ASSERT_EQ(after[i], before[i]) << i;
        }
    ASSERT_EQ(HXGetHBALevelParams(port.h(), &p), 0u);
    EXPECT_EQ(std::memcmp(p.HBAAlias, alias, 65), 0);
}

}  // namespace
}  // namespace hxm::nettest

namespace hxm::nettest {
namespace {

TEST(BootInfo, PortBootSumCountsTheBoardsFcoeBootPorts) {
    struct Case {
        const char* board;
        HX_UINT8 sum;
    };
    // The second-series board boots port 0 over FCoE (its region 0x15); the
    // third series keeps no FCoE NVRAM regions the library reads.
    for (const Case c : {Case{"vne6b42", 1}, Case{"vne6c42", 0}}) {
        SCOPED_TRACE(c.board);
        NetPort port(c.board);
        ASSERT_TRUE(port.ok()) << port.problem();
        EXPECT_EQ(GetInfo(port).PortBootSum, c.sum);
        // The boot bit is set on both boards, so the 0 for the third-series board comes from the
        // model being left out of the count and not from a cleared bit.
        EXPECT_EQ(LoadLe16(port.Region(0x15).data(), 0x100) & 0x0008, 0x0008);
    }
}

}  // namespace
}  // namespace hxm::nettest
