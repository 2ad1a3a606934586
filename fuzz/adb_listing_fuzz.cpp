// Whatever `adb devices` printed: the network serials read from it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "adb/adb_listing.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view listing(reinterpret_cast<const char*>(data), size);
    for (const std::string& serial : parse_adb_listing(listing)) {
        FUZZ_CHECK(serial.find('\n') == std::string::npos &&
                   serial.find('\t') == std::string::npos);
        FUZZ_CHECK(listing.find(serial) != std::string_view::npos);
    }
    return 0;
}
