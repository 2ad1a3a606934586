#include <cstdlib>

#include "platform/user_state_folder.h"
#include "platform/windows_text.h"

std::optional<std::string> user_state_folder() {
    // The wide variable: a user name with Vietnamese letters is not in the ANSI code page.
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || local[0] == L'\0') return std::nullopt;
    return to_utf8(local) + "\\TALVERO";
}
