#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/windows_text.h"
#include "service/proxy_choice.h"
#include "service/proxy_settings.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long an automatic configuration's answer (or its failure) is used before it is asked again:
// short, so a changed script or network shows within a minute, long enough that the requests of
// a burst ask once.
constexpr std::chrono::seconds kAnswerLife{60};

// An environment variable as libcurl reads it on Windows (the process's own environment block,
// which SetEnvironmentVariable changes), or nothing when unset or empty.
std::optional<std::string> environment_variable(const char* name) {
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

struct SessionClose {
    void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using Session = std::unique_ptr<void, SessionClose>;

// The host and port of an "https://host[:port][/...]" URL (443 when it names none or an unreadable
// one).
std::pair<std::string, int> host_and_port(const std::string& url) {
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
std::optional<std::string> proxy_from_lists(const std::string& proxy_list,
                                            const std::string& bypass_list,
                                            const std::string& url) {
    const auto [host, port] = host_and_port(url);
    if (bypasses_proxy(bypass_list, host, port)) return std::nullopt;
    return https_proxy_of(proxy_list);
}

// What an automatic configuration (script or detection) gave one URL.
struct AutoProxyAnswer {
    bool found = false;  // false: no script found or it failed; use the manual setting
    std::optional<std::string> proxy;  // when found: the proxy, or nothing for a direct connection
};

// WinHttpGetProxyForUrl for `url`, in a session of its own whose time limits are `limit`.
AutoProxyAnswer ask_automatic_configuration(const std::wstring& url, bool detect,
                                            const std::wstring& script_url,
                                            std::chrono::milliseconds limit) {
    const Session session(WinHttpOpen(L"TALVERO", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return {};
    const int each =
        static_cast<int>(std::min<std::chrono::milliseconds::rep>(limit.count(), 600000));
    WinHttpSetTimeouts(session.get(), each, each, each, each);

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
    for (const BOOL logon : {FALSE, TRUE}) {
        options.fAutoLogonIfChallenged = logon;
        WINHTTP_PROXY_INFO info{};
        const BOOL ok = WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info);
        WinHttpText proxy_list;
        WinHttpText bypass_list;
        *proxy_list.receiver() = info.lpszProxy;
        *bypass_list.receiver() = info.lpszProxyBypass;
        if (ok) {
            AutoProxyAnswer answer{true, std::nullopt};
            if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !proxy_list.empty()) {
                answer.proxy =
                    proxy_from_lists(proxy_list.utf8(), bypass_list.utf8(), to_utf8(url));
            }
            return answer;
        }
        if (GetLastError() != ERROR_WINHTTP_LOGIN_FAILURE) break;
    }
    return {};
}

// One automatic configuration lookup, shared by the requests that wait for it. It runs on a
// thread of its own, so a request waits for it no longer than its own limit; an answer that
// comes later still serves the requests after it.
struct AutoProxyLookup {
    std::wstring key;  // what it was asked: detection, script URL and request URL
    Clock::time_point started;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    Clock::time_point done_at;
    AutoProxyAnswer answer;
};

// The answer of the newest lookup with `key`, starting one where none is fresh; waits for it
// until `limit` after that lookup began. Not found when none came in time.
AutoProxyAnswer automatic_configuration(const std::wstring& url, bool detect,
                                        const std::wstring& script_url,
                                        std::chrono::milliseconds limit) {
    static std::mutex newest_mutex;
    static std::shared_ptr<AutoProxyLookup> newest;

    const std::wstring key = (detect ? L"detect " : L"script ") + script_url + L" " + url;
    std::shared_ptr<AutoProxyLookup> lookup;
    {
        const std::lock_guard<std::mutex> lock(newest_mutex);
        bool fresh = false;
        if (newest && newest->key == key) {
            const std::lock_guard<std::mutex> state(newest->mutex);
            fresh = !newest->done || Clock::now() - newest->done_at < kAnswerLife;
        }
        if (!fresh) {
            auto started = std::make_shared<AutoProxyLookup>();
            started->key = key;
            started->started = Clock::now();
            try {
                // Detached: the lookup may outlive this request, never the answer's holder, which
                // it shares. WinHTTP's own limits end it; the process's end ends it too.
                std::thread([started, url, detect, script_url, limit] {
                    AutoProxyAnswer answer;
                    try {
                        answer = ask_automatic_configuration(url, detect, script_url, limit);
                    } catch (...) {
                        answer = {};  // out of memory converting a string: the manual setting
                    }
                    const std::lock_guard<std::mutex> state(started->mutex);
                    started->answer = std::move(answer);
                    started->done = true;
                    started->done_at = Clock::now();
                    started->finished.notify_all();
                }).detach();
            } catch (const std::system_error&) {
                return {};  // no thread to ask on: the manual setting
            }
            newest = std::move(started);
        }
        lookup = newest;
    }
    std::unique_lock<std::mutex> state(lookup->mutex);
    lookup->finished.wait_until(state, lookup->started + limit, [&] { return lookup->done; });
    return lookup->done ? lookup->answer : AutoProxyAnswer{};
}

// The current user's proxy settings for `url` (WinHttpGetIEProxyConfigForCurrentUser): automatic
// configuration first where it is on and answers, else the manual proxy with its bypass list.
std::optional<std::string> system_proxy(const std::string& url, std::chrono::milliseconds limit) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    const BOOL ok = WinHttpGetIEProxyConfigForCurrentUser(&config);
    WinHttpText script_url;
    WinHttpText proxy_list;
    WinHttpText bypass_list;
    *script_url.receiver() = config.lpszAutoConfigUrl;
    *proxy_list.receiver() = config.lpszProxy;
    *bypass_list.receiver() = config.lpszProxyBypass;
    if (!ok) return std::nullopt;  // no settings to read: direct

    if (config.fAutoDetect || !script_url.empty()) {
        const AutoProxyAnswer answer =
            automatic_configuration(to_utf16(url), config.fAutoDetect != FALSE,
                                    script_url.empty() ? std::wstring() : script_url.get(), limit);
        if (answer.found) return answer.proxy;
    }
    if (proxy_list.empty()) return std::nullopt;
    return proxy_from_lists(proxy_list.utf8(), bypass_list.utf8(), url);
}

}  // namespace

ProxyChoice proxy_for(const std::string& url, std::chrono::milliseconds limit) {
    return choose_proxy(environment_variable, [&] { return system_proxy(url, limit); });
}
