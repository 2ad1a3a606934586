#pragma once

#include <optional>
#include <string>

#include "actions/revocation_marks.h"
#include "relay/device_registry.h"
#include "service/service_client.h"

// The revocation watcher's service client: passes every request on to `service` and, when the
// rented-phone request lists the token's phones again, takes the revocation marks off that
// token's relays, so that the attachment keeper attaches them again.
class AcceptanceClearingClient : public ServiceClient {
  public:
    // The three referenced objects must outlive this one.
    AcceptanceClearingClient(ServiceClient& service, const DeviceRegistry& registry,
                             RevocationMarks& marks);

    RentalResult Get_Data_thuephone(const std::string& token) override;
    std::optional<nlohmann::json> days_left(const std::string& token) override;
    std::optional<nlohmann::json> notice() override;

  private:
    ServiceClient& m_service;
    const DeviceRegistry& m_registry;
    RevocationMarks& m_marks;
};
