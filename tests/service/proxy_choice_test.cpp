#include "service/proxy_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "tests/fixtures/named_cases.h"

namespace {

struct ChoiceCase {
    const char* name;
    std::map<std::string, std::string> variables;
    std::optional<std::string> system;  // what the system's settings name
    std::string proxy;                  // given to libcurl
    std::string shown;
    bool system_asked;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

const std::string kSystem = "http://proxy.corp:8080";

const ChoiceCase kChoices[] = {
    {"nothing_set", {}, std::nullopt, "", "", true},
    {"system_proxy", {}, kSystem, kSystem, kSystem, true},
    {"https_proxy_wins",
     {{"https_proxy", "http://env.corp:3128"}},
     kSystem,
     "",
     "http://env.corp:3128 of https_proxy",
     false},
    {"lower_case_first",
     {{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:2"}},
     kSystem,
     "",
     "http://lower:1 of https_proxy",
     false},
    {"all_proxy_wins",
     {{"ALL_PROXY", "socks5h://u:p@socks.corp:1080"}},
     kSystem,
     "",
     "socks5h://socks.corp:1080 of ALL_PROXY",
     false},
    {"http_proxy_is_not_for_https",
     {{"http_proxy", "http://web.corp:80"}},
     kSystem,
     kSystem,
     kSystem,
     true},
    {"no_proxy_alone_leaves_the_system_proxy",
     {{"no_proxy", "rental.example.com"}},
     kSystem,
     kSystem,
     kSystem + " unless no_proxy names the host",
     true},
    {"no_proxy_with_the_environment",
     {{"https_proxy", "http://env.corp:3128"}, {"NO_PROXY", "*"}},
     std::nullopt,
     "",
     "http://env.corp:3128 of https_proxy unless no_proxy names the host",
     false},
    {"no_proxy_and_nothing_else", {{"no_proxy", "*"}}, std::nullopt, "", "", true},
};

class ChooseProxy : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseProxy, EnvironmentFirstThenTheSystem) {
    const ChoiceCase& c = GetParam();
    bool system_asked = false;
    const ProxyChoice choice = choose_proxy(
        [&](const char* name) -> std::optional<std::string> {
            const auto found = c.variables.find(name);
            if (found == c.variables.end()) return std::nullopt;
            return found->second;
        },
        [&] {
            system_asked = true;
            return c.system;
        });
    EXPECT_EQ(choice.proxy, c.proxy);
    EXPECT_EQ(choice.shown, c.shown);
    EXPECT_EQ(system_asked, c.system_asked);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChooseProxy, testing::ValuesIn(kChoices),
                         test_fixtures::NameOfCase());

}  // namespace
