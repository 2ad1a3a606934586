#pragma once

// Test doubles for the watchers: a scripted service client, recorded status lines and waits.

#include <chrono>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/service_client.h"
#include "service/sleeper.h"
#include "service/status_lines.h"

namespace service_fakes {

// Answers from tables the test fills; records which days-left requests it got.
class FakeServiceClient : public ServiceClient {
  public:
    RentalResult Get_Data_thuephone(const std::string&) override { return {}; }

    std::optional<nlohmann::json> days_left(const std::string& token) override {
        days_left_requests.push_back(token);
        const auto found = days_left_by_token.find(token);
        if (found == days_left_by_token.end()) return std::nullopt;
        return found->second;
    }

    // Each call takes the next scripted answer; nothing once they run out.
    std::optional<nlohmann::json> notice() override {
        if (notices.empty()) return std::nullopt;
        std::optional<nlohmann::json> next = notices.front();
        notices.pop_front();
        return next;
    }

    std::map<std::string, std::optional<nlohmann::json>> days_left_by_token;
    std::deque<std::optional<nlohmann::json>> notices;
    std::vector<std::string> days_left_requests;
};

struct LineChange {
    enum Line { Notice, Expiry } line;
    std::string text;
    bool operator==(const LineChange& other) const {
        return line == other.line && text == other.text;
    }
};

// Every change of the two lines, in order.
class RecordingStatusLines : public StatusLines {
  public:
    void set_notice_line(const std::string& text) override {
        changes.push_back({LineChange::Notice, text});
    }
    void set_expiry_line(const std::string& text) override {
        changes.push_back({LineChange::Expiry, text});
    }
    std::vector<LineChange> changes;
};

// Records each wait; lets `passes` waits return (true) and ends the loop at the next (false).
class RecordingSleeper {
  public:
    explicit RecordingSleeper(int passes) : m_passes(passes) {}

    Sleeper sleeper() {
        return [this](std::chrono::seconds wait) {
            waits.push_back(wait);
            return static_cast<int>(waits.size()) <= m_passes;
        };
    }

    std::vector<std::chrono::seconds> waits;

  private:
    int m_passes;
};

}  // namespace service_fakes
