#pragma once

#include <string>

#include "platform/command_runner.h"

// Asks the system to open `path_or_url` (UTF-8) with its default application or web browser and
// returns when that request has been handed over. The text goes whole as one argument, never
// through a shell. Linux: `xdg-open` through `runner`, its failures silent; Windows:
// ShellExecuteExW (the runner is not used), a failure one diagnostic line with Windows' reason.
void open_with_default_application(CommandRunner& runner, const std::string& path_or_url);
