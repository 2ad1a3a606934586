#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Reads the tokens afresh on each call (GetToken bound to the token file); nothing on failure.
using TokenSource = std::function<std::optional<std::vector<std::string>>()>;
