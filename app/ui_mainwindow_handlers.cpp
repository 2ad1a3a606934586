// The form object's handlers and starters; the widgets are built in ui_mainwindow.cpp.
#include "actions/expiry_watcher.h"
#include "actions/notice_watcher.h"
#include "actions/window_commands.h"
#include "app/ui_mainwindow.h"
#include "platform/desktop_open.h"

// The lambda reads m_handoff on the new thread, so setupUi must have created it before this is
// called.
void Ui_MainWindow::Th_CheckTB() {
    m_deps.start_thread("notice watcher",
                        [this] { CheckTBNB(m_deps.service, *m_handoff, m_deps.sleeper); });
}

void Ui_MainWindow::Th_ChecksOnGAU() {
    m_deps.start_thread("expiry watcher", [this] {
        CheckSTT(m_deps.tokens, m_deps.service, *m_handoff, m_deps.sleeper);
    });
}

void Ui_MainWindow::Th_CheckliveToken() { m_session.start_revocation_watcher(); }

void Ui_MainWindow::SetWord() {
    Th_CheckliveToken();
    m_session.load_tokens(*m_handoff);
}

// Launched from a worker so that the click returns at once, however long the command runner takes.
void Ui_MainWindow::Open_Token() {
    m_deps.start_thread("token file opener", [this] { open_file_Token(); });
}

void Ui_MainWindow::open_file_Token() {
    open_with_default_application(m_deps.runner, m_deps.token_file);
}

// The selection is read here, on the GUI thread, before reattach gets it as plain strings; no
// worker touches the table's selection. With no row selected the list is empty.
void Ui_MainWindow::th_for() { m_session.reattach(m_handoff->read_selected_relay_addresses()); }

void Ui_MainWindow::Th_Web_Ho_Tro() {
    m_deps.start_thread("support link opener", [this] { Web_Open(); });
}

void Ui_MainWindow::Web_Open() { open_support_link(m_deps.runner, m_deps.support_link); }

void Ui_MainWindow::killer() { m_session.close(); }
