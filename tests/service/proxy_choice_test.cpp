#include "service/proxy_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "tests/fixtures/named_cases.h"

namespace {

// One case of the choice, built by name: the environment's variables and what the system's
// settings name (nothing of either unless the case says), then the proxy given to libcurl and the
// one shown (none of either unless the case says) and whether the system was asked (it was unless
// the case says).
struct ChoiceCase : test_fixtures::NamedCase<ChoiceCase> {
    using NamedCase::NamedCase;
    ChoiceCase& environment(std::map<std::string, std::string> set_variables) {
        return set(&ChoiceCase::variables, std::move(set_variables));
    }
    ChoiceCase& system_names(std::string proxy_named) {
        return set(&ChoiceCase::system, std::optional<std::string>(std::move(proxy_named)));
    }
    ChoiceCase& gives_libcurl(std::string given) {
        return set(&ChoiceCase::proxy, std::move(given));
    }
    ChoiceCase& shows(std::string proxy_shown) {
        return set(&ChoiceCase::shown, std::move(proxy_shown));
    }
    ChoiceCase& system_not_asked() { return set(&ChoiceCase::system_asked, false); }

    std::map<std::string, std::string> variables;
    std::optional<std::string> system;  // what the system's settings name
    std::string proxy;                  // given to libcurl
    std::string shown;
    bool system_asked = true;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

const std::string kSystem = "http://proxy.corp:8080";

const ChoiceCase kChoices[] = {
    ChoiceCase("nothing_set"),
    ChoiceCase("system_proxy").system_names(kSystem).gives_libcurl(kSystem).shows(kSystem),
    ChoiceCase("https_proxy_wins")
        .environment({{"https_proxy", "http://env.corp:3128"}})
        .system_names(kSystem)
        .shows("http://env.corp:3128 of https_proxy")
        .system_not_asked(),
    ChoiceCase("lower_case_first")
        .environment({{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:2"}})
        .system_names(kSystem)
        .shows("http://lower:1 of https_proxy")
        .system_not_asked(),
    ChoiceCase("all_proxy_wins")
        .environment({{"ALL_PROXY", "socks5h://u:p@socks.corp:1080"}})
        .system_names(kSystem)
        .shows("socks5h://socks.corp:1080 of ALL_PROXY")
        .system_not_asked(),
    ChoiceCase("http_proxy_is_not_for_https")
        .environment({{"http_proxy", "http://web.corp:80"}})
        .system_names(kSystem)
        .gives_libcurl(kSystem)
        .shows(kSystem),
    ChoiceCase("no_proxy_alone_leaves_the_system_proxy")
        .environment({{"no_proxy", "rental.example.com"}})
        .system_names(kSystem)
        .gives_libcurl(kSystem)
        .shows(kSystem + " unless no_proxy names the host"),
    ChoiceCase("no_proxy_with_the_environment")
        .environment({{"https_proxy", "http://env.corp:3128"}, {"NO_PROXY", "*"}})
        .shows("http://env.corp:3128 of https_proxy unless no_proxy names the host")
        .system_not_asked(),
    ChoiceCase("no_proxy_and_nothing_else").environment({{"no_proxy", "*"}}),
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
