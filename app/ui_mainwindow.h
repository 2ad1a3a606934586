#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "actions/acceptance_clearing_client.h"
#include "actions/attachment_keeper.h"
#include "actions/press_relays.h"
#include "actions/revocation_marks.h"
#include "app/ui_handoff.h"
#include "app/window_collaborators.h"
#include "relay/device_registry.h"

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

// The form object: builds the main window's widgets, keeps them under their object names, owns
// the device registry LISTDE and runs the window's handlers. One exists for the program's life;
// it must outlive the workers it starts.
class Ui_MainWindow {
  public:
    // LISTDE starts empty; nothing is built or started until setupUi.
    explicit Ui_MainWindow(WindowCollaborators collaborators);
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

    // LOAD TOKEN: a revocation watcher, then per token the rented-phone request on this thread
    // and a relay worker on a new one. The first relay also starts the attachment keeper.
    void SetWord();

    // NHẬP TOKEN: open_file_Token on a new thread, which opens the token file with the default
    // application.
    void Open_Token();
    void open_file_Token();

    // KẾT NỐI MIRELKA: reads the selected relay addresses, takes their revocation marks off, then
    // forrwws on a new thread (nothing when no row is selected); forrwws connects each in turn.
    void th_for();
    void forrwws(const std::vector<std::string>& relay_addresses);

    // HỖ TRỢ and THUÊ THÊM PHONE: Web_Open on a new thread, which opens the support link.
    void Th_Web_Ho_Tro();
    void Web_Open();

    // ĐÓNG TOOL, on this thread: stop the attachment keeper, detach every network device, end the
    // program, detach all, end adb.
    void killer();

    DeviceRegistry LISTDE;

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

  private:
    void build_widgets(QMainWindow* MainWindow);
    void apply_looks(QMainWindow* MainWindow);
    void wire(QMainWindow* MainWindow);

    WindowCollaborators m_parts;
    std::unique_ptr<UiHandoff> m_handoff;
    // The attachment keeper: started once, with the first relay; it looks after each token's
    // newest press's relays and leaves marked relays alone.
    void start_keeper_once();
    RevocationMarks m_revocation_marks;
    std::unique_ptr<AcceptanceClearingClient> m_watcher_service;
    PressRelays m_press_relays;
    std::unique_ptr<AttachmentKeeper> m_keeper;  // none without an adb server port
    std::once_flag m_keeper_started;
};
