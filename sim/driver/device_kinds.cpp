/*
 * Maps kind names to the factories that build port devices, in one mutex-guarded table shared by
 * the whole process. The basic kind is present from first use; others are added by registration,
 * and MakeDevice looks them up.
 */
#include "sim/driver/device_kinds.h"

#include <map>
#include <mutex>

#include "sim/driver/basic_device.h"

namespace hxsim {
namespace {

struct KindTable {
    std::mutex lock;
    std::map<std::string, DeviceFactory> factories;
};

KindTable& Kinds() {
    // Never deleted, so the table stays usable while other statics are destroyed at exit.
    static KindTable* table = [] {
        auto* t = new KindTable;
        t->factories[kKindBasic] = [](const DeviceContext& context, std::string&) -> std::unique_ptr<Device> {
            return std::make_unique<BasicDevice>(context.port);
        };
        return t;
    }();
    return *table;
}

}  // namespace

void RegisterDeviceKind(const std::string& kind, DeviceFactory factory) {
    auto& table = Kinds();
    std::lock_guard lock(table.lock);
    // Registering a kind again replaces its factory.
    table.factories[kind] = std::move(factory);
}

bool IsKnownDeviceKind(const std::string& kind) {
    if (kind == kKindNone) return true;
    auto& table = Kinds();
    std::lock_guard lock(table.lock);
    return table.factories.count(kind) != 0;
}

// A null result with an empty error means kind none; null with a text means failure.
std::unique_ptr<Device> MakeDevice(const DeviceContext& context, std::string& error) {
    error.clear();
    if (context.port.kind == kKindNone) return nullptr;
    DeviceFactory factory;
    {
        auto& table = Kinds();
        std::lock_guard lock(table.lock);
        auto it = table.factories.find(context.port.kind);
        if (it == table.factories.end()) {
            error = "unknown kind \"" + context.port.kind + "\"";
            return nullptr;
        }
        // Copied so the factory runs unlocked and may itself use this table without deadlock.
        factory = it->second;
    }
    auto device = factory(context, error);
    if (device == nullptr && error.empty()) error = "kind \"" + context.port.kind + "\" made no device";
    return device;
}

}  // namespace hxsim
