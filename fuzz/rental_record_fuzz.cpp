// One rental record of a rental list, whatever JSON the service put there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "service/rental_record.h"
#include "service/service_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto record =
        parse_answer_body(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!record) return 0;
    const RentalEntry entry = read_rental_record(*record);
    if (const auto* plan = std::get_if<RelayPlan>(&entry)) {
        FUZZ_CHECK(record->is_array() && record->size() >= 7);
        // The shown port is decimal digits in plain form, optionally after a minus sign, and
        // names the plan's port when it lies in 0 to 65535.
        const std::string& shown = plan->phone_text;
        FUZZ_CHECK(shown.compare(0, plan->phone.host.size() + 1, plan->phone.host + ":") == 0);
        const std::string port = shown.substr(plan->phone.host.size() + 1);
        const std::size_t first = !port.empty() && port[0] == '-' ? 1 : 0;
        FUZZ_CHECK(port.size() > first);
        FUZZ_CHECK(port[first] != '0' || port.size() == first + 1);
        for (std::size_t i = first; i < port.size(); ++i) {
            FUZZ_CHECK(port[i] >= '0' && port[i] <= '9');
        }
        FUZZ_CHECK(port != "-0");
        const bool in_range = first == 0 && port.size() <= 5 && std::stoul(port) <= 65535;
        FUZZ_CHECK(plan->phone.port.has_value() == in_range);
        FUZZ_CHECK(!in_range || std::to_string(*plan->phone.port) == port);
    } else {
        FUZZ_CHECK(!std::get<SkippedRecord>(entry).reason.empty());
    }
    return 0;
}
