// The IPv6 neighbour-discovery tables the firmware keeps (neighbour cache,
// destination cache, default routers, local prefixes) and the router
// solicitation trigger.
#include <cstdint>
#include <cstring>

#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "transport/transport.h"

using namespace hxm;

// FetchTable's reply is copied byte for byte into arrays of these types, so each size must equal
// the entrySize of its table below. A padding change would shift every entry after the first.
static_assert(sizeof(HX_NEIGHBOR_ENTRY) == 40);
static_assert(sizeof(HX_DESTINATION_ENTRY) == 56);
static_assert(sizeof(HX_ROUTER_ENTRY) == 40);
static_assert(sizeof(HX_PREFIX_ENTRY) == 32);
static_assert(sizeof(HX_ROUTER_SOLICIT) == 32);

namespace {

constexpr HX_UINT32 kParamAll = 0xFFFFFFFFu;
// Bytes ahead of the first entry in a reply; the request has the same length.
constexpr std::size_t kTableHeader = 8;

// One table of the firmware.
struct TableKind {
    HX_UINT16 subCode;
    HX_UINT32 entries;
    HX_UINT32 entrySize;
    // Offset within one entry of the field that is nonzero when the slot is occupied.
    HX_UINT32 inUseOffset;
    bool inUseWord;  // u16 test field, else a byte
    constexpr std::size_t AreaSize() const { return static_cast<std::size_t>(entries) * entrySize; }
    bool InUse(const std::uint8_t* entry) const {
        return inUseWord ? LoadLe16(entry, inUseOffset) != 0 : entry[inUseOffset] != 0;
    }
};
constexpr TableKind kNeighbors{EXT_SC_GET_NEIGHBOR_CACHE, HX_NEIGHBOR_CACHE_ENTRIES, 40,
                               HX_NEIGHBOR_IN_USE_OFFSET, false};
constexpr TableKind kDestinations{EXT_SC_GET_DESTINATION_CACHE, HX_DESTINATION_CACHE_ENTRIES, 56,
                                  HX_DESTINATION_IN_USE_OFFSET, false};
constexpr TableKind kRouters{EXT_SC_GET_DEFAULT_ROUTER_LIST, HX_DEFAULT_ROUTER_ENTRIES, 40, HX_ROUTER_IN_USE_OFFSET,
                             true};
constexpr TableKind kPrefixes{EXT_SC_GET_LOCAL_PREFIX_LIST, HX_LOCAL_PREFIX_ENTRIES, 32, HX_PREFIX_IN_USE_OFFSET,
                              true};
// The header plus entries times entry size: 8 + 128 * 40 = 5128 for neighbours, 8 + 3 * 40 = 128
// for routers, 8 + 5 * 32 = 168 for prefixes.
static_assert(kNeighbors.AreaSize() + kTableHeader == 5128);
static_assert(kDestinations.AreaSize() + kTableHeader == 7176);
static_assert(kRouters.AreaSize() + kTableHeader == 128);
static_assert(kPrefixes.AreaSize() + kTableHeader == 168);

// Adapters older than this keep no IPv6 tables.
bool TooOld(const GlobalDevice* device) { return device->hbaModel < HX_MODEL_6132; }

// Sends the table request into response (header + cleared entry area).
HX_UINT32 FetchTable(HX_UINT32 handle, const TableKind& kind, std::uint8_t* response) {
    std::uint8_t request[kTableHeader] = {};
    // The request names the size of the entry area without the header, while the reply length
    // passed below includes it: 120 against 128 for the router table.
    StoreLe32(request, 0, static_cast<std::uint32_t>(kind.AreaSize()));
    // Slots the firmware leaves unwritten then have a zero in-use field and are skipped by the
    // callers.
    std::memset(response, 0, kTableHeader + kind.AreaSize());
    HX_UINT32 returned = 0;
    return OSD_Ioctl(handle, EXT_CC_GET_DATA, kind.subCode, request, sizeof request, response,
                     static_cast<HX_UINT32>(kTableHeader + kind.AreaSize()), &returned, 0, kParamAll);
}

// Counts the occupied slots by fetching the whole table, so it costs as much firmware traffic as
// TableCopy. The result can be out of date by the time the caller asks for the entries.
HX_UINT32 TableSize(const char* name, HX_UINT32 handle, const TableKind& kind, HX_UINT32* count) {
    HX_EXPORT_FRAME(f, name, handle);
    // A failed Begin returns directly; every return after it goes through Exit or Leave, and a new
    // one should do the same.
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(count, "count")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    // The handle is checked before Device() is used and before the count is cleared, so a bad
    // handle leaves the caller's count as it was.
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    *count = 0;
    if (TooOld(f.Device())) {
        f.Trace(HX_TRACE_WARNING, "Exit: %s, incorrect model = %#x\n", name, f.Device()->hbaModel);
        return f.Leave(HX_STATUS_VERSION_MISMATCH);
    }
    ScratchBuffer response(kTableHeader + kind.AreaSize());
    if (!response) {
        f.Trace(HX_TRACE_ERROR, "Exit: %s, Out Of Memory ret = 0x%x, ErrorStr=%s\n", name, HX_STATUS_NO_MEMORY,
                HXGetErrorStringiSCSI(HX_STATUS_NO_MEMORY));
        return f.Leave(HX_STATUS_NO_MEMORY);
    }
    // A failed fetch skips the counting and the caller gets the status with a count of 0.
    const HX_UINT32 status = FetchTable(handle, kind, response.data());
    if (status == 0) {
        for (HX_UINT32 i = 0; i < kind.entries; ++i)
            if (kind.InUse(response.data() + kTableHeader + static_cast<std::size_t>(i) * kind.entrySize)) ++*count;
    }
    return f.Exit(status, "Exit: %s, rc = %#x\n", name, status);
}

// On entry *count is the room in entries, not bytes; on return from the fetch or the copy it is
// the number of entries stored. traceModel only decides whether a model that is too old is traced;
// the status is the same either way.
HX_UINT32 TableCopy(const char* name, HX_UINT32 handle, const TableKind& kind, void* entries, HX_UINT32* count,
                    bool traceModel) {
    HX_EXPORT_FRAME(f, name, handle);
    // The capacity comes with the count, read before the mutex is taken.
    if (count == nullptr || entries == nullptr) {
        // Begin has not run yet, so this return uses neither Exit nor Leave.
        f.Enter();
        f.Trace(HX_TRACE_WARNING, "%s: Null parameter\n", name);
        return HX_STATUS_INVALID_PARAMETER;
    }
    const HX_UINT32 capacity = *count;
    // From here until the fetch, an error return leaves *count at the caller's capacity.
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    if (TooOld(f.Device())) {
        if (traceModel) f.Trace(HX_TRACE_WARNING, "Exit: %s, incorrect model = %#x\n", name, f.Device()->hbaModel);
        return f.Leave(HX_STATUS_VERSION_MISMATCH);
    }
    ScratchBuffer response(kTableHeader + kind.AreaSize());
    if (!response) {
        f.Trace(HX_TRACE_ERROR, "Exit: %s, Out Of Memory ret = 0x%x, ErrorStr=%s\n", name, HX_STATUS_NO_MEMORY,
                HXGetErrorStringiSCSI(HX_STATUS_NO_MEMORY));
        return f.Leave(HX_STATUS_NO_MEMORY);
    }
    HX_UINT32 status = FetchTable(handle, kind, response.data());
    // Unlike the earlier errors, a failed request clears the count; the entries array is still
    // untouched.
    if (status != 0) {
        *count = 0;
        return f.Exit(status, "Exit: %s, rc = %#x\n", name, status);
    }
    auto* out = static_cast<std::uint8_t*>(entries);
    HX_UINT32 copied = 0;
    for (HX_UINT32 i = 0; i < kind.entries; ++i) {
        const std::uint8_t* entry = response.data() + kTableHeader + static_cast<std::size_t>(i) * kind.entrySize;
        // Occupied slots may lie anywhere in the table, so the scan covers all of them instead of
        // stopping at the first free one.
        if (!kind.InUse(entry)) continue;
        // Tested only when another occupied slot turns up, so an exact fit succeeds: with room for
        // 2, two entries in use give status 0 and a third gives HX_STATUS_BUFFER_TOO_SMALL. A
        // capacity of 0 succeeds on an empty table.
        if (copied == capacity) {
            if (kind.subCode == EXT_SC_GET_LOCAL_PREFIX_LIST) {
                f.Trace(HX_TRACE_WARNING, "HXGetLocalPrefixList: buffer too small, validCount = %d, bufferSize = %d\n",
                        static_cast<int>(copied), static_cast<int>(capacity));
            }
            status = HX_STATUS_BUFFER_TOO_SMALL;
            break;
        }
        // Entries are packed: occupied slots 0 and 4 become output entries 0 and 1, so a position
        // in the output is not a firmware slot number.
        std::memcpy(out + static_cast<std::size_t>(copied) * kind.entrySize, entry, kind.entrySize);
        ++copied;
    }
    // Nothing partial is reported as a success.
    *count = status == 0 ? copied : 0;
    return f.Exit(status, "Exit: %s, rc = %#x\n", name, status);
}

}  // namespace

HXM_API HX_UINT32 HXM_CALL HXGetNeighborCacheSize(HX_UINT32 handle, HX_UINT32* count) {
    return TableSize("HXGetNeighborCacheSize", handle, kNeighbors, count);
}

HXM_API HX_UINT32 HXM_CALL HXGetDestinationCacheSize(HX_UINT32 handle, HX_UINT32* count) {
    return TableSize("HXGetDestinationCacheSize", handle, kDestinations, count);
}

HXM_API HX_UINT32 HXM_CALL HXGetNeighborCache(HX_UINT32 handle, HX_UINT32 /*unused*/, HX_NEIGHBOR_ENTRY* entries,
                                              HX_UINT32* count) {
    return TableCopy("HXGetNeighborCache", handle, kNeighbors, entries, count, true);
}

HXM_API HX_UINT32 HXM_CALL HXGetDestinationCache(HX_UINT32 handle, HX_UINT32 /*unused*/,
                                                 HX_DESTINATION_ENTRY* entries, HX_UINT32* count) {
    return TableCopy("HXGetDestinationCache", handle, kDestinations, entries, count, true);
}

HXM_API HX_UINT32 HXM_CALL HXGetDefaultRouterList(HX_UINT32 handle, HX_ROUTER_ENTRY* entries, HX_UINT32* count) {
    return TableCopy("HXGetDefaultRouterList", handle, kRouters, entries, count, true);
}

HXM_API HX_UINT32 HXM_CALL HXGetLocalPrefixList(HX_UINT32 handle, HX_PREFIX_ENTRY* entries, HX_UINT32* count) {
    return TableCopy("HXGetLocalPrefixList", handle, kPrefixes, entries, count, false);
}

// The block comes by value and its Data goes to the driver unchanged as the request. No reply
// buffer is given, so the status is all that comes back.
HXM_API HX_UINT32 HXM_CALL HXSendIPv6RouterSolic(HX_UINT32 handle, HX_ROUTER_SOLICIT block) {
    HX_EXPORT_FRAME(f, "HXSendIPv6RouterSolic", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    // Needs the device record, hence after CheckHandle.
    if (TooOld(f.Device())) {
        f.Trace(HX_TRACE_WARNING, "HXSendIPv6RouterSolic: 6110 model not allowed.\n");
        return f.Leave(HX_STATUS_VERSION_MISMATCH);
    }
    HX_UINT32 returned = 0;
    const HX_UINT32 status = OSD_Ioctl(handle, EXT_CC_SEND_ROUTER_SOL, 0, block.Data, sizeof block.Data, nullptr, 0,
                                       &returned, 0, kParamAll);
    return f.Exit(status, "Exit: HXSendIPv6RouterSolic: ret = %x\n", status);
}
