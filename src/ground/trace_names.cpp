// Trace log: display names of driver control requests.
#include <cstdint>
#include <span>

#include "ground/trace.h"

namespace hxm {

namespace {

// Turns the command code and subcode of a driver request into display names for the trace.
// Constant tables hold the names: each command entry refers to the subcode list that belongs to
// it, and the lookup finds the command first and then searches only that list. Nothing here
// changes at run time, so the lookup needs no lock, and the names it hands out are string literals
// that callers may keep but must not free.
struct SubCodeName {
    HX_UINT32 subCode;
    const char* name;
};

// The span does not own its list; it refers to one of the constant arrays below. It is empty for a
// command without named subcodes, whose subcode then shows as "Unknown SubCode".
struct CommandName {
    std::uint64_t commandCode;
    const char* name;
    std::span<const SubCodeName> subCodes;
};

// Subcode numbers have a meaning only within their command: 1 is "HBA iSCSI Node" here but
// "General Statistics" for "Get Data".
const SubCodeName kQuerySubCodes[] = {
    {1, "HBA iSCSI Node"},  {2, "iSCSI Portal"}, {3, "Disc iSCSI Node"}, {4, "Disc iSCSI Portal"},
    {5, "Disc iSCSI Lun"}, {6, "Driver"},       {7, "FW"},              {8, "Chip"},
};
const SubCodeName kGetDataSubCodes[] = {
    {1, "General Statistics"}, {2, "iSCSI Statistics"}, {3, "DDB"},
    {4, "InitFW"},             {5, "InitFW Defaults"},  {6, "DDB Defaults"},
};
const SubCodeName kSetDataSubCodes[] = {
    {1, "Reset General Stats"}, {2, "Reset iSCSI Stats"}, {3, "Set DDB"}, {4, "Set InitFW"},
};
const SubCodeName kIntGetDataSubCodes[] = {{1, "Get FLASH"}};
const SubCodeName kIntSetDataSubCodes[] = {{1, "Set FLASH"}};

// Command codes are compared as 64-bit values with a zero upper half.
const CommandName kCommandNames[] = {
    {0xF0001001u, "Query", kQuerySubCodes},
    {0xF0001002u, "Reg AEN", {}},
    {0xF0001003u, "Get AEN", {}},
    {0xF0001004u, "Get Data", kGetDataSubCodes},
    {0xF0001005u, "Set Data", kSetDataSubCodes},
    {0xF0001006u, "Send SCSI Passthru", {}},
    {0xF0001007u, "Send iSCSI Passthru", {}},
    {0xF0002001u, "INT Get Data", kIntGetDataSubCodes},
    {0xF0002002u, "INT Set Data", kIntSetDataSubCodes},
    {0xF0002003u, "Diag Ping", {}},
    {0xF0002004u, "Diag Loopback", {}},
    {0xF0002005u, "HBA Reset", {}},
    {0xF0002006u, "Copy FW FLASH", {}},
    {0xF0002007u, "Logout iSCSI", {}},
    {0xF0002008u, "FW Passthru", {}},
    {0xF000201Fu, "HBA Command Driver Create FW Mini-Dump", {}},
};

// Defaults that stay in place when a lookup step finds nothing, so a caller can print both names
// without a null check.
constexpr const char* kUnknownCommand = "Unknown";
constexpr const char* kUnknownSubCode = "Unknown SubCode";

}  // namespace

// For example, 0xF0001004 with subcode 3 gives "Get Data" and "DDB", while 0xF0001002 gives "Reg
// AEN" and "Unknown SubCode" for every subcode.
void HXTraceIoctlNames(HX_UINT32 commandCode, HX_UINT32 subCode, const char** commandName,
                       const char** subCodeName) {
    const char* command = kUnknownCommand;
    const char* sub = kUnknownSubCode;
    for (const CommandName& entry : kCommandNames) {
        if (entry.commandCode != static_cast<std::uint64_t>(commandCode)) continue;
        command = entry.name;
        for (const SubCodeName& s : entry.subCodes) {
            if (s.subCode == subCode) sub = s.name;
        }
        // Command codes are unique in the table, so no later entry can match.
        break;
    }
    // Either output may be null when the caller wants only the other name.
    if (commandName != nullptr) *commandName = command;
    if (subCodeName != nullptr) *subCodeName = sub;
}

}  // namespace hxm
