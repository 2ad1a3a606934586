#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/sleeper.h"
#include "common/thread_starter.h"
#include "keeper/keeper_times.h"
#include "platform/command_runner.h"
#include "service/service_client.h"
#include "service/token_source.h"

class DeviceCommands;

// What the form object works with besides its widgets. The program passes the real parts; tests
// pass fakes. The referenced objects must outlive the form object and every worker it starts.
struct WindowDeps {
    ServiceClient& service;
    CommandRunner& runner;  // opens the token file and the support link
    DeviceCommands& commands;
    TokenSource tokens;
    std::string token_file;  // full path, opened by NHẬP TOKEN
    std::function<std::optional<std::string>()> own_ipv4;
    Sleeper sleeper;  // the watchers' waits
    ThreadStarter start_thread;
    const std::atomic<bool>* relay_stop = nullptr;  // tests only: ends the relay workers when set
    std::string support_link = "#";  // opened by HỖ TRỢ and THUÊ THÊM PHONE (a build setting)
    // adb's server port for the attachment keeper; nothing: no keeper (tests that leave adb alone)
    std::optional<std::uint16_t> keeper_adb_port = std::nullopt;
    KeeperTimes keeper_times = {};  // the attachment keeper's waits (a build setting)
    // Whether the status bar and the rows' tooltips show the farm at a glance.
    bool farm_view = true;
    // The machine's IPv4 addresses now, for the own address watch (SessionDeps); empty: none.
    std::function<std::vector<std::string>()> machine_addresses = nullptr;
    // Told, on the GUI thread, each text the status bar shows (a test build writes it).
    std::function<void(const std::string&)> status_shown = nullptr;
};
