#include <QApplication>
#include <QMainWindow>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "adb/adb_server_port.h"
#include "adb/device_commands.h"
#include "app/build_settings.h"
#include "app/diagnostic_output.h"
#include "app/program_directory.h"
#include "app/ui_mainwindow.h"
#include "common/diagnostic.h"
#include "common/thread_starter.h"
#include "platform/own_address.h"
#include "platform/process_runner.h"
#include "service/curl_service_client.h"
#include "service/token_file.h"

int main(int argc, char* argv[]) {
    prepare_diagnostic_output();
    const std::string token_file = token_file_path(program_directory(argc > 0 ? argv[0] : ""));
    init_http_client_library();  // before any thread starts

    // The window's sizes are fixed pixels (750 x 300, the columns, the buttons): at 125-200 %
    // display scaling Qt 5 scales them with the text only when asked to, before the application
    // object exists. Pass-through keeps 125 % at 125 % instead of rounding it to 100 %.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication application(argc, argv);
    CurlServiceClient service(kRentalServiceUrl, kRentalServiceCa);
    ProcessRunner runner;
    DeviceCommands commands(runner);
    QMainWindow window;
    WindowDeps parts{
        service,    runner,           commands,       [token_file] { return GetToken(token_file); },
        token_file, own_ipv4_address, sleep_for_real, start_detached_thread};
    parts.support_link = kSupportUrl;
    parts.keeper_adb_port = adb_server_port();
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
