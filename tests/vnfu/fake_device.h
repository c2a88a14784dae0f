// An adapter's flash as plain buffers behind a device row: regions by code,
// the layout the row reports, a log of writes and failures to inject. The
// row's context is the FakeFlash itself.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "vnfu/device_table.h"
#include "vnfu_trace.h"

namespace hxm::test {

struct FakeFlash {
    std::map<HX_UINT32, std::vector<HX_UINT8>> regions;  // code -> bytes (region size)
    std::vector<HX_UINT32> layoutOrder;                   // codes as the layout lists them; 0 = empty slot
    std::vector<HX_UINT32> writes;                        // codes written, in order
    std::vector<HX_UINT32> reads;
    int failWriteNumber = -1;     // the n-th write (0-based) fails
    bool partialFailedWrite = false;  // a failing write still changes the first half
    int failReadNumber = -1;
    bool failLayout = false;
    int corruptReadBackNumber = -1;  // the n-th read returns one byte flipped
    bool hasFirmwareVersion = true;
    HX_UINT32 version[3] = {5, 6, 2};

    void AddRegion(HX_UINT32 code, std::vector<HX_UINT8> bytes) {
        regions[code] = std::move(bytes);
        layoutOrder.push_back(code);
    }

    static FakeFlash& Of(void* context) { return *static_cast<FakeFlash*>(context); }

    static HX_UINT32 Read(void* context, HX_UINT32 region, HX_UINT32 count, HX_UINT8* buffer) {
        FakeFlash& f = Of(context);
        int n = static_cast<int>(f.reads.size());
        f.reads.push_back(region);
        auto it = f.regions.find(region);
        if (it == f.regions.end() || n == f.failReadNumber) return 1;
        std::size_t bytes = std::min<std::size_t>(count, it->second.size());
        std::memcpy(buffer, it->second.data(), bytes);
        if (n == f.corruptReadBackNumber && bytes > 0) buffer[bytes / 2] ^= 0x01;
        return 0;
    }
    static HX_UINT32 Write(void* context, HX_UINT32 region, HX_UINT32 count, const HX_UINT8* buffer) {
        FakeFlash& f = Of(context);
        int n = static_cast<int>(f.writes.size());
        f.writes.push_back(region);
        auto it = f.regions.find(region);
        if (it == f.regions.end() || count > it->second.size()) return 1;
        if (n == f.failWriteNumber) {
            if (f.partialFailedWrite) std::memcpy(it->second.data(), buffer, count / 2);
            return 1;
        }
        std::memcpy(it->second.data(), buffer, count);
        return 0;
    }
    static HX_UINT32 Layout(void* context, VNFU_FLASH_LAYOUT** layout, HX_UINT32* size) {
        FakeFlash& f = Of(context);
        *layout = nullptr;
        *size = 0;
        if (f.failLayout) return 1;
        VNFU_FLASH_LAYOUT* record = vnfuAllocFlashLayout();
        HX_UINT32 i = 0;
        for (HX_UINT32 code : f.layoutOrder) {
            if (i == kVnfuLayoutCapacity) break;
            record->Region[i].Region = code;
            auto it = f.regions.find(code);
            record->Region[i].Size = it == f.regions.end() ? 0 : static_cast<HX_UINT32>(it->second.size());
            ++i;
        }
        vnfuSetLayoutCount(record, i);
        *layout = record;
        *size = record->TotalSize;
        return 0;
    }
    static HX_UINT32 Version(void* context, HX_UINT32* a, HX_UINT32* b, HX_UINT32* c) {
        FakeFlash& f = Of(context);
        if (!f.hasFirmwareVersion) return 1;
        *a = f.version[0];
        *b = f.version[1];
        *c = f.version[2];
        return 0;
    }
    static void Trace(HX_UINT32, const char*) {}

    // A row for the device ID with these callbacks (trace: none).
    static VNFU_DEVICE_ENTRY Row(HX_UINT32 deviceId, VNFU_TRACE_CALLBACK trace = nullptr) {
        VNFU_DEVICE_ENTRY row;
        row.deviceId = deviceId;
        row.readRegion = &Read;
        row.writeRegion = &Write;
        row.getLayout = &Layout;
        row.trace = trace;
        row.firmwareVersion = &Version;
        return row;
    }
};

// Registers fake rows for the three iSCSI device IDs (after clearing the
// table) and clears it again at the end.
class FakeDeviceTable {
public:
    explicit FakeDeviceTable(VNFU_TRACE_CALLBACK trace = nullptr) {
        vnfuResetDeviceTableForTest();
        for (HX_UINT32 id : {0x6E22u, 0x6E32u, 0x6E42u}) vnfuRegisterDevice(FakeFlash::Row(id, trace));
    }
    ~FakeDeviceTable() { vnfuResetDeviceTableForTest(); }
    FakeDeviceTable(const FakeDeviceTable&) = delete;
    FakeDeviceTable& operator=(const FakeDeviceTable&) = delete;
};

}  // namespace hxm::test
