// HXGetCHAPTableMod: the CHAP table read chunk by chunk, stopping once the
// entries in use have been found, and copied out one record per position.
#include <cstring>

#include "config/chap_record.h"
#include "config/chap_transfer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "osdep/osd.h"

namespace hxm {
namespace {

// Positions up to this one do not count as "high" entries for the early end
// of the copy and the conversion check of 0x6110 adapters.
constexpr HX_UINT32 kLowPositions = 4;
constexpr unsigned kNoChangeChunksToStop = 2;

struct ModRead {
    HX_UINT32 wanted = 0;
    bool fullRead = false;
    bool byType = true;
    ChapRegionWindow window;
    HX_UINT32 found = 0;  // entries in use counted while reading
};

HX_UINT32 ReadChunk(HX_UINT32 handle, const ModRead& read, HX_UINT32 chunk, ChapTable& table) {
    const HX_UINT32 first = chunk * kChapChunkEntries;
    return read.byType ? ReadChapByType(handle, first, kChapChunkEntries, table.at(first))
                       : ReadChapFromRegion(handle, read.window, first, kChapChunkEntries, table.at(first));
}

// Reads chunks until the wanted number of entries is found, two chunks in a
// row add nothing, or the table ends. A failed chunk ends the read with its
// status: what later chunks would say never hides it.
HX_UINT32 ReadChunks(ExportFrame& f, ModRead& read, ChapTable& table) {
    const HX_UINT32 mask2 = featureMask2.load();
    const HX_UINT32 chunks = static_cast<HX_UINT32>(table.chunks());
    unsigned noChange = 0;
    HX_UINT32 prior = 0;
    for (HX_UINT32 c = 0; c < chunks; ++c) {
        if (const HX_UINT32 rc = ReadChunk(f.Handle(), read, c, table); rc != 0) return rc;
        if (!read.fullRead) {
            bool allFound = false;
            for (HX_UINT32 i = c * kChapChunkEntries; i < (c + 1) * kChapChunkEntries && i < read.wanted; ++i) {
                if (!ChapInUse(table.at(i))) continue;
                ++read.found;
                f.Trace(HX_TRACE_INFO, "HXGetCHAPTableMod: Index=%d, Num CHAP Found=%d, Name=%s, Flags=0x%x\n",
                        static_cast<int>(i), static_cast<int>(read.found), ChapName(table.at(i)).text,
                        static_cast<unsigned>(table.at(i)[offsetof(CHAP_ENTRY, Flags)]));
            }
            if (read.found >= read.wanted) {
                f.Trace(HX_TRACE_INFO, "HXGetCHAPTableMod: Read all CHAP on Port, specifiedToFind=%d, at ReadChunk=%d\n",
                        static_cast<int>(read.wanted), static_cast<int>(c));
                allFound = true;
            }
            if (!allFound) {
                noChange = read.found == prior ? noChange + 1 : 0;
                f.Trace(HX_TRACE_INFO,
                        "HXGetCHAPTableMod: Chunk#=%d numValidWithReadLastChunk=%d, numPriorValidRead=%d, "
                        "numNoChange=%d\n",
                        static_cast<int>(c), static_cast<int>(read.found), static_cast<int>(prior),
                        static_cast<int>(noChange));
                prior = read.found;
                if (noChange >= kNoChangeChunksToStop) {
                    f.Trace(HX_TRACE_INFO,
                            "HXGetCHAPTableMod: Read all CHAP on Port, specifiedToFind=%d, at ReadChunk=%d, no Data "
                            "last two chuncks, Exiting Search\n",
                            static_cast<int>(read.wanted), static_cast<int>(c));
                    allFound = true;
                }
            }
            if (allFound) return 0;
        }
        if ((mask2 & kChapMaskNoSleep) == 0) {
            f.Trace(HX_TRACE_INFO,
                    "***##HXGetCHAPTableMod-Sleep Delay for FW/Drivers between flash read of chap num=%d, chunk=%d, "
                    "delay=%d milliSeconds\n",
                    static_cast<int>(kChapChunkEntries), static_cast<int>(c), static_cast<int>(kChapChunkPauseMs));
            OSD_Sleep(kChapChunkPauseMs);
        }
    }
    return 0;
}

}  // namespace
}  // namespace hxm

using namespace hxm;

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetCHAPTableMod(HX_UINT32 handle, CHAP_ENTRY* entries, HX_UINT32* count) {
    HX_EXPORT_FRAME(f, "HXGetCHAPTableMod", handle);
    if (auto rc = f.Begin(); rc) return rc;
    auto exit = [&f](HX_UINT32 rc) { return f.Exit(rc, "Exit: HXGetCHAPTableMod, ret = %x\n", rc); };
    if (!f.CheckPointer(entries, "entries") || !f.CheckPointer(count, "count")) {
        return exit(HX_STATUS_INVALID_PARAMETER);
    }
    if (!f.CheckHandle()) return exit(HX_STATUS_INVALID_HANDLE);
    const HX_UINT32 size = ChapTableSize(handle);
    if (size == 0) return exit(HX_STATUS_MODEL_NOT_SUPPORTED);

    ModRead read;
    if (*count > size) {
        f.Trace(HX_TRACE_WARNING, "HXGetCHAPTableMod: input#=%d Exceeds Max Entries, limit to %d.\n",
                static_cast<int>(*count), static_cast<int>(size));
    }
    read.wanted = *count == 0 || *count > size ? size : *count;
    *count = 0;
    const HX_UINT32 mask2 = featureMask2.load();
    read.fullRead = (mask2 & kChapMaskFullRead) != 0;
    f.Trace(HX_TRACE_INFO, "HXGetCHAPTableMod maskFullCHAPRead=0x%x;\n", mask2 & kChapMaskFullRead);

    // Chunks move whole: the table holds every entry of every chunk read.
    ChapTable table(read.wanted);
    if (!table) return exit(HX_STATUS_NO_MEMORY);
    read.byType = ChapByDataType(handle);
    if (!read.byType) {
        if (const HX_UINT32 rc = LookUpChapWindow(handle, &read.window); rc != 0) return exit(rc);
    }
    f.Trace(HX_TRACE_INFO,
            "HXGetCHAPTableMod  numReads=%d, maxNumChapToFind=%d, portOffset=0x%x, chunkSize=%d, regionCode=0x%x, "
            "featureMask2=0x%x\n",
            static_cast<int>(table.chunks()), static_cast<int>(read.wanted), read.window.offset,
            static_cast<int>(kChapChunkEntries), read.window.regionCode, mask2);

    if (const HX_UINT32 rc = ReadChunks(f, read, table); rc != 0) {
        f.Trace(HX_TRACE_ERROR, "HXGetCHAPTableMod: get passthru failed.\n");
        return exit(rc);
    }

    // One record per position: the entry when it is in use, else zeros. The
    // copy ends after the last entry found when all of them sit above the low
    // positions; a full read copies every position.
    HX_UINT32 foundHigh = 0;
    bool sawEmptyMark = false;
    for (HX_UINT32 pos = 0; pos < read.wanted; ++pos) {
        if (!read.fullRead && foundHigh >= read.found) break;
        CHAP_ENTRY& out = entries[*count];
        if (ChapInUse(table.at(pos))) {
            ChapFromFirmware(table.at(pos), &out);
            if (pos > kLowPositions) ++foundHigh;
        } else {
            std::memset(&out, 0, sizeof out);
            if (ChapCookie(table.at(pos)) == CHAP_EMPTY_MARK) sawEmptyMark = true;
        }
        ++*count;
    }
    const bool needsConversion = f.Device()->hbaModel == HX_MODEL_6110 && !sawEmptyMark && foundHigh >= 2;
    return exit(needsConversion ? HX_STATUS_CHAP_NEEDS_CONVERSION : 0);
}
