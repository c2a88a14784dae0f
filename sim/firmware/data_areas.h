// The firmware data areas that the data passthru reaches by data type, each a
// byte array addressed by the offset part of the type/offset word. Areas that
// live in flash (ROM, firmware images, boot code, the flash initialize-
// firmware block, CHAP table, flash target entries) are kept in the state
// folder; the others are adapter memory and start over at each restart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sim/firmware/adapter_config.h"
#include "sim/firmware/state_file.h"

namespace hxsim::fw {

namespace area {
inline constexpr std::uint8_t kRom = 0x00;
inline constexpr std::uint8_t kFwImage2 = 0x01;
inline constexpr std::uint8_t kSysInfo = 0x02;
inline constexpr std::uint8_t kSysInfo3 = 0x03;
inline constexpr std::uint8_t kInitFwFlash = 0x04;
inline constexpr std::uint8_t kChapTable = 0x06;
inline constexpr std::uint8_t kFwImage1 = 0x07;
inline constexpr std::uint8_t kCrashRecord = 0x08;
inline constexpr std::uint8_t kBootCode = 0x0D;
inline constexpr std::uint8_t kInitFwRam = 0x14;
inline constexpr std::uint8_t kFwDetailInfo = 0x81;
inline constexpr std::uint8_t kFwLogs = 0x88;
inline constexpr std::uint8_t kType89 = 0x89;
inline constexpr std::uint8_t kDdbFlash = 0x8A;
inline constexpr std::uint8_t kDdbRam = 0x9A;
}  // namespace area

inline constexpr std::size_t kSysInfoSize = 356;
inline constexpr std::size_t kSysInfo3Size = 132;
inline constexpr std::size_t kFwDetailSize = 256;

struct AreaInfo {
    std::uint8_t type;
    std::string_view name;
    std::size_t size;
    bool writable;    // a set is accepted
    bool persistent;  // kept in flash
    bool image;       // option bit 0 on a set erases the area first (a new image starts)
};

enum class AreaResult { Ok, UnknownType, ReadOnly, OutOfRange, SaveFailed };

class DataAreas {
public:
    DataAreas(const AdapterConfig& config, StateFile file);

    static const AreaInfo* Info(std::uint8_t type);
    AreaResult Read(std::uint8_t type, std::uint32_t offset, std::size_t length, std::vector<std::uint8_t>& out) const;
    AreaResult Write(std::uint8_t type, std::uint32_t offset, std::span<const std::uint8_t> data,
                     std::uint32_t options);
    // Copies one firmware image area over the other (0: image 1 over image 2,
    // 1: image 2 over image 1).
    AreaResult CopyFirmwareImage(std::uint32_t direction);
    const std::vector<std::uint8_t>& Bytes(std::uint8_t type) const;
    // The records of the running firmware (system information, firmware
    // detail, log) built again, as a start builds them.
    void RefreshRunning(const AdapterConfig& config);

private:
    struct Area {
        const AreaInfo* info;
        std::vector<std::uint8_t> bytes;
    };
    Area* Find(std::uint8_t type);
    const Area* Find(std::uint8_t type) const;
    AreaResult Save();

    std::vector<Area> areas_;
    StateFile file_;
};

// Factory contents of the areas with structure.
std::vector<std::uint8_t> BuildSysInfo(const AdapterConfig& config);
std::vector<std::uint8_t> BuildSysInfo3(const AdapterConfig& config);
std::vector<std::uint8_t> BuildFwDetail(const AdapterConfig& config);

}  // namespace hxsim::fw
