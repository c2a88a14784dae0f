// Every test process gets object names of its own (Windows).
//
// As on Linux (tests/support/run_namespace), the test programs run with a
// namespace for the library's named objects in $HXM_OBJECT_NAMESPACE; before
// anything else runs (the library creates its access mutex when it is
// loaded) each test process adds a token of its own, its process id and a
// random number. Processes it starts inherit the result and share its
// objects. Named kernel objects go away with their last handle, so nothing
// is left to remove at exit.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr const char* kNamespaceVariable = "HXM_OBJECT_NAMESPACE";
constexpr const char* kTokenVariable = "HXM_TEST_RUN_TOKEN";

__attribute__((constructor(101))) void GiveThisRunItsOwnNamespace() {
    if (std::getenv(kTokenVariable) != nullptr) return;  // started by a test process: share its names
    const char* base = std::getenv(kNamespaceVariable);
    std::random_device random;
    char token[64];
    std::snprintf(token, sizeof token, "r%lux%08x_", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned>(random()));
    const std::string name = std::string(base != nullptr ? base : "hxmtest_") + token;
    // The C runtime's copy (getenv) and the process's (children) alike.
    _putenv_s(kNamespaceVariable, name.c_str());
    _putenv_s(kTokenVariable, token);
}

}  // namespace
