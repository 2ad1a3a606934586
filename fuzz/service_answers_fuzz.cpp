// A rental service answer, whatever its bytes: parsed with the nesting limit, then read as each
// of the three answers, and the notice and days-left values turned into the window's text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "service/json_text.h"
#include "service/service_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto answer = parse_answer_body(body);
    if (!answer) return 0;
    // Any value found has a text, whatever it holds.
    if (auto notice = notice_of(*answer)) static_cast<void>(json_text(*notice));
    if (auto days = days_left_of(*answer)) static_cast<void>(json_text(*days));
    const RentalResult result = rental_result_of(*answer);
    FUZZ_CHECK(result.outcome == RentalOutcome::RentalList || result.entries.empty());
    if (result.outcome == RentalOutcome::RentalList) {
        const nlohmann::json& rentals = answer->at("data");
        FUZZ_CHECK(result.entries.size() == (rentals.is_array() ? rentals.size() : 0));
        // Printing walks the whole value: no answer nests deep enough to exhaust the stack.
        answer->dump();
    }
    return 0;
}
