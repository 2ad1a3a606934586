// The farm at a glance in the real window: the status bar's line after a view, a burst of views
// shown a few times with the newest last, and a row's tooltip from its relay's state.
#include "app/farm_status_display.h"

#include <QHelpEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolTip>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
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
