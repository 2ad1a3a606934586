#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <memory>

#include "app/diagnostic_output.h"
#include "common/diagnostic.h"
#include "common/queued_output.h"
#include "platform/windows_console.h"

namespace {

// Lines that may wait for a slow console or pipe: a few seconds of a busy farm's output. The
// rest is dropped there and counted; talvero.log has every line.
constexpr std::size_t kQueuedLines = 2000;

bool is_open(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// `sink` behind a queue of its own thread. The queue lives as long as the program (main leaves
// with _Exit).
[[nodiscard]] StandardOutput queued(StandardOutput sink) {
    auto queue = std::make_shared<QueuedOutput>(std::move(sink), kQueuedLines);
    return [queue](std::string_view bytes) { queue->write(bytes); };
}

}  // namespace

// A console gets UTF-16 through WriteConsoleW: switching its code page to UTF-8 instead would
// leave it switched for the user's later commands once the program ends.
StandardOutput prepare_diagnostic_output(bool console_wanted) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (is_open(output) && !is_console(output)) {
        // No "\n" to "\r\n" translation: the bytes are the same as on Linux.
        _setmode(_fileno(stdout), _O_BINARY);
        return queued([](std::string_view bytes) { diag::write_to_standard_output(bytes); });
    }
    // Attached, the program gets every Ctrl+C typed in that console and keeps a .bat launcher's
    // console window open while it runs: only when asked for. From Explorer there is none: the
    // lines go to the log alone.
    if (!console_wanted || !AttachConsole(ATTACH_PARENT_PROCESS)) return [](std::string_view) {};
    // The handle stays open for the program's life.
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        FreeConsole();
        return [](std::string_view) {};
    }
    return queued(console_sink(console));
}
