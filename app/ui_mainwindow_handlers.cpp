// The form object's handlers and starters; the widgets are built in ui_mainwindow.cpp.
#include <utility>

#include "actions/load_tokens.h"
#include "actions/revocation_watcher.h"
#include "actions/window_commands.h"
#include "adb/device_commands.h"
#include "app/ui_mainwindow.h"
#include "platform/desktop_open.h"
#include "relay/relay_worker.h"
#include "service/expiry_watcher.h"
#include "service/notice_watcher.h"

void Ui_MainWindow::Th_CheckTB() {
    m_parts.start_thread("notice watcher",
                         [this] { CheckTBNB(m_parts.service, *m_handoff, m_parts.sleeper); });
}

void Ui_MainWindow::Th_ChecksOnGAU() {
    m_parts.start_thread("expiry watcher", [this] {
        CheckSTT(m_parts.tokens, m_parts.service, *m_handoff, m_parts.sleeper);
    });
}

void Ui_MainWindow::Th_CheckliveToken() {
    m_parts.start_thread("revocation watcher", [this] {
        const auto start_disconnect = [this](const std::string& relay_address) {
            // Marked before the disconnect starts: the keeper must not attach it again.
            m_revocation_marks.mark(relay_address);
            m_parts.start_thread("disconnect", [this, relay_address] {
                m_parts.commands.Disconnect_Device(relay_address);
            });
        };
        CheckliveToken(m_parts.tokens, *m_watcher_service, LISTDE, start_disconnect,
                       m_parts.sleeper);
    });
}

void Ui_MainWindow::SetWord() {
    Th_CheckliveToken();
    const std::uint64_t press = m_press_relays.begin_press();
    load_tokens(m_parts.tokens, m_parts.service,
                [this, press](RentalResult result, const std::string& token) {
                    m_parts.start_thread(
                        "relay worker", [this, press, result = std::move(result), token] {
                            const RelayWorkerContext context{
                                m_parts.own_ipv4, LISTDE, *m_handoff,
                                [this, press, token](const std::string& relay_address) {
                                    m_press_relays.add(press, token, relay_address);
                                    start_keeper_once();
                                    m_parts.start_thread("connect", [this, relay_address] {
                                        m_parts.commands.Connect_Device(relay_address);
                                    });
                                },
                                m_parts.relay_stop};
                            start_proxy(result.entries, token, context);
                        });
                });
}

void Ui_MainWindow::start_keeper_once() {
    if (!m_keeper) return;
    std::call_once(m_keeper_started, [this] {
        m_parts.start_thread("attachment keeper", [this] { m_keeper->run(); });
    });
}

void Ui_MainWindow::Open_Token() {
    m_parts.start_thread("token file opener", [this] { open_file_Token(); });
}

void Ui_MainWindow::open_file_Token() {
    open_with_default_application(m_parts.runner, m_parts.token_file);
}

void Ui_MainWindow::th_for() {
    std::vector<std::string> relay_addresses = m_handoff->read_selected_relay_addresses();
    if (relay_addresses.empty()) return;
    m_revocation_marks.clear(relay_addresses);
    m_parts.start_thread("re-attach", [this, relay_addresses = std::move(relay_addresses)] {
        forrwws(relay_addresses);
    });
}

void Ui_MainWindow::forrwws(const std::vector<std::string>& relay_addresses) {
    ::forrwws(relay_addresses, m_parts.commands);
}

void Ui_MainWindow::Th_Web_Ho_Tro() {
    m_parts.start_thread("support link opener", [this] { Web_Open(); });
}

void Ui_MainWindow::Web_Open() { open_support_link(m_parts.runner, m_parts.support_link); }

void Ui_MainWindow::killer() {
    // First, so that the keeper attaches nothing again between the disconnects and the end; a
    // connect under way gets a moment to finish, so that the disconnects see it.
    if (m_keeper) m_keeper->stop(keeper_stop_limit);
    ::killer(m_parts.commands);
}
