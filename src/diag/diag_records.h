// Driver records of the diagnostic requests: the ping request, the diagnostic
// test record of loopback and beacon, the core-dump block, and the firmware's
// event-log records. Byte offsets; build and read them with le.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hxm/hxm.h"

namespace hxm {

// Ping request (INT_CC_DIAG_PING), 24 bytes in and out.
inline constexpr std::size_t kPingRequestSize = 24;
inline constexpr std::size_t kPingAddress = 0;       // 16 bytes (IPv4: the first 4)
inline constexpr std::size_t kPingAddressType = 16;  // u16
inline constexpr std::size_t kPingOption = 20;       // u16
inline constexpr std::size_t kPingIpv6Option = 22;   // u16, IPv6 only

// Diagnostic test record (INT_CC_DIAG_TEST), 128 bytes in and out.
inline constexpr std::size_t kDiagTestSize = 128;
inline constexpr std::size_t kDiagTestCommand = 0;        // u32
inline constexpr std::size_t kDiagTestType = 4;           // u32, loopback
inline constexpr std::size_t kDiagTestBeaconCommand = 16; // u32, beacon
inline constexpr std::size_t kDiagTestReturnCode = 32;    // u32, out
inline constexpr std::size_t kDiagTestFailureCode = 36;   // u32, out
inline constexpr HX_UINT32 kDiagCommandLoopback = 0x75;
inline constexpr HX_UINT32 kDiagCommandBeacon = 0x125;
inline constexpr HX_UINT32 kBeaconOff = 13;
inline constexpr HX_UINT32 kBeaconOn = 14;
inline constexpr HX_UINT32 kDiagTestCompleted = 0x4000;
// Beacon failure codes.
inline constexpr HX_UINT32 kBeaconUnknownFailure = 0x4003;
inline constexpr HX_UINT32 kBeaconCommandFailure = 0x4005;
inline constexpr HX_UINT32 kBeaconParameterFailure = 0x4006;

// Loopback through the mailbox (first series): the test type in byte 4, the
// external-plug flag in byte 28.
inline constexpr std::size_t kLoopbackMbxType = 4;
inline constexpr std::size_t kLoopbackMbxFlag = 28;
inline constexpr HX_UINT32 kLoopbackTypeFlag = 0x10000;
inline constexpr HX_UINT32 kInternalLoopbackPauseMs = 10100;

// Adapter reset request (INT_CC_HBA_RESET): the option word, then 0.
inline constexpr std::size_t kResetRequestSize = 8;

// Core-dump block (INT_CC_GET_DATA / INT_SC_GET_CORE_DUMP), in and out.
inline constexpr std::size_t kMiniDumpDataLen = 0;      // u32, in: the data space
inline constexpr std::size_t kMiniDumpOffset = 4;       // u32, in: offset of the block
inline constexpr std::size_t kMiniDumpLastBlock = 8;    // u8, out: non-zero on the last block
inline constexpr std::size_t kMiniDumpTotalLength = 12; // u32, out
inline constexpr std::size_t kMiniDumpHeaderSize = 16;
inline constexpr std::size_t kMiniDumpBlockSize = 16384;
inline constexpr std::size_t kMiniDumpRecordSize = kMiniDumpHeaderSize + kMiniDumpBlockSize + 1;
inline constexpr HX_UINT32 kMaxDumpGen2 = 0x0FA00000;  // 250 MiB
inline constexpr HX_UINT32 kMaxDumpGen1 = 0x28000;     // 160 KiB
inline constexpr HX_UINT32 kMaxDumpBlocks = 16000;
inline constexpr HX_UINT32 kZeroBlocksMeaningNoDump = 10;

// Mini-dump capture and configuration.
inline constexpr std::size_t kMiniDumpCaptureSize = 8;
inline constexpr std::size_t kMiniDumpConfigSize = 16;

// Event logs. Log 1: 100 entries of 20 bytes, then the count of entries ever
// written. Log 2: 12-byte entries read from a start entry.
inline constexpr std::size_t kLog1EntrySize = 20;
inline constexpr std::size_t kLog1Entries = 100;
inline constexpr std::size_t kLog1CountOffset = kLog1EntrySize * kLog1Entries;
inline constexpr std::size_t kLog1RecordSize = kLog1CountOffset + 4;
inline constexpr std::size_t kLog2FwEntrySize = 12;
inline constexpr std::size_t kLog2FlagsByte = 10;
inline constexpr std::uint8_t kLog2Valid = 0x01;
inline constexpr std::uint8_t kLog2More = 0x80;
inline constexpr HX_UINT32 kLog2FirstRead = 150;

// Crash record of a 0x6110 adapter.
inline constexpr HX_UINT32 kCrashRecordSize = 4096;

}  // namespace hxm
