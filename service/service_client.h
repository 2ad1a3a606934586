#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "service/rental_result.h"

// The rental service's three requests. Implementations keep no state between calls and may be
// called from several threads at once.
class ServiceClient {
  public:
    virtual ~ServiceClient() = default;

    // Rented phones of `token`, `answered` false when the request got no answer (transport
    // failure, or a status such as 503 that stands for none); writes the whole answer body to
    // the diagnostic output when it parses as JSON.
    [[nodiscard]] virtual RentalResult Get_Data_thuephone(const std::string& token) = 0;

    // Days left on `token` (element 1 of the first element of "data"), or nothing on failure.
    [[nodiscard]] virtual std::optional<nlohmann::json> days_left(const std::string& token) = 0;

    // The current notice ("content" of the first element of "data"), or nothing on failure.
    [[nodiscard]] virtual std::optional<nlohmann::json> notice() = 0;
};
