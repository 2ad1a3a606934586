// A rental service answer, whatever its bytes: parsed with the nesting limit, then read as each
// of the three answers, and the notice and days-left values turned into the window's text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "fuzz/fuzz_check.h"
#include "service/json_text.h"
#include "service/service_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto answer = parse_answer_body(body);
    if (!answer) return 0;
    if (auto notice = notice_of(*answer)) json_text(*notice);
    if (auto days = days_left_of(*answer)) json_text(*days);
    const RentalResult result = rental_result_of(std::move(*answer));
    FUZZ_CHECK(result.outcome == RentalOutcome::RentalList || result.answer.is_null());
    if (result.outcome == RentalOutcome::RentalList) {
        FUZZ_CHECK(result.answer.contains("data"));
        // Printing walks the whole value: no answer nests deep enough to exhaust the stack.
        result.answer.dump();
    }
    return 0;
}
