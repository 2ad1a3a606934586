// Whatever `adb devices` printed: the network serials read from it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "adb/adb_listing.h"
#include "fuzz/fuzz_check.h"

// The input is arbitrary bytes with no terminating null, hence a view with an explicit size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view listing(reinterpret_cast<const char*>(data), size);
    const AdbListing read = parse_adb_listing(listing);
    for (const AdbDevice& device : read.network_devices) {
        FUZZ_CHECK(device.serial.find('\n') == std::string::npos &&
                   device.serial.find('\t') == std::string::npos);
        // A serial must appear in the listing as one unbroken run of bytes, so the parser can't
        // invent or join text.
        FUZZ_CHECK(listing.find(device.serial) != std::string_view::npos);
    }
    for (const std::string& piece : read.pieces_looked_at)
        FUZZ_CHECK(piece.find('\n') == std::string::npos);
    // Reached only when every check held, as a failed one aborts the process.
    return 0;
}
