#pragma once

#include <string>
#include <vector>

class DeviceCommands;

// KẾT NỐI MIRELKA's work: Connect_Device for each relay address, in order, each after the one
// before has ended; a failing address doesn't stop the next. Blocks the calling thread.
void forrwws(const std::vector<std::string>& relay_addresses, DeviceCommands& commands);

// ĐÓNG TOOL: DisAllDevice, the end-program command, the disconnect-all command and the end-adb
// command, in that order. Doesn't return when this process bears the end-program image name.
void killer(DeviceCommands& commands);
