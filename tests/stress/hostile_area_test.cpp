// A port's shared event area that someone else created under its name before
// the library came: of the wrong size or full of garbage. The enable answers
// with a clear status and, unless the area can be started afresh, sends
// nothing to the adapter; no garbage is ever handed out as an event, and no
// entry claimed by garbage keeps a new instance out.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "events/aen_area.h"
#include "ground/adapter_table.h"
#include "hxm/hxm.h"
#include "hxm/hxm_events.h"
#include "osdep/posix/osd_names.h"
#include "sim/firmware/adapter_kind.h"
#include "sim/firmware/models.h"
#include "support/sim_fixture.h"
#include "transport/transport.h"

namespace hxm::stresstest {
namespace {

using events::HX_AEN_SHARED_AREA;
constexpr std::uint32_t kPort = 1;
constexpr std::uint32_t kNumberedCode = 0x8100;

void Garbage(HX_UINT8* bytes, std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<HX_UINT8>(random());
}

class HostileAreaTest : public ::testing::Test {
protected:
    void SetUp() override {
        hxsim::fw::RegisterAdapterKind();
        sim_ = std::make_unique<test::InProcessSim>(nlohmann::json{
            {"ports",
             {{{"number", kPort}, {"driver", "vna6xxx"}, {"interrupt", 11}, {"kind", hxsim::fw::kKindAdapter},
               {"model", "vne6b42"}}}}});
        ASSERT_TRUE(sim_->ok()) << sim_->error();
        ASSERT_EQ(HXOpenDeviceiSCSI(0, &handle_), 0u);
        std::memcpy(mac_, globalDevice[handle_].mac_addr, sizeof mac_);
        char name[events::kAreaNameSize];
        events::AreaName(mac_, name, sizeof name);
        ASSERT_TRUE(osd::ObjectName(name, &objectName_));
    }
    void TearDown() override {
        HXCloseDeviceiSCSI(handle_);
        InitGlobalDevice();
        shm_unlink(objectName_.c_str());
    }

    // Someone creates the area's object first: `size` bytes, filled by `fill`.
    void PreCreate(std::size_t size, const std::function<void(HX_UINT8*, std::size_t)>& fill) {
        shm_unlink(objectName_.c_str());
        const int fd = shm_open(objectName_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        if (size > 0) {
            void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            ASSERT_NE(view, MAP_FAILED);
            fill(static_cast<HX_UINT8*>(view), size);
            munmap(view, size);
        }
        close(fd);
    }
    // A fresh handle on the adapter, with none of the last case's state.
    void Reopen() {
        HXCloseDeviceiSCSI(handle_);
        InitGlobalDevice();
        ASSERT_EQ(HXOpenDeviceiSCSI(0, &handle_), 0u);
    }
    // Event requests the adapter received: every kind, or event masks only.
    std::size_t EventRequests(bool masksOnly = false) {
        std::size_t n = 0;
        for (const auto& e : sim_->Journal())
            n += e.command == EXT_CC_REG_AEN || (!masksOnly && e.command == EXT_CC_GET_AEN);
        return n;
    }
    void Raise(std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            nlohmann::json result;
            std::string error;
            ASSERT_TRUE(sim_->driver().DeviceControl(kPort, "aen", {{"code", kNumberedCode}, {"params", {first + i}}},
                                                     result, error))
                << error;
        }
    }

    std::unique_ptr<test::InProcessSim> sim_;
    HX_UINT32 handle_ = 0;
    HX_UINT8 mac_[6] = {};
    std::string objectName_;
};

TEST_F(HostileAreaTest, PreCreatedAreasOfWrongSizeOrGarbageGetAClearStatus) {
    const HX_UINT8* mac = mac_;
    const std::uint64_t nowSeconds = static_cast<std::uint64_t>(events::Now().time);
    const struct {
        const char* name;
        std::size_t size;
        std::function<void(HX_UINT8*, std::size_t)> fill;
        HX_UINT32 expected;  // 0: the area is started afresh and works
        bool joined = false;  // enabled into the area as it is: its claims of others are not trusted
    } cases[] = {
        {"empty object", 0, [](HX_UINT8*, std::size_t) {}, 0},
        {"a few bytes of zeros", 16, [](HX_UINT8*, std::size_t) {}, 0},
        {"short garbage of another layout", 100,
         [](HX_UINT8* b, std::size_t n) {
             Garbage(b, n, 1);
             b[0] = 0x5A;
         },
         HX_STATUS_SHMEM_INCOMPATIBLE},
        {"1 MiB of garbage of this layout, another port's", 1 << 20,
         [](HX_UINT8* b, std::size_t n) {
             Garbage(b, n, 2);
             b[0] = events::kAreaVersion;
         },
         HX_STATUS_SHMEM_CREATE_FAILED},
        {"garbage of this layout and port", sizeof(HX_AEN_SHARED_AREA),
         [mac](HX_UINT8* b, std::size_t n) {
             Garbage(b, n, 3);
             auto* a = reinterpret_cast<HX_AEN_SHARED_AREA*>(b);
             a->version = events::kAreaVersion;
             std::memcpy(a->macAddress, mac, 6);
         },
         0},
        {"every entry taken, seen far in the future", sizeof(HX_AEN_SHARED_AREA),
         [mac, nowSeconds](HX_UINT8* b, std::size_t n) {
             Garbage(b, n, 4);
             auto* a = reinterpret_cast<HX_AEN_SHARED_AREA*>(b);
             a->version = events::kAreaVersion;
             std::memcpy(a->macAddress, mac, 6);
             a->reportingOff = events::kReportingOn;
             for (HX_UINT32 i = 0; i < events::kMaxInstances; ++i) {
                 a->instance[i].instanceId = i;
                 a->instance[i].interval = 1000;
                 a->instance[i].lastSeen = HX_TIMESTAMP{};
                 a->instance[i].lastSeen.time = static_cast<HX_INT32>(nowSeconds + 86400 * 365);
             }
         },
         0, true},
    };
    std::uint32_t raised = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        PreCreate(c.size, c.fill);
        sim_->ClearJournal();
        EXPECT_EQ(HXEnableAeniSCSI(handle_, 1000), c.expected);
        HX_AEN_RECORD records[300];
        HX_UINT32 count = 0, overrun = 0;
        if (c.expected != 0) {
            // Nothing of it is acted on: no request reaches the adapter, and
            // the handle stays without events.
            EXPECT_EQ(EventRequests(), 0u);
            EXPECT_EQ(globalDevice[handle_].aen.area, nullptr);
            EXPECT_EQ(HXGetAeniSCSI(handle_, records, 300, &count, &overrun), HX_STATUS_AEN_NOT_ENABLED);
            EXPECT_EQ(HXDisableAeniSCSI(handle_, 0), HX_STATUS_AEN_NOT_CURRENTLY_ENABLED);
            continue;
        }
        if (c.joined) {
            // Entries that claim a retrieval a year ahead hold nothing: they
            // are freed and this instance takes the first. The area is not
            // started afresh under them (a clock set back looks the same):
            // the adapter's event reporting is left as it is.
            EXPECT_EQ(EventRequests(true), 0u);
            EXPECT_EQ(globalDevice[handle_].aen.instanceId, 0);
            auto* area = static_cast<const HX_AEN_SHARED_AREA*>(globalDevice[handle_].aen.area);
            ASSERT_NE(area, nullptr);
            EXPECT_EQ(+area->instanceCount, 1u);
            for (HX_UINT32 i = 1; i < events::kMaxInstances; ++i)
                EXPECT_EQ(+area->instance[i].instanceId, events::kFreeEntry) << i;
            EXPECT_EQ(HXGetAeniSCSI(handle_, records, 300, &count, &overrun), 0u);
            EXPECT_EQ(HXDisableAeniSCSI(handle_, 0), 0u);
            continue;
        }
        // Started afresh: exactly the events raised from now on come out.
        Raise(raised + 1, 3);
        ASSERT_EQ(HXGetAeniSCSI(handle_, records, 300, &count, &overrun), 0u);
        EXPECT_EQ(overrun, 0u);
        ASSERT_EQ(count, 3u);
        for (HX_UINT32 i = 0; i < count; ++i) {
            EXPECT_EQ(+records[i].eventCode, kNumberedCode);
            EXPECT_EQ(+records[i].eventParam[0], raised + 1 + i);
        }
        raised += 3;
        EXPECT_EQ(globalDevice[handle_].aen.instanceId, 0);
        EXPECT_EQ(HXDisableAeniSCSI(handle_, 0), 0u);
    }
}

}  // namespace
}  // namespace hxm::stresstest
