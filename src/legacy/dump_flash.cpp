/*
 * Writes an adapter's non-volatile contents into one file, block after block. The exported calls
 * check the name and handle, then vnutil_DumpNVRAMFlashDetail chooses by model: an NVRAM block
 * followed by a table of areas, or a loop over raw flash addresses. Both routes pass their blocks
 * to Dump::Append, which writes them and reports progress against a total worked out beforehand.
 * That total must follow the same rules as the writing loops, or the last report would not reach
 * it. Area and raw flash reads run with the access mutex held; the NVRAM is read before this code
 * acquires it.
 */
#include "legacy/dump_flash.h"

#include <algorithm>
#include <cstring>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/trace.h"
#include "legacy/dump_file.h"
#include "osdep/osd.h"

namespace hxm {
namespace {

constexpr HX_UINT32 kGen1Chunk = 16384;
// Also the size of both buffers in Dump, so kGen1Chunk must not grow beyond it.
constexpr HX_UINT32 kRawChunk = 32768;
constexpr HX_UINT32 kDefaultRawChunks = 512;
constexpr HX_UINT32 kPauseEveryChunks = 10;
constexpr HX_UINT32 kPauseMs = 500;
constexpr HX_UINT32 kNvram6110 = 512;
constexpr HX_UINT32 kNvramOther = 2048;
constexpr HX_UINT32 kAllFlashLength = 2097152;
constexpr HX_UINT32 kLastTableHandle = 127;

// Which port's handle reads an area of a two-port board.
enum class Port { This, First, Second };

// One entry of a first-series layout: length bytes read from the adapter, then zeroFill zero bytes
// that keep the next entry at its fixed place in the file. type and options are handed to
// GetDataPassthru.
struct Area {
    HX_UINT32 type;
    HX_UINT32 options;
    HX_UINT32 length;
    HX_UINT32 zeroFill;
    Port port;
};

// Table order is file order, so moving an entry or changing a length shifts all that follows.
// Lengths and fills add up to 2097152 bytes, the same as kAllFlashLength; the first firmware image
// lands 524288 bytes after the NVRAM block.
constexpr Area k6110Areas[] = {
    {HX_DATA_BOOTCODE, 0, 131072, 0, Port::This},
    {HX_DATA_ROM, 0, 65536, 65536, Port::This},
    {HX_DATA_INITFW_FLASH, 0, 65536, 0, Port::This},
    {HX_DATA_DDB_FLASH, HX_DATA_OPT_DDB_ABSOLUTE, 32768, 32768, Port::This},
    {HX_DATA_CHAP_TABLE, HX_DATA_OPT_CHAP_ABSOLUTE, 65536, 65536, Port::This},
    {HX_DATA_FW_IMAGE1, 0, 786432, 0, Port::This},
    {HX_DATA_FW_IMAGE2, 0, 786432, 0, Port::This},
};

// Adds up to 2097152 bytes too. The boot code's 131072 bytes and 393216 of fill put the ROM area
// 524288 bytes after the NVRAM block. Entries marked First and Second are read through different
// handles, so both ports' copies sit side by side.
constexpr Area k6122Areas[] = {
    {HX_DATA_BOOTCODE, 0, 131072, 393216, Port::This},
    {HX_DATA_ROM, 0, 65536, 65536, Port::This},
    {HX_DATA_INITFW_FLASH, 0, 32768, 0, Port::First},
    {HX_DATA_INITFW_FLASH, 0, 32768, 0, Port::Second},
    {HX_DATA_DDB_FLASH, HX_DATA_OPT_DDB_ABSOLUTE, 32768, 0, Port::First},
    {HX_DATA_DDB_FLASH, HX_DATA_OPT_DDB_ABSOLUTE, 32768, 0, Port::Second},
    {HX_DATA_FW_IMAGE1, 0, 524288, 0, Port::This},
    {HX_DATA_FW_IMAGE2, 0, 786432, 0, Port::This},
};

constexpr Area kAllFlashArea = {HX_DATA_ALL_FLASH, 0, kAllFlashLength, 0, Port::This};

// Counts the fill as well as the data, because AppendZeros reports its bytes as progress too.
HX_UINT32 Total(const Area* areas, std::size_t n) {
    HX_UINT32 total = 0;
    for (std::size_t i = 0; i < n; ++i) total += areas[i].length + areas[i].zeroFill;
    return total;
}

// Checks only b; the caller must already know that a is a valid handle.
bool SameBoard(HX_UINT32 a, HX_UINT32 b) {
    return IsValidHandle(b) &&
           std::strncmp(globalDevice[a].SerialNum, globalDevice[b].SerialNum, sizeof globalDevice[a].SerialNum) == 0;
}

// One dump in progress: the file, the buffers, the progress report.
class Dump {
public:
    // Keeps a reference to file, which must outlive this object.
    Dump(HX_UINT32 handle, DumpFile& file, HX_DUMP_PROGRESS_FN progress, void* context, HX_UINT32 total)
        : handle_(handle), file_(file), progress_(progress), context_(context), total_(total), chunk_(kRawChunk),
          zeros_(kRawChunk) {}

    // Must be true before chunk() or an append is used, since either buffer allocation can fail.
    bool ok() const { return static_cast<bool>(chunk_) && static_cast<bool>(zeros_); }
    std::uint8_t* chunk() { return chunk_.data(); }

    // Appends bytes; HX_STATUS_FILE_ERROR when the file does not take them.
    HX_UINT32 Append(const void* data, std::size_t length) {
        if (!file_.Write(data, length)) {
            HXTRACE(handle_, HX_TRACE_ERROR, "vnutil_DumpNVRAMFlashDetail: could not write file %s, error %u.\n",
                    file_.path(), static_cast<unsigned>(file_.osError()));
            return HX_STATUS_FILE_ERROR;
        }
        // Counts only bytes the file has taken, so a failed write is never reported as progress.
        // The callback runs on the dumping thread, and during area and raw flash reads the access
        // mutex is held while it runs.
        done_ += static_cast<HX_UINT32>(length);
        if (progress_ != nullptr) progress_(done_, total_, context_);
        return 0;
    }
    // Splits the fill into pieces that fit zeros_: 393216 bytes become 12 writes of 32768. Nothing
    // may write into zeros_, and a length of 0 writes nothing.
    HX_UINT32 AppendZeros(HX_UINT32 length) {
        for (HX_UINT32 left = length; left > 0;) {
            const HX_UINT32 n = std::min(left, kRawChunk);
            if (const HX_UINT32 rc = Append(zeros_.data(), n); rc != 0) return rc;
            left -= n;
        }
        return 0;
    }

    // One first-series area, chunk by chunk from its real offsets, then its
    // zero fill. `reader` is the handle of the port the area belongs to (0:
    // none, zeros take the area's place).
    HX_UINT32 AppendArea(const Area& area, HX_UINT32 reader) {
        // Writes as many bytes as a real read would have, so later areas keep their offsets and
        // the progress total still holds.
        if (reader == 0) return AppendZeros(area.length + area.zeroFill);
        // Areas that hold CHAP entries stay out of the request dumps.
        ScopedDataDumpOff secrets(area.type == HX_DATA_CHAP_TABLE || area.type == HX_DATA_ALL_FLASH);
        // A 65536-byte area takes four reads, at 0, 16384, 32768 and 49152. For the
        // initialize-firmware type the offset is ORed in, which works only while its bits do not
        // overlap those of the type.
        for (HX_UINT32 offset = 0; offset < area.length; offset += kGen1Chunk) {
            const HX_UINT32 length = std::min(kGen1Chunk, area.length - offset);
            // The initialize-firmware block's data type takes no index: its
            // offset goes into the type/offset word itself.
            const HX_UINT32 typeOffset = area.type == HX_DATA_INITFW_FLASH ? area.type | offset : area.type;
            std::memset(chunk(), 0, 4);
            const HX_UINT32 rc = GetDataPassthru(reader, typeOffset, length, area.options, offset, chunk());
            if (rc != 0) {
                HXTRACE(handle_, HX_TRACE_ERROR, "vnutil_DumpNVRAMFlashDetail: get passthru failed.\n");
                return rc;
            }
            if (area.type == HX_DATA_ALL_FLASH) {
                HXTRACE(handle_, HX_TRACE_WARNING, "vnutil_DumpNVRAMFlashDetail: writing fileName: %s - %d\n",
                        file_.path(), static_cast<int>(offset));
            }
            if (const HX_UINT32 w = Append(chunk(), length); w != 0) return w;
        }
        if (const HX_UINT32 rc = AppendZeros(area.zeroFill); rc != 0) return rc;
        HXTRACE(handle_, HX_TRACE_WARNING, "vnutil_DumpNVRAMFlashDetail: done writing fileName - dataType: %s - %x\n",
                file_.path(), area.type);
        return 0;
    }

private:
    HX_UINT32 handle_;
    DumpFile& file_;
    HX_DUMP_PROGRESS_FN progress_;
    void* context_;
    HX_UINT32 total_;
    HX_UINT32 done_ = 0;
    ScratchBuffer chunk_;
    ScratchBuffer zeros_;
};

// Works out the port order once for the whole table. With handles 5 and 6 on one board, first is 5
// and second is 6 whichever of them was passed in, so the per-port areas come out in the same
// order. Without a partner, second stays 0 and its areas are written as zeros.
HX_UINT32 DumpGen1Areas(HX_UINT32 handle, Dump& dump, const Area* areas, std::size_t n) {
    HX_UINT32 first = handle, second = 0;
    const HX_UINT32 partner = DumpPartnerPort(handle);
    if (partner == handle + 1) second = partner;
    if (partner != 0 && partner + 1 == handle) first = partner, second = handle;
    for (std::size_t i = 0; i < n; ++i) {
        const HX_UINT32 reader = areas[i].port == Port::This ? handle : areas[i].port == Port::First ? first : second;
        if (const HX_UINT32 rc = dump.AppendArea(areas[i], reader); rc != 0) return rc;
    }
    return 0;
}

// The raw flash chunks of a later-series adapter. The bytes of the CHAP
// region are masked in the request dumps; when the region cannot be found,
// no chunk's data is dumped.
HX_UINT32 DumpRawFlash(AccessMutexGuard& mutex, HX_UINT32 handle, Dump& dump, const char* fileName, HX_UINT32 start,
                       HX_UINT32 end) {
    HX_UINT8 code = 0;
    HX_FLT_ENTRY chap{};
    // A region of size 0 counts as not found, so it also turns the data dumps off.
    const bool chapKnown = vnutil_GetRegionBySlot(handle, 4, &code, &chap) == 0 && chap.Size != 0;
    const std::size_t dataAt = PassthruDataOffset(handle);
    const HX_UINT32 chunks = start != 0 && end != 0 ? (end - start) / kRawChunk : kDefaultRawChunks;
    for (HX_UINT32 i = 0; i < chunks; ++i) {
        // Computed in 64 bits so that a start near the top of the 32-bit range cannot wrap around.
        const std::uint64_t address = static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(i) * kRawChunk;
        if (address > end) break;
        HX_UINT32 length = kRawChunk;
        bool last = false;
        // The chunk that would run past end is shortened to a multiple of 4 and ends the loop.
        // From 0 to 0x7FFFFF, the chunk at 8355840 has 32767 bytes left and is cut to 32764.
        if (address + kRawChunk > end) {
            length = static_cast<HX_UINT32>(end - address) & ~3u;
            last = true;
        }
        if (length == 0) break;
        const auto at = static_cast<HX_UINT32>(address);
        const std::uint64_t chapFrom = chap.Start, chapTo = static_cast<std::uint64_t>(chap.Start) + chap.Size;
        // Intersects this chunk with the CHAP region. A chunk of 0x8000 bytes at 0x10000 and a
        // region from 0x14000 to 0x1C000 give 0x14000 to 0x18000, masked as 0x4000 bytes from
        // dataAt + 0x4000. Without an overlap both values are 0.
        const std::uint64_t from = std::max<std::uint64_t>(address, chapFrom);
        const std::uint64_t to = std::min<std::uint64_t>(address + length, chapTo);
        // This guard and the next last for one pass of the loop and must be set up before the read
        // whose request they cover.
        ScopedDataDumpOff unknown(!chapKnown);
        ScopedTraceSecrets secrets(from < to ? static_cast<HX_UINT32>(dataAt + (from - address)) : 0,
                                   from < to ? static_cast<HX_UINT32>(to - from) : 0);
        std::memset(dump.chunk(), 0, 4);
        if (const HX_UINT32 rc = GetDataPassthru(handle, HX_DATA_RAW_FLASH, length, 0, at, dump.chunk()); rc != 0) {
            HXTRACE(handle, HX_TRACE_ERROR, "vnutil_DumpNVRAMFlashDetail VNE6B42: get passthru failed.\n");
            return rc;
        }
        // The traced number is the distance from start, not the flash address.
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_DumpNVRAMFlashDetail: VNE6B42 writing fileName: %s - %d\n", fileName,
                static_cast<int>(i * kRawChunk));
        if (const HX_UINT32 rc = dump.Append(dump.chunk(), length); rc != 0) return rc;
        if (last) break;
        // i starts at 0, so the first pause follows the eleventh chunk. The last counted chunk
        // gets none, as no read would follow it.
        if (i % kPauseEveryChunks == 0 && i != 0 && i != chunks - 1) {
            // Other callers get the adapter between chunks.
            mutex.Release();
            OSD_Sleep(kPauseMs);
            if (mutex.Acquire() != 0) {
                HXTRACE(handle, HX_TRACE_ERROR, "vnutil_DumpNVRAMFlashDetail: could not get the access mutex again\n");
                return HX_STATUS_MUTEX_UNAVAILABLE;
            }
        }
    }
    return 0;
}

// Repeats the loop bounds and the cut of DumpRawFlash without reading; a change to either function
// needs the same change in the other. The sum is kept in 64 bits and capped to fit the 32-bit
// progress value.
HX_UINT32 RawFlashTotal(HX_UINT32 start, HX_UINT32 end) {
    const HX_UINT32 chunks = start != 0 && end != 0 ? (end - start) / kRawChunk : kDefaultRawChunks;
    std::uint64_t total = 0;
    for (HX_UINT32 i = 0; i < chunks; ++i) {
        const std::uint64_t address = static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(i) * kRawChunk;
        if (address > end) break;
        if (address + kRawChunk > end) {
            total += (end - address) & ~3u;
            break;
        }
        total += kRawChunk;
    }
    return static_cast<HX_UINT32>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
}

}  // namespace

HX_UINT32 DumpPartnerPort(HX_UINT32 handle) {
    if (!IsValidHandle(handle)) return 0;
    // The bounds keep the neighbour within handles 1 to 127; 0 is left out because it stands for
    // no partner. The entry after is tried first.
    if (handle < kLastTableHandle && SameBoard(handle, handle + 1)) return handle + 1;
    if (handle > 1 && SameBoard(handle, handle - 1)) return handle - 1;
    return 0;
}

HX_UINT32 vnutil_DumpNVRAMFlashDetail(HX_UINT32 handle, const char* fileName, HX_UINT32 start, HX_UINT32 end,
                                      HX_DUMP_PROGRESS_FN progress, void* context) {
    // An invalid handle must not index globalDevice, so its model is taken as 0.
    const HX_UINT32 model = IsValidHandle(handle) ? globalDevice[handle].hbaModel : 0;
    const bool gen1 = vnutil_IsGen1Card(model);
    if (!gen1 && !vnutil_IsGen2OrLater(model)) return HX_STATUS_MODEL_NOT_SUPPORTED;

    const Area* areas = nullptr;
    std::size_t areaCount = 0;
    HX_UINT32 nvramSize = 0;
    if (model == HX_MODEL_6110) {
        areas = k6110Areas, areaCount = std::size(k6110Areas), nvramSize = kNvram6110;
    } else if (model == HX_MODEL_6122) {
        areas = k6122Areas, areaCount = std::size(k6122Areas), nvramSize = kNvramOther;
    } else if (gen1) {
        // Other first-series models have no table of their own: their flash is read as one area,
        // in 128 chunks of 16384 bytes.
        areas = &kAllFlashArea, areaCount = 1, nvramSize = kNvramOther;
    }
    const HX_UINT32 total = gen1 ? nvramSize + Total(areas, areaCount) : RawFlashTotal(start, end);

    DumpFile file(fileName);
    if (!file.IsOpen()) {
        HXTRACE(handle, HX_TRACE_ERROR, "vnutil_DumpNVRAMFlashDetail: could not open file %s.\n",
                fileName != nullptr ? fileName : "");
        return HX_STATUS_FILE_ERROR;
    }
    Dump dump(handle, file, progress, context, total);
    if (!dump.ok()) return HX_STATUS_NO_MEMORY;

    if (gen1) {
        ScratchBuffer nvram(nvramSize);
        if (!nvram) return HX_STATUS_NO_MEMORY;
        // The NVRAM goes first in the file, ahead of the areas, and its size is already part of
        // total.
        if (const HX_UINT32 rc = vnutil_GetHBA_NVRAM(handle, nvram.data(), nvramSize, 0); rc != 0) return rc;
        if (const HX_UINT32 rc = dump.Append(nvram.data(), nvramSize); rc != 0) return rc;
    }

    AccessMutexGuard mutex;
    if (mutex.Acquire() != 0) {
        HXTRACE(handle, HX_TRACE_ERROR, "vnutil_DumpNVRAMFlashDetail: could not get the access mutex\n");
        return HX_STATUS_MUTEX_UNAVAILABLE;
    }
    const HX_UINT32 rc = gen1 ? DumpGen1Areas(handle, dump, areas, areaCount)
                              : DumpRawFlash(mutex, handle, dump, fileName, start, end);
    mutex.Release();
    if (rc != 0) return rc;
    // Closing is checked as well, so a dump whose file could not be finished is not reported as a
    // success.
    if (!file.Close()) return HX_STATUS_FILE_ERROR;
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_DumpNVRAMFlashDetail\n");
    return 0;
}

}  // namespace hxm

using namespace hxm;

namespace {

HX_UINT32 DumpNvramFlash(HX_UINT32 handle, const char* fileName, HX_DUMP_PROGRESS_FN progress, void* context) {
    if (fileName == nullptr) return HX_STATUS_INVALID_PARAMETER;
    {
        // The handle is checked under the mutex; the dump takes it again for
        // its reads and leaves it free during its pauses.
        AccessMutexGuard mutex;
        if (const HX_UINT32 rc = mutex.Acquire(); rc != 0) return rc;
        if (!IsValidHandle(handle)) return HX_STATUS_INVALID_HANDLE;
    }
    // The range matters only for later-series adapters; the first-series route ignores both
    // addresses.
    return vnutil_DumpNVRAMFlashDetail(handle, fileName, 0, 0x7FFFFF, progress, context);
}

}  // namespace

extern "C" {

HXM_API HX_UINT32 HXM_CALL HXDumpNVRAMFlash(HX_UINT32 handle, const char* fileName) {
    return DumpNvramFlash(handle, fileName, nullptr, nullptr);
}

HXM_API HX_UINT32 HXM_CALL HXDumpNVRAMFlashWithProgress(HX_UINT32 handle, const char* fileName,
                                                        HX_DUMP_PROGRESS_FN progress, void* context) {
    return DumpNvramFlash(handle, fileName, progress, context);
}

}  // extern "C"
