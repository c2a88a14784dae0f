// hxsimd: serves the simulated driver of a state folder on DIR/hxsimd.sock
// (and on the TCP endpoints of --listen) and writes DIR/devicemap for the
// library, until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/driver/devicemap_file.h"
#include "sim/driver/driver.h"
#include "sim/driver/server.h"
#include "sim/simulator.h"

int main(int argc, char** argv) {
    CLI::App app{"hxsimd: the simulated adapter driver", "hxsimd"};
    app.set_version_flag("--version", std::string("hxsimd (hxm) ") + HXM_VERSION_TEXT);
    std::string stateDir;
    std::string configFile;
    app.add_option("--state", stateDir, "state folder (created if needed)")->required();
    app.add_option("--config", configFile, "configuration to (re)create the state folder from");
    std::vector<std::string> listen;
    app.add_option("--listen", listen,
                   "also serve on tcp:ADDRESS:PORT (a loopback address; port 0 picks one), for the library on "
                   "Windows");
    CLI11_PARSE(app, argc, argv);
    hxsim::InstallSimulatedAdapters();

    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Threads inherit the signal mask of the thread that creates them, so this must come before
    // the server starts. A thread with SIGTERM unblocked could take the signal with its default
    // action, ending the process before the cleanup below runs.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a client that has hung up then fails with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);

    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::absolute(stateDir, ec);
    std::string error;
    std::optional<std::filesystem::path> config;
    if (!configFile.empty()) config = configFile;
    auto driver = hxsim::Driver::FromState(dir, config, error);
    if (driver == nullptr) {
        std::fprintf(stderr, "hxsimd: %s\n", error.c_str());
        return 1;
    }
    const auto socketPath = dir / hxsim::kSocketName;
    const auto deviceMap = dir / hxsim::kDeviceMapName;
    // The server is declared after the driver it refers to, so it is destroyed first.
    hxsim::Server server(*driver, socketPath);
    if (!server.Start(error)) {
        std::fprintf(stderr, "hxsimd: %s\n", error.c_str());
        return 1;
    }
    // From here on a failure has to stop the running server before returning.
    for (const std::string& endpoint : listen) {
        std::string bound;
        if (!server.ListenTcp(endpoint, &bound, error)) {
            std::fprintf(stderr, "hxsimd: %s\n", error.c_str());
            server.Stop();
            return 1;
        }
        std::printf("hxsimd: listening on %s\n", bound.c_str());
    }
    // The map is written once the socket is being served, so a reader that finds the file has
    // something to connect to.
    if (!hxsim::WriteDeviceMap(deviceMap, driver->Ports(), "unix:" + socketPath.string(), error)) {
        std::fprintf(stderr, "hxsimd: %s\n", error.c_str());
        server.Stop();
        return 1;
    }
    std::printf("hxsimd: serving %s\n", socketPath.c_str());
    // Output to a pipe or file is fully buffered, and a parent waiting for these lines would not
    // see them before the long wait.
    std::fflush(stdout);

    int signalNumber = 0;
    // sigwait returns an error number on failure, so a nonzero result means no signal was taken
    // and the wait is repeated.
    while (sigwait(&stopSignals, &signalNumber) != 0) {
    }
    server.Stop();
    // The error_code overload does not throw, so a map that is already gone does not disturb the
    // exit.
    std::filesystem::remove(deviceMap, ec);
    return 0;
}
