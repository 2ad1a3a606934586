#include "app/ui_mainwindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSpacerItem>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <iterator>
#include <utility>

#include "app/farm_status_display.h"

namespace {

// Relative path, resolved against the process's current directory, so the icon shows only when
// that directory holds bin/img.
const char* const kWindowIconFile = "./bin/img/icon_quor.ico";
const char* const kToggleImageFile = "bin/img/1f63c6356a82ae8b06a1e4fd81028c48.jpg";

// A rule without a selector reaches every widget inside the window that sets no background of
// its own; transparent buttons show it through.
const char* const kWindowLook = "background-color: #c7c9c6;";

const char* const kToggleLook =
    "QPushButton { background-color: transparent; color: #272f46; border: none;"
    " border-radius: 5px; font-weight: bold; }"
    "QPushButton:hover { background-color: #ffa500; color: #272f46;"
    " border: 1px solid #f67556; }";

const char* const kOrangeButtonLook =
    "QPushButton { background-color: #ffa500; color: #272f46; border: 1px solid #f67556;"
    " border-radius: 5px; font-weight: bold; text-align: center; }"
    "QPushButton:hover { background-color: transparent; color: #272f46;"
    " border: 1px solid #272f46; }";

// The hover rule changes the text colour along with the background: once the navy is gone, the
// pale text would stand on the window's light grey. Radius and bold still come from the first
// rule.
const char* const kNavyButtonLook =
    "QPushButton { background-color: #272f46; color: #ffe0cc; border: 1px solid #272f46;"
    " border-radius: 5px; font-weight: bold; text-align: center; }"
    "QPushButton:hover { background-color: transparent; color: #272f46;"
    " border: 1px solid #272f46; }";

const char* const kNoticeLook = "QLabel { color: red; font-weight: bold; }";
const char* const kExpiryLook = "QLabel { color: green; font-weight: bold; }";

// The selected rule comes last so that selected alternate rows show it too.
const char* const kTableLook =
    "QTableWidget { color: #ffe0cc; background-color: #323232; border: 3px solid #323232;"
    " border-radius: 5px; }"
    "QTableWidget::item { background-color: #363636; color: #ffe0cc; }"
    "QTableWidget::item:alternate { background-color: #323232; }"
    "QTableWidget::item:selected { background-color: #f67556; }";

struct Column {
    // UTF-8 source text, looked up for translation in retranslateUi.
    const char* header;
    // In pixels. The last column stretches over what the first three leave (240 + 130 + 100 =
    // 470), so its 50 doesn't settle the width seen.
    int width;
};
// An entry's position is its column index, and ui_handoff.cpp relies on it: append_rows_now fills
// name, relay address, expiry and status in this order, and read_selected_relay_addresses reads
// column 1. Reorder or add entries only together with that code.
const Column kColumns[] = {
    {"THIẾT BỊ", 240},
    {"IP", 130},
    {"HẠN DÙNG", 100},
    {"TRẠNG THÁI", 50},
};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

// No icon when the file is missing.
QIcon icon_from_file(const char* path) {
    // An empty icon is a valid argument for setIcon and setWindowIcon, so callers need no check of
    // their own.
    QIcon icon;
    if (QFileInfo::exists(QString::fromUtf8(path))) icon.addFile(QString::fromUtf8(path));
    return icon;
}

// The button is owned by `panel` through Qt's parent link, but the caller must still add it to a
// layout. Its text stays empty until retranslateUi.
QPushButton* panel_button(QWidget* panel, const char* name) {
    auto* button = new QPushButton(panel);
    button->setObjectName(QString::fromUtf8(name));
    button->setMinimumSize(QSize(150, 21));
    return button;
}

// Without an installed translation Qt returns the source text itself, so the Vietnamese literals
// are what the window shows by default.
QString tr_main_window(const char* text) {
    return QCoreApplication::translate("MainWindow", text, nullptr);
}

}  // namespace

// Initialisation follows the declaration order in the header: session_deps() reads m_deps, and
// LISTDE binds to a registry inside m_session. Moving those members would make one read another
// before it exists.
Ui_MainWindow::Ui_MainWindow(WindowDeps deps)
    : m_deps(std::move(deps)), m_session(session_deps()), LISTDE(m_session.registry()) {}

SessionDeps Ui_MainWindow::session_deps() {
    SessionDeps deps{m_deps.service,      m_deps.commands,   m_deps.tokens,
                     m_deps.token_file,   m_deps.own_ipv4,   m_deps.sleeper,
                     m_deps.start_thread, m_deps.relay_stop, m_deps.keeper_adb_port,
                     m_deps.keeper_times};
    deps.machine_addresses = m_deps.machine_addresses;
    // The keeper, which alone tells of farm views, starts with the first relay, after setupUi.
    if (m_deps.farm_view) {
        deps.farm_view_changed = [this](std::shared_ptr<const FarmView> view) {
            m_handoff->show_farm_view(std::move(view));
        };
    }
    return deps;
}

// Members go in reverse order, m_handoff before the session. The widget pointers are not deleted
// here; the widgets belong to their Qt parents.
Ui_MainWindow::~Ui_MainWindow() = default;

UiHandoff& Ui_MainWindow::handoff() { return *m_handoff; }

void Ui_MainWindow::setupUi(QMainWindow* MainWindow) {
    build_widgets(MainWindow);
    apply_looks(MainWindow);
    // Must come before the watchers start, since their threads dereference m_handoff.
    m_handoff = std::make_unique<UiHandoff>(label, label_2, tableWidget);
    // Same flag as in session_deps, so the callback and the display exist together or not at all.
    // The display pointer is a plain field without a lock, hence set before any worker can use it.
    if (m_deps.farm_view) {
        farm_status = new FarmStatusDisplay(statusbar, tableWidget, m_deps.status_shown);
        m_handoff->show_farm_on(farm_status);
    }
    // What the watchers set from their own threads is queued to this one, so it can't land in the
    // middle of the setup.
    Th_CheckTB();
    Th_ChecksOnGAU();
    retranslateUi(MainWindow);
    wire(MainWindow);
}

// The layout is one column: on top the toggle beside the notice and expiry lines, below it the
// button panel beside the table. Layouts created without a parent are adopted when addLayout puts
// them into another.
void Ui_MainWindow::build_widgets(QMainWindow* MainWindow) {
    if (MainWindow->objectName().isEmpty())
        MainWindow->setObjectName(QString::fromUtf8("MainWindow"));
    MainWindow->resize(750, 300);
    MainWindow->setFocusPolicy(Qt::NoFocus);
    MainWindow->setWindowIcon(icon_from_file(kWindowIconFile));
    MainWindow->setToolButtonStyle(Qt::ToolButtonIconOnly);

    centralwidget = new QWidget(MainWindow);
    centralwidget->setObjectName(QString::fromUtf8("centralwidget"));
    gridLayout_3 = new QGridLayout(centralwidget);
    gridLayout_3->setObjectName(QString::fromUtf8("gridLayout_3"));
    verticalLayout_3 = new QVBoxLayout();
    verticalLayout_3->setObjectName(QString::fromUtf8("verticalLayout_3"));
    verticalLayout_3->setSpacing(1);

    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QString::fromUtf8("horizontalLayout_2"));
    pushButton_41 = new QPushButton(centralwidget);
    pushButton_41->setObjectName(QString::fromUtf8("pushButton_41"));
    pushButton_41->setMinimumSize(QSize(0, 21));
    pushButton_41->setIcon(icon_from_file(kToggleImageFile));
    pushButton_41->setCheckable(true);
    // Checked to match the panel, which starts visible. wire connects the signal later, so this
    // call reaches no slot.
    pushButton_41->setChecked(true);
    horizontalLayout_2->addWidget(pushButton_41);
    verticalLayout_2 = new QVBoxLayout();
    verticalLayout_2->setObjectName(QString::fromUtf8("verticalLayout_2"));
    verticalLayout_2->setSpacing(1);
    label = new QLabel(centralwidget);
    label->setObjectName(QString::fromUtf8("label"));
    // The service's texts are shown as they are: never as rich text, which would fetch images
    // from paths or network shares named in a notice.
    label->setTextFormat(Qt::PlainText);
    verticalLayout_2->addWidget(label);
    label_2 = new QLabel(centralwidget);
    label_2->setObjectName(QString::fromUtf8("label_2"));
    label_2->setTextFormat(Qt::PlainText);
    verticalLayout_2->addWidget(label_2);
    horizontalLayout_2->addLayout(verticalLayout_2);
    // Stretch factors go by item index: the toggle gets 2 parts of 52, the two text lines the
    // other 50, as far as minimum sizes allow.
    horizontalLayout_2->setStretch(0, 2);
    horizontalLayout_2->setStretch(1, 50);
    verticalLayout_3->addLayout(horizontalLayout_2);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QString::fromUtf8("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    widget = new QWidget(centralwidget);
    widget->setObjectName(QString::fromUtf8("widget"));
    gridLayout_2 = new QGridLayout(widget);
    gridLayout_2->setObjectName(QString::fromUtf8("gridLayout_2"));
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QString::fromUtf8("verticalLayout"));
    verticalLayout->setSpacing(5);
    pushButton_35 = panel_button(widget, "pushButton_35");
    verticalLayout->addWidget(pushButton_35);
    pushButton_38 = panel_button(widget, "pushButton_38");
    // Gives an empty icon when the icon theme has none by this name.
    pushButton_38->setIcon(QIcon::fromTheme(QString::fromUtf8("no")));
    verticalLayout->addWidget(pushButton_38);
    pushButton_36 = panel_button(widget, "pushButton_36");
    pushButton_36->setIcon(QIcon::fromTheme(QString::fromUtf8("no")));
    verticalLayout->addWidget(pushButton_36);
    // Takes up the spare height, which keeps the next three buttons at the bottom of the panel.
    verticalSpacer = new QSpacerItem(20, 138, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout->addItem(verticalSpacer);
    pushButton_40 = panel_button(widget, "pushButton_40");
    verticalLayout->addWidget(pushButton_40);
    pushButton_39 = panel_button(widget, "pushButton_39");
    verticalLayout->addWidget(pushButton_39);
    pushButton_37 = panel_button(widget, "pushButton_37");
    verticalLayout->addWidget(pushButton_37);
    gridLayout_2->addLayout(verticalLayout, 0, 0, 1, 1);
    horizontalLayout->addWidget(widget);

    widget_2 = new QWidget(centralwidget);
    widget_2->setObjectName(QString::fromUtf8("widget_2"));
    gridLayout = new QGridLayout(widget_2);
    gridLayout->setObjectName(QString::fromUtf8("gridLayout"));
    tableWidget = new QTableWidget(widget_2);
    tableWidget->setObjectName(QString::fromUtf8("tableWidget"));
    gridLayout->addWidget(tableWidget, 0, 0, 1, 1);
    horizontalLayout->addWidget(widget_2);
    // One part of 11 for the panel, ten for the table. At the initial width of 750 that would be
    // about 68 pixels, so the buttons' minimum width of 150 decides instead.
    horizontalLayout->setStretch(0, 1);
    horizontalLayout->setStretch(1, 10);
    verticalLayout_3->addLayout(horizontalLayout);
    gridLayout_3->addLayout(verticalLayout_3, 0, 0, 1, 1);
    MainWindow->setCentralWidget(centralwidget);

    statusbar = new QStatusBar(MainWindow);
    statusbar->setObjectName(QString::fromUtf8("statusbar"));
    MainWindow->setStatusBar(statusbar);

    tableWidget->setColumnCount(kColumnCount);
    QFont header_font;
    header_font.setBold(true);
    header_font.setWeight(75);
    for (int column = 0; column < kColumnCount; ++column) {
        // The item must exist before retranslateUi, which sets the text through
        // horizontalHeaderItem; that returns null for a column without one.
        auto* header = new QTableWidgetItem();
        header->setFont(header_font);
        tableWidget->setHorizontalHeaderItem(column, header);
    }
    tableWidget->setRowCount(0);
    // The header's initial indicator is column 0, descending, but inserting the columns moved it
    // past them; put it back so that sorting starts there.
    tableWidget->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    tableWidget->setFrameShape(QFrame::VLine);
    tableWidget->setFrameShadow(QFrame::Plain);
    tableWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tableWidget->setDragEnabled(false);
    tableWidget->setDragDropMode(QAbstractItemView::NoDragDrop);
    tableWidget->setDefaultDropAction(Qt::CopyAction);
    tableWidget->setAlternatingRowColors(true);
    // Each plain click toggles a row and leaves the others selected, so several relays can be
    // picked without a modifier key.
    tableWidget->setSelectionMode(QAbstractItemView::MultiSelection);
    // read_selected_relay_addresses asks for selectedRows(), which lists only rows selected in
    // full; selecting single cells would leave it empty.
    tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableWidget->setTextElideMode(Qt::ElideMiddle);
    tableWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableWidget->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableWidget->setShowGrid(true);
    tableWidget->setGridStyle(Qt::SolidLine);
    tableWidget->setWordWrap(true);
    tableWidget->setCornerButtonEnabled(true);
    QHeaderView* columns = tableWidget->horizontalHeader();
    columns->setCascadingSectionResizes(true);
    columns->setDefaultSectionSize(100);
    columns->setSortIndicatorShown(true);
    columns->setStretchLastSection(true);
    QHeaderView* rows = tableWidget->verticalHeader();
    rows->setCascadingSectionResizes(true);
    rows->setSortIndicatorShown(true);
    rows->setStretchLastSection(false);
}

// A widget's own sheet wins over the window's where both set the same property, so the order of
// these calls doesn't matter.
void Ui_MainWindow::apply_looks(QMainWindow* MainWindow) {
    MainWindow->setStyleSheet(QString::fromUtf8(kWindowLook));
    pushButton_41->setStyleSheet(QString::fromUtf8(kToggleLook));
    for (QPushButton* button : {pushButton_35, pushButton_37})
        button->setStyleSheet(QString::fromUtf8(kOrangeButtonLook));
    for (QPushButton* button : {pushButton_38, pushButton_36, pushButton_40, pushButton_39})
        button->setStyleSheet(QString::fromUtf8(kNavyButtonLook));
    label->setStyleSheet(QString::fromUtf8(kNoticeLook));
    label_2->setStyleSheet(QString::fromUtf8(kExpiryLook));
    tableWidget->setStyleSheet(QString::fromUtf8(kTableLook));
}

void Ui_MainWindow::retranslateUi(QMainWindow* MainWindow) {
    MainWindow->setWindowTitle(tr_main_window("TOOL KẾT NỐI PHONE THUÊ TALVERO"));
    pushButton_35->setText(tr_main_window("LOAD TOKEN"));
    pushButton_38->setText(tr_main_window("KẾT NỐI MIRELKA"));
    pushButton_36->setText(tr_main_window("NHẬP TOKEN"));
    pushButton_40->setText(tr_main_window("HỖ TRỢ"));
    pushButton_39->setText(tr_main_window("THUÊ THÊM PHONE"));
    pushButton_37->setText(tr_main_window("ĐÓNG TOOL"));
    // Switching sorting on sorts at once by the header's initial indicator: column 0, descending.
    tableWidget->setSortingEnabled(true);
    // Needs the header items from build_widgets. A repeated call puts back the widths above,
    // undoing any the user has dragged.
    for (int column = 0; column < kColumnCount; ++column) {
        tableWidget->horizontalHeaderItem(column)->setText(tr_main_window(kColumns[column].header));
        tableWidget->setColumnWidth(column, kColumns[column].width);
    }
}

// Run once only: a second run would connect everything again, and each click would then run its
// handler twice.
void Ui_MainWindow::wire(QMainWindow* MainWindow) {
    QObject::connect(pushButton_41, &QPushButton::toggled, widget, &QWidget::setVisible);
    const std::pair<QPushButton*, void (Ui_MainWindow::*)()> handlers[] = {
        {pushButton_35, &Ui_MainWindow::SetWord},
        {pushButton_36, &Ui_MainWindow::Open_Token},
        {pushButton_37, &Ui_MainWindow::killer},
        {pushButton_39, &Ui_MainWindow::Th_Web_Ho_Tro},
        {pushButton_40, &Ui_MainWindow::Th_Web_Ho_Tro},
        {pushButton_38, &Ui_MainWindow::th_for},
    };
    for (const auto& [button, handler] : handlers) {
        // MainWindow as context object ends the connection when the window goes and runs the
        // handler on the window's thread, where th_for may read the table. The handler is copied
        // by an init-capture because C++17 lambdas can't capture a structured binding directly.
        QObject::connect(button, &QPushButton::clicked, MainWindow,
                         [this, handler = handler] { (this->*handler)(); });
    }
}
