// The Windows names and taskkill (see device_commands.h).
#include "adb/device_commands.h"
#include "platform/system_folder.h"

DeviceCommandNames default_device_command_names() {
    return {"ADB\\adb.exe", "adb.exe", "TALVERO.exe", adb_server_log_path("")};
}

std::vector<std::string> DeviceCommands::end_by_image_name_command(const std::string& image) {
    return {system_program_path("taskkill.exe"), "/IM", image, "/F"};
}
