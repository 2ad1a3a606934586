// One rental record of a rental list, whatever JSON the service put there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "relay/relay_record.h"
#include "service/service_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto record =
        parse_answer_body(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!record) return 0;
    const auto read = read_rental_record(*record);
    if (const auto* plan = std::get_if<RelayPlan>(&read)) {
        FUZZ_CHECK(record->is_array() && record->size() >= 7);
        // The port is decimal digits in plain form, optionally after a minus sign.
        const std::string& port = plan->phone.port;
        const std::size_t first = !port.empty() && port[0] == '-' ? 1 : 0;
        FUZZ_CHECK(port.size() > first);
        FUZZ_CHECK(port[first] != '0' || port.size() == first + 1);
        for (std::size_t i = first; i < port.size(); ++i) {
            FUZZ_CHECK(port[i] >= '0' && port[i] <= '9');
        }
        FUZZ_CHECK(port != "-0");
    } else {
        FUZZ_CHECK(!std::get<std::string>(read).empty());
    }
    return 0;
}
