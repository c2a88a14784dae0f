// The passthrough record in the trace: address, direction, command block, the
// first 64 sense bytes and up to 512 bytes of the data.
#include <algorithm>
#include <cstdio>
#include <string>

#include "ground/trace.h"
#include "scsi/scsi_record.h"

namespace hxm {
namespace {

// Writes one passthrough record to the trace as text, once before the driver call and once after
// it. The fixed fields and the command block are printed straight from the record, while the sense
// area and the data go through the row printer. The record must be followed in memory by at least
// as many data bytes as are shown, because the data is reached by offset and not through the
// struct.
constexpr HX_UINT32 kLevel = HX_TRACE_INFO;
constexpr HX_UINT32 kSenseShown = 64;
constexpr HX_UINT32 kDataShown = 512;
constexpr HX_UINT32 kRowBytes = 8;

// Rows of eight bytes, each "NN- xx xx ..." with the row's offset.
void DumpRows(const HX_UINT8* bytes, HX_UINT32 count) {
    // A count of 20 gives rows at 0, 8 and 16 with 8, 8 and 4 bytes.
    for (HX_UINT32 row = 0; row < count; row += kRowBytes) {
        char line[64];
        // The offset is decimal with at least two digits. The longest row, "504-" and eight bytes
        // of three characters each, takes 28 characters, well within the 64 of the line.
        int at = std::snprintf(line, sizeof line, "%.2d-", static_cast<int>(row));
        for (HX_UINT32 i = row; i < std::min(count, row + kRowBytes); ++i)
            at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), " %.2x", bytes[i]);
        HXTRACE_ND(kLevel, "%s\n", line);
    }
}

}  // namespace

void vnutil_DumpScsiPassThruRecord(const HX_SCSI_PASSTHRU_RECORD* record, const char* label, bool afterCall,
                                   HX_UINT32 dataLength) {
    // The level is tested once up front, so a silent trace costs no formatting.
    if (record == nullptr || HXTraceSkip(kLevel)) return;
    if (label == nullptr) label = "";
    HXTRACE_ND(kLevel, "\nSCSI PassThru Data - %s \n", label);
    HXTRACE_ND(kLevel, "%s Bus=%d, Target=%d, LUN=%d, Direction=%d (in=1,out=2), CDBLength=%d\n", label,
               record->Bus, record->Target, record->LUN, record->Direction, record->CDBLength);
    HXTRACE_ND(kLevel, "OSD_HXSendScsiPassThruiSCSI-ILDAPI Input CDB Data: \n");
    // All 16 bytes of the field are printed whatever CDBLength says; that length is in the line
    // above.
    const HX_UINT8* c = record->CDB;
    HXTRACE_ND(kLevel, "Byte 0: %.2x %.2x %.2x %.2x %.2x %.2x %.2x %.2x\n", c[0], c[1], c[2], c[3], c[4], c[5], c[6],
               c[7]);
    HXTRACE_ND(kLevel, "Byte 8: %.2x %.2x %.2x %.2x %.2x %.2x %.2x %.2x\n", c[8], c[9], c[10], c[11], c[12], c[13],
               c[14], c[15]);
    HXTRACE_ND(kLevel, "%s  Sense Data:\n", label);
    DumpRows(record->SenseData, kSenseShown);

    if (dataLength == 0) {
        HXTRACE_ND(kLevel, "The Request and Response Buffer Sizes are Both Zero\n");
        return;
    }
    // The trace shows both the real and the printed length: 2048 bytes of data read as
    // size=2048:512.
    const HX_UINT32 shown = std::min(dataLength, kDataShown);
    if (afterCall) {
        HXTRACE_ND(kLevel, "This is the SCSI Response Buffer After SCSI PassThru Call (size=%d:%d):\n",
                   static_cast<int>(dataLength), static_cast<int>(shown));
    } else {
        HXTRACE_ND(kLevel, "This is the SCSI Request Buffer Before SCSI PassThru Call (size=%d:%d):\n",
                   static_cast<int>(dataLength), static_cast<int>(shown));
    }
    DumpRows(reinterpret_cast<const HX_UINT8*>(record) + kScsiRecordDataOffset, shown);
}

}  // namespace hxm
