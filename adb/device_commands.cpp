// The device commands; each platform's names and kill-by-name command are in
// device_commands_posix.cpp and device_commands_win.cpp.
#include "adb/device_commands.h"

#include <system_error>
#include <thread>
#include <utility>

#include "adb/adb_command_slots.h"
#include "adb/adb_listing.h"
#include "adb/adb_protocol.h"
#include "adb/adb_server_client.h"
#include "adb/adb_server_start.h"
#include "common/diagnostic.h"
#include "common/guarded.h"

namespace {

// A server that doesn't answer host:version within this is taken as none: start-server follows.
constexpr std::chrono::seconds server_answer_limit{1};

}  // namespace

DeviceCommands::DeviceCommands(CommandRunner& runner, DeviceCommandNames names,
                               std::optional<std::uint16_t> server_port)
    : m_runner(runner), m_names(std::move(names)), m_server_port(server_port) {}

void DeviceCommands::Connect_Device(const std::string& serial) {
    // Connects run side by side. When no adb server runs, each connect would start one, and all
    // but one of the starts fail ("could not install *smartsocket* listener"), their connects with
    // them, silently. So the server is started first, one start at a time.
    start_server();
    adb_command_slots().run([&] {
        m_runner.run({m_names.adb_path, "connect", serial}, OutputMode::PassThrough);
    });
}

void DeviceCommands::start_server() {
    // A start returns at once when the server runs, but it is still a process (about 15 ms of
    // CPU), and one at a time: a farm's press ran dozens, its connects queued behind them. So the
    // server is asked first; those that waited while a start ran take that start as theirs.
    if (own_server_answers()) return;
    adb_server_start().run([this] {
        m_runner.run({m_names.adb_path, "start-server"}, OutputMode::Discard);
    });
}

bool DeviceCommands::own_server_answers() {
    if (!m_server_port) return false;
    const std::optional<int> own = adb_version();
    if (!own) return false;
    const auto answer = ask_adb_server_version(*m_server_port, server_answer_limit);
    const int* version = std::get_if<int>(&answer);
    return version != nullptr && *version == *own;
}

std::optional<int> DeviceCommands::adb_version() {
    std::call_once(m_own_version->asked, [this] {
        m_own_version->version = parse_adb_client_version(
            m_runner.run({m_names.adb_path, "version"}, OutputMode::Capture));
    });
    return m_own_version->version;
}

void DeviceCommands::Disconnect_Device(const std::string& serial) {
    // A revoked token's disconnects, and the close button's, come in bursts too.
    adb_command_slots().run([&] {
        m_runner.run({m_names.adb_path, "disconnect", serial}, OutputMode::PassThrough);
    });
}

void DeviceCommands::disconnect_all() {
    m_runner.run({m_names.adb_path, "disconnect"}, OutputMode::Discard);
}

std::vector<std::string> DeviceCommands::get_list_devices_TCP() {
    const AdbListing listing =
        parse_adb_listing(m_runner.run({m_names.adb_path, "devices"}, OutputMode::Capture));
    for (const std::string& piece : listing.pieces_looked_at) diag::write_line(piece);
    std::vector<std::string> serials;
    for (const AdbDevice& device : listing.network_devices) serials.push_back(device.serial);
    return serials;
}

void DeviceCommands::DisAllDevice() {
    for (const std::string& serial : get_list_devices_TCP()) {
        try {
            // The thread holds its own copy of the commands, so this object may go first.
            std::thread([commands = *this, serial]() mutable {
                run_guarded(
                    "disconnect of " + serial + " failed",
                    [&] { commands.Disconnect_Device(serial); }, /*unknown=*/"");
            }).detach();
        } catch (const std::system_error& error) {
            diag::write_line("no thread to disconnect " + serial + ": " + error.what());
        }
    }
}

void DeviceCommands::end_adb() { end_by_image_name(m_names.adb_image); }

void DeviceCommands::end_program() { end_by_image_name(m_names.program_image); }
