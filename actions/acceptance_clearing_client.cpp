/*
 * Wraps another service client and hands its answers back unchanged; the rented-phone request
 * alone has a side effect, on the revocation marks.
 */
#include "actions/acceptance_clearing_client.h"

AcceptanceClearingClient::AcceptanceClearingClient(ServiceClient& service,
                                                   const DeviceRegistry& registry,
                                                   RevocationMarks& marks)
    : m_service(service), m_registry(registry), m_marks(marks) {}

RentalResult AcceptanceClearingClient::Get_Data_thuephone(const std::string& token) {
    RentalResult result = m_service.Get_Data_thuephone(token);
    // Any other outcome leaves the marks alone, so an answer without a phone list brings none of
    // the token's relays back.
    if (result.outcome == RentalOutcome::RentalList) m_marks.clear(m_registry.addresses(token));
    return result;
}

std::optional<nlohmann::json> AcceptanceClearingClient::days_left(const std::string& token) {
    return m_service.days_left(token);
}

std::optional<nlohmann::json> AcceptanceClearingClient::notice() { return m_service.notice(); }
