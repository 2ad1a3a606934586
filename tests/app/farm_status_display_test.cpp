// The farm at a glance in the real window: the status bar's line after a view, a burst of views
// shown a few times with the newest last, and a row's tooltip from its relay's state.
#include "app/farm_status_display.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/app/form_fixture.h"
#include "tests/app/qt_wait.h"

namespace test_app {
namespace {

// A view of `phones` phones, `in_adb` of them in adb and the others coming.
std::shared_ptr<const FarmView> view_of(std::size_t phones, std::size_t in_adb) {
    auto view = std::make_shared<FarmView>();
    view->pressed = true;
    view->server = AdbServerView::Listing;
    view->counts.phones = phones;
    view->counts.in_adb = in_adb;
    view->counts.coming = phones - in_adb;
    return view;
}

std::string line_text(const FarmStatusDisplay& display) {
    return display.line()->text().toStdString();
}

using FarmStatusWindowTest = FormTest;

TEST_F(FarmStatusWindowTest, StatusBarSaysSoBeforeThePressThenCountsAWorkersView) {
    build();
    ASSERT_NE(form->farm_status, nullptr);
    EXPECT_EQ(form->farm_status->line()->parent(), form->statusbar);
    EXPECT_EQ(line_text(*form->farm_status), "Chưa có máy nào: bấm LOAD TOKEN");

    threads.start("keeper", [this] { form->handoff().show_farm_view(view_of(400, 380)); });
    finish_workers();
    EXPECT_TRUE(process_events_until([&] {
        return line_text(*form->farm_status) == "400 máy: 380 trong adb · 20 đang kết nối";
    })) << line_text(*form->farm_status);
}

TEST_F(FarmStatusWindowTest, RowTooltipTellsItsRelaysStateAndRowsWithoutOneHaveNone) {
    build();
    form->handoff().append_device_row({"phone1", "192.168.1.20:40002", "2030-12-31", "ON"});
    form->handoff().append_device_row({"phone2", "192.168.1.20:40003", "2030-12-31", "ON"});
    auto view = std::make_shared<FarmView>(*view_of(1, 0));
    ShownRelay let_go;
    let_go.status.state = RelayState::LetGo;
    let_go.status.reason = RelayReason::PhoneAttached;
    let_go.status.via = "192.168.1.20:41002";
    let_go.since = LocalTime{2026, 12, 18, 10, 42, 5, 0};
    view->relays.emplace("192.168.1.20:40002", let_go);
    form->handoff().show_farm_view(view);
    ASSERT_TRUE(process_events_until(
        [&] { return line_text(*form->farm_status) == "1 máy: 0 trong adb · 1 đang kết nối"; }));

    QTableWidget* table = form->tableWidget;
    int with_state = -1;
    int without = -1;
    for (int row = 0; row < table->rowCount(); ++row)
        (table->item(row, 1)->text() == "192.168.1.20:40002" ? with_state : without) = row;
    ASSERT_GE(with_state, 0);
    ASSERT_GE(without, 0);
    const std::string expected = "đã nhả từ 10:42:05: máy đã gắn qua 192.168.1.20:41002";
    EXPECT_EQ(form->farm_status->row_tooltip(with_state), expected);
    EXPECT_EQ(form->farm_status->row_tooltip(without), "");

    // As the mouse asks for it: a help event on the row's cell shows the tooltip.
    window.show();
    const QRect cell = table->visualItemRect(table->item(with_state, 1));
    QHelpEvent help(QEvent::ToolTip, cell.center(), table->viewport()->mapToGlobal(cell.center()));
    QCoreApplication::sendEvent(table->viewport(), &help);
    EXPECT_EQ(QToolTip::text().toStdString(), expected);
    QToolTip::hideText();
}

struct LineCase {
    const char* name;
    std::shared_ptr<const FarmView> view;
    const char* text;
};

std::shared_ptr<const FarmView> server_absent(std::size_t phones) {
    auto view = std::make_shared<FarmView>();
    view->pressed = true;
    view->server = AdbServerView::Absent;
    view->counts.phones = phones;
    return view;
}

std::shared_ptr<const FarmView> every_count() {
    auto view = std::make_shared<FarmView>();
    view->pressed = true;
    view->server = AdbServerView::Listing;
    view->counts = {10000, 9000, 400, 300, 200, 100};
    return view;
}

// An installed font without Vietnamese letters whose label grows the most when its text holds
// some (drawn from a fallback font, as some of Windows' and Wine's fonts do), and that growth;
// the window's own font and 0 where every font has them.
std::pair<QFont, int> font_with_a_taller_fallback() {
    const QString vietnamese = QString::fromUtf8("không có adb server trả lời, đang khởi động");
    const QString plain = QString::fromUtf8("3 trong adb");
    std::pair<QFont, int> chosen{QFont(), 0};
    const QFontDatabase fonts;
    for (const QString& family : fonts.families(QFontDatabase::Latin)) {
        if (fonts.writingSystems(family).contains(QFontDatabase::Vietnamese)) continue;
        QLabel label;
        label.setFont(QFont(family, 9));
        label.setText(vietnamese);
        const int tall = label.sizeHint().height();
        label.setText(plain);
        const int growth = tall - label.sizeHint().height();
        if (growth > chosen.second) chosen = {label.font(), growth};
    }
    return chosen;
}

// The application's font while it lives: what every widget made meanwhile draws with.
class ApplicationFont {
  public:
    explicit ApplicationFont(const QFont& font) { QApplication::setFont(font); }
    ~ApplicationFont() { QApplication::setFont(m_before); }
    ApplicationFont(const ApplicationFont&) = delete;
    ApplicationFont& operator=(const ApplicationFont&) = delete;

  private:
    QFont m_before = QApplication::font();
};

// Where the status bar, its line and the buttons below the panel's spacer (HỖ TRỢ, THUÊ THÊM
// PHONE, ĐÓNG TOOL) lie in the window.
std::vector<std::string> lower_geometry(const Ui_MainWindow& form, const QWidget& window) {
    const std::pair<const char*, const QWidget*> widgets[] = {
        {"status bar", form.statusbar},    {"its line", form.farm_status->line()},
        {"HỖ TRỢ", form.pushButton_40},    {"THUÊ THÊM PHONE", form.pushButton_39},
        {"ĐÓNG TOOL", form.pushButton_37},
    };
    std::vector<std::string> where;
    for (const auto& [name, widget] : widgets) {
        const QPoint at = widget->mapTo(&window, QPoint(0, 0));
        where.push_back(std::string(name) + " at " + std::to_string(at.x()) + "," +
                        std::to_string(at.y()) + " " + std::to_string(widget->width()) + "x" +
                        std::to_string(widget->height()));
    }
    return where;
}

// Lets every layout take in the newest sizes: a widget's new size hint reaches its parent's
// layout, and then the window's, by posted requests, each pass posting the next.
void settle_layouts() {
    for (int pass = 0; pass < 8; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// The status bar keeps one height whatever its line says, so the buttons never move under the
// pointer: the tallest words (in a font that draws them from a taller fallback font where one is
// installed; under Wine the bar grew 31 px) and the longest line, cut at the window's edge with
// its whole text in the tooltip. Run again at 150 % (QT_SCALE_FACTOR=1.5,
// app_tests_at_144_dpi).
TEST_F(FarmStatusWindowTest, StatusBarKeepsOneHeightAndTheButtonsStayWhateverItsLine) {
    const auto [font, growth] = font_with_a_taller_fallback();
    SCOPED_TRACE(font.family().toStdString() + ": a plain label grows " + std::to_string(growth) +
                 " px with Vietnamese letters");
    const ApplicationFont font_of_the_test(font);
    build();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    if (!scale.isEmpty()) {
        EXPECT_EQ(window.devicePixelRatioF(), scale.toDouble());
    }
    settle_layouts();
    const std::vector<std::string> before = lower_geometry(*form, window);

    const LineCase cases[] = {
        {"server_absent", server_absent(3), "3 máy: không có adb server trả lời, đang khởi động"},
        {"every_count", every_count(),
         "10000 máy: 9000 trong adb · 400 đang kết nối · 300 không phản hồi · 200 đã ngắt · "
         "100 khác"},
        {"counts_again", view_of(3, 3), "3 máy: 3 trong adb"},
    };
    QLabel* line = form->farm_status->line();
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        form->handoff().show_farm_view(c.view);
        ASSERT_TRUE(process_events_until([&] { return line->text() == QString::fromUtf8(c.text); }))
            << line->text().toStdString();
        settle_layouts();
        EXPECT_EQ(lower_geometry(*form, window), before);
        EXPECT_EQ(line->toolTip(), QString::fromUtf8(c.text));
    }
}

// A farm's press: a thousand views in about a second from a worker, while the GUI thread runs.
TEST(FarmStatusBurstTest, ThousandViewsInASecondGiveAFewUpdatesAndTheNewestWins) {
    QStatusBar status_bar;
    QTableWidget table;
    std::vector<std::string> shown;
    FarmStatusDisplay display(&status_bar, &table,
                              [&shown](const std::string& text) { shown.push_back(text); });
    constexpr std::size_t kViews = 1000;
    std::atomic<bool> handed_over{false};
    const auto started = std::chrono::steady_clock::now();
    std::thread keeper([&display, &handed_over] {
        for (std::size_t view = 1; view <= kViews; ++view) {
            display.show(view_of(kViews, view));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the burst's pace
        }
        handed_over = true;
    });
    const std::string newest = "1000 máy: 1000 trong adb";
    const bool newest_shown = process_events_until(
        [&] { return handed_over && line_text(display) == newest; }, std::chrono::seconds(30));
    const auto took = std::chrono::steady_clock::now() - started;
    keeper.join();
    ASSERT_TRUE(newest_shown) << line_text(display);
    EXPECT_EQ(shown.back(), newest);
    // One at once, then at most one per spacing while the views came, and the newest.
    EXPECT_LE(shown.size(), static_cast<std::size_t>(took / farm_display_spacing) + 2)
        << shown.size() << " updates";
    EXPECT_GE(shown.size(), 2u);
}

}  // namespace
}  // namespace test_app
