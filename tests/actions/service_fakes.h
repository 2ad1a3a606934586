#pragma once

// Test doubles for the watchers: the shared service stand-in, recorded status lines and waits.

#include <chrono>
#include <string>
#include <vector>

#include "actions/status_lines.h"
#include "common/sleeper.h"
#include "tests/fixtures/fake_service_client.h"

namespace service_fakes {

// The service stand-in shared by every test.
using test_fixtures::FakeServiceClient;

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
