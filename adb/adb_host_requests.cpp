#include "adb/adb_host_requests.h"

std::string adb_client_line(const std::variant<std::string, AdbTalkError>& answer) {
    if (const auto* message = std::get_if<std::string>(&answer)) return *message;
    const AdbTalkError& error = std::get<AdbTalkError>(answer);
    if (error.kind == AdbTalkFailure::Refused) return "error: " + error.text;
    return "error: " + describe(error);
}

std::string adb_devices_text(std::string_view payload) {
    return "List of devices attached\n" + std::string(payload) + "\n";
}
