#pragma once

#include <string>

#include "keeper/farm_view.h"

// The window's words for the farm view, in the window's language; the words are in one table in
// farm_view_text.cpp.

// The status bar's line: the newest presses' phones by their state in adb ("400 máy: 380 trong
// adb · 12 đang kết nối · 8 không phản hồi"), or a few words before the first press and while no
// adb server lists devices.
[[nodiscard]] std::string farm_status_text(const FarmView& view);

// A row's tooltip: its relay's state, since when, and why when that is known ("đã nhả từ
// 10:42:05: máy đã gắn qua 192.168.1.20:41002").
[[nodiscard]] std::string relay_status_text(const ShownRelay& relay);
