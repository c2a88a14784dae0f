// hxsimd killed in the middle of a write, as a machine losing power would be,
// then started again on the same state folder: the folder loads, the adapter
// opens, what was written is what the adapter had taken before the kill (a
// first-series firmware image or boot code half-written chunk by chunk, each
// flash region of a later-series update wholly old or wholly new, a
// configuration block wholly old), the library reports the interrupted
// request as failed, a half-written boot code is reported as damaged, and the
// write done again succeeds.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <iterator>

#include "firmware/data_passthru.h"
#include "hxm/hxm.h"
#include "hxm/hxm_config.h"
#include "hxm/hxm_flash.h"
#include "hxm/hxm_legacy.h"
#include "hxm/hxm_open.h"
#include "sim/image/bootcode_chain.h"
#include "sim/image/flash_file.h"
#include "sim/image/flash_layout.h"
#include "sim/image/fw_image_download.h"
#include "osdep/osd_hooks.h"
#include "support/sim_fixture.h"

namespace hxm::stresstest {
namespace {

using Bytes = std::vector<HX_UINT8>;
constexpr std::size_t kChunk = 16384;

nlohmann::json OnePort(const char* model) {
    return {{"ports", {{{"number", 0}, {"driver", "vna6xxx"}, {"interrupt", 11}, {"kind", "adapter"}, {"model", model}}}}};
}

// True once the process is stopped (its state in /proc is 'T').
bool WaitStopped(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = all.rfind(')');
        if (close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'T') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The next request that writes data type and offset `typeOffset` stops the daemon.
void StopAtWrite(test::DaemonSim& daemon, HX_UINT32 typeOffset) {
    hxsim::FaultRule rule;
    rule.name = "power-loss";
    rule.action = "stop";
    rule.command = INT_CC_SET_DATA;
    rule.dataOffset = kPassthruTypeOffsetOffset;
    rule.dataWord = typeOffset;
    daemon.AddFault(rule);
}

Bytes ReadArea(HX_UINT32 handle, HX_UINT32 type, std::size_t length) {
    Bytes out(length);
    for (std::size_t at = 0; at < length; at += kChunk) {
        const auto n = static_cast<HX_UINT32>(std::min(kChunk, length - at));
        EXPECT_EQ(GetDataPassthru(handle, type | static_cast<HX_UINT32>(at), n, 0, 0, out.data() + at), 0u) << at;
    }
    return out;
}

std::string WriteFile(const test::TempDir& dir, const char* name, const Bytes& bytes) {
    const auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

HX_UINT32 Open() {
    HX_UINT32 handle = 0;
    EXPECT_EQ(HXOpenDeviceiSCSI(0, &handle), 0u);
    return handle;
}

// Power goes when the request that writes `typeOffset` reaches the adapter
// during `write`: hxsimd is killed there. The library must report the write
// as failed. Then hxsimd starts again on its state folder and `handle` is a
// new handle on the adapter.
void PowerLossDuring(test::DaemonSim& daemon, HX_UINT32& handle, HX_UINT32 typeOffset,
                     const std::function<HX_UINT32()>& write) {
    StopAtWrite(daemon, typeOffset);
    auto result = std::async(std::launch::async, write);
    ASSERT_TRUE(WaitStopped(daemon.pid(), 30000));
    daemon.Kill();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the write never returned";
    EXPECT_NE(result.get(), 0u) << "a write cut off by the power loss was reported as done";
    HXCloseDeviceiSCSI(handle);
    ASSERT_TRUE(daemon.Restart()) << daemon.error();
    handle = Open();
}

Bytes FirmwareFile(std::size_t size, HX_UINT8 fill) {
    hxsim::image::DownloadImagePlan plan;
    plan.modelNumber = 6110;
    plan.size = size;
    plan.seed = fill;  // tells the two files apart
    return hxsim::image::BuildDownloadImage(plan);
}

// A boot code chain of the first series: x86, FCode and EFI images of 32 KB
// each, their code bytes from seed.
Bytes BootCodeFile(HX_UINT8 seed) {
    auto plans = hxsim::image::Gen1ChainPlan(0x6110);
    for (auto& plan : plans) {
        plan.lengthUnits = 64;
        plan.seed = seed;
    }
    return hxsim::image::BuildRomChain(plans);
}

// Each chunk of a write cut off after `written` chunks: the first ones as the
// finished write leaves them, every later one old or erased ahead of the write.
void ExpectCutOffAfter(std::size_t written, const Bytes& image, const Bytes& oldImage, const Bytes& newImage) {
    ASSERT_EQ(image.size(), oldImage.size());
    ASSERT_EQ(image.size(), newImage.size());
    for (std::size_t c = 0; c * kChunk < image.size(); ++c) {
        SCOPED_TRACE("chunk " + std::to_string(c));
        const auto at = static_cast<std::ptrdiff_t>(c * kChunk);
        const auto end = static_cast<std::ptrdiff_t>(std::min(image.size(), (c + 1) * kChunk));
        if (c < written) {
            EXPECT_TRUE(std::equal(image.begin() + at, image.begin() + end, newImage.begin() + at));
        } else {
            const bool old = std::equal(image.begin() + at, image.begin() + end, oldImage.begin() + at);
            const bool erased = std::all_of(image.begin() + at, image.begin() + end, [](HX_UINT8 b) { return b == 0xFF; });
            EXPECT_TRUE(old || erased);
        }
    }
}

// The later series' flash as the simulator saved it, and its regions.
Bytes SavedFlash(const test::DaemonSim& daemon) {
    std::ifstream in(daemon.stateDir() / "state" / "port0.flash", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
hxsim::image::LayoutTable Layout(const Bytes& flash) {
    if (flash.size() < 0x3F1000 + 8) return {};
    auto table = hxsim::image::DecodeLayoutTable(std::span<const HX_UINT8>(flash).subspan(0x3F1000));
    return table ? *table : hxsim::image::LayoutTable{};
}
Bytes Region(const Bytes& flash, std::uint8_t code) {
    const auto table = Layout(flash);
    const auto* e = hxsim::image::FindRegion(table, code);
    if (e == nullptr || e->start + e->size > flash.size()) return {};
    return Bytes(flash.begin() + e->start, flash.begin() + e->start + e->size);
}

// Pauses of the library on the virtual clock, for the life of the object.
class VirtualClock {
public:
    VirtualClock() { hxm_osd_use_virtual_clock(1, 1'700'000'000'000ull); }
    ~VirtualClock() { hxm_osd_use_virtual_clock(0, 0); }
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;
};

// The later-series update switches on, and the update's pauses on the
// virtual clock, for the life of the object.
class LaterSeriesUpdate {
public:
    LaterSeriesUpdate() {
        HX_API_FEATURES features{};
        HXIGetAPIFeatures(&features);
        saved_ = features.featureMask2;
        features.featureMask2 |= 0x01 | 0x02 | 0x04 | 0x08;
        HXISetAPIFeatures(&features);
    }
    ~LaterSeriesUpdate() {
        HX_API_FEATURES features{};
        HXIGetAPIFeatures(&features);
        features.featureMask2 = saved_;
        HXISetAPIFeatures(&features);
    }
    LaterSeriesUpdate(const LaterSeriesUpdate&) = delete;
    LaterSeriesUpdate& operator=(const LaterSeriesUpdate&) = delete;

private:
    HX_UINT32 saved_ = 0;
    VirtualClock clock_;
};

TEST(KillTheSimulator, FirmwareImageHalfWrittenThenWrittenAgain) {
    test::DaemonSim daemon(OnePort("vna6110"));
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    test::TempDir files("hxm_killsim");
    const Bytes oldFile = FirmwareFile(12 * kChunk, 0x10);
    const Bytes newFile = FirmwareFile(12 * kChunk, 0x80);
    const std::string oldPath = WriteFile(files, "old.bin", oldFile);
    const std::string newPath = WriteFile(files, "new.bin", newFile);

    HX_UINT32 handle = Open();
    ASSERT_EQ(HXUpdateiSCSIFW(handle, oldPath.c_str(), HX_UPDATE_FIRMWARE), 0u);

    // Power goes when the seventh chunk of the new image reaches the adapter.
    ASSERT_NO_FATAL_FAILURE(PowerLossDuring(daemon, handle, HX_DATA_FW_IMAGE1 | static_cast<HX_UINT32>(6 * kChunk),
                                            [&] { return HXUpdateiSCSIFW(handle, newPath.c_str(), HX_UPDATE_FIRMWARE); }));

    // Six chunks of the new image made it; each later chunk is what a flash
    // cut off there holds: the old contents, or erased ahead of the write.
    ExpectCutOffAfter(6, ReadArea(handle, HX_DATA_FW_IMAGE1, oldFile.size()), oldFile, newFile);

    ASSERT_EQ(HXUpdateiSCSIFW(handle, newPath.c_str(), HX_UPDATE_FIRMWARE), 0u);
    EXPECT_EQ(ReadArea(handle, HX_DATA_FW_IMAGE1, newFile.size()), newFile);
    HXCloseDeviceiSCSI(handle);
}

TEST(KillTheSimulator, BootCodeHalfWrittenIsReportedDamagedAndWrittenAgain) {
    test::DaemonSim daemon(OnePort("vna6110"));
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    VirtualClock clock;  // the update's pauses
    test::TempDir files("hxm_killsim");
    const Bytes oldFile = BootCodeFile(0x21), newFile = BootCodeFile(0x9C);
    ASSERT_EQ(oldFile.size(), 6 * kChunk);
    const std::string oldPath = WriteFile(files, "old.bin", oldFile);
    const std::string newPath = WriteFile(files, "new.bin", newFile);

    HX_UINT32 handle = Open();
    ASSERT_EQ(HXUpdateiSCSIFW(handle, oldPath.c_str(), HX_UPDATE_BOOTCODE), 0u);
    const Bytes oldImage = ReadArea(handle, HX_DATA_BOOTCODE, oldFile.size());

    // Power goes when the third chunk (the FCode image) reaches the adapter.
    ASSERT_NO_FATAL_FAILURE(PowerLossDuring(daemon, handle, HX_DATA_BOOTCODE | static_cast<HX_UINT32>(2 * kChunk),
                                            [&] { return HXUpdateiSCSIFW(handle, newPath.c_str(), HX_UPDATE_BOOTCODE); }));
    // The chain now ends after its first image, which said more follow.
    EXPECT_EQ(HXChecksumBootCode(handle), HX_STATUS_BOOTCODE_CHECKSUM);
    const Bytes cut = ReadArea(handle, HX_DATA_BOOTCODE, oldFile.size());

    ASSERT_EQ(HXUpdateiSCSIFW(handle, newPath.c_str(), HX_UPDATE_BOOTCODE), 0u);
    EXPECT_EQ(HXChecksumBootCode(handle), 0u);
    const Bytes newImage = ReadArea(handle, HX_DATA_BOOTCODE, newFile.size());
    EXPECT_NE(newImage, oldImage);
    ExpectCutOffAfter(2, cut, oldImage, newImage);
    HXCloseDeviceiSCSI(handle);
}

std::string WriteFlashFile(const test::TempDir& dir, const char* name, const nlohmann::json& plan) {
    std::string error;
    const auto file = hxsim::image::BuildFlashFile(plan, error);
    EXPECT_TRUE(file) << error;
    return file ? WriteFile(dir, name, file->bytes) : std::string();
}

// Why the simulated card stays down after a start ("" when it runs).
std::string DownReason(test::DaemonSim& daemon) {
    std::string error;
    auto control = hxsim::ControlClient::Connect(daemon.socketPath(), error);
    nlohmann::json ports;
    if (control == nullptr || !control->ListPorts(ports, error) || ports.empty()) return "no answer: " + error;
    return ports[0].value("down", "");
}

// The flash of a card as it comes, updated with each file in turn.
TEST(KillTheSimulator, LaterSeriesUpdateCutOffInARegionLeavesTheCardDownButOpenToBeRewritten) {
    LaterSeriesUpdate switches;
    test::TempDir files("hxm_killsim");
    const std::string oldPath =
        WriteFlashFile(files, "old.bin", {{"family", "harrier"}, {"imageVersion", "4.2.7"}, {"firmwareVersion", "6.1.3"}});
    const std::string newPath =
        WriteFlashFile(files, "new.bin", {{"family", "harrier"}, {"imageVersion", "4.3.1"}, {"firmwareVersion", "6.2.4"}});
    test::DaemonSim daemon(OnePort("vne6b42"));
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    // The regions an update writes, in its order (VPD last); the firmware
    // region is the one cut off.
    const std::vector<std::uint8_t> order = {0x07, 0x4F, 0x2E, 0x70, 0x72, 0x73, 0x97, 0x81};
    constexpr std::uint8_t kFirmware = 0x97;

    HX_UINT32 handle = Open();
    ASSERT_EQ(HXUpdateiSCSIFWv2(handle, oldPath.c_str(), HX_UPDATE_FIRMWARE, nullptr), 0u);
    const Bytes oldFlash = SavedFlash(daemon);
    const auto oldLayout = Layout(oldFlash);
    const auto* firmware = hxsim::image::FindRegion(oldLayout, kFirmware);
    ASSERT_NE(firmware, nullptr);
    ASSERT_GT(firmware->size, 0x10000u);

    // Power goes while the firmware region is half sent: at its second 32 KB
    // chunk, after the first has erased the sector.
    ASSERT_NO_FATAL_FAILURE(PowerLossDuring(daemon, handle, 0x8E000000u | (firmware->start + 0x8000), [&] {
        return HXUpdateiSCSIFWv2(handle, newPath.c_str(), HX_UPDATE_FIRMWARE, nullptr);
    }));

    // The folder loads; the card, its firmware region half-erased, stays down
    // and says so, yet opens.
    const Bytes cutFlash = SavedFlash(daemon);
    EXPECT_NE(DownReason(daemon).find("firmware region"), std::string::npos) << DownReason(daemon);
    ASSERT_NE(handle, 0u);
    // It is rewritten as a card that runs no firmware is: with the switch
    // that lets any running firmware be updated.
    HX_API_FEATURES features{};
    HXIGetAPIFeatures(&features);
    features.featureMask2 |= 0x400;
    HXISetAPIFeatures(&features);
    ASSERT_EQ(HXUpdateiSCSIFWv2(handle, newPath.c_str(), HX_UPDATE_FIRMWARE, nullptr), 0u);
    HXCloseDeviceiSCSI(handle);

    // Started again on whole images, the card runs. Rewritten while it ran
    // no firmware, its boot code got no model text (the card could not tell
    // it); an update with the card running makes it hold the file as such.
    ASSERT_TRUE(daemon.Restart()) << daemon.error();
    EXPECT_EQ(DownReason(daemon), "");
    handle = Open();
    ASSERT_EQ(HXUpdateiSCSIFWv2(handle, newPath.c_str(), HX_UPDATE_FIRMWARE, nullptr), 0u);
    EXPECT_EQ(HXValidateCardFlashiSCSI(handle, newPath.c_str()), 0u);
    HXCloseDeviceiSCSI(handle);
    const Bytes newFlash = SavedFlash(daemon);

    // When the power went, the regions before the firmware had been written
    // and those after it not; the firmware region was cut off in its first
    // sector, erased ahead of the write, and so is neither old nor new.
    bool after = false;
    for (std::uint8_t code : order) {
        SCOPED_TRACE("region " + std::to_string(code));
        const Bytes region = Region(cutFlash, code);
        ASSERT_FALSE(region.empty());
        if (code == kFirmware) {
            after = true;
            EXPECT_NE(region, Region(oldFlash, code));
            EXPECT_NE(region, Region(newFlash, code));
            EXPECT_TRUE(std::all_of(region.begin(), region.begin() + 0x8000, [](HX_UINT8 b) { return b == 0xFF; }));
        } else if (after) {
            EXPECT_EQ(region, Region(oldFlash, code));
        } else {
            EXPECT_NE(region, Region(oldFlash, code));
        }
    }
}

TEST(KillTheSimulator, ConfigurationSaveIsWhollyOldAndSavedAgain) {
    test::DaemonSim daemon(OnePort("vne6b42"));
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    HX_UINT32 handle = Open();
    ISCSI_INIT_FW before{};
    ASSERT_EQ(HXGetInitFWFlash(handle, &before), 0u);
    ISCSI_INIT_FW changed = before;
    std::snprintf(reinterpret_cast<char*>(changed.iSCSIName), sizeof changed.iSCSIName, "iqn.2026-12.com.example:cut");

    ASSERT_NO_FATAL_FAILURE(PowerLossDuring(daemon, handle, HX_DATA_INITFW_FLASH,
                                            [&] { return HXSetInitFW(handle, &changed); }));
    ISCSI_INIT_FW after{};
    ASSERT_EQ(HXGetInitFWFlash(handle, &after), 0u);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << "the saved block is neither wholly old nor new";

    ASSERT_EQ(HXSetInitFW(handle, &changed), 0u);
    ASSERT_EQ(HXGetInitFWFlash(handle, &after), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(after.iSCSIName), "iqn.2026-12.com.example:cut");
    HXCloseDeviceiSCSI(handle);
}

}  // namespace
}  // namespace hxm::stresstest
