// The program's entry point: the diagnostic output and its log file, the crash report, the
// open-files limit and the threads' stack size, then the window on the real parts and its loop.
#include <QApplication>
#include <QMainWindow>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "adb/adb_server_port.h"
#include "adb/device_commands.h"
#include "app/build_settings.h"
#include "app/console_events.h"
#include "app/diagnostic_output.h"
#include "app/program_directory.h"
#include "app/ui_mainwindow.h"
#include "common/diagnostic.h"
#include "common/diagnostic_log.h"
#include "common/thread_starter.h"
#include "keeper/keeper_times.h"
#include "platform/crash_report.h"
#include "platform/dll_search.h"
#include "platform/local_peer.h"
#include "platform/local_time.h"
#include "platform/open_files_limit.h"
#include "platform/operating_system.h"
#include "platform/own_address.h"
#include "platform/process_runner.h"
#include "platform/system_error_dialogs.h"
#include "platform/system_log_files.h"
#include "platform/thread_stack.h"
#include "platform/user_state_folder.h"
#include "service/curl_service_client.h"
#include "service/service_origin.h"
#include "service/token_file.h"

namespace {

// Every line goes to standard output as it always has, and also to talvero.log beside the
// program, or in the user's own data when the program's folder can't be written (unpacked under
// Program Files, say): started from Explorer, the program has no standard output to read.
// Returns the log's path, empty when none opened.
[[nodiscard]] std::string keep_log(const std::string& program_folder,
                                   StandardOutput standard_output) {
    std::vector<std::string> folders{program_folder};
    if (auto state = user_state_folder()) folders.push_back(std::move(*state));
    std::string path = keep_diagnostic_log(folders, system_log_files(), local_time_now,
                                           std::move(standard_output));
    // Names the run for whoever reads a log sent to support; the service by its host alone.
    diag::write_line(std::string("TALVERO ") + kProgramVersion + " started on " +
                     operating_system_name() + "; rental service " +
                     service_origin(kRentalServiceUrl));
    return path;
}

}  // namespace

int main(int argc, char* argv[]) {
    // First: no DLL loaded from now on comes from beside the program (a planted dbghelp.dll).
    const bool system_dlls_only = load_dlls_from_system_folder_only();
    // The crash writer, a second process of the program started by report_crashes below.
    if (const auto writer_exit = run_crash_writer_if_asked(argc, argv)) return *writer_exit;
    turn_off_system_error_dialogs();  // before any child starts: children inherit it
    StandardOutput standard_output = prepare_diagnostic_output(console_asked(argc, argv));
    const std::string program_folder = program_directory(argc > 0 ? argv[0] : "");
    const std::string log_path = keep_log(program_folder, std::move(standard_output));
    // A crash leaves its line in the log and a dump beside it, for support.
    report_crashes(log_path, kProgramVersion);
    if (!system_dlls_only)
        diag::write_line(
            "Windows refused to load DLLs from its system folder only: a DLL beside "
            "TALVERO.exe may be loaded");
    // A big farm holds about seven descriptors per phone; the programs the runner starts still
    // get the old limit.
    if (auto failure = raise_open_files_limit()) diag::write_line(*failure);
    if (auto failure = set_worker_thread_stack_size()) diag::write_line(*failure);
    const std::string token_file = token_file_path(program_folder);
    init_http_client_library();  // before any thread starts

    // The window's sizes are fixed pixels (750 x 300, the columns, the buttons): at 125-200 %
    // display scaling Qt 5 scales them with the text only when asked to, before the application
    // object exists. Pass-through keeps 125 % at 125 % instead of rounding it to 100 %.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication application(argc, argv);
    handle_console_events();
    CurlServiceClient service(kRentalServiceUrl, kRentalServiceCa);
    ProcessRunner runner;
    const auto adb_port = adb_server_port();
    // An adb server the program starts writes beside talvero.log.
    DeviceCommandNames adb_names = default_device_command_names();
    adb_names.server_log = adb_server_log_path(log_path);
    if (*kProgramImageName != '\0') adb_names.program_image = kProgramImageName;
    DeviceCommands commands(runner, std::move(adb_names), adb_port);
    QMainWindow window;
    WindowDeps parts{
        service,    runner,           commands,       [token_file] { return GetToken(token_file); },
        token_file, own_ipv4_address, sleep_for_real, start_detached_thread};
    parts.support_link = kSupportUrl;
    parts.keeper_times = keeper_times_divided_by(kKeeperTimesDivisor);
    parts.keeper_adb_port = adb_port;
    parts.machine_addresses = own_interface_addresses;
    // The farm bench presses once with the status bar's farm view and once without, to show
    // what it costs.
    parts.farm_view = std::getenv("TALVERO_BENCH_NO_FARM_VIEW") == nullptr;
    if (kWriteStatusBarLines)
        parts.status_shown = [](const std::string& text) {
            diag::write_line("Status bar: " + text);
        };
    if (!parts.keeper_adb_port)
        diag::write_line("ANDROID_ADB_SERVER_PORT is not a port: phones are not kept attached");
    Ui_MainWindow form(std::move(parts));
    form.setupUi(&window);
    window.show();
    const int code = application.exec();

    // Workers may still use any of the objects above: leave without running a destructor.
    std::fflush(stdout);
    std::_Exit(code);
}
