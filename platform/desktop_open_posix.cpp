// The desktop opener through xdg-open (see desktop_open.h).
#include "platform/desktop_open.h"

void open_with_default_application(CommandRunner& runner, const std::string& path_or_url) {
    runner.run({"xdg-open", path_or_url}, OutputMode::Discard);
}
