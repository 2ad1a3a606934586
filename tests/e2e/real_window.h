#pragma once

// Test helper: the form object and its window built with the program's real parts (the HTTPS
// client against the rental service fixture and its CA, the process runner, the device commands
// with the adb and the adb server port the test names, own address 127.0.0.1); workers run on
// threads that the helper stops and joins when it goes.

#include <QMainWindow>
#include <QPushButton>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions/revocation_watcher.h"
#include "adb/device_commands.h"
#include "app/ui_mainwindow.h"
#include "platform/process_runner.h"
#include "service/curl_service_client.h"
#include "service/token_file.h"
#include "tests/app/form_fixture.h"
#include "tests/app/qt_wait.h"
#include "tests/fixtures/rental_service_process.h"

namespace test_e2e {

// A rental record of the service fixture for a phone at `address` ("host:port").
[[nodiscard]] inline nlohmann::json rental_record(int id, const std::string& model,
                                                  const std::string& address) {
    return {id, "demo", "Phone", model, address, "2030-01-01", "ON"};
}

// Stands in for the passing of time. The revocation watcher's first wait lasts until the test
// calls pass_time() (true: the wait is over) or the limit runs out or stop() is called (false:
// the watcher ends); every later revocation wait and every other watcher's wait ends its loop.
class ControlledTime {
  public:
    Sleeper sleeper() {
        return [this](std::chrono::seconds duration) {
            if (duration != revocation_watcher_wait) return false;
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_revocation_waits++ > 0) return false;
            m_changed.wait_for(lock, std::chrono::seconds(60),
                               [this] { return m_passed || m_stopped; });
            return m_passed && !m_stopped;
        };
    }

    // Whether the revocation watcher has begun its first wait.
    bool revocation_wait_begun() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_revocation_waits > 0;
    }

    void pass_time() {
        set([this] { m_passed = true; });
    }
    void stop() {
        set([this] { m_stopped = true; });
    }

  private:
    void set(const std::function<void()>& change) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            change();
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_revocation_waits = 0;
    bool m_passed = false;
    bool m_stopped = false;
};

class RealWindow {
  public:
    // Builds and shows nothing yet but the widgets; the notice and expiry watchers start here.
    // `tokens` is what the token file holds for the whole test.
    RealWindow(const test_fixtures::RentalServiceProcess& service, DeviceCommandNames adb,
               std::uint16_t adb_port, std::vector<std::string> tokens, Sleeper sleeper)
        : RealWindow(
              service, std::move(adb), adb_port,
              [tokens = std::move(tokens)] { return std::optional(tokens); }, "token.txt",
              std::move(sleeper), false) {}

    // What a window with the attachment keeper reads its tokens from.
    struct WithKeeper {
        explicit WithKeeper(std::string file) : token_file(std::move(file)) {}
        std::string token_file;
    };

    // The same, with the tokens read from `keeper.token_file` at every use, and with the
    // attachment keeper (its waits a quarter of the program's) on the same adb server.
    RealWindow(const test_fixtures::RentalServiceProcess& service, DeviceCommandNames adb,
               const WithKeeper& keeper, std::uint16_t adb_port, Sleeper sleeper)
        : RealWindow(
              service, std::move(adb), adb_port,
              [file = keeper.token_file] { return GetToken(file); }, keeper.token_file,
              std::move(sleeper), true) {}

    ~RealWindow() {
        // ĐÓNG TOOL stops the keeper, which runs until then (the image names the test gives end
        // nothing).
        if (m_keeper) m_form.pushButton_37->click();
        m_stop = true;
        m_threads.join_all();
    }

    RealWindow(const RealWindow&) = delete;
    RealWindow& operator=(const RealWindow&) = delete;

    // A press of LOAD TOKEN.
    void press_load_token() { m_form.pushButton_35->click(); }

    // Selects the rows `rows`, in that order, then presses KẾT NỐI MIRELKA.
    void press_mirelka(const std::vector<int>& rows) {
        m_form.tableWidget->clearSelection();
        for (int row : rows) m_form.tableWidget->selectRow(row);
        m_form.pushButton_38->click();
    }

    // Waits (delivering queued calls) at most `limit` until the table holds `count` rows.
    [[nodiscard]] bool wait_for_rows(int count,
                                     std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return test_app::process_events_until(
            [&] { return m_form.tableWidget->rowCount() >= count; }, limit);
    }

    // The "IP" texts of the table's rows, in row order.
    std::vector<std::string> relay_addresses() const {
        std::vector<std::string> addresses;
        for (int row = 0; row < m_form.tableWidget->rowCount(); ++row) {
            const QTableWidgetItem* item = m_form.tableWidget->item(row, 1);
            addresses.push_back(item ? item->text().toStdString() : std::string());
        }
        return addresses;
    }

    // The relay addresses the registry holds for `token`, in the order they were opened.
    std::vector<std::string> registered(const std::string& token) const {
        return m_form.LISTDE.addresses(token);
    }

  private:
    RealWindow(const test_fixtures::RentalServiceProcess& service, DeviceCommandNames adb,
               std::uint16_t adb_port, TokenSource tokens, const std::string& token_file,
               Sleeper sleeper, bool keeper)
        : m_client(client_url(service), service.ca_path()),
          m_commands(m_runner, std::move(adb), adb_port),
          m_form(window_deps(std::move(tokens), token_file, std::move(sleeper),
                             keeper ? std::optional<std::uint16_t>(adb_port) : std::nullopt)),
          m_keeper(keeper) {
        m_form.setupUi(&m_window);
    }

    [[nodiscard]] WindowDeps window_deps(TokenSource tokens, const std::string& token_file,
                                         Sleeper sleeper,
                                         std::optional<std::uint16_t> keeper_adb_port) {
        WindowDeps parts{m_client,
                         m_runner,
                         m_commands,
                         std::move(tokens),
                         token_file,
                         [] { return std::optional<std::string>("127.0.0.1"); },
                         std::move(sleeper),
                         [this](const std::string& name, std::function<void()> work) {
                             m_threads.start(name, std::move(work));
                         },
                         &m_stop};
        parts.keeper_adb_port = keeper_adb_port;
        parts.keeper_times = keeper_times_divided_by(4);
        return parts;
    }

    // The service's URL, once the HTTP client library is set up (before any thread starts).
    static std::string client_url(const test_fixtures::RentalServiceProcess& service) {
        init_http_client_library();
        return service.base_url();
    }

    CurlServiceClient m_client;
    ProcessRunner m_runner;
    DeviceCommands m_commands;
    std::atomic<bool> m_stop{false};
    test_fixtures::JoinedThreads m_threads;
    QMainWindow m_window;
    Ui_MainWindow m_form;
    bool m_keeper = false;
};

}  // namespace test_e2e
