// hxcli boot N and hxcli params N: a port's boot settings (boot block, boot
// code version, boot DHCP options) and the adapter-level parameters.
//
// The boot block's fields after the flags word are the boot code's; hxcli
// sets them as the simulated boot code reads them: BootField2 the boot
// target's ID, BootField3 its LUN (64-bit), BootField11 and BootField12 a
// second target and LUN. The boot mode is the flags word's high byte.
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "hxcli/adapter_access.h"
#include "hxcli/context.h"
#include "hxm/hxm.h"

namespace hxcli {
namespace {

// Shows and changes a port's boot block, boot DHCP flags, adapter parameters and alias through the
// hxm library. AddBootCommands has the parser fill one BootArgs for boot and another for params,
// and leaves in context.action a call that later opens the adapter and picks its path by the
// action text. The setters read the current structure, change the given fields in a local copy and
// write the whole back, so other fields keep the values read; the alias alone is written without a
// read. Range checks come before the write, so a refused value changes nothing on the adapter.
struct BootArgs {
    std::uint32_t instance = 0;
    // Stays at show when no inner subcommand is named, since neither boot nor params demands one.
    std::string action = "show";
    // An empty optional means the option was not given. This keeps a given 0 distinct: a LUN of 0
    // is written, while a missing one leaves the stored LUN alone.
    std::optional<std::uint32_t> target, lun, mode, target2, lun2;
    std::string dhcp;  // on | off
    std::optional<std::uint32_t> tcpWindow, param2, param4;
    std::string alias;
};

// Reads eight bytes, lowest first, whatever the host's byte order. Going from p[7] down shifts the
// higher bytes up: with p[0] = 5, p[1] = 1 and the rest 0, v is 1 after i = 1 and (1 << 8) | 5 =
// 261 at the end.
std::uint64_t Load64(const HX_UINT8* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
// The inverse of Load64: 261 becomes 5, 1 and six zero bytes. All eight bytes are written, so
// nothing of a larger earlier value remains.
void Store64(HX_UINT8* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<HX_UINT8>(v >> (8 * i));
}

const char* TypeText(HX_UINT8 type) {
    switch (type) {
        case HX_BOOTCODE_TYPE_X86: return "x86";
        case HX_BOOTCODE_TYPE_OPEN_FIRMWARE: return "Open Firmware";
        case HX_BOOTCODE_TYPE_EFI: return "EFI";
        default: return "none";
    }
}

int ShowBoot(const Context& context, const Adapter& adapter) {
    BOOTCODE_INFO info{};
    if (HX_UINT32 rc = HXGetBootcodeInfo(adapter.handle(), &info); rc != 0) return Failed("read the boot settings", rc);
    BOOTCODE_DHCP dhcp{};
    // The status is kept, not returned at once: a port whose DHCP options cannot be read still
    // shows its boot block and exits with kExitOk. JSON then has no dhcp key, and the text form
    // shows the status in the boot DHCP row.
    const HX_UINT32 dhcpRc = HXGetBootcodeDhcp(adapter.handle(), &dhcp);
    const HX_UINT16 flags = info.Boot.ISCSIFlags;
    const std::string version = HXCLI_TEXT_OF(info, BootcodeVersionString);
    // The vendor ID ends at its first zero byte or after VendorIdLen bytes, whichever comes first,
    // so it needs no terminator.
    const std::string vendor(reinterpret_cast<const char*>(dhcp.VendorId), strnlen(reinterpret_cast<const char*>(dhcp.VendorId), dhcp.VendorIdLen));
    const HX_UINT16 dhcpFlags = dhcp.DhcpFlags, vendorFlags = dhcp.VendorIdFlags;
    if (context.out.json) {
        nlohmann::json j = {{"instance", adapter.instance()},
                            {"flags", flags},
                            {"mode", flags >> 8},
                            {"target", info.Boot.BootField2},
                            {"lun", Load64(info.Boot.BootField3)},
                            {"target2", info.Boot.BootField11},
                            {"lun2", Load64(info.Boot.BootField12)},
                            {"bootcode", {{"type", TypeText(info.BootcodeType)},
                                          {"major", info.BootcodeMajor},
                                          {"minor", info.BootcodeMinor},
                                          {"version", version}}},
                            {"fcoeBootPortSum", info.PortBootSum}};
        if (dhcpRc == 0)
            j["dhcp"] = {{"flags", dhcpFlags}, {"vendorId", vendor}, {"vendorIdFlags", vendorFlags},
                         {"altClientIdLength", dhcp.AltClientIdLen}};
        PrintJson(j);
        return kExitOk;
    }
    // Boot DHCP reads as on when either bit of 0x00C0 is set, while JSON gives the raw flags word.
    // The mode is the high byte alone: flags of 0x0203 show mode 2.
    PrintFields({{"flags", Hex(flags, 4)},
                 {"boot mode", std::to_string(flags >> 8)},
                 {"target", std::to_string(info.Boot.BootField2)},
                 {"lun", std::to_string(Load64(info.Boot.BootField3))},
                 {"second target", std::to_string(info.Boot.BootField11)},
                 {"second lun", std::to_string(Load64(info.Boot.BootField12))},
                 {"boot code", std::string(TypeText(info.BootcodeType)) + " " + std::to_string(info.BootcodeMajor) +
                                   "." + std::to_string(info.BootcodeMinor) + (version.empty() ? "" : " (" + version + ")")},
                 {"FCoE boot port sum", std::to_string(info.PortBootSum)},
                 {"boot DHCP", dhcpRc != 0 ? StatusText(dhcpRc) : ((dhcpFlags & 0x00C0) != 0 ? "on" : "off")},
                 {"DHCP vendor id", vendor}});
    return kExitOk;
}

// Starts from the block just read because the library call takes the whole structure; a zeroed one
// would carry zeros for the fields not given. With no options at all, the block goes back as it
// was read.
int SetBoot(const Context& context, const Adapter& adapter, const BootArgs& a) {
    BOOTCODE_INFO info{};
    if (HX_UINT32 rc = HXGetBootcodeInfo(adapter.handle(), &info); rc != 0) return Failed("read the boot settings", rc);
    if (a.mode) {
        if (*a.mode > 4) {
            std::cerr << "hxcli: the boot mode is 0 to 4\n";
            return kExitUsage;
        }
        const HX_UINT16 flags = info.Boot.ISCSIFlags;
        // Only the high byte changes: flags 0x0312 with mode 2 give 0x0012 | 0x0200 = 0x0212.
        info.Boot.ISCSIFlags = static_cast<HX_UINT16>((flags & 0x00FF) | (*a.mode << 8));
    }
    // Pairs each option with its byte so that both targets share one range check. The pointers
    // lead into the local info: if target is 3 and target2 is 300, the function returns with
    // nothing written to the adapter.
    for (auto [value, field] : {std::pair{a.target, &info.Boot.BootField2}, std::pair{a.target2, &info.Boot.BootField11}}) {
        if (!value) continue;
        // Without this check the cast below would wrap, turning 256 into target 0.
        if (*value > 0xFF) {
            std::cerr << "hxcli: a target ID is 0 to 255\n";
            return kExitUsage;
        }
        *field = static_cast<HX_UINT8>(*value);
    }
    if (a.lun) Store64(info.Boot.BootField3, *a.lun);
    if (a.lun2) Store64(info.Boot.BootField12, *a.lun2);
    if (HX_UINT32 rc = HXSetBootcodeInfo(adapter.handle(), &info); rc != 0) return Failed("write the boot settings", rc);
    if (context.out.json) return PrintJson({{"instance", adapter.instance()}, {"set", true}}), kExitOk;
    std::cout << "adapter " << adapter.instance() << ": boot settings written\n";
    return kExitOk;
}

int SetDhcp(const Context& context, const Adapter& adapter, const std::string& onOff) {
    BOOTCODE_DHCP dhcp{};
    if (HX_UINT32 rc = HXGetBootcodeDhcp(adapter.handle(), &dhcp); rc != 0) return Failed("read the boot DHCP options", rc);
    // Replaces the whole flags word; the remaining DHCP fields go back as read. Any text but "on"
    // counts as off, which relies on the parser admitting just the two words.
    dhcp.DhcpFlags = onOff == "on" ? 0x00C0 : 0;
    if (HX_UINT32 rc = HXSetBootcodeDhcp(adapter.handle(), &dhcp); rc != 0) return Failed("write the boot DHCP options", rc);
    if (context.out.json) return PrintJson({{"instance", adapter.instance()}, {"dhcp", onOff}}), kExitOk;
    std::cout << "adapter " << adapter.instance() << ": boot DHCP " << onOff << '\n';
    return kExitOk;
}

int RunBoot(const Context& context, const BootArgs& a) {
    Adapter adapter(a.instance);
    // Stops before the handle is used in any library call.
    if (adapter.status() != 0) return adapter.Fail();
    if (a.action == "set") return SetBoot(context, adapter, a);
    if (a.action == "dhcp") return SetDhcp(context, adapter, a.dhcp);
    return ShowBoot(context, adapter);
}

int RunParams(const Context& context, const BootArgs& a) {
    Adapter adapter(a.instance);
    if (adapter.status() != 0) return adapter.Fail();
    const HX_UINT32 h = adapter.handle();
    // Handled before the parameters are read, so a failure to read them cannot block setting the
    // alias.
    if (a.action == "alias") {
        // size() counts bytes, so a character that takes several bytes in UTF-8 uses up several of
        // the 64.
        if (a.alias.size() > 64) {
            std::cerr << "hxcli: an alias is at most 64 characters\n";
            return kExitUsage;
        }
        // The zero fill matters because memcpy copies no terminator.
        char alias[HX_HBA_ALIAS_SIZE] = {};
        std::memcpy(alias, a.alias.data(), a.alias.size());
        if (HX_UINT32 rc = HXSetHBAAlias(h, alias); rc != 0) return Failed("write the alias", rc);
        if (context.out.json) return PrintJson({{"instance", adapter.instance()}, {"alias", a.alias}}), kExitOk;
        std::cout << "adapter " << adapter.instance() << ": alias " << a.alias << '\n';
        return kExitOk;
    }
    HBA_LEVEL_PARAMS p{};
    if (HX_UINT32 rc = HXGetHBALevelParams(h, &p); rc != 0) return Failed("read the adapter parameters", rc);
    if (a.action == "set") {
        if (a.tcpWindow) {
            // Refused here because the 16-bit cast would turn 65536 into 0.
            if (*a.tcpWindow > 0xFFFF) {
                std::cerr << "hxcli: the TCP window is at most 65535\n";
                return kExitUsage;
            }
            p.TCPMaxWindowSize = static_cast<HX_UINT16>(*a.tcpWindow);
        }
        // Keeps the low 16 bits: 0x12345 is stored as 0x2345. HbaParam4 below takes the full
        // 32-bit value.
        if (a.param2) p.HbaParam2 = static_cast<HX_UINT16>(*a.param2 & 0xFFFF);
        if (a.param4) p.HbaParam4 = *a.param4;
        if (HX_UINT32 rc = HXSetHBALevelParams(h, &p); rc != 0) return Failed("write the adapter parameters", rc);
        if (context.out.json) return PrintJson({{"instance", adapter.instance()}, {"set", true}}), kExitOk;
        std::cout << "adapter " << adapter.instance() << ": parameters written\n";
        return kExitOk;
    }
    const std::string alias = HXCLI_TEXT_OF(p, HBAAlias);
    const HX_UINT16 window = p.TCPMaxWindowSize, param2 = p.HbaParam2;
    const HX_UINT32 param4 = p.HbaParam4;
    if (context.out.json) {
        PrintJson({{"instance", adapter.instance()}, {"tcpMaxWindowSize", window}, {"param2", param2},
                   {"param4", param4}, {"alias", alias}});
    } else {
        PrintFields({{"TCP max window", std::to_string(window)}, {"parameter 2", Hex(param2, 4)},
                     {"parameter 4", Hex(param4)}, {"alias", alias}});
    }
    return kExitOk;
}

}  // namespace

void AddBootCommands(CLI::App& app, Context& context) {
    // Shared ownership keeps the arguments alive after this function returns, as the parser writes
    // into them and the callbacks read them later.
    auto args = std::make_shared<BootArgs>();
    auto* boot = app.add_subcommand("boot", "Show and change how an adapter port boots");
    boot->add_option("instance", args->instance, "Instance number")->required();
    // Parsing only stores the action. The lambda reads *args when it runs, so it does not matter
    // whether the inner subcommand's callback sets the action word before or after this one.
    // context is held by reference and must outlive both.
    boot->callback([&context, args] { context.action = [&context, args] { return RunBoot(context, *args); }; });
    boot->add_subcommand("show", "The boot block, boot code version and boot DHCP options")->callback([args] {
        args->action = "show";
    });
    auto* set = boot->add_subcommand("set", "Change the boot block (fields not given stay)");
    AddNumber(set, "--target", args->target, "Boot target ID (0-255)");
    AddNumber(set, "--lun", args->lun, "Boot LUN");
    AddNumber(set, "--mode", args->mode, "Boot mode (0-4)");
    AddNumber(set, "--target2", args->target2, "Second boot target ID");
    AddNumber(set, "--lun2", args->lun2, "Second boot LUN");
    set->callback([args] { args->action = "set"; });
    auto* dhcp = boot->add_subcommand("dhcp", "Boot over DHCP on or off");
    dhcp->add_option("state", args->dhcp, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    dhcp->callback([args] { args->action = "dhcp"; });

    // A separate object, so the instance and action of params never mix with those of boot.
    auto pargs = std::make_shared<BootArgs>();
    auto* params = app.add_subcommand("params", "Show and change the adapter-level parameters and alias");
    params->add_option("instance", pargs->instance, "Instance number")->required();
    params->callback([&context, pargs] { context.action = [&context, pargs] { return RunParams(context, *pargs); }; });
    params->add_subcommand("show", "TCP window, the two adapter words and the alias")->callback([pargs] {
        pargs->action = "show";
    });
    auto* pset = params->add_subcommand("set", "Change the first-series parameters (fields not given stay)");
    AddNumber(pset, "--tcp-window", pargs->tcpWindow, "TCP maximum window size");
    AddNumber(pset, "--param2", pargs->param2, "Adapter word 2");
    AddNumber(pset, "--param4", pargs->param4, "Adapter word 4");
    pset->callback([pargs] { pargs->action = "set"; });
    auto* alias = params->add_subcommand("alias", "Set the adapter alias");
    // The length limit is enforced in RunParams, not by the parser.
    alias->add_option("name", pargs->alias, "Alias text (at most 64 characters)")->required();
    alias->callback([pargs] { pargs->action = "alias"; });
}

}  // namespace hxcli
