#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/command_runner.h"

// The window commands' work, without the window: the support link, KẾT NỐI MIRELKA's connects
// (forrwws) and ĐÓNG TOOL (killer).

class DeviceCommands;
class RelayDoors;

// HỖ TRỢ and THUÊ THÊM PHONE: opens `link` in the default web browser when it is an absolute
// http:// or https:// URL; anything else (the placeholder "#" included) is one diagnostic line,
// never a file name handed to the desktop, which would look it up in the working folder.
void open_support_link(CommandRunner& runner, const std::string& link);

// KẾT NỐI MIRELKA's work: Connect_Device for each relay address, in order, each after the one
// before has ended; a failing address doesn't stop the next. Blocks the calling thread.
void forrwws(const std::vector<std::string>& relay_addresses, DeviceCommands& commands);

// How long ĐÓNG TOOL waits for its disconnects to be answered before it ends the program.
inline constexpr std::chrono::milliseconds close_disconnect_limit = std::chrono::seconds(2);

// ĐÓNG TOOL: lists the network devices as DisAllDevice does, closes the doors of those that are
// relays of `doors` (so that adb re-dials none of them), disconnects them all side by side,
// waiting at most close_disconnect_limit, then runs the end-program command, the disconnect-all
// command and the end-adb command, in that order. Doesn't return when this process bears the
// end-program image name.
void killer(DeviceCommands& commands, RelayDoors& doors);
