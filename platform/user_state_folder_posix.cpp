#include <cstdlib>

#include "platform/user_state_folder.h"

namespace {

// An environment variable's value when it is an absolute path.
[[nodiscard]] std::optional<std::string> absolute_path_in(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::string> user_state_folder() {
    if (auto state = absolute_path_in("XDG_STATE_HOME")) return *state + "/talvero";
    if (auto home = absolute_path_in("HOME")) return *home + "/.local/state/talvero";
    return std::nullopt;
}
