// The rental client under the current user's Windows proxy settings, written into the registry
// as Windows' Internet Options write them. Run by windows_proxy_run.py, which starts the local
// HTTPS rental service and a CONNECT proxy that counts its tunnels (tests/fixtures/
// connect_proxy.py, also serving the configuration scripts) and names them in the environment.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "service/curl_service_client.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/named_cases.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What the driver started, from the environment; empty when it is not set (the test then fails).
std::string driver_variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

struct Services {
    std::string service_url = driver_variable("TALVERO_PROXY_TEST_SERVICE_URL");
    std::string ca = driver_variable("TALVERO_PROXY_TEST_CA");
    std::string other_ca = driver_variable("TALVERO_PROXY_TEST_OTHER_CA");
    std::string proxy = driver_variable("TALVERO_PROXY_TEST_PROXY");  // 127.0.0.1:port
    std::string tunnel_log = driver_variable("TALVERO_PROXY_TEST_TUNNEL_LOG");
};

// The tunnels the proxy has opened so far.
std::size_t tunnels(const Services& services) {
    std::ifstream in(services.tunnel_log);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) count += !line.empty();
    return count;
}

// The flags of a connection settings value: which of its parts are on.
constexpr DWORD kDirect = 0x1;
constexpr DWORD kManualProxy = 0x2;
constexpr DWORD kScript = 0x4;
constexpr DWORD kDetect = 0x8;

constexpr wchar_t kConnections[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr wchar_t kDefaultSettings[] = L"DefaultConnectionSettings";

// The current user's DefaultConnectionSettings, replaced while the object lives and put back (or
// removed, when there was none) after it.
class ConnectionSettings {
  public:
    ConnectionSettings() {
        DWORD size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, kConnections, kDefaultSettings, RRF_RT_REG_BINARY,
                         nullptr, nullptr, &size) != ERROR_SUCCESS) {
            return;
        }
        m_before.emplace(size, '\0');
        if (RegGetValueW(HKEY_CURRENT_USER, kConnections, kDefaultSettings, RRF_RT_REG_BINARY,
                         nullptr, m_before->data(), &size) != ERROR_SUCCESS) {
            m_before.reset();
        } else {
            m_before->resize(size);
        }
    }
    ConnectionSettings(const ConnectionSettings&) = delete;
    ConnectionSettings& operator=(const ConnectionSettings&) = delete;
    ~ConnectionSettings() {
        if (m_before) {
            write(*m_before);
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kConnections, kDefaultSettings);
        }
    }

    // The value Internet Options writes: a version (0x46), a change counter, the flags, then the
    // manual proxy list, its bypass list and the script's URL, each after its length.
    void set(DWORD flags, const std::string& proxy_list, const std::string& bypass_list,
             const std::string& script_url) {
        std::string value;
        const auto add_number = [&value](DWORD number) {
            value.append(reinterpret_cast<const char*>(&number), sizeof number);
        };
        const auto add_text = [&](const std::string& text) {
            add_number(static_cast<DWORD>(text.size()));
            value += text;
        };
        add_number(0x46);
        add_number(++m_counter);
        add_number(flags);
        add_text(proxy_list);
        add_text(bypass_list);
        add_text(script_url);
        ASSERT_EQ(write(value), ERROR_SUCCESS);
    }

  private:
    static LSTATUS write(const std::string& value) {
        return RegSetKeyValueW(HKEY_CURRENT_USER, kConnections, kDefaultSettings, REG_BINARY,
                               value.data(), static_cast<DWORD>(value.size()));
    }

    std::optional<std::string> m_before;
    DWORD m_counter = 0;
};

// One case of the settings, built by name: the flags (kDirect alone unless the case says), the
// proxy and bypass lists and the script (none of each unless the case says), the service's
// authority trusted unless the case says otherwise, then the tunnels the request makes the proxy
// count (none unless the case says).
struct SettingsCase : test_fixtures::NamedCase<SettingsCase> {
    using NamedCase::NamedCase;
    SettingsCase& flags_on(DWORD on) { return set(&SettingsCase::flags, on); }
    // "PROXY" stands for the test proxy's 127.0.0.1:port.
    SettingsCase& proxy_list_is(const char* list) { return set(&SettingsCase::proxy_list, list); }
    SettingsCase& bypass_list_is(const char* list) { return set(&SettingsCase::bypass_list, list); }
    // On the test proxy's script server.
    SettingsCase& script_at(const char* path) { return set(&SettingsCase::script_path, path); }
    // A CA that signed nothing the service shows.
    SettingsCase& untrusted_ca() { return set(&SettingsCase::trusted_ca, false); }
    SettingsCase& tunnels_counted(std::size_t counted) {
        return set(&SettingsCase::tunnels, counted);
    }

    DWORD flags = kDirect;
    const char* proxy_list = "";
    const char* bypass_list = "";
    const char* script_path = "";  // "" for none
    bool trusted_ca = true;
    std::size_t tunnels = 0;
};

void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

const SettingsCase kSettings[] = {
    SettingsCase("no_proxy").flags_on(kDirect).tunnels_counted(0),
    // No network here offers a configuration script: detection finds none, the manual proxy holds.
    SettingsCase("detection_finding_nothing")
        .flags_on(kDirect | kDetect | kManualProxy)
        .proxy_list_is("PROXY")
        .tunnels_counted(1),
    SettingsCase("manual_proxy")
        .flags_on(kDirect | kManualProxy)
        .proxy_list_is("PROXY")
        .tunnels_counted(1),
    SettingsCase("manual_proxy_per_scheme")
        .flags_on(kDirect | kManualProxy)
        .proxy_list_is("http=127.0.0.1:9;https=PROXY")
        .tunnels_counted(1),
    SettingsCase("manual_proxy_untrusted_certificate")
        .flags_on(kDirect | kManualProxy)
        .proxy_list_is("PROXY")
        .untrusted_ca()
        .tunnels_counted(1),
    SettingsCase("bypass_rule_for_the_service")
        .flags_on(kDirect | kManualProxy)
        .proxy_list_is("PROXY")
        .bypass_list_is("*.example.com;localhost")
        .tunnels_counted(0),
    SettingsCase("bypass_rule_for_other_hosts")
        .flags_on(kDirect | kManualProxy)
        .proxy_list_is("PROXY")
        .bypass_list_is("*.example.com;10.*")
        .tunnels_counted(1),
    SettingsCase("script").flags_on(kDirect | kScript).script_at("/proxy.pac").tunnels_counted(1),
    SettingsCase("script_untrusted_certificate")
        .flags_on(kDirect | kScript)
        .script_at("/proxy.pac")
        .untrusted_ca()
        .tunnels_counted(1),
    SettingsCase("script_answering_direct_over_manual_proxy")
        .flags_on(kDirect | kScript | kManualProxy)
        .proxy_list_is("PROXY")
        .script_at("/direct.pac")
        .tunnels_counted(0),
};

class WindowsProxySettings : public testing::TestWithParam<SettingsCase> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(services.service_url.empty()) << "run by windows_proxy_run.py";
        init_http_client_library();
    }

    // A settings text with the test proxy's address in place of "PROXY".
    std::string with_proxy(std::string text) const {
        const std::size_t at = text.find("PROXY");
        if (at != std::string::npos) text.replace(at, 5, services.proxy);
        return text;
    }

    Services services;
};

// The notice request under each setting: through the proxy it names (the tunnel counted) with the
// certificate still checked, or direct.
TEST_P(WindowsProxySettings, RequestGoesWhereTheSettingsSay) {
    const SettingsCase& c = GetParam();
    ConnectionSettings settings;
    const std::string script_url =
        *c.script_path ? "http://" + services.proxy + c.script_path : std::string();
    settings.set(c.flags, with_proxy(c.proxy_list), c.bypass_list, script_url);
    const std::size_t before = tunnels(services);

    // Limits longer than the default: under Wine the first script a process runs takes seconds
    // (its script engine starts).
    CurlServiceClient rental(services.service_url, c.trusted_ca ? services.ca : services.other_ca,
                             60s, 90s);
    // The settings are kept ready in the background: the new ones are looked up before the
    // request, as a minute or a network change would have them.
    ASSERT_TRUE(rental.look_up_proxy_again(90s));
    test_fixtures::DiagnosticRecorder recorder;
    const std::optional<json> notice = rental.notice();
    const std::string written = recorder.take();

    EXPECT_EQ(tunnels(services) - before, c.tunnels) << written;
    if (c.trusted_ca) {
        EXPECT_EQ(notice, json("n")) << written;
        return;
    }
    EXPECT_EQ(notice, std::nullopt);
    const std::string through = " (through proxy http://" + services.proxy + ")\n";
    ASSERT_GE(written.size(), through.size()) << written;
    EXPECT_EQ(written.substr(written.size() - through.size()), through);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsProxySettings, testing::ValuesIn(kSettings),
                         test_fixtures::NameOfCase());

// A configuration script whose server does not answer holds no request: the lookup runs on its
// own thread while the request goes on with the choice at hand. Once the script's server gives
// up (20 s; Wine's WinHTTP sets no time limit of its own on the download), the manual proxy
// holds.
TEST_F(WindowsProxySettings, SilentScriptHoldsNoRequest) {
    ConnectionSettings settings;
    settings.set(kDirect | kScript | kManualProxy, services.proxy, "",
                 "http://" + services.proxy + "/silent.pac");
    CurlServiceClient rental(services.service_url, services.ca, 60s, 90s);
    auto looked_up =
        std::async(std::launch::async, [&] { return rental.look_up_proxy_again(90s); });

    auto notice = std::async(std::launch::async, [&] { return rental.notice(); });
    ASSERT_EQ(notice.wait_for(15s), std::future_status::ready)
        << "the request waited for the silent script";
    EXPECT_EQ(notice.get(), json("n"));
    EXPECT_EQ(looked_up.wait_for(0s), std::future_status::timeout) << "the lookup was under way";

    ASSERT_TRUE(looked_up.get()) << "the lookup did not end with the script server's close";
    const std::size_t before = tunnels(services);
    EXPECT_EQ(rental.notice(), json("n"));
    EXPECT_EQ(tunnels(services) - before, 1u) << "then the manual proxy";
}

}  // namespace
