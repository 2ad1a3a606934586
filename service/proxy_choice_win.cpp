// Windows: the current user's proxy settings, read through WinHTTP and kept ready for each URL
// by a SystemProxyKeeper, looked up again when the machine's addresses change (proxy_choice.h).
//
// winsock2.h and ws2tcpip.h (the address change notification's types) come before windows.h
// and iphlpapi.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <winhttp.h>
// clang-format on

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/windows_text.h"
#include "service/proxy_choice.h"
#include "service/proxy_settings.h"
#include "service/system_proxy_keeper.h"

namespace {

// The longest a press waits for the first look at the settings (the manual settings, read in
// far less); later presses take the answer at hand.
constexpr std::chrono::milliseconds kFirstAnswerWait{100};

// WinHTTP's limits for a configuration script's download (each of resolving, connecting, sending
// and receiving): a silent script server holds only the lookup thread, and that this long.
constexpr int kScriptLimitMs = 10000;

// An environment variable as libcurl reads it on Windows (the process's own environment block,
// which SetEnvironmentVariable changes), or nothing when unset or empty.
[[nodiscard]] std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name = to_utf16(name);
    std::wstring value(256, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
        if (length == 0) return std::nullopt;  // unset (ERROR_ENVVAR_NOT_FOUND) or empty
        if (length < value.size()) {
            value.resize(length);
            return to_utf8(value);
        }
        value.assign(length, L'\0');  // too small: `length` counts the terminating null
    }
    return std::nullopt;  // changed size on every look
}

// A string that WinHTTP allocated for the caller, freed with GlobalFree as its pages ask.
class WinHttpText {
  public:
    WinHttpText() = default;
    WinHttpText(const WinHttpText&) = delete;
    WinHttpText& operator=(const WinHttpText&) = delete;
    ~WinHttpText() {
        if (m_text != nullptr) GlobalFree(m_text);
    }
    LPWSTR* receiver() { return &m_text; }
    bool empty() const { return m_text == nullptr || *m_text == L'\0'; }
    const wchar_t* get() const { return m_text; }
    std::string utf8() const { return m_text == nullptr ? std::string() : to_utf8(m_text); }

  private:
    LPWSTR m_text = nullptr;
};

// The host and port of an "https://host[:port][/...]" URL (443 when it names none or an unreadable
// one).
[[nodiscard]] std::pair<std::string, int> host_and_port(const std::string& url) {
    const std::size_t scheme_end = url.find("://");
    std::string authority = url.substr(scheme_end == std::string::npos ? 0 : scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // An IPv6 address keeps its colons inside its brackets.
    const std::size_t host_end = !authority.empty() && authority.front() == '['
                                     ? authority.find(']') + 1
                                     : authority.find(':');
    if (host_end >= authority.size() || authority[host_end] != ':') return {authority, 443};
    const std::string host = authority.substr(0, host_end);
    const std::string digits = authority.substr(host_end + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return {host, 443};
    }
    return {host, std::stoi(digits)};
}

// The proxy a proxy list and its bypass list give `url`: nothing for a direct connection.
[[nodiscard]] std::optional<std::string> proxy_from_lists(const std::string& proxy_list,
                                                          const std::string& bypass_list,
                                                          const std::string& url) {
    const auto [host, port] = host_and_port(url);
    if (bypasses_proxy(bypass_list, host, port)) return std::nullopt;
    return https_proxy_of(proxy_list);
}

// What an automatic configuration (script or detection) gave one URL.
struct AutoProxyAnswer {
    ProxyLookOutcome outcome = ProxyLookOutcome::LookupFailed;  // Found, or how it failed
    std::optional<std::string> proxy;  // when Found: the proxy, or nothing for a direct connection
};

// The one WinHTTP session of the program's lookups, opened at the first: WinHTTP keeps what
// detection and scripts found in it, which a session per lookup would throw away. Never closed;
// nothing when it can't be opened.
[[nodiscard]] HINTERNET lookup_session() {
    static const HINTERNET session = [] {
        const HINTERNET opened = WinHttpOpen(L"TALVERO", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (opened != nullptr) {
            WinHttpSetTimeouts(opened, kScriptLimitMs, kScriptLimitMs, kScriptLimitMs,
                               kScriptLimitMs);
        }
        return opened;
    }();
    return session;
}

// WinHttpGetProxyForUrl for `url` in the program's lookup session. Only the lookup thread calls
// it: it can take seconds.
[[nodiscard]] AutoProxyAnswer ask_automatic_configuration(const std::wstring& url, bool detect,
                                                          const std::wstring& script_url) {
    const HINTERNET session = lookup_session();
    if (session == nullptr) return {};

    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!script_url.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script_url.c_str();
    }
    // First without the user's credentials; only a script server that asks for them gets them
    // (the order WinHTTP's autoproxy pages give).
    DWORD error = ERROR_SUCCESS;
    for (const BOOL logon : {FALSE, TRUE}) {
        options.fAutoLogonIfChallenged = logon;
        WINHTTP_PROXY_INFO info{};
        const BOOL ok = WinHttpGetProxyForUrl(session, url.c_str(), &options, &info);
        error = ok ? ERROR_SUCCESS : GetLastError();
        WinHttpText proxy_list;
        WinHttpText bypass_list;
        *proxy_list.receiver() = info.lpszProxy;
        *bypass_list.receiver() = info.lpszProxyBypass;
        if (ok) {
            AutoProxyAnswer answer{ProxyLookOutcome::Found, std::nullopt};
            if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !proxy_list.empty()) {
                answer.proxy =
                    proxy_from_lists(proxy_list.utf8(), bypass_list.utf8(), to_utf8(url));
            }
            return answer;
        }
        if (error != ERROR_WINHTTP_LOGIN_FAILURE) break;
    }
    // Only detection that found no script tells something of the network; a script that could
    // not be fetched (ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT: its server unreachable or not
    // answering 200) or run, or a look cut short, tells nothing of the next.
    if (error == ERROR_WINHTTP_AUTODETECTION_FAILED) return {ProxyLookOutcome::DetectionFailed, {}};
    return {ProxyLookOutcome::LookupFailed, {}};
}

// The current user's proxy settings for `url` (WinHttpGetIEProxyConfigForCurrentUser): with
// `automatic`, automatic configuration first where it is on and answers, else the manual proxy
// with its bypass list, and how the automatic configuration ended (system_proxy_decision.h).
[[nodiscard]] SystemProxyAnswer system_proxy(const std::string& url, bool automatic) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    const BOOL ok = WinHttpGetIEProxyConfigForCurrentUser(&config);
    WinHttpText script_url;
    WinHttpText proxy_list;
    WinHttpText bypass_list;
    *script_url.receiver() = config.lpszAutoConfigUrl;
    *proxy_list.receiver() = config.lpszProxy;
    *bypass_list.receiver() = config.lpszProxyBypass;
    if (!ok) return {};  // no settings to read: direct

    SystemProxyAnswer answer;
    if (!proxy_list.empty()) {
        answer.proxy = proxy_from_lists(proxy_list.utf8(), bypass_list.utf8(), url);
    }
    if (automatic && (config.fAutoDetect || !script_url.empty())) {
        answer.configuration = std::string(config.fAutoDetect ? "detection" : "no detection") +
                               ", script " + script_url.utf8();
        const AutoProxyAnswer found =
            ask_automatic_configuration(to_utf16(url), config.fAutoDetect != FALSE,
                                        script_url.empty() ? std::wstring() : script_url.get());
        answer.outcome = found.outcome;
        if (found.outcome == ProxyLookOutcome::Found) answer.proxy = found.proxy;
    }
    return answer;
}

// Windows calls this on a thread of its own when an address of this machine comes or goes (a
// network joined or left): the proxy may differ there.
VOID NETIOAPI_API_ on_address_change(PVOID keeper, PMIB_UNICASTIPADDRESS_ROW,
                                     MIB_NOTIFICATION_TYPE) {
    static_cast<SystemProxyKeeper*>(keeper)->network_changed();
}

// The keeper of `url`'s proxy, started at its first use. Keepers live as long as the process:
// the change notifications and the lookup thread hold them.
SystemProxyKeeper& keeper_for(const std::string& url) {
    static std::mutex mutex;
    static std::map<std::string, SystemProxyKeeper*> keepers;
    const std::lock_guard<std::mutex> lock(mutex);
    SystemProxyKeeper*& keeper = keepers[url];
    if (keeper == nullptr) {
        keeper =
            new SystemProxyKeeper([url](bool automatic) { return system_proxy(url, automatic); },
                                  SystemProxyKeeper::Times{}, start_detached_thread);
        // Without the notifications the settings are still looked at every minute.
        HANDLE notification = nullptr;
        NotifyUnicastIpAddressChange(AF_UNSPEC, on_address_change, keeper, FALSE, &notification);
    }
    return *keeper;
}

}  // namespace

void keep_system_proxy_ready(const std::string& url) { keeper_for(url); }

bool look_up_system_proxy_again(const std::string& url, std::chrono::milliseconds limit) {
    return keeper_for(url).look_again(limit);
}

ProxyChoice proxy_for(const std::string& url) {
    return choose_proxy(environment_variable,
                        [&] { return keeper_for(url).for_request(kFirstAnswerWait); });
}
