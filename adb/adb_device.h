#pragma once

#include <string>

// A device as adb lists it, read from either of adb's lists (`adb devices` on the command line,
// host:track-devices on the server's port).

enum class AdbDeviceState { Device, Offline, Other };

// One line of a device list: the serial and what adb says of it.
struct AdbDevice {
    std::string serial;
    AdbDeviceState state = AdbDeviceState::Other;
    std::string state_text;  // adb's own words ("device", "offline", "unauthorized", ...)
};
