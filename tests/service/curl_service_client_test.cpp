#include "service/curl_service_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/rental_service_process.h"
#include "tests/fixtures/wait_until.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_fixtures::RentalServiceProcess;

// An answer served as it stands; a null content type sends no Content-Type header.
json raw_answer(int status, const std::string& body, const json& content_type) {
    return {{"status", status}, {"body", body}, {"content_type", content_type}};
}

json everything_answers(const json& raw) { return {{"raw", raw}}; }

class CurlServiceClientTest : public testing::Test {
  protected:
    void SetUp() override {
        // The client honours the proxy variables; a test's traffic stays on loopback.
        setenv("NO_PROXY", "*", 1);
        setenv("no_proxy", "*", 1);
        init_http_client_library();
    }

    CurlServiceClient client() const {
        return CurlServiceClient(service.base_url(), service.ca_path());
    }

    RentalServiceProcess service;
};

struct TokenCase {
    std::string token;
    std::string encoded;
};

const TokenCase kTokenCases[] = {
    {"abc123XYZ", "abc123XYZ"},
    {"", ""},
    {"a&b", "a%26b"},
    {"a+b", "a%2Bb"},
    {"a=b", "a%3Db"},
    {"a b", "a+b"},
    {"Nguyễn Văn Đức", "Nguy%E1%BB%85n+V%C4%83n+%C4%90%E1%BB%A9c"},
    {"x&tokensite=y", "x%26tokensite%3Dy"},
    {"%41 ", "%2541+"},
};

// Header names libcurl sends of its own; the client adds only Content-Type.
const std::set<std::string> kAllowedHeaders = {"host", "accept", "content-length", "content-type"};

void expect_service_request(const json& logged, const std::string& body) {
    EXPECT_EQ(logged["method"], "POST");
    EXPECT_EQ(logged["path"], "/2T_modun/modun_post.php");
    EXPECT_EQ(logged["body"], body);
    EXPECT_EQ(logged["content_type"], "application/x-www-form-urlencoded; charset=UTF-8");
    int content_types = 0;
    for (const json& header : logged["headers"]) {
        std::string name = header[0].get<std::string>();
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_TRUE(kAllowedHeaders.count(name)) << "unexpected header " << header.dump();
        if (name == "content-type") ++content_types;
    }
    EXPECT_EQ(content_types, 1) << "libcurl's own form Content-Type must give way to the client's";
}

TEST_F(CurlServiceClientTest, SendsTheExactFormBodies) {
    CurlServiceClient rental = client();
    testing::internal::CaptureStdout();
    for (const TokenCase& c : kTokenCases) {
        rental.Get_Data_thuephone(c.token);
        rental.days_left(c.token);
    }
    rental.notice();
    testing::internal::GetCapturedStdout();

    const std::vector<json> log = service.log_lines();
    ASSERT_EQ(log.size(), 2 * std::size(kTokenCases) + 1);
    for (std::size_t i = 0; i < std::size(kTokenCases); ++i) {
        const TokenCase& c = kTokenCases[i];
        SCOPED_TRACE(c.token);
        expect_service_request(log[2 * i], "t=api-get-maythue&tokensite=" + c.encoded);
        expect_service_request(log[2 * i + 1], "t=api-get-ngay&tokensite=" + c.encoded);
        EXPECT_EQ(log[2 * i]["form"]["tokensite"], c.token);
        EXPECT_EQ(log[2 * i + 1]["form"]["tokensite"], c.token);
    }
    expect_service_request(log.back(), "t=api-get-thongbao");
}

struct RentalCase {
    const char* name;
    json raw;
    RentalOutcome outcome;
    bool body_written;  // the whole body on the diagnostic output
};

TEST_F(CurlServiceClientTest, RentalResultFromEveryKindOfAnswer) {
    const std::string records =
        R"({"status":"success","data":[[7,"S21","Samsung","Galaxy","10.0.0.5:5555",)"
        R"("2030-01-01 00:00","Đang thuê"]]})";
    const RentalCase cases[] = {
        {"empty_list", raw_answer(200, R"({"data": []})", "application/json"), RentalOutcome::No_re,
         true},
        {"records_without_charset", raw_answer(200, records, "application/json"),
         RentalOutcome::RentalList, true},
        {"records_with_status_500", raw_answer(500, records, "text/html; charset=UTF-8"),
         RentalOutcome::RentalList, true},
        {"null", raw_answer(200, R"({"data": null})", "application/json"),
         RentalOutcome::RentalList, true},
        {"false", raw_answer(200, R"({"data": false})", "application/json"),
         RentalOutcome::RentalList, true},
        {"zero", raw_answer(200, R"({"data": 0})", "application/json"), RentalOutcome::RentalList,
         true},
        {"empty_text", raw_answer(200, R"({"data": ""})", "application/json"),
         RentalOutcome::RentalList, true},
        {"empty_object", raw_answer(200, R"({"data": {}})", "application/json"),
         RentalOutcome::RentalList, true},
        {"html_500",
         raw_answer(500, "<html><body><h1>500 Internal Server Error</h1></body></html>",
                    "text/html; charset=UTF-8"),
         RentalOutcome::Sai_Token, false},
        {"not_json", raw_answer(200, "OK", "text/plain"), RentalOutcome::Sai_Token, false},
        {"empty_body", raw_answer(200, "", "application/json"), RentalOutcome::Sai_Token, false},
        {"not_an_object", raw_answer(200, R"([{"data": []}])", "application/json"),
         RentalOutcome::Sai_Token, true},
        {"missing_data", raw_answer(200, R"({"status": "error", "msg": "sai token"})", nullptr),
         RentalOutcome::Sai_Token, true},
        {"connection_dropped", json{{"drop_connection", true}}, RentalOutcome::Sai_Token, false},
    };
    CurlServiceClient rental = client();
    for (const RentalCase& c : cases) {
        SCOPED_TRACE(c.name);
        service.set_scenario({{"tokens", {{"tok", {{"raw", c.raw}}}}}});
        testing::internal::CaptureStdout();
        const RentalResult result = rental.Get_Data_thuephone("tok");
        const std::string diagnostics = testing::internal::GetCapturedStdout();

        EXPECT_EQ(result.outcome, c.outcome);
        const std::string body = c.raw.value("body", "");
        if (c.outcome == RentalOutcome::RentalList) {
            EXPECT_EQ(result.answer, json::parse(body));
        }
        EXPECT_EQ(diagnostics, c.body_written ? body + "\n" : "");
    }
}

TEST_F(CurlServiceClientTest, ScenarioTokensAndUnknownTokens) {
    const json phones = json::array({json::array({1, "A", "B", "C", "10.0.0.9:5555", "x", "y"})});
    service.set_scenario(
        {{"tokens", {{"Đức&1", {{"phones", phones}}}, {"empty", json::object()}}}});
    CurlServiceClient rental = client();
    testing::internal::CaptureStdout();
    const RentalResult known = rental.Get_Data_thuephone("Đức&1");
    const RentalResult renting_nothing = rental.Get_Data_thuephone("empty");
    const RentalResult unknown = rental.Get_Data_thuephone("Đức");
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(known.outcome, RentalOutcome::RentalList);
    EXPECT_EQ(known.answer["data"], phones);
    EXPECT_EQ(renting_nothing.outcome, RentalOutcome::No_re);
    EXPECT_EQ(unknown.outcome, RentalOutcome::Sai_Token);
}

struct ValueCase {
    const char* body;
    std::optional<json> value;
};

TEST_F(CurlServiceClientTest, DaysLeftShapes) {
    const ValueCase cases[] = {
        {R"({"data": [["tok", 5, "active"]]})", json(5)},
        {R"({"data": [["tok", "-2", "expired", "extra"]]})", json("-2")},
        {R"({"data": [["tok", 1.5, null]]})", json(1.5)},
        {R"({"data": [["tok", 5]]})", std::nullopt},
        {R"({"data": [[]]})", std::nullopt},
        {R"({"data": []})", std::nullopt},
        {R"({"status": "error"})", std::nullopt},
        {R"([["tok", 5, "active"]])", std::nullopt},
        {"<html>502 Bad Gateway</html>", std::nullopt},
    };
    CurlServiceClient rental = client();
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.body);
        service.set_scenario(everything_answers(raw_answer(200, c.body, "application/json")));
        EXPECT_EQ(rental.days_left("tok"), c.value);
    }
    service.set_scenario({{"tokens", {{"tok", {{"days_left", "7"}}}}}});
    EXPECT_EQ(rental.days_left("tok"), json("7"));
    EXPECT_EQ(rental.days_left("other"), std::nullopt);
}

TEST_F(CurlServiceClientTest, NoticeShapes) {
    const ValueCase cases[] = {
        {R"({"data": [{"id": 3, "content": "Bảo trì hệ thống lúc 22h"}]})",
         json("Bảo trì hệ thống lúc 22h")},
        {R"({"data": [{"content": 12}, {"content": "later"}]})", json(12)},
        {R"({"data": [{"id": 3}]})", std::nullopt},
        {R"({"data": [["content"]]})", std::nullopt},
        {R"({"data": []})", std::nullopt},
        {R"({"status": "error"})", std::nullopt},
        {"not json", std::nullopt},
    };
    CurlServiceClient rental = client();
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.body);
        service.set_scenario({{"notice_raw", raw_answer(404, c.body, "application/json")}});
        EXPECT_EQ(rental.notice(), c.value);
    }
    service.set_scenario({{"notice", "Xin chào"}});
    EXPECT_EQ(rental.notice(), json("Xin chào"));
    service.set_scenario(json::object());
    EXPECT_EQ(rental.notice(), std::nullopt);
}

TEST_F(CurlServiceClientTest, RedirectIsNotFollowed) {
    json redirect = raw_answer(302, "", "text/html");
    redirect["headers"] = {{"Location", "/elsewhere"}};
    service.set_scenario(everything_answers(redirect));
    CurlServiceClient rental = client();
    EXPECT_EQ(rental.Get_Data_thuephone("tok").outcome, RentalOutcome::Sai_Token);
    EXPECT_EQ(service.log_lines().size(), 1u);
}

TEST_F(CurlServiceClientTest, AServerHangingPastTheLimitIsAFailure) {
    json hang = raw_answer(200, R"({"data": [{"content": "late"}]})", "application/json");
    hang["delay_seconds"] = 60;
    service.set_scenario(everything_answers(hang));
    CurlServiceClient rental(service.base_url(), service.ca_path(), 10s, 1s);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rental.Get_Data_thuephone("tok").outcome, RentalOutcome::Sai_Token);
    EXPECT_EQ(rental.days_left("tok"), std::nullopt);
    EXPECT_EQ(rental.notice(), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// An answer longer than the limit is a transport failure, read no further than the limit; one
// within it is read whole. Real answers are a few KB.
TEST_F(CurlServiceClientTest, AnswersPastTheSizeLimitAreAFailure) {
    constexpr std::size_t kLimit = 64 * 1024;
    const auto answer_of_size = [](std::size_t size) {
        // {"data": [1]    ...    }: 13 bytes and blanks up to `size`.
        json raw = raw_answer(200, "", "application/json");
        raw["repeat"] = {
            {"head", "{\"data\": [1]"}, {"piece", " "}, {"count", size - 13}, {"tail", "}"}};
        return raw;
    };
    CurlServiceClient rental(service.base_url(), service.ca_path(), 10s, 20s, kLimit);
    testing::internal::CaptureStdout();
    service.set_scenario(everything_answers(answer_of_size(kLimit + 1)));
    EXPECT_EQ(rental.Get_Data_thuephone("tok").outcome, RentalOutcome::Sai_Token);
    EXPECT_EQ(rental.days_left("tok"), std::nullopt);
    EXPECT_EQ(rental.notice(), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing of it is written";

    service.set_scenario(everything_answers(answer_of_size(kLimit)));
    testing::internal::CaptureStdout();
    const RentalResult within = rental.Get_Data_thuephone("tok");
    const std::string written = testing::internal::GetCapturedStdout();
    EXPECT_EQ(within.outcome, RentalOutcome::RentalList);
    EXPECT_EQ(written.size(), kLimit + 1) << "the body and its line break";
}

// The three answers nest deeper than any real one: refused like a body that is not JSON.
TEST_F(CurlServiceClientTest, AnswersNestedTooDeepAreAFailure) {
    const std::size_t depth = 200000;
    const std::string deep =
        "{\"data\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
    service.set_scenario(everything_answers(raw_answer(200, deep, "application/json")));
    CurlServiceClient rental = client();
    testing::internal::CaptureStdout();
    EXPECT_EQ(rental.Get_Data_thuephone("tok").outcome, RentalOutcome::Sai_Token);
    EXPECT_EQ(rental.days_left("tok"), std::nullopt);
    EXPECT_EQ(rental.notice(), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// libcurl may speak HTTPS only: a plain-HTTP URL is refused before any connection.
TEST_F(CurlServiceClientTest, OnlyHttpsIsSpoken) {
    service.set_scenario({{"notice", "n"}});
    CurlServiceClient plain("http://127.0.0.1:" + std::to_string(service.port()),
                            service.ca_path());
    EXPECT_EQ(plain.notice(), std::nullopt);
    EXPECT_TRUE(service.log_lines().empty());
}

TEST_F(CurlServiceClientTest, CertificateFromAnUntrustedAuthorityIsAFailure) {
    service.set_scenario({{"notice", "n"}, {"tokens", {{"tok", {{"days_left", 1}}}}}});
    CurlServiceClient trusting_the_system(service.base_url(), "");
    EXPECT_EQ(trusting_the_system.Get_Data_thuephone("tok").outcome, RentalOutcome::Sai_Token);
    EXPECT_EQ(trusting_the_system.days_left("tok"), std::nullopt);
    EXPECT_EQ(trusting_the_system.notice(), std::nullopt);
    // The service logs a refused handshake once the client has hung up: wait for the third.
    EXPECT_TRUE(test_fixtures::wait_until([&] { return service.refused_connections() >= 3; }))
        << "each request refused the certificate";
    EXPECT_EQ(service.refused_connections(), 3u);
    EXPECT_TRUE(service.log_lines().empty());
}

TEST_F(CurlServiceClientTest, HostNameIsChecked) {
    const json scenario = {{"notice", "n"}};
    service.set_scenario(scenario);
    CurlServiceClient by_name("https://localhost:" + std::to_string(service.port()),
                              service.ca_path());
    EXPECT_EQ(by_name.notice(), json("n")) << "the certificate names localhost";

    // The certificate names 127.0.0.1 and localhost, not 127.0.0.2.
    RentalServiceProcess elsewhere(scenario, "127.0.0.2");
    CurlServiceClient other_address(elsewhere.base_url(), elsewhere.ca_path());
    EXPECT_EQ(other_address.notice(), std::nullopt);
    EXPECT_TRUE(elsewhere.log_lines().empty());
}

TEST_F(CurlServiceClientTest, RequestsFromSeveralThreadsAtOnce) {
    json tokens = json::object();
    for (int i = 0; i < 4; ++i) tokens["t" + std::to_string(i)] = {{"days_left", i}};
    service.set_scenario({{"tokens", tokens}});
    CurlServiceClient rental = client();
    std::vector<std::optional<json>> answers(4 * 5);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&rental, &answers, i] {
            for (int k = 0; k < 5; ++k)
                answers[i * 5 + k] = rental.days_left("t" + std::to_string(i));
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < 4 * 5; ++i) EXPECT_EQ(answers[i], json(i / 5)) << i;
}

}  // namespace
