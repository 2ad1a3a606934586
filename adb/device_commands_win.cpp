// The Windows names and taskkill (see device_commands.h).
#include "adb/device_commands.h"
#include "platform/system_folder.h"

// Supplies the Windows side of DeviceCommands: its default names, and a forced taskkill of every
// process with an image name.
DeviceCommandNames default_device_command_names() {
    return {"ADB\\adb.exe", "adb.exe", "TALVERO.exe"};
}

void DeviceCommands::end_by_image_name(const std::string& image) {
    m_runner.run({system_program_path("taskkill.exe"), "/IM", image, "/F"}, OutputMode::Discard);
}
