// Whatever adb's server (or something on its port) sends as a host:track-devices list: the
// devices read from it, or a refusal. Also the length prefix and the version numbers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adb/adb_protocol.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    if (const auto devices = parse_adb_device_list(payload)) {
        FUZZ_CHECK(devices->size() <= adb_device_limit);
        for (const AdbDevice& device : *devices) {
            FUZZ_CHECK(!device.serial.empty() && !device.state_text.empty());
            FUZZ_CHECK(device.serial.find_first_of("\t\n") == std::string::npos);
            FUZZ_CHECK(payload.find(device.serial + '\t' + device.state_text + '\n') !=
                       std::string_view::npos);
        }
    }
    if (const auto length = parse_adb_length(payload.substr(0, 4)))
        FUZZ_CHECK(*length <= adb_payload_limit);
    parse_adb_server_version(payload.substr(0, 4));
    parse_adb_client_version(payload);
    return 0;
}
