#include "actions/window_commands.h"

#include "adb/device_commands.h"

void forrwws(const std::vector<std::string>& relay_addresses, DeviceCommands& commands) {
    for (const auto& address : relay_addresses) commands.Connect_Device(address);
}

void killer(DeviceCommands& commands) {
    commands.DisAllDevice();
    commands.end_program();
    commands.disconnect_all();
    commands.end_adb();
}
