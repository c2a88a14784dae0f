// hxsimd killed in the middle of a write, as a machine losing power would be,
// then started again on the same state folder: the folder loads, the adapter
// opens, what was written is what the adapter had taken before the kill (a
// firmware image half-written chunk by chunk, a configuration block wholly
// old), the library reports the interrupted request as failed, and the write
// done again succeeds.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/data_passthru.h"
#include "hxm/hxm.h"
#include "hxm/hxm_config.h"
#include "hxm/hxm_legacy.h"
#include "hxm/hxm_open.h"
#include "sim/image/fw_image_download.h"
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

Bytes FirmwareFile(std::size_t size, HX_UINT8 fill) {
    hxsim::image::DownloadImagePlan plan;
    plan.modelNumber = 6110;
    plan.size = size;
    plan.seed = fill;  // tells the two files apart
    return hxsim::image::BuildDownloadImage(plan);
}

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
    StopAtWrite(daemon, HX_DATA_FW_IMAGE1 | static_cast<HX_UINT32>(6 * kChunk));
    auto update = std::async(std::launch::async, [&] { return HXUpdateiSCSIFW(handle, newPath.c_str(), HX_UPDATE_FIRMWARE); });
    ASSERT_TRUE(WaitStopped(daemon.pid(), 30000));
    daemon.Kill();
    ASSERT_EQ(update.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the update never returned";
    EXPECT_NE(update.get(), 0u) << "an update cut off by the power loss was reported as done";
    HXCloseDeviceiSCSI(handle);

    ASSERT_TRUE(daemon.Restart()) << daemon.error();
    handle = Open();
    // Six chunks of the new image made it; each later chunk is what a flash
    // cut off there holds: the old contents, or erased ahead of the write.
    const Bytes image = ReadArea(handle, HX_DATA_FW_IMAGE1, oldFile.size());
    for (std::size_t c = 0; c < oldFile.size() / kChunk; ++c) {
        SCOPED_TRACE("chunk " + std::to_string(c));
        const auto at = static_cast<std::ptrdiff_t>(c * kChunk), end = at + static_cast<std::ptrdiff_t>(kChunk);
        if (c < 6) {
            EXPECT_TRUE(std::equal(image.begin() + at, image.begin() + end, newFile.begin() + at));
        } else {
            const bool old = std::equal(image.begin() + at, image.begin() + end, oldFile.begin() + at);
            const bool erased = std::all_of(image.begin() + at, image.begin() + end, [](HX_UINT8 b) { return b == 0xFF; });
            EXPECT_TRUE(old || erased);
        }
    }

    ASSERT_EQ(HXUpdateiSCSIFW(handle, newPath.c_str(), HX_UPDATE_FIRMWARE), 0u);
    EXPECT_EQ(ReadArea(handle, HX_DATA_FW_IMAGE1, newFile.size()), newFile);
    HXCloseDeviceiSCSI(handle);
}

TEST(KillTheSimulator, ConfigurationSaveIsWhollyOldAndSavedAgain) {
    test::DaemonSim daemon(OnePort("vne6b42"));
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    HX_UINT32 handle = Open();
    ISCSI_INIT_FW before{};
    ASSERT_EQ(HXGetInitFWFlash(handle, &before), 0u);
    ISCSI_INIT_FW changed = before;
    std::snprintf(reinterpret_cast<char*>(changed.iSCSIName), sizeof changed.iSCSIName, "iqn.2026-12.com.example:cut");

    StopAtWrite(daemon, HX_DATA_INITFW_FLASH);
    auto save = std::async(std::launch::async, [&] { return HXSetInitFW(handle, &changed); });
    ASSERT_TRUE(WaitStopped(daemon.pid(), 30000));
    daemon.Kill();
    ASSERT_EQ(save.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the save never returned";
    EXPECT_NE(save.get(), 0u) << "a save cut off by the power loss was reported as done";
    HXCloseDeviceiSCSI(handle);

    ASSERT_TRUE(daemon.Restart()) << daemon.error();
    handle = Open();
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
