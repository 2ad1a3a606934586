/*
 * Polls the service for its notice in a loop, mirrors each outcome to the diagnostic log and the
 * status line, and pauses through the caller's sleeper, whose false return ends the loop.
 */
#include "actions/notice_watcher.h"

#include <chrono>
#include <optional>
#include <string>

#include "common/diagnostic.h"
#include "service/json_text.h"

void CheckTBNB(ServiceClient& client, StatusLines& lines, const Sleeper& sleep) {
    using std::chrono::seconds;
    for (;;) {
        const std::optional<nlohmann::json> notice = client.notice();
        seconds wait{0};
        if (notice) {
            const std::string text = json_text(*notice);
            diag::write_line(text);
            lines.set_notice_line(text);
            wait = seconds(600);
        } else {
            diag::write_line("Lỗi");
            lines.set_notice_line("");
            wait = seconds(100);
        }
        // The line is set before this wait, so it keeps its text for the whole pause.
        if (!sleep(wait)) return;
    }
}
