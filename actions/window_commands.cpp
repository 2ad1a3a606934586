#include "actions/window_commands.h"

#include <chrono>

#include "adb/device_commands.h"
#include "common/diagnostic.h"
#include "platform/desktop_open.h"
#include "relay/relay_doors.h"

namespace {

// Whether `link` starts with a web scheme (in any letter case) and has a host after it.
bool is_web_url(const std::string& link) {
    for (const std::string scheme : {"http://", "https://"}) {
        if (link.size() <= scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            const char c = link[i];
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            same = same && lower == scheme[i];
        }
        const char first_of_host = link[scheme.size()];
        if (same && first_of_host != '/' && first_of_host != '\\') return true;
    }
    return false;
}

}  // namespace

void open_support_link(CommandRunner& runner, const std::string& link) {
    if (!is_web_url(link)) {
        diag::write_line("Support link is not a web address, not opened: " + link);
        return;
    }
    open_with_default_application(runner, link);
}

void forrwws(const std::vector<std::string>& relay_addresses, DeviceCommands& commands) {
    for (const auto& address : relay_addresses) commands.Connect_Device(address);
}

void killer(DeviceCommands& commands, RelayDoors& doors) {
    const std::vector<std::string> serials = commands.get_list_devices_TCP();
    // A serial of another program's device has no relay here: its door is nobody's.
    for (const std::string& serial : serials) doors.close(serial);
    // The disconnects get a moment to be answered before the program ends itself.
    commands.disconnect_each(serials, close_disconnect_limit);
    commands.end_program();
    commands.disconnect_all();
    commands.end_adb();
}
