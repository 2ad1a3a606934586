#include "service/proxy_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "tests/fixtures/named_cases.h"

namespace {

struct ProxyListCase {
    const char* name;
    const char* list;   // a Windows proxy list: the manual setting or a script's answer
    const char* proxy;  // what HTTPS requests go through; nullptr: none
};

void PrintTo(const ProxyListCase& c, std::ostream* out) { *out << c.name << ": " << c.list; }

const ProxyListCase kProxyLists[] = {
    {"one_proxy_for_every_scheme", "proxy.corp:8080", "http://proxy.corp:8080"},
    {"per_scheme", "http=web.corp:80;https=secure.corp:3128;ftp=ftp.corp:21",
     "http://secure.corp:3128"},
    {"per_scheme_blanks_between", " http=web.corp:80  https=secure.corp:3128 ",
     "http://secure.corp:3128"},
    {"scheme_in_capitals", "HTTPS=secure.corp:3128", "http://secure.corp:3128"},
    {"per_scheme_without_https", "http=web.corp:80;ftp=ftp.corp:21", nullptr},
    {"https_entry_wins_over_a_shared_one", "shared.corp:1;https=secure.corp:2",
     "http://secure.corp:2"},
    {"script_answer_first_of_several", "first.corp:8080;second.corp:8080",
     "http://first.corp:8080"},
    {"socks_only", "socks=socks.corp:1080", nullptr},
    {"no_port_means_80", "proxy.corp", "http://proxy.corp:80"},
    {"http_prefix", "https=http://secure.corp:3128/", "http://secure.corp:3128"},
    {"https_proxy_scheme_refused", "https=https://secure.corp:3128", nullptr},
    {"ipv4", "10.0.0.1:3128", "http://10.0.0.1:3128"},
    {"ipv6", "[fd00::1]:3128", "http://[fd00::1]:3128"},
    {"ipv6_without_port", "[fd00::1]", "http://[fd00::1]:80"},
    {"ipv6_unclosed", "[fd00::1:3128", nullptr},
    {"port_zero", "proxy.corp:0", nullptr},
    {"port_too_large", "proxy.corp:65536", nullptr},
    {"port_not_a_number", "proxy.corp:80a", nullptr},
    {"empty_port", "proxy.corp:", nullptr},
    {"credentials_refused", "user:pw@proxy.corp:8080", nullptr},
    {"path_refused", "proxy.corp:8080/x/y", nullptr},
    {"empty", "", nullptr},
    {"separators_only", " ;; \t", nullptr},
    {"empty_https_entry", "https=;proxy.corp:1", nullptr},
};

class HttpsProxyOf : public testing::TestWithParam<ProxyListCase> {};

TEST_P(HttpsProxyOf, ChoosesTheHttpsEntryElseTheSharedOne) {
    const ProxyListCase& c = GetParam();
    const std::optional<std::string> expected =
        c.proxy ? std::optional<std::string>(c.proxy) : std::nullopt;
    EXPECT_EQ(https_proxy_of(c.list), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpsProxyOf, testing::ValuesIn(kProxyLists),
                         test_fixtures::NameOfCase());

struct BypassCase {
    const char* name;
    const char* list;
    const char* host;
    int port;
    bool bypassed;
};

void PrintTo(const BypassCase& c, std::ostream* out) {
    *out << c.name << ": " << c.list << " for " << c.host << ":" << c.port;
}

const BypassCase kBypassLists[] = {
    {"exact_host", "rental.example.com", "rental.example.com", 443, true},
    {"exact_host_other_case", "Rental.Example.COM", "rental.example.com", 443, true},
    {"bare_name_not_its_subdomains", "example.com", "rental.example.com", 443, false},
    {"wildcard_subdomains", "*.example.com", "rental.example.com", 443, true},
    {"wildcard_not_the_domain_itself", "*.example.com", "example.com", 443, false},
    {"wildcard_address_range", "10.1.*", "10.1.2.3", 443, true},
    {"wildcard_address_elsewhere", "10.1.*", "10.2.1.3", 443, false},
    {"wildcard_in_the_middle", "rental*.com", "rental.example.com", 443, true},
    {"several_wildcards", "*e*a*e*", "rental.example.com", 443, true},
    {"star_alone", "*", "anything.example", 443, true},
    {"local_plain_name", "<local>", "rentalhost", 443, true},
    {"local_not_dotted_names", "<local>", "rental.example.com", 443, false},
    {"local_not_ipv6", "<local>", "[fd00::1]", 443, false},
    {"local_in_capitals", "<LOCAL>", "rentalhost", 443, true},
    {"semicolons", "a.example;b.example;rental.example.com", "rental.example.com", 443, true},
    {"commas_and_blanks", "a.example, b.example\trental.example.com", "rental.example.com", 443,
     true},
    {"matching_port", "rental.example.com:8443", "rental.example.com", 8443, true},
    {"other_port", "rental.example.com:8443", "rental.example.com", 443, false},
    {"any_port", "rental.example.com:*", "rental.example.com", 8443, true},
    {"https_scheme", "https://rental.example.com", "rental.example.com", 443, true},
    {"http_scheme_not_for_https", "http://rental.example.com", "rental.example.com", 443, false},
    {"scheme_alone", "https://", "rental.example.com", 443, false},
    {"ipv6_with_port", "[fd00::1]:443", "[fd00::1]", 443, true},
    {"ipv6_without_brackets", "fd00::1", "fd00::1", 443, true},
    {"empty", "", "rental.example.com", 443, false},
    {"no_match", "a.example;b.example", "rental.example.com", 443, false},
};

class BypassesProxy : public testing::TestWithParam<BypassCase> {};

TEST_P(BypassesProxy, MatchesTheHostAgainstEachEntry) {
    const BypassCase& c = GetParam();
    EXPECT_EQ(bypasses_proxy(c.list, c.host, c.port), c.bypassed);
}

INSTANTIATE_TEST_SUITE_P(Cases, BypassesProxy, testing::ValuesIn(kBypassLists),
                         test_fixtures::NameOfCase());

TEST(ProxySettings, ShownProxyHoldsNoCredential) {
    EXPECT_EQ(proxy_without_credentials("http://user:pa@ss/w@proxy.corp:3128/path?q"),
              "http://proxy.corp:3128");
    EXPECT_EQ(proxy_without_credentials("user:secret@proxy.corp:3128"), "proxy.corp:3128");
    EXPECT_EQ(proxy_without_credentials("socks5h://[fd00::1]:1080"), "socks5h://[fd00::1]:1080");
    EXPECT_EQ(proxy_without_credentials("http://proxy.corp:3128\r\nforged line"),
              "http://proxy.corp:3128??forged?line");
}

}  // namespace
