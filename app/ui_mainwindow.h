#pragma once

#include <memory>
#include <string>
#include <vector>

#include "actions/session.h"
#include "app/ui_handoff.h"
#include "app/window_deps.h"
#include "relay/device_registry.h"

class FarmStatusDisplay;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMainWindow;
class QPushButton;
class QSpacerItem;
class QStatusBar;
class QTableWidget;
class QVBoxLayout;
class QWidget;

// The form object: builds the main window's widgets, keeps them under their object names and
// runs the window's handlers (ui_mainwindow_handlers.cpp): LOAD TOKEN, KẾT NỐI MIRELKA and ĐÓNG
// TOOL forward to its session (actions/session.h), which holds the device registry LISTDE; NHẬP
// TOKEN, the support link and the notice and expiry watchers' starters start a thread of their
// own. One exists for the program's life; it must outlive the workers it starts.
class Ui_MainWindow {
    // First: LISTDE refers into the session.
    WindowDeps m_deps;
    Session m_session;

  public:
    // LISTDE starts empty; nothing is built or started until setupUi.
    explicit Ui_MainWindow(WindowDeps deps);
    ~Ui_MainWindow();
    Ui_MainWindow(const Ui_MainWindow&) = delete;
    Ui_MainWindow& operator=(const Ui_MainWindow&) = delete;

    // Builds the widgets into `MainWindow`, starts the notice and expiry watchers, sets the texts
    // and wires the panel toggle and the buttons. Call once.
    void setupUi(QMainWindow* MainWindow);

    // Sets the window title, button texts, header texts and column widths (through the
    // translation lookup under "MainWindow") and switches sorting on.
    void retranslateUi(QMainWindow* MainWindow);

    // The UI handoff for worker threads; valid after setupUi.
    UiHandoff& handoff();

    // Starters: each starts its watcher on a new thread and returns at once.
    void Th_CheckTB();
    void Th_ChecksOnGAU();
    void Th_CheckliveToken();

    // LOAD TOKEN: a revocation watcher, then the session's load_tokens with the table as the
    // rows' sink.
    void SetWord();

    // NHẬP TOKEN: open_file_Token on a new thread, which opens the token file with the default
    // application.
    void Open_Token();
    void open_file_Token();

    // KẾT NỐI MIRELKA: reads the selected relay addresses and hands them to the session's
    // reattach (their revocation marks off, then forrwws on a new thread: each connected in turn).
    void th_for();

    // HỖ TRỢ and THUÊ THÊM PHONE: Web_Open on a new thread, which opens the support link.
    void Th_Web_Ho_Tro();
    void Web_Open();

    // ĐÓNG TOOL, on this thread: the session's close (stop the attachment keeper, detach every
    // network device, end the program, detach all, end adb).
    void killer();

    DeviceRegistry& LISTDE;

    QWidget* centralwidget = nullptr;
    QGridLayout* gridLayout_3 = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QPushButton* pushButton_41 = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* label = nullptr;
    QLabel* label_2 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* widget = nullptr;
    QGridLayout* gridLayout_2 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QPushButton* pushButton_35 = nullptr;
    QPushButton* pushButton_38 = nullptr;
    QPushButton* pushButton_36 = nullptr;
    QSpacerItem* verticalSpacer = nullptr;
    QPushButton* pushButton_40 = nullptr;
    QPushButton* pushButton_39 = nullptr;
    QPushButton* pushButton_37 = nullptr;
    QWidget* widget_2 = nullptr;
    QGridLayout* gridLayout = nullptr;
    QTableWidget* tableWidget = nullptr;
    QStatusBar* statusbar = nullptr;
    // The farm at a glance: the status bar's line and the rows' tooltips (after setupUi).
    FarmStatusDisplay* farm_status = nullptr;

  private:
    void build_widgets(QMainWindow* MainWindow);
    void apply_looks(QMainWindow* MainWindow);
    void wire(QMainWindow* MainWindow);
    // What the session works with: the window's parts, and its farm views to the handoff.
    [[nodiscard]] SessionDeps session_deps();

    std::unique_ptr<UiHandoff> m_handoff;
};
