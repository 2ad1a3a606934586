// The desktop opener through ShellExecuteW (see desktop_open.h).
#include "platform/desktop_open.h"

// windows.h first: the other two build on it.
#include <windows.h>
// COM start-up and ShellExecuteW.
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "platform/windows_text.h"

namespace {

// ShellExecuteW may hand the request to shell extensions that need COM on the calling thread.
class ComApartment {
  public:
    ComApartment()
        : m_initialised(SUCCEEDED(
              CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComApartment() {
        if (m_initialised) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    bool m_initialised;
};

}  // namespace

void open_with_default_application([[maybe_unused]] CommandRunner& runner,
                                   const std::string& path_or_url) {
    const ComApartment apartment;
    const std::wstring target = to_utf16(path_or_url);
    ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
