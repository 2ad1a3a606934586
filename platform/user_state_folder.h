#pragma once

#include <optional>
#include <string>

// The folder for this program's files in the user's own local data, as a UTF-8 path (it may not
// exist yet); nothing when the environment names no such place. POSIX
// (user_state_folder_posix.cpp): $XDG_STATE_HOME/talvero when that is an absolute path, else
// $HOME/.local/state/talvero. Windows (user_state_folder_win.cpp): %LOCALAPPDATA%\TALVERO.
[[nodiscard]] std::optional<std::string> user_state_folder();
