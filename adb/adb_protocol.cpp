#include "adb/adb_protocol.h"

#include <cstdio>

namespace {

[[nodiscard]] std::optional<unsigned> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

[[nodiscard]] std::optional<unsigned> four_hex_digits(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        const auto digit = hex_digit(c);
        if (!digit) return std::nullopt;
        value = value * 16 + *digit;
    }
    return value;
}

// A serial is whatever a device calls itself (a USB serial may hold a blank or a byte outside
// ASCII) and a state is adb's text for it; neither is empty or holds a control byte.
bool is_text(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        // The cast matters where char is signed: bytes outside ASCII would be negative, so below
        // 0x20, and be refused as control bytes.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

AdbDeviceState state_of(std::string_view text) {
    if (text == "device") return AdbDeviceState::Device;
    if (text == "offline") return AdbDeviceState::Offline;
    return AdbDeviceState::Other;
}

}  // namespace

std::string frame_adb_request(std::string_view request) {
    char prefix[5];
    // The mask keeps the number to four digits, which with the closing NUL just fill prefix. The
    // 12 bytes of "host:version" go out as "000chost:version".
    std::snprintf(prefix, sizeof prefix, "%04x", static_cast<unsigned>(request.size() & 0xffff));
    return std::string(prefix, 4) + std::string(request);
}

std::optional<std::size_t> parse_adb_length(std::string_view prefix) {
    const auto length = four_hex_digits(prefix);
    if (!length) return std::nullopt;
    return static_cast<std::size_t>(*length);
}

std::optional<int> parse_adb_server_version(std::string_view payload) {
    const auto version = four_hex_digits(payload);
    if (!version) return std::nullopt;
    return static_cast<int>(*version);
}

AdbDeviceList parse_adb_device_list(std::string_view payload) {
    AdbDeviceList list;
    while (!payload.empty()) {
        const std::size_t end = payload.find('\n');
        const std::string_view line = payload.substr(0, end);
        // Taken off before the line is checked, so that a rejected line isn't met again and the
        // loop ends.
        payload.remove_prefix(end == std::string_view::npos ? payload.size() : end + 1);
        const std::size_t tab = line.find('\t');
        const std::string_view serial = line.substr(0, tab);
        // A missing TAB gives an empty state, which is_text then refuses, so it needs no test of
        // its own.
        const std::string_view state =
            tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
        if (end == std::string_view::npos || !is_text(serial) || !is_text(state)) {
            list.unreadable.emplace_back(line);
            continue;
        }
        list.devices.push_back({std::string(serial), state_of(state), std::string(state)});
    }
    return list;
}
