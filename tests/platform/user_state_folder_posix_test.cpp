/*
 * Checks which folder the program picks for its state under different environments. Each case sets
 * or unsets XDG_STATE_HOME and HOME, asks for the folder and then gets the old values back, so no
 * case sees what another one set.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/user_state_folder.h"
#include "tests/fixtures/named_cases.h"

namespace {

struct FolderCase {
    const char* name;
    const char* xdg_state_home;  // null: unset
    const char* home;            // null: unset
    // Holds nullopt where no folder can be derived.
    std::optional<std::string> folder;
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

// Sets or unsets one environment variable for the test's life, then puts the old value back.
class EnvironmentVariable {
  public:
    EnvironmentVariable(const char* name, const char* value) : m_name(name) {
        // Copies the old value, because the pointer from getenv may not survive the setenv below.
        if (const char* old = ::getenv(name)) m_old = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvironmentVariable() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    // A copy would put the old value back a second time, possibly over a newer one.
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object; the test passes string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

class UserStateFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(UserStateFolder, FollowsTheXdgStateHomeElseTheHomeFolder) {
    const FolderCase& c = GetParam();
    EnvironmentVariable state("XDG_STATE_HOME", c.xdg_state_home);
    EnvironmentVariable home("HOME", c.home);
    EXPECT_EQ(user_state_folder(), c.folder);
}

// A relative XDG_STATE_HOME counts as unset: "state" with the home /home/an gives the same folder
// as no value at all.
const FolderCase kCases[] = {
    {"XdgStateHome", "/state", "/home/an", "/state/talvero"},
    {"HomeWithoutXdg", nullptr, "/home/an", "/home/an/.local/state/talvero"},
    {"RelativeXdgIsIgnored", "state", "/home/an", "/home/an/.local/state/talvero"},
    {"NeitherGivesNothing", nullptr, nullptr, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Environments, UserStateFolder, testing::ValuesIn(kCases),
                         test_fixtures::NameOfCase());

}  // namespace
