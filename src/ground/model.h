// Model detection and the board's own description: the board parameter record
// in NVRAM, the board-information flash region and the other port of a board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ground/core_alloc.h"
#include "hxm/hxm.h"

namespace hxm {

#pragma pack(push, 1)
// The board parameter block: 64 bytes of adapter NVRAM from offset 8.
struct HX_BOARD_PARAMS {
    char BoardStr[16];  // board string; byte 15 is forced to 0
    HX_UINT16 BoardId;
    HX_UINT16 PhysPortCount;
    HX_UINT16 BoardPortNum;
    HX_UINT8 MacAddr[6];
    HX_UINT32 NumIscsiPciFuncs;
    HX_UINT32 PCIFunction;
    char SerialNumber[28];  // not terminated when it fills the field
};
#pragma pack(pop)
static_assert(sizeof(HX_BOARD_PARAMS) == 64);
static_assert(offsetof(HX_BOARD_PARAMS, BoardId) == 16);
static_assert(offsetof(HX_BOARD_PARAMS, PhysPortCount) == 18);
static_assert(offsetof(HX_BOARD_PARAMS, BoardPortNum) == 20);
static_assert(offsetof(HX_BOARD_PARAMS, MacAddr) == 22);
static_assert(offsetof(HX_BOARD_PARAMS, NumIscsiPciFuncs) == 28);
static_assert(offsetof(HX_BOARD_PARAMS, PCIFunction) == 32);
static_assert(offsetof(HX_BOARD_PARAMS, SerialNumber) == 36);

inline constexpr HX_UINT32 kBoardParamsNvramOffset = 8;
inline constexpr HX_UINT32 kBoardStrLength = 16;

// PCI device IDs of the later series.
inline constexpr HX_UINT16 kDeviceId6E22 = 0x6E22;  // Gen2, model 0x6B42
inline constexpr HX_UINT16 kDeviceId6E32 = 0x6E32;  // Gen3, model 0x6C42
inline constexpr HX_UINT16 kDeviceId6E42 = 0x6E42;  // Gen3, model 0x6D42

// Board-information regions (flash region 0x71) and where the two pieces of
// the OEM model name lie in them.
inline constexpr std::size_t kGen2BoardInfoSize = 4092;
inline constexpr std::size_t kGen3BoardInfoSize = 8192;
inline constexpr std::size_t kGen2OemNameOffset = 392;
inline constexpr std::size_t kGen3OemNameOffset = 6168;

// featureMask2 bit that lets adapters of PCI device 0x6E42 through.
inline constexpr HX_UINT32 kFeature2Enable6D42 = 0x01;

// The model code that the rule table gives for a PCI device ID and the four
// characters 3 to 6 of the board type text; 0 when no rule matches.
HX_UINT32 HbaModelFromBoard(HX_UINT16 deviceId, const char family[4]);

// Determines the model code of the adapter behind handle (chip property and
// the rule table). 0 or a status; HX_STATUS_VERSION_MISMATCH when unknown or
// switched off (for device 0x6E42 the model is written before that refusal).
HX_UINT32 vnutil_GetHbaModel(HX_UINT32 handle, HX_UINT32* model);

// 16 bytes of NVRAM at offset 8 into out (not terminated).
HX_UINT32 vnutil_GetHBABoardStr(HX_UINT32 handle, char out[kBoardStrLength]);
// The board parameter block; zero where the NVRAM read failed.
HX_UINT32 vnutil_GetHarrierParams1(HX_UINT32 handle, HX_BOARD_PARAMS* params);
// The board-information region into out (kGen2BoardInfoSize / kGen3BoardInfoSize bytes).
HX_UINT32 vnutil_GetGen2BoardInfo(HX_UINT32 handle, void* out);
HX_UINT32 vnutil_GetGen3BoardInfo(HX_UINT32 handle, void* out);

// The other open port of the same board, matched by serial number.
HX_UINT32 vnutil_GetOtherPortDevice(HX_UINT32 handle, HX_UINT32* otherHandle, HX_UINT32* found);

// A scratch buffer from the CoreAlloc helpers, freed when it goes out of scope.
struct CoreBufferDeleter {
    void operator()(void* p) const { CoreFree(p); }
};
using CoreBuffer = std::unique_ptr<std::uint8_t, CoreBufferDeleter>;
inline CoreBuffer MakeCoreBuffer(std::size_t size) {
    return CoreBuffer(static_cast<std::uint8_t*>(CoreAllocZeroed(size)));
}

}  // namespace hxm
