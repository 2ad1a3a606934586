#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_runner.h"

// The device commands: requests to whatever adb server answers on its port, of any version
// (host:connect:, host:disconnect:, host:devices), the server's start when none answers, and
// the kill-by-name command (each platform's in device_commands_posix.cpp and _win.cpp).

// The program and image names the device commands use, and where a server they start writes.
struct DeviceCommandNames {
    std::string adb_path;       // the adb executable, relative to the working directory
    std::string adb_image;      // image name that the end-adb command ends
    std::string program_image;  // image name that the end-program command ends
    std::string server_log;     // an adb server's output, when these commands start one
};

// Windows: "ADB\adb.exe", "adb.exe", "TALVERO.exe"; elsewhere: "ADB/adb", "adb", "TALVERO"; the
// server's log adb_server_log_path("").
[[nodiscard]] DeviceCommandNames default_device_command_names();

// adb-server.log in the folder of `program_log` (the program's talvero.log), or in the system's
// temporary folder when there is no log (an empty path).
[[nodiscard]] std::string adb_server_log_path(const std::string& program_log);

// How long the device commands wait for adb's server.
struct AdbRequestTimes {
    // adb answers a connect once the phone's handshake is done, or after its own 10 s.
    std::chrono::milliseconds connect = std::chrono::seconds(12);
    // Every other request is answered at once; this is for a server that hangs.
    std::chrono::milliseconds request = std::chrono::seconds(10);
    // host:version: a server that takes longer is taken as none.
    std::chrono::milliseconds server_probe = std::chrono::seconds(1);
    // A server just started: until it answers host:version, asked every `server_poll`.
    std::chrono::milliseconds server_start = std::chrono::seconds(10);
    std::chrono::milliseconds server_poll = std::chrono::milliseconds(50);
};

// The device commands, as requests to whatever adb server runs on 127.0.0.1:<server port>, of
// any version, over adb's client protocol; the kill-by-name command (taskkill on Windows,
// pkill -KILL -x elsewhere) is the one command run as a process. No adb client runs: its every
// command first ends a server of another version than its own. A request that finds nothing on
// the port starts a server (start_server) and is sent once more. Calls block their thread until
// answered (or their limit); they may come from any threads at once, at most kAdbRequestsAtOnce
// requests in this process at a time (adb_request_slots), the others waiting their turn.
// Without a server port (ANDROID_ADB_SERVER_PORT set to no port) every command does nothing but
// one line a minute saying so.
class DeviceCommands {
  public:
    // `runner` must outlive this object and every thread that disconnect_each starts.
    DeviceCommands(CommandRunner& runner, DeviceCommandNames names,
                   std::optional<std::uint16_t> server_port, AdbRequestTimes times = {});

    // Told, from any thread, each time a start brought a server up and each time a request was
    // answered by a server (OKAY or FAIL): a server answers now. Must be cheap (setting a flag,
    // say); set it before the commands are used from other threads.
    void set_server_found(std::function<void()> found);

    // host:connect:<serial>; adb's answer goes to the diagnostic output as adb connect prints it
    // (adb_client_line).
    void Connect_Device(const std::string& serial);

    // One start at a time in the process (adb_server_start), and none of its own when another
    // start finished while this call waited. Just before it starts, host:version: any answer of
    // any version (a FAIL too) means a server runs, and nothing is started. Otherwise it runs
    // `<adb path> -P <port> nodaemon server` detached (it outlives the program, its output in the
    // server log), with a line, and waits until a server answers host:version, at most
    // times.server_start (a line when none did). `nodaemon server` gives up by itself when the
    // port is taken: a server that came up meanwhile is left running and used.
    void start_server();

    // host:disconnect:<serial>; adb's answer goes to the diagnostic output as for a connect.
    void Disconnect_Device(const std::string& serial);

    // host:disconnect: (every device); the answer is discarded.
    void disconnect_all();

    // Serials of the network devices that host:devices lists as attached and online, read from
    // the text `adb devices` would print for the list (parse_adb_listing; each piece looked at
    // goes to the diagnostic output), in listing order; empty when adb gives no list.
    [[nodiscard]] std::vector<std::string> get_list_devices_TCP();

    // Lists the network devices on this thread, then disconnect_each(them, limit).
    void DisAllDevice(std::chrono::milliseconds limit);

    // Disconnect_Device for each of `serials`, side by side on threads of their own; returns once
    // all have been answered or `limit` has passed. Those still under way go on by themselves.
    void disconnect_each(const std::vector<std::string>& serials, std::chrono::milliseconds limit);

    // Forcibly ends every process of the adb image name.
    void end_adb();

    // Forcibly ends every process of the program's image name, this one included when it bears
    // that name (then the call does not return).
    void end_program();

  private:
    struct Shared;  // what these commands and the threads they start use

    // The kill-by-name command line for `image` (each platform's).
    [[nodiscard]] static std::vector<std::string> end_by_image_name_command(
        const std::string& image);

    std::shared_ptr<Shared> m_shared;
};
