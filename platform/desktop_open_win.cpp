// The desktop opener through ShellExecuteExW (see desktop_open.h).
#include "platform/desktop_open.h"

// windows.h first: the other two build on it.
#include <windows.h>
// COM start-up and ShellExecuteExW.
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "common/diagnostic.h"
#include "platform/windows_text.h"

namespace {

// ShellExecuteExW may hand the request to shell extensions that need COM on the calling thread.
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

// The caller's thread ends soon after: SEE_MASK_NOASYNC makes the call finish its work (a DDE
// conversation, say) before it returns. No error box either: the failure is a diagnostic line,
// since the program is often started from Explorer with no one reading its output.
void open_with_default_application([[maybe_unused]] CommandRunner& runner,
                                   const std::string& path_or_url) {
    const ComApartment apartment;
    const std::wstring target = to_utf16(path_or_url);
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    request.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    request.lpVerb = L"open";
    request.lpFile = target.c_str();
    request.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&request)) {
        diag::write_line("Cannot open " + path_or_url + ": " + windows_error_text(GetLastError()));
    }
}
