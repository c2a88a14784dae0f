/*
 * Builds the list of extensions for an adapter and holds two helpers they can share: one reads a
 * number from a fault rule, the other turns a flash result into a reply.
 */
#include "sim/firmware/adapter_extension.h"

#include "sim/firmware/chap_firmware.h"
#include "sim/firmware/ddb_firmware.h"
#include "sim/firmware/diag_firmware.h"
#include "sim/firmware/ifcb_firmware.h"
#include "sim/firmware/net_firmware.h"

namespace hxsim::fw {

std::vector<std::unique_ptr<AdapterExtension>> MakeAdapterExtensions(const AdapterParts& parts) {
    std::vector<std::unique_ptr<AdapterExtension>> out;
    out.push_back(std::make_unique<IfcbFirmware>(parts));
    auto ddb = std::make_unique<DdbFirmware>(parts);
    // Taken before the move empties ddb. The move hands over ownership but leaves the object where
    // it is, so the pointer holds for as long as the list keeps that extension.
    const DdbTable* table = &ddb->table();
    out.push_back(std::move(ddb));
    out.push_back(std::make_unique<ChapFirmware>(parts));
    out.push_back(std::make_unique<NetFirmware>(parts));
    out.push_back(std::make_unique<DiagFirmware>(parts, table));
    return out;
}

std::uint32_t FaultArgNumber(const nlohmann::json& args, const char* name, std::uint32_t fallback) {
    if (!args.is_object() || !args.contains(name) || !args.at(name).is_number_integer()) return fallback;
    const auto value = args.at(name).get<std::int64_t>();
    // 4294967295 passes and 4294967296 gives the fallback. An unsigned number too large for 64
    // signed bits has turned negative by now and falls back too.
    return value < 0 || value > 0xFFFFFFFF ? fallback : static_cast<std::uint32_t>(value);
}

void AnswerFlashRequest(FlashResult result, std::span<const std::uint8_t> request, const PassthruRecord& record,
                        std::span<const std::uint8_t> data, Reply& reply) {
    // There is no default: a new FlashResult without a case here would leave reply untouched.
    switch (result) {
        case FlashResult::Ok:
            reply.data = EncodeReply(request, record, record.selector, data);
            reply.status = drv::kSuccess;
            reply.driverErrorCode = 0;
            return;
        case FlashResult::OutOfRange:
            return RefuseRequest(reply, drv::kError, kFlashErrorAddress);
        case FlashResult::PowerLost:
            return RefuseRequest(reply, drv::kError, kFlashErrorIncomplete);
        case FlashResult::SaveFailed:
            return RefuseRequest(reply, drv::kError, kFlashErrorSave);
    }
}

}  // namespace hxsim::fw
