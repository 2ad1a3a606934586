#include "service/service_answers.h"

#include "service/rental_record.h"

namespace {

// The first element of the answer's "data" array, when there is one.
const nlohmann::json* first_data_element(const nlohmann::json& answer) {
    if (!answer.is_object()) return nullptr;
    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_array() || data->empty()) return nullptr;
    return &data->front();
}

}  // namespace

bool is_no_answer_status(long status) {
    // What a proxy, a load balancer or an overloaded server sends in place of the service's own
    // answer: an error page there says nothing of the token asked about.
    return status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599);
}

std::optional<nlohmann::json> parse_answer_body(std::string_view body) {
    // The parser itself keeps its own stack; the callback stops deep containers from being
    // built at all (a refused container is skipped, not stored) and marks the answer refused.
    bool too_deep = false;
    const nlohmann::json::parser_callback_t limit_depth =
        [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                               event == nlohmann::json::parse_event_t::array_start;
            // `depth` counts the containers around the one that opens.
            if (opens && depth >= kMaxAnswerNesting) too_deep = true;
            return !too_deep;
        };
    nlohmann::json parsed = nlohmann::json::parse(body, limit_depth, /*allow_exceptions=*/false);
    if (too_deep || parsed.is_discarded()) return std::nullopt;
    return parsed;
}

RentalResult rental_result_of(const nlohmann::json& answer) {
    if (!answer.is_object()) return {RentalOutcome::Sai_Token, {}};
    const auto data = answer.find("data");
    if (data == answer.end()) return {RentalOutcome::Sai_Token, {}};
    if (data->is_array() && data->empty()) return {RentalOutcome::No_re, {}};
    RentalResult result{RentalOutcome::RentalList, {}};
    if (data->is_array()) {
        for (const auto& record : *data) result.entries.push_back(read_rental_record(record));
    }
    return result;
}

std::optional<nlohmann::json> days_left_of(const nlohmann::json& answer) {
    const nlohmann::json* first = first_data_element(answer);
    // Element 2 (a status) is read by no one but must be there.
    if (first == nullptr || !first->is_array() || first->size() < 3) return std::nullopt;
    return (*first)[1];
}

std::optional<nlohmann::json> notice_of(const nlohmann::json& answer) {
    const nlohmann::json* first = first_data_element(answer);
    if (first == nullptr || !first->is_object()) return std::nullopt;
    const auto content = first->find("content");
    if (content == first->end()) return std::nullopt;
    return *content;
}
