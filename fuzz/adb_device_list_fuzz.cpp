// Whatever adb's server (or something on its port) sends as a host:track-devices list: the
// devices read from it and the lines passed over. Also the length prefix and the server's version
// number.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adb/adb_protocol.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const AdbDeviceList list = parse_adb_device_list(payload);
    std::size_t bytes = 0;
    for (const AdbDevice& device : list.devices) {
        FUZZ_CHECK(!device.serial.empty() && !device.state_text.empty());
        FUZZ_CHECK(device.serial.find_first_of("\t\n") == std::string::npos);
        FUZZ_CHECK(device.state_text.find('\n') == std::string::npos);
        FUZZ_CHECK(payload.find(device.serial + '\t' + device.state_text + '\n') !=
                   std::string_view::npos);
        bytes += device.serial.size() + device.state_text.size() + 2;
    }
    for (const std::string& line : list.unreadable) {
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        bytes += line.size() + 1;
    }
    // Every byte of the list belongs to one line, read or passed over (the last may lack its LF).
    FUZZ_CHECK(bytes == payload.size() || bytes == payload.size() + 1);
    if (const auto length = parse_adb_length(payload.substr(0, 4)))
        FUZZ_CHECK(*length <= adb_payload_limit);
    static_cast<void>(parse_adb_server_version(payload.substr(0, 4)));  // any input, no crash
    return 0;
}
