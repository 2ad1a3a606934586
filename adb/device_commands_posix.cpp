// The POSIX names and pkill (see device_commands.h).
#include "adb/device_commands.h"

DeviceCommandNames default_device_command_names() { return {"ADB/adb", "adb", "TALVERO"}; }

void DeviceCommands::end_by_image_name(const std::string& image) {
    // -x: the whole process name must match, never a part of it.
    m_runner.run({"pkill", "-KILL", "-x", image}, OutputMode::Discard);
}
