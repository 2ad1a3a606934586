// The POSIX names and pkill (see device_commands.h).
#include "adb/device_commands.h"

DeviceCommandNames default_device_command_names() {
    return {"ADB/adb", "adb", "TALVERO", adb_server_log_path("")};
}

std::vector<std::string> DeviceCommands::end_by_image_name_command(const std::string& image) {
    // -x: the whole process name must match, never a part of it.
    return {"pkill", "-KILL", "-x", image};
}
