// The device map file behind the registry reads, and which SCSI ports are
// adapter ports.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "osdep/osd.h"
#include "osdep/osd_hooks.h"
#include "osdep/posix/osd_device_map.h"
#include "adapter/adapter_port.h"

namespace hxm::test {
namespace {

using hxm::osd::DeviceMapValue;

// Looks up values in a small ini-like device map, first straight from this text through the
// parser, then from a file with the same text through the registry-style calls and the adapter
// port check. The text mixes good lines with odd ones: CRLF endings, spaces around names and
// values, other letter case, a key line without its bracket, bad numbers and repeated names. The
// fixture writes it to a temporary file and installs the path through the hook before each test.
// Several tests then overwrite or delete that file between calls and expect the next call to
// notice.
constexpr const char* kMap =
    "# SCSI device map\n"
    "\n"
    "[HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0]\n"
    "Driver=storport\n"
    "Interrupt=dword:0x11\n"
    "[HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 3]\r\n"
    "  Driver = VNISO  \r\n"
    "Interrupt=dword:5\r\n"
    "Device=unix:/run/hxsim/port3\n"
    "[hardware\\devicemap\\scsi\\scsi port 4]\n"
    "driver=vna6x01\n"
    "INTERRUPT=dword:0\n"
    "[HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 5\n"          // no closing bracket
    "Driver=vn61\n"
    "Interrupt=dword:9\n"
    "Extra=under no key\n"
    "[HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 6]\n"
    "this line has no equals sign\n"
    "=nameless\n"
    "Interrupt=dword:0xZZ\n"
    "Interrupt=dword:0x1FFFFFFFF\n"
    "Interrupt=dword:7\n"
    "Driver=vn6x\n"
    "Driver=second value is not read\n"
    "[HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 7]\n"
    "Driver=dword:0x41424344\n"
    "Interrupt=12\n";

TEST(DeviceMapParserTest, FindsValuesByKeyAndNameIgnoringCaseAndMalformedLines) {
    struct Case {
        const char* key;
        const char* name;
        bool found;
        DeviceMapValue::Type type;
        const char* text;
        std::uint32_t dword;
    };
    using T = DeviceMapValue::Type;
    // Port 3 shows the trimming: "  Driver = VNISO  " with a carriage return gives exactly
    // "VNISO". In port 6, 0xZZ is no number and 0x1FFFFFFFF needs 33 bits, so both are passed over
    // and 7 is found. In port 7, "12" lacks the "dword:" mark and stays a string. The last row
    // cuts the number off the key, which shows that a key has to match whole and not as a prefix.
    const Case cases[] = {
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0", "Driver", true, T::kString, "storport", 0},
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0", "Interrupt", true, T::kDword, "", 0x11},
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 3", "driver", true, T::kString, "VNISO", 0},
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 3", "Interrupt", true, T::kDword, "", 5},
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 3", "Device", true, T::kString, "unix:/run/hxsim/port3", 0},
        {"HARDWARE\\DEVICEMAP\\SCSI\\SCSI PORT 4", "Driver", true, T::kString, "vna6x01", 0},
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 4", "Interrupt", true, T::kDword, "", 0},
        // A key line without its bracket starts no key, and its lines belong to none.
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 5", "Driver", false, T::kString, "", 0},
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 4", "Extra", false, T::kString, "", 0},
        // Bad dwords are skipped; the first good occurrence counts.
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 6", "Interrupt", true, T::kDword, "", 7},
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 6", "Driver", true, T::kString, "vn6x", 0},
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 6", "", false, T::kString, "", 0},
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 7", "Interrupt", true, T::kString, "12", 0},
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 8", "Driver", false, T::kString, "", 0},
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 3", "Missing", false, T::kString, "", 0},
        {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port", "Driver", false, T::kString, "", 0},
    };
    for (const Case& c : cases) {
        DeviceMapValue value;
        const bool found = hxm::osd::FindDeviceMapValue(kMap, c.key, c.name, &value);
        EXPECT_EQ(found, c.found) << c.key << " " << c.name;
        // When nothing was found there is no value to compare, and a wrong `found` has already
        // been reported above.
        if (!found || !c.found) continue;
        EXPECT_EQ(value.type, c.type) << c.key << " " << c.name;
        if (c.type == T::kString) {
            EXPECT_EQ(value.text, c.text) << c.key << " " << c.name;
        } else {
            EXPECT_EQ(value.dword, c.dword) << c.key << " " << c.name;
        }
    }
}

TEST(DeviceMapParserTest, EmptyAndBinaryContentsFindNothing) {
    DeviceMapValue value;
    EXPECT_FALSE(hxm::osd::FindDeviceMapValue("", "K", "V", &value));
    constexpr char kBinary[] = "\0\xff[\x01]\n=\n[]\n\0Driver=x";
    // The length is given because the text starts with a zero byte: built from the pointer alone,
    // the string would be empty and repeat the check above. The -1 drops the terminator that the
    // compiler adds to the literal.
    const std::string binary(kBinary, sizeof kBinary - 1);
    EXPECT_FALSE(hxm::osd::FindDeviceMapValue(binary, "HARDWARE", "Driver", &value));
}

// A device map file in a temporary folder, installed through the hook.
class DeviceMapFileTest : public ::testing::Test {
protected:
    // The file is complete before its path is installed, so a test can call the library at once.
    // The path is held in a member and therefore lives until after TearDown.
    void SetUp() override {
        char pattern[] = "/tmp/hxm_osd_map_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/devicemap";
        Write(kMap);
        hxm_osd_set_device_map(path_.c_str());
    }
    // The hook is cleared before the folder goes, so that later tests in this process are not left
    // with a path to a deleted file.
    void TearDown() override {
        hxm_osd_set_device_map(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Replaces the whole file. The stream closes on return, so the new contents are in the file
    // before the next library call reads it.
    void Write(const std::string& contents) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << contents;
    }
    // Builds the key with the library's own format. The result must match the key lines of kMap
    // apart from letter case, because the tests look up the ports of kMap through it.
    static std::string PortKey(int port) {
        char key[64];
        std::snprintf(key, sizeof key, kScsiPortKeyFormat, port);
        return key;
    }
    std::string dir_;
    std::string path_;
};

TEST_F(DeviceMapFileTest, AdapterPortsAreOurDriversWithAnInterrupt) {
    struct Case {
        int port;
        bool adapter;
    };
    // The two conditions fail separately: port 0 has a non-zero Interrupt, 0x11, but the driver
    // "storport", while port 4 has an accepted driver, "vna6x01", but Interrupt 0.
    const Case cases[] = {
        {0, false},  // another driver
        {3, true},   // upper-case "VNISO" with Interrupt 5
        {4, false},  // our driver, Interrupt 0
        {5, false},  // under a malformed key line
        {6, true},   // "vn6x" and the first valid Interrupt
        {7, false},  // Driver is a dword, Interrupt a string
        {8, false},  // no such key
    };
    for (const Case& c : cases) EXPECT_EQ(OSD_IsAdapterPort(c.port), c.adapter) << "port " << c.port;
}

TEST_F(DeviceMapFileTest, EveryDriverPrefixIsAcceptedInAnyCase) {
    const char* drivers[] = {"vna61xx", "VN61", "Vna6X2", "vn6x", "vniso", "vNiSo64"};
    // Each round rewrites the same port with a valid Interrupt of 1, so the driver name alone
    // decides the answer.
    for (const char* driver : drivers) {
        Write(std::string("[") + PortKey(2) + "]\nDriver=" + driver + "\nInterrupt=dword:1\n");
        EXPECT_TRUE(OSD_IsAdapterPort(2)) << driver;
    }
    // These come close without matching: "vn6" stops one character short of "vn61" and "vn6x",
    // "vna62" differs in its last character, "xvniso" has the name but not at the start, and "vn
    // 61" has a space inside.
    const char* others[] = {"vn6", "vna62", "xvniso", "", "vn 61"};
    for (const char* driver : others) {
        Write(std::string("[") + PortKey(2) + "]\nDriver=" + driver + "\nInterrupt=dword:1\n");
        EXPECT_FALSE(OSD_IsAdapterPort(2)) << driver;
    }
}

TEST_F(DeviceMapFileTest, StringReadsGiveTheValueOrTheDefault) {
    const std::string port3 = PortKey(3);
    EXPECT_STREQ(OSD_RegReadString(port3.c_str(), OSD_HKEY_LOCAL_MACHINE, "Driver", "none"), "VNISO");
    EXPECT_STREQ(OSD_RegReadString(port3.c_str(), OSD_HKEY_LOCAL_MACHINE, "Missing", "none"), "none");
    // Port 3 does have a Driver, but a root other than OSD_HKEY_LOCAL_MACHINE gives the default
    // without regard to it.
    EXPECT_STREQ(OSD_RegReadString(port3.c_str(), 0x80000001u, "Driver", "other root"), "other root");
    EXPECT_STREQ(OSD_RegReadString(nullptr, OSD_HKEY_LOCAL_MACHINE, "Driver", "no key"), "no key");
    // A null default comes back as an empty string, so the caller gets a readable pointer even
    // when both name and default are missing.
    EXPECT_STREQ(OSD_RegReadString(port3.c_str(), OSD_HKEY_LOCAL_MACHINE, nullptr, nullptr), "");
    // The result is the one process-wide buffer.
    const char* first = OSD_RegReadString(port3.c_str(), OSD_HKEY_LOCAL_MACHINE, "Driver", "");
    // This compares addresses, not text. The second read overwrites what `first` points to, so a
    // caller that needs both values has to copy the first one before reading again.
    EXPECT_EQ(OSD_RegReadString(port3.c_str(), OSD_HKEY_LOCAL_MACHINE, "Device", ""), first);
}

TEST_F(DeviceMapFileTest, DwordReadAsAStringGivesItsBytesLeastSignificantFirst) {
    const char* text = OSD_RegReadString(PortKey(7).c_str(), OSD_HKEY_LOCAL_MACHINE, "Driver", "");
    // 0x41424344 is stored as the bytes 44 43 42 41, which read as "DCBA". Comparing five bytes
    // includes the zero that ends the text.
    EXPECT_EQ(std::memcmp(text, "DCBA", 5), 0);
    text = OSD_RegReadString(PortKey(3).c_str(), OSD_HKEY_LOCAL_MACHINE, "Interrupt", "default");
    // The value 5 becomes 05 00 00 00, so a string comparison would stop after one byte. memcmp
    // checks the other zeros too, and would show remains of the "DCBA" read before.
    EXPECT_EQ(std::memcmp(text, "\x05\0\0\0\0", 5), 0);
}

TEST_F(DeviceMapFileTest, LongValuesAndDefaultsAreCutAndTerminated) {
    const std::string longValue(400, 'v');
    Write("[" + PortKey(1) + "]\nDriver=" + longValue + "\n");
    const char* text = OSD_RegReadString(PortKey(1).c_str(), OSD_HKEY_LOCAL_MACHINE, "Driver", "");
    // 400 characters come back as 255, which with the terminator makes 256 bytes. The
    // 300-character default below is cut at the same length.
    EXPECT_EQ(std::string(text), longValue.substr(0, 255));
    const std::string longDefault(300, 'd');
    text = OSD_RegReadString(PortKey(1).c_str(), OSD_HKEY_LOCAL_MACHINE, "Missing", longDefault.c_str());
    EXPECT_EQ(std::string(text), longDefault.substr(0, 255));
    // A shorter value after a longer one leaves nothing of the longer one.
    Write("[" + PortKey(1) + "]\nDriver=short\n");
    EXPECT_STREQ(OSD_RegReadString(PortKey(1).c_str(), OSD_HKEY_LOCAL_MACHINE, "Driver", ""), "short");
}

// The default of 99 equals no Interrupt in the map, so it can only appear when the lookup gave no
// dword: for a string value, a missing key or another root.
TEST_F(DeviceMapFileTest, DwordReadsGiveTheValueOrTheDefault) {
    EXPECT_EQ(OSD_RegReadDword(PortKey(0).c_str(), OSD_HKEY_LOCAL_MACHINE, "Interrupt", 99), 0x11u);
    EXPECT_EQ(OSD_RegReadDword(PortKey(0).c_str(), OSD_HKEY_LOCAL_MACHINE, "Driver", 99), 99u);  // a string
    EXPECT_EQ(OSD_RegReadDword(PortKey(9).c_str(), OSD_HKEY_LOCAL_MACHINE, "Interrupt", 99), 99u);
    EXPECT_EQ(OSD_RegReadDword(PortKey(0).c_str(), 0, "Interrupt", 99), 99u);
}

TEST_F(DeviceMapFileTest, FileIsReadAgainOnEveryCallAndItsAbsenceIsNoValue) {
    EXPECT_TRUE(OSD_IsAdapterPort(3));
    // Only the Interrupt matters in this change, from 5 to 0. The port stops being an adapter port
    // at the next call, with no need to install the path again.
    Write("[" + PortKey(3) + "]\nDriver=vniso\nInterrupt=dword:0\n");
    EXPECT_FALSE(OSD_IsAdapterPort(3));
    std::filesystem::remove(path_);
    EXPECT_FALSE(OSD_IsAdapterPort(3));
    EXPECT_STREQ(OSD_RegReadString(PortKey(3).c_str(), OSD_HKEY_LOCAL_MACHINE, "Driver", "gone"), "gone");
    // A folder in the file's place is no device map either.
    std::filesystem::create_directory(path_);
    EXPECT_EQ(OSD_RegReadDword(PortKey(3).c_str(), OSD_HKEY_LOCAL_MACHINE, "Interrupt", 4), 4u);
}

TEST_F(DeviceMapFileTest, EnvironmentVariableNamesTheFileWhenNoneIsSet) {
    // Undoes the path installed by SetUp, since the variable is used when no path has been set
    // through the hook.
    hxm_osd_set_device_map(nullptr);
    setenv("HXM_DEVICE_MAP", path_.c_str(), 1);
    EXPECT_TRUE(OSD_IsAdapterPort(3));
    unsetenv("HXM_DEVICE_MAP");
    // The answer changes as soon as the variable is gone, which shows that it is looked up again
    // on each call and not remembered.
    EXPECT_FALSE(OSD_IsAdapterPort(3));
}

}  // namespace
}  // namespace hxm::test
