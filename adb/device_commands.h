#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_runner.h"

// The program and image names the device commands use.
struct DeviceCommandNames {
    std::string adb_path;       // the adb executable, relative to the working directory
    std::string adb_image;      // image name that the end-adb command ends
    std::string program_image;  // image name that the end-program command ends
};

// Windows: "ADB\adb.exe", "adb.exe", "TALVERO.exe"; elsewhere: "ADB/adb", "adb", "TALVERO".
DeviceCommandNames default_device_command_names();

// The fixed commands run against adb and the kill-by-name command (taskkill on Windows,
// pkill -KILL -x elsewhere). Each call blocks its thread until its command has ended; calls may
// come from any threads at once. A program that can't start makes a command do nothing.
class DeviceCommands {
  public:
    // `runner` must outlive this object and every thread that DisAllDevice starts. With
    // `server_port` (adb's server port on 127.0.0.1), start_server() first asks the server there.
    explicit DeviceCommands(CommandRunner& runner,
                            DeviceCommandNames names = default_device_command_names(),
                            std::optional<std::uint16_t> server_port = std::nullopt);

    // start_server(), then adb connect <serial>; the connect's reply goes to the diagnostic
    // output. Connects, disconnects and starts run at most kAdbCommandsAtOnce at a time in this
    // process (adb_command_slots), the others waiting their turn.
    void Connect_Device(const std::string& serial);

    // adb start-server, the reply discarded, through the process's one AdbServerStart: one start
    // at a time, and none of its own when another start finished while this call waited. With a
    // server port, nothing when the server there answers host:version with the version of the
    // program's adb (adb_version()), as start-server itself would then do nothing.
    void start_server();

    // The version of the program's adb, from `adb version`, run once for this object and its
    // copies (the keeper and start_server() share it); nothing when adb gives none.
    std::optional<int> adb_version();

    // adb disconnect <serial>; adb's reply goes to the diagnostic output.
    void Disconnect_Device(const std::string& serial);

    // adb disconnect (every device); the reply is discarded.
    void disconnect_all();

    // Serials of the network devices that `adb devices` lists as attached and online, in
    // listing order; empty when adb gives no listing.
    std::vector<std::string> get_list_devices_TCP();

    // Lists the network devices on this thread, then disconnects each on a detached thread of
    // its own; returns without waiting for them.
    void DisAllDevice();

    // Forcibly ends every process of the adb image name.
    void end_adb();

    // Forcibly ends every process of the program's image name, this one included when it bears
    // that name (then the call does not return).
    void end_program();

  private:
    // The program's adb's version, asked once however many copies of the commands ask.
    struct OwnVersion {
        std::once_flag asked;
        std::optional<int> version;
    };

    bool own_server_answers();
    void end_by_image_name(const std::string& image);

    CommandRunner& m_runner;
    DeviceCommandNames m_names;
    std::optional<std::uint16_t> m_server_port;
    std::shared_ptr<OwnVersion> m_own_version = std::make_shared<OwnVersion>();
};
