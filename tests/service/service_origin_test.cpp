#include "service/service_origin.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/fixtures/named_cases.h"

namespace {

struct OriginCase {
    const char* name;
    std::string url;
    std::string origin;
};

void PrintTo(const OriginCase& c, std::ostream* out) { *out << c.name; }

class ServiceOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(ServiceOrigin, KeepsSchemeAndHostOnly) {
    EXPECT_EQ(service_origin(GetParam().url), GetParam().origin);
}

const OriginCase kOriginCases[] = {
    {"HostAlone", "https://rental.example.com", "https://rental.example.com"},
    {"PortDropped", "https://127.0.0.1:18443", "https://127.0.0.1"},
    {"PathAndQueryDropped", "https://rental.example.com/api?token=abc#x",
     "https://rental.example.com"},
    {"UserInformationDropped", "https://user:secret@rental.example.com:8443/",
     "https://rental.example.com"},
    {"BracketedIpv6KeepsItsColons", "https://[::1]:8443", "https://[::1]"},
    {"NoSchemeGivesNothing", "rental.example.com", ""},
};

INSTANTIATE_TEST_SUITE_P(Urls, ServiceOrigin, testing::ValuesIn(kOriginCases),
                         test_fixtures::NameOfCase());

}  // namespace
