#include "service/curl_service_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket.h"
#include "tests/fixtures/connect_proxy_process.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/must.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/rental_entries.h"
#include "tests/fixtures/rental_service_process.h"
#include "tests/fixtures/socket_client.h"
#include "tests/fixtures/temporary_folder.h"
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

// The lines of a diagnostic output, without their line breaks.
std::vector<std::string> lines_of(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(output.substr(start, end - start));
    }
    EXPECT_EQ(start, output.size()) << "every line ends with a line break";
    return lines;
}

// Whether `line` is a transport failure's line for the request `kind`, with an error text.
bool is_failure_line(const std::string& line, const std::string& kind) {
    const std::string head = kind + " request failed: ";
    return line.size() > head.size() && line.compare(0, head.size(), head) == 0;
}

// The three requests' failure lines, in the order Get_Data_thuephone, days_left, notice.
void expect_a_failure_line_each(const std::string& output) {
    const std::vector<std::string> lines = lines_of(output);
    ASSERT_EQ(lines.size(), 3u) << output;
    EXPECT_TRUE(is_failure_line(lines[0], "Get_Data_thuephone")) << lines[0];
    EXPECT_TRUE(is_failure_line(lines[1], "days_left")) << lines[1];
    EXPECT_TRUE(is_failure_line(lines[2], "notice")) << lines[2];
}

class CurlServiceClientTest : public testing::Test {
  protected:
    void SetUp() override {
        // The client honours the proxy variables; a test's traffic stays on loopback.
        setenv("NO_PROXY", "*", 1);
        setenv("no_proxy", "*", 1);
        // Before OpenSSL starts (with the library): a policy that lets it speak TLS 1.0 and 1.1,
        // so that the client's own floor is what a test of it sees.
        setenv("OPENSSL_CONF",
               (test_fixtures::fixtures_dir() / "openssl_legacy_tls.cnf").string().c_str(), 1);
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
    test_fixtures::DiagnosticRecorder recorder;
    // What the service received is the check, not what it answered.
    for (const TokenCase& c : kTokenCases) {
        static_cast<void>(rental.Get_Data_thuephone(c.token));
        static_cast<void>(rental.days_left(c.token));
    }
    static_cast<void>(rental.notice());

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

// What a rented-phone request writes to the diagnostic output after any status line.
enum class Written { body, nothing, failure_line };

// One case of a rented-phone request, built by name: the service's raw answer, then the outcome
// read from it, whether it counts as answered (it does unless the case says), the status its
// "HTTP status" line names (no such line unless the case says) and what else is written.
struct RentalCase : test_fixtures::NamedCase<RentalCase> {
    using NamedCase::NamedCase;
    RentalCase& answer(json answered_with) {
        return set(&RentalCase::raw, std::move(answered_with));
    }
    RentalCase& reads_as(RentalOutcome read) { return set(&RentalCase::outcome, read); }
    RentalCase& counted_as_no_answer() { return set(&RentalCase::answered, false); }
    RentalCase& status_line_names(long status) { return set(&RentalCase::status_line, status); }
    RentalCase& writes(Written what) { return set(&RentalCase::written, what); }

    json raw;
    RentalOutcome outcome = RentalOutcome::Sai_Token;
    bool answered = true;
    long status_line = 0;  // 0: no such line
    Written written = Written::nothing;
};

// What HTTPS adds to the answer parsing (whose cases are service_answers_test's): the outcome is
// the body's whatever the status and content type, a JSON body is written whole, a body that is
// not JSON or a dropped connection is a Sai_Token. A dropped connection, a time-out's, throttling's
// or server error's status is no answer; the status is named in a line of its own.
TEST_F(CurlServiceClientTest, RentalResultFromTheBodyAnsweredFromTheStatus) {
    const std::string records =
        R"({"status":"success","data":[[7,"S21","Samsung","Galaxy","10.0.0.5:5555",)"
        R"("2030-01-01 00:00","Đang thuê"]]})";
    const std::string html = "<html><body><h1>Error</h1></body></html>";
    const std::string html_type = "text/html; charset=UTF-8";
    const std::string rejection = R"({"status": "error", "msg": "sai token"})";
    const RentalCase cases[] = {
        RentalCase("empty_list")
            .answer(raw_answer(200, R"({"data": []})", "application/json"))
            .reads_as(RentalOutcome::No_re)
            .writes(Written::body),
        RentalCase("records_without_charset")
            .answer(raw_answer(200, records, "application/json"))
            .reads_as(RentalOutcome::RentalList)
            .writes(Written::body),
        RentalCase("records_with_status_500")
            .answer(raw_answer(500, records, html_type))
            .reads_as(RentalOutcome::RentalList)
            .counted_as_no_answer()
            .status_line_names(500)
            .writes(Written::body),
        RentalCase("html_500")
            .answer(raw_answer(500, html, html_type))
            .reads_as(RentalOutcome::Sai_Token)
            .counted_as_no_answer()
            .status_line_names(500)
            .writes(Written::nothing),
        RentalCase("html_502")
            .answer(raw_answer(502, html, html_type))
            .reads_as(RentalOutcome::Sai_Token)
            .counted_as_no_answer()
            .status_line_names(502)
            .writes(Written::nothing),
        RentalCase("empty_503")
            .answer(raw_answer(503, "", nullptr))
            .reads_as(RentalOutcome::Sai_Token)
            .counted_as_no_answer()
            .status_line_names(503)
            .writes(Written::nothing),
        RentalCase("html_408")
            .answer(raw_answer(408, html, html_type))
            .reads_as(RentalOutcome::Sai_Token)
            .counted_as_no_answer()
            .status_line_names(408)
            .writes(Written::nothing),
        RentalCase("html_425")
            .answer(raw_answer(425, html, html_type))
            .reads_as(RentalOutcome::Sai_Token)
            .counted_as_no_answer()
            .status_line_names(425)
            .writes(Written::nothing),
        RentalCase("rejection_429")
            .answer(raw_answer(429, rejection, "application/json"))
            .reads_as(RentalOutcome::Sai_Token)
            .counted_as_no_answer()
            .status_line_names(429)
            .writes(Written::body),
        RentalCase("html_200")
            .answer(raw_answer(200, html, html_type))
            .reads_as(RentalOutcome::Sai_Token)
            .writes(Written::nothing),
        RentalCase("html_404")
            .answer(raw_answer(404, html, html_type))
            .reads_as(RentalOutcome::Sai_Token)
            .writes(Written::nothing),
        RentalCase("rejection_403")
            .answer(raw_answer(403, rejection, "application/json"))
            .reads_as(RentalOutcome::Sai_Token)
            .writes(Written::body),
        RentalCase("not_json")
            .answer(raw_answer(200, "OK", "text/plain"))
            .reads_as(RentalOutcome::Sai_Token)
            .writes(Written::nothing),
        RentalCase("empty_body")
            .answer(raw_answer(200, "", "application/json"))
            .reads_as(RentalOutcome::Sai_Token)
            .writes(Written::nothing),
        RentalCase("not_an_object")
            .answer(raw_answer(200, R"([{"data": []}])", "application/json"))
            .reads_as(RentalOutcome::Sai_Token)
            .writes(Written::body),
        RentalCase("missing_data")
            .answer(raw_answer(200, rejection, nullptr))
            .reads_as(RentalOutcome::Sai_Token)
            .writes(Written::body),
        RentalCase("connection_dropped")
            .answer(json{{"drop_connection", true}})
            .reads_as(RentalOutcome::Sai_Token)
            .counted_as_no_answer()
            .writes(Written::failure_line),
    };
    CurlServiceClient rental = client();
    for (const RentalCase& c : cases) {
        SCOPED_TRACE(c.name);
        service.set_scenario({{"tokens", {{"tok", {{"raw", c.raw}}}}}});
        test_fixtures::DiagnosticRecorder recorder;
        const RentalResult result = rental.Get_Data_thuephone("tok");
        std::vector<std::string> lines = lines_of(recorder.take());

        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.answered, c.answered);
        if (c.outcome == RentalOutcome::RentalList) {
            EXPECT_EQ(test_fixtures::entry_texts(result.entries),
                      std::vector<std::string>{"Samsung-Galaxy-S21 | 10.0.0.5:5555 | 10.0.0.5, "
                                               "port 5555 | 2030-01-01 00:00 | Đang thuê"});
        }
        if (c.status_line != 0) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), "Get_Data_thuephone request failed: HTTP status " +
                                         std::to_string(c.status_line) + ", counted as no answer");
            lines.erase(lines.begin());
        }
        switch (c.written) {
            case Written::body:
                EXPECT_EQ(lines, std::vector<std::string>{c.raw.value("body", "")});
                break;
            case Written::nothing:
                EXPECT_EQ(lines, std::vector<std::string>{});
                break;
            case Written::failure_line:
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_TRUE(is_failure_line(lines[0], "Get_Data_thuephone")) << lines[0];
                break;
        }
    }
}

TEST_F(CurlServiceClientTest, ScenarioTokensAndUnknownTokens) {
    const json phones = json::array({json::array({1, "A", "B", "C", "10.0.0.9:5555", "x", "y"})});
    service.set_scenario(
        {{"tokens", {{"Đức&1", {{"phones", phones}}}, {"empty", json::object()}}}});
    CurlServiceClient rental = client();
    test_fixtures::DiagnosticRecorder recorder;
    const RentalResult known = rental.Get_Data_thuephone("Đức&1");
    const RentalResult renting_nothing = rental.Get_Data_thuephone("empty");
    const RentalResult unknown = rental.Get_Data_thuephone("Đức");

    EXPECT_EQ(known.outcome, RentalOutcome::RentalList);
    EXPECT_EQ(test_fixtures::entry_texts(known.entries),
              std::vector<std::string>{"B-C-A | 10.0.0.9:5555 | 10.0.0.9, port 5555 | x | y"});
    EXPECT_EQ(renting_nothing.outcome, RentalOutcome::No_re);
    EXPECT_EQ(unknown.outcome, RentalOutcome::Sai_Token);
}

// The value requests read their answer from the body whatever the status; the values' shapes
// are service_answers_test's.
TEST_F(CurlServiceClientTest, DaysLeftAndNoticeFromTheBody) {
    CurlServiceClient rental = client();
    service.set_scenario(
        everything_answers(raw_answer(404, R"({"data": [["tok", 5, "active"]]})", "text/html")));
    EXPECT_EQ(rental.days_left("tok"), json(5));
    service.set_scenario(
        everything_answers(raw_answer(200, "<html>502 Bad Gateway</html>", "application/json")));
    EXPECT_EQ(rental.days_left("tok"), std::nullopt);
    service.set_scenario({{"tokens", {{"tok", {{"days_left", "7"}}}}}});
    EXPECT_EQ(rental.days_left("tok"), json("7"));
    EXPECT_EQ(rental.days_left("other"), std::nullopt);

    service.set_scenario(
        {{"notice_raw",
          raw_answer(404, R"({"data": [{"id": 3, "content": "Bảo trì hệ thống lúc 22h"}]})",
                     "application/json")}});
    EXPECT_EQ(rental.notice(), json("Bảo trì hệ thống lúc 22h"));
    service.set_scenario({{"notice_raw", raw_answer(200, "not json", "text/plain")}});
    EXPECT_EQ(rental.notice(), std::nullopt);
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

// {"data": [1]    ...    }: an answer of `size` bytes.
json answer_of_size(std::size_t size) {
    json raw = raw_answer(200, "", "application/json");
    raw["repeat"] = {
        {"head", "{\"data\": [1]"}, {"piece", " "}, {"count", size - 13}, {"tail", "}"}};
    return raw;
}

constexpr std::size_t kAnswerLimit = 64 * 1024;

struct ThreeFailuresCase {
    const char* name;
    json answer;  // what every request gets
    std::chrono::milliseconds total_limit;
    std::size_t answer_limit;
    bool transport_failure;  // a failure line each; otherwise nothing is written
};

// Each case fails all three requests, and nothing of the answer is written.
TEST_F(CurlServiceClientTest, AnswersThatFailEveryRequest) {
    json hang = raw_answer(200, R"({"data": [{"content": "late"}]})", "application/json");
    hang["delay_seconds"] = 60;
    const std::size_t depth = 200000;  // deeper than any real answer: refused like non-JSON
    const std::string deep =
        "{\"data\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
    const ThreeFailuresCase cases[] = {
        {"hanging_past_the_limit", hang, 1s, kAnswerLimit, true},
        {"past_the_size_limit", answer_of_size(kAnswerLimit + 1), 20s, kAnswerLimit, true},
        {"nested_too_deep", raw_answer(200, deep, "application/json"), 20s,
         CurlServiceClient::kDefaultAnswerLimit, false},
    };
    for (const ThreeFailuresCase& c : cases) {
        SCOPED_TRACE(c.name);
        service.set_scenario(everything_answers(c.answer));
        CurlServiceClient rental(service.base_url(), service.ca_path(), 10s, c.total_limit,
                                 c.answer_limit);
        test_fixtures::DiagnosticRecorder recorder;
        const RentalResult result = rental.Get_Data_thuephone("tok");
        EXPECT_EQ(result.outcome, RentalOutcome::Sai_Token);
        EXPECT_EQ(result.answered, !c.transport_failure);
        EXPECT_EQ(rental.days_left("tok"), std::nullopt);
        EXPECT_EQ(rental.notice(), std::nullopt);
        const std::string written = recorder.take();
        if (c.transport_failure) {
            expect_a_failure_line_each(written);
            EXPECT_LT(written.size(), 1024u) << "a few hundred bytes in all";
        } else {
            EXPECT_EQ(written, "");
        }
    }
}

// An answer within the size limit is read whole (real answers are a few KB).
TEST_F(CurlServiceClientTest, AnAnswerAtTheSizeLimitIsReadWhole) {
    service.set_scenario(everything_answers(answer_of_size(kAnswerLimit)));
    CurlServiceClient rental(service.base_url(), service.ca_path(), 10s, 20s, kAnswerLimit);
    test_fixtures::DiagnosticRecorder recorder;
    const RentalResult within = rental.Get_Data_thuephone("tok");
    EXPECT_EQ(within.outcome, RentalOutcome::RentalList);
    EXPECT_EQ(recorder.take().size(), kAnswerLimit + 1) << "the body and its line break";
}

// openssl s_server on a port of 127.0.0.1 with a certificate of its own (for IP 127.0.0.1),
// speaking only the TLS version of `version_option`; it answers no HTTP (-rev echoes lines
// reversed) but tells of each completed handshake. Ended by PID when it goes.
class TlsOnlyServer {
  public:
    explicit TlsOnlyServer(const std::string& version_option) {
        const auto command = [](const std::vector<std::string>& argv) {
            const auto done = test_fixtures::run_command(argv, {}, 60s);
            if (done.exit_code != 0) throw std::runtime_error(done.output);
        };
        command({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key_path(),
                 "-out", certificate_path()});
        test_fixtures::ChildOutput output;
        output.file_path = (m_dir.path() / "server.out").string();
        m_server = std::make_unique<test_fixtures::ChildProcess>(
            std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                     certificate_path(), "-key", key_path(), version_option,
                                     "-cipher", "DEFAULT:@SECLEVEL=0", "-rev"},
            std::vector<std::string>{}, output);
        // It names its port in an "ACCEPT 127.0.0.1:<port>" line once it listens.
        const std::string accept_line = "ACCEPT 127.0.0.1:";
        m_output = output.file_path;
        std::string text;
        const bool listening = test_fixtures::wait_until(
            [&] {
                text = output_text();
                const auto at = text.find(accept_line);
                return at != std::string::npos && text.find('\n', at) != std::string::npos;
            },
            30s);
        if (!listening) throw std::runtime_error("openssl s_server did not start: " + text);
        m_port = std::stoi(text.substr(text.find(accept_line) + accept_line.size()));
    }

    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(m_port); }
    std::string certificate_path() const { return (m_dir.path() / "cert.pem").string(); }

    // Whether a TLS handshake with it has completed.
    bool handshake_completed() const {
        return output_text().find("CONNECTION ESTABLISHED") != std::string::npos;
    }

    // What it has written so far.
    std::string output_text() const {
        std::ifstream in(m_output);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::string key_path() const { return (m_dir.path() / "key.pem").string(); }

    test_fixtures::TemporaryFolder m_dir;
    std::string m_output;
    std::unique_ptr<test_fixtures::ChildProcess> m_server;
    int m_port = 0;
};

// A server offering only TLS 1.1 or 1.0 is refused: no handshake completes, the request fails
// with its line. The same server offering TLS 1.2 completes one (then answers no HTTP), so the
// certificate and trust are not what refuses.
TEST_F(CurlServiceClientTest, AServerOfferingOnlyTls11Or10IsRefused) {
    for (const std::string version : {"-tls1_1", "-tls1", "-tls1_2"}) {
        SCOPED_TRACE(version);
        TlsOnlyServer server(version);
        CurlServiceClient rental(server.base_url(), server.certificate_path());
        test_fixtures::DiagnosticRecorder recorder;
        EXPECT_EQ(rental.notice(), std::nullopt);
        const std::vector<std::string> lines = lines_of(recorder.take());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(is_failure_line(lines[0], "notice")) << lines[0];
        if (version == "-tls1_2") {
            EXPECT_TRUE(test_fixtures::wait_until([&] { return server.handshake_completed(); }))
                << "the control server was never reached: " << lines[0] << "\n"
                << server.output_text();
        } else {
            // The client has hung up: no handshake can complete later.
            EXPECT_FALSE(server.handshake_completed()) << lines[0] << "\n" << server.output_text();
        }
    }
}

// A listener that never accepts, its backlog full: the connection attempt gets no answer, and
// the connect limit (1 s) ends the request. The total limit is far longer than the bound, so
// nothing else can end it in time.
TEST_F(CurlServiceClientTest, AListenerThatNeverAcceptsFailsWithinTheConnectLimit) {
    Socket listener = test_fixtures::must(Socket::open_tcp(), "socket");
    test_fixtures::must(listener.bind("127.0.0.1", 0), "bind");
    test_fixtures::must(listener.listen(0), "listen");  // room for one waiting connection
    const std::uint16_t port = test_fixtures::local_port(listener);
    Socket waiting = test_fixtures::connect_to("127.0.0.1", port);  // fills the backlog

    CurlServiceClient rental("https://127.0.0.1:" + std::to_string(port), service.ca_path(), 1s,
                             90s);
    test_fixtures::DiagnosticRecorder recorder;
    auto answer = std::async(std::launch::async, [&] { return rental.notice(); });
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready)
        << "the request outlived its connect limit by far";
    EXPECT_EQ(answer.get(), std::nullopt);
    const std::vector<std::string> lines = lines_of(recorder.take());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(is_failure_line(lines[0], "notice")) << lines[0];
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

// A request that fails in transport writes one line: the request's kind and libcurl's own text
// of the failure, never the token. The results are those of any failed request, the rented
// phones' marked as not answered.
TEST_F(CurlServiceClientTest, TransportFailuresWriteALineWithoutTheToken) {
    const std::string token = "Sécret-t0ken&42";
    service.set_scenario({{"notice", "n"}, {"tokens", {{token, {{"days_left", 1}}}}}});
    const Socket closed = test_fixtures::refusing_loopback_socket();
    const std::uint16_t closed_port = test_fixtures::local_port(closed);
    struct FailureCase {
        const char* name;
        std::string base_url;
        std::string ca_bundle;
        std::string error_text;  // a part of libcurl's error text (not its generic code text)
    };
    const FailureCase cases[] = {
        // The system's authorities don't include the service's throw-away CA.
        {"refused_certificate", service.base_url(), "", "certificate"},
        {"closed_port", "https://127.0.0.1:" + std::to_string(closed_port), service.ca_path(),
         "port " + std::to_string(closed_port)},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        CurlServiceClient rental(c.base_url, c.ca_bundle);
        test_fixtures::DiagnosticRecorder recorder;
        const RentalResult result = rental.Get_Data_thuephone(token);
        EXPECT_EQ(result.outcome, RentalOutcome::Sai_Token);
        EXPECT_FALSE(result.answered);
        EXPECT_EQ(rental.days_left(token), std::nullopt);
        EXPECT_EQ(rental.notice(), std::nullopt);
        const std::string output = recorder.take();

        expect_a_failure_line_each(output);
        for (const std::string& line : lines_of(output)) {
            EXPECT_NE(line.find(c.error_text), std::string::npos) << line;
        }
        for (const std::string& secret :
             {token, std::string("t0ken"), std::string("S%C3%A9cret")}) {
            EXPECT_EQ(output.find(secret), std::string::npos) << output;
        }
    }
    EXPECT_TRUE(service.log_lines().empty());
}

// Sets environment variables (a null value unsets one) for its life, then puts back what was there.
class ScopedVariables {
  public:
    explicit ScopedVariables(const std::map<std::string, const char*>& values) {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            m_before.emplace(name, before ? std::optional<std::string>(before) : std::nullopt);
            set(name, value);
        }
    }
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;
    ~ScopedVariables() {
        for (const auto& [name, value] : m_before) set(name, value ? value->c_str() : nullptr);
    }

  private:
    static void set(const std::string& name, const char* value) {
        if (value) {
            setenv(name.c_str(), value, 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::map<std::string, std::optional<std::string>> m_before;
};

// One case of the proxy variables, built by name: the variable that names the proxy and the others
// set besides it (none unless the case says), the proxy listening and the service's authority
// trusted unless the case says otherwise, then the tunnels the proxy counts and the proxy the
// failure line shows (no failure unless the case says).
struct EnvironmentProxyCase : test_fixtures::NamedCase<EnvironmentProxyCase> {
    using NamedCase::NamedCase;
    EnvironmentProxyCase& proxy_in(const char* variable) {
        return set(&EnvironmentProxyCase::proxy_variable, variable);
    }
    EnvironmentProxyCase& besides(std::map<std::string, const char*> others) {
        return set(&EnvironmentProxyCase::variables, std::move(others));
    }
    // The variable names a closed port.
    EnvironmentProxyCase& proxy_not_listening() {
        return set(&EnvironmentProxyCase::proxy_listens, false);
    }
    // The system's authorities, which don't know the service's.
    EnvironmentProxyCase& untrusted_ca() { return set(&EnvironmentProxyCase::trusted_ca, false); }
    EnvironmentProxyCase& tunnels_counted(std::size_t counted) {
        return set(&EnvironmentProxyCase::tunnels, counted);
    }
    // "PROXY" stands for the proxy's host:port.
    EnvironmentProxyCase& failure_shows(const char* proxy) {
        return set(&EnvironmentProxyCase::shown, proxy);
    }

    std::map<std::string, const char*> variables;  // besides the proxy's, which is `proxy_variable`
    const char* proxy_variable = "https_proxy";
    bool proxy_listens = true;
    bool trusted_ca = true;
    std::size_t tunnels = 0;
    const char* shown = nullptr;  // nullptr: no failure line
};

// The proxy variables, which libcurl reads itself: the request goes through the proxy they name,
// the certificate still checked, unless no_proxy names the service; a failure's line names the
// proxy and the variable, never the proxy's credentials.
TEST_F(CurlServiceClientTest, ProxyOfTheEnvironment) {
    service.set_scenario({{"notice", "n"}});
    test_fixtures::ConnectProxyProcess proxy;
    const Socket closed = test_fixtures::refusing_loopback_socket();
    const std::string closed_proxy =
        "127.0.0.1:" + std::to_string(test_fixtures::local_port(closed));
    const std::string listening_proxy = proxy.url().substr(std::string("http://").size());
    const EnvironmentProxyCase cases[] = {
        EnvironmentProxyCase("https_proxy").proxy_in("https_proxy").tunnels_counted(1),
        EnvironmentProxyCase("HTTPS_PROXY").proxy_in("HTTPS_PROXY").tunnels_counted(1),
        EnvironmentProxyCase("all_proxy").proxy_in("all_proxy").tunnels_counted(1),
        EnvironmentProxyCase("no_proxy_names_the_service")
            .proxy_in("https_proxy")
            .besides({{"no_proxy", "127.0.0.1"}})
            .tunnels_counted(0),
        EnvironmentProxyCase("untrusted_certificate_through_the_proxy")
            .proxy_in("https_proxy")
            .untrusted_ca()
            .tunnels_counted(1)
            .failure_shows("http://PROXY of https_proxy"),
        EnvironmentProxyCase("proxy_not_listening")
            .proxy_in("HTTPS_PROXY")
            .proxy_not_listening()
            .tunnels_counted(0)
            .failure_shows("http://PROXY of HTTPS_PROXY"),
    };
    for (const EnvironmentProxyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string host_port = c.proxy_listens ? listening_proxy : closed_proxy;
        const std::string with_credentials = "http://user:S3cret@" + host_port;
        std::map<std::string, const char*> variables = {
            {"no_proxy", nullptr},    {"NO_PROXY", nullptr},  {"https_proxy", nullptr},
            {"HTTPS_PROXY", nullptr}, {"all_proxy", nullptr}, {"ALL_PROXY", nullptr}};
        for (const auto& [name, value] : c.variables) variables[name] = value;
        variables[c.proxy_variable] = with_credentials.c_str();
        const ScopedVariables scoped(variables);
        const std::size_t tunnels_before = proxy.tunnels();

        CurlServiceClient rental(service.base_url(), c.trusted_ca ? service.ca_path() : "");
        test_fixtures::DiagnosticRecorder recorder;
        const std::optional<json> notice = rental.notice();
        const std::string written = recorder.take();

        EXPECT_EQ(proxy.tunnels() - tunnels_before, c.tunnels);
        EXPECT_EQ(written.find("S3cret"), std::string::npos) << written;
        if (c.shown == nullptr) {
            EXPECT_EQ(notice, json("n")) << written;
            continue;
        }
        EXPECT_EQ(notice, std::nullopt);
        std::string shown = c.shown;
        shown.replace(shown.find("PROXY"), 5, host_port);
        const std::vector<std::string> lines = lines_of(written);
        ASSERT_EQ(lines.size(), 1u) << written;
        EXPECT_TRUE(is_failure_line(lines[0], "notice")) << lines[0];
        const std::string tail = " (through proxy " + shown + ")";
        EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), tail.size())), tail);
    }
}

struct ProxyAuthenticationCase {
    const char* name;
    const char* schemes;      // what the proxy asks for
    const char* credentials;  // in the proxy variable, "" for none
    bool passes;
    const char* line_tail;  // after "...; it offers "
};

// A proxy that asks for authentication: Basic gets only the variable's own credentials, and a
// refusal (407) has its own line naming the proxy and what it offers, never a credential.
TEST_F(CurlServiceClientTest, AProxyAskingForAuthentication) {
    service.set_scenario({{"notice", "n"}});
    const ProxyAuthenticationCase cases[] = {
        {"basic_without_credentials", "Basic", "", false,
         "Basic (Basic only with a user and password in https_proxy: "
         "http://user:password@host:port)"},
        {"basic_with_the_variables_credentials", "Basic", "user:S3cret@", true, nullptr},
        {"basic_with_wrong_credentials", "Basic", "user:Wr0ng@", false,
         "Basic (Basic only with a user and password in https_proxy: "
         "http://user:password@host:port)"},
        {"windows_schemes_only", "Negotiate,NTLM", "", false, "Negotiate, NTLM"},
    };
    for (const ProxyAuthenticationCase& c : cases) {
        SCOPED_TRACE(c.name);
        test_fixtures::ConnectProxyProcess proxy(c.schemes);
        const std::string host_port = proxy.url().substr(std::string("http://").size());
        const std::string variable = std::string("http://") + c.credentials + host_port;
        const ScopedVariables scoped({{"no_proxy", nullptr},
                                      {"NO_PROXY", nullptr},
                                      {"https_proxy", variable.c_str()},
                                      {"HTTPS_PROXY", nullptr},
                                      {"all_proxy", nullptr},
                                      {"ALL_PROXY", nullptr}});

        CurlServiceClient rental(service.base_url(), service.ca_path());
        test_fixtures::DiagnosticRecorder recorder;
        const std::optional<json> notice = rental.notice();
        const std::string written = recorder.take();

        EXPECT_EQ(written.find("S3cret"), std::string::npos) << written;
        EXPECT_EQ(written.find("Wr0ng"), std::string::npos) << written;
        if (c.passes) {
            EXPECT_EQ(notice, json("n")) << written;
            EXPECT_EQ(proxy.tunnels(), 1u);
            continue;
        }
        EXPECT_EQ(notice, std::nullopt);
        EXPECT_EQ(proxy.tunnels(), 0u);
        EXPECT_EQ(written, "notice request failed: proxy http://" + host_port +
                               " of https_proxy requires authentication (HTTP 407) and took none "
                               "offered; it offers " +
                               c.line_tail + "\n");
    }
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
