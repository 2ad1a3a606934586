// The UI handoff on the real table and labels: whole rows at their sorted place, from the GUI
// thread and from workers at once, and queued line changes.
#include "app/ui_handoff.h"

#include <QLabel>
#include <QTableWidget>
#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/form_fixture.h"
#include "tests/app/qt_wait.h"
#include "tests/fixtures/named_cases.h"

namespace test_app {
namespace {

// A row whose four texts all derive from `key`, so a mixed-up row shows.
DeviceRow row_for(const std::string& key) {
    return {key, "10.0.0.1:" + key, "expiry " + key, "status " + key};
}

// The table's rows, each checked to hold one key's four texts; the keys in table order.
std::vector<std::string> keys_of_whole_rows(QTableWidget* table) {
    std::vector<std::string> keys;
    for (int row = 0; row < table->rowCount(); ++row) {
        std::vector<std::string> cells;
        for (int column = 0; column < 4; ++column) {
            QTableWidgetItem* item = table->item(row, column);
            cells.push_back(item ? item->text().toStdString() : "<no item>");
        }
        const DeviceRow expected = row_for(cells[0]);
        EXPECT_EQ(cells, (std::vector<std::string>{expected.name, expected.relay_address,
                                                   expected.expiry, expected.status}))
            << "row " << row;
        keys.push_back(cells[0]);
    }
    return keys;
}

using UiHandoffTest = FormTest;

struct SortedCase {
    const char* name;
    bool user_sorted_ascending;  // else the initial order: descending by device name
    std::vector<std::string> appended;
    std::vector<std::string> shown;
};

// Test names instead of raw bytes in failure messages.
void PrintTo(const SortedCase& value, std::ostream* out) { *out << value.name; }

class SortedAppendTest : public FormTest, public ::testing::WithParamInterface<SortedCase> {};

TEST_P(SortedAppendTest, RowLandsAtItsSortedPlaceWithItsFourCells) {
    build();
    if (GetParam().user_sorted_ascending) form->tableWidget->sortByColumn(0, Qt::AscendingOrder);
    for (const auto& key : GetParam().appended) form->handoff().append_device_row(row_for(key));
    // From the GUI thread the change is made at once.
    EXPECT_EQ(keys_of_whole_rows(form->tableWidget), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SortedAppendTest,
    ::testing::Values(
        SortedCase{"one", false, {"m"}, {"m"}},
        SortedCase{"ascending_input", false, {"a", "b", "c"}, {"c", "b", "a"}},
        SortedCase{"mixed_input", false, {"b", "d", "a", "c"}, {"d", "c", "b", "a"}},
        SortedCase{"equal_names", false, {"x", "x", "y"}, {"y", "x", "x"}},
        SortedCase{"vietnamese", false, {"Điện thoại", "A-1", "Z-9"}, {"Điện thoại", "Z-9", "A-1"}},
        SortedCase{"user_ascending", true, {"b", "c", "a"}, {"a", "b", "c"}},
        SortedCase{"user_ascending_mixed", true, {"d", "b", "e", "a"}, {"a", "b", "d", "e"}}),
    test_fixtures::NameOfCase());

TEST_F(UiHandoffTest, TwoWorkersAppendingAtOnceGiveWholeRows) {
    build();
    constexpr int kRowsPerWorker = 200;
    auto append_rows = [this](char prefix) {
        for (int index = 0; index < kRowsPerWorker; ++index)
            form->handoff().append_device_row(row_for(prefix + std::to_string(1000 + index)));
    };
    std::thread first(append_rows, 'p');
    std::thread second(append_rows, 'q');
    first.join();
    second.join();

    ASSERT_TRUE(
        process_events_until([&] { return form->tableWidget->rowCount() == 2 * kRowsPerWorker; }));
    const std::vector<std::string> keys = keys_of_whole_rows(form->tableWidget);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend()));
}

TEST_F(UiHandoffTest, LinesChangeAtOnceOnTheGuiThreadAndQueuedFromWorkers) {
    build();
    finish_workers();  // the watchers' own changes out of the way
    form->handoff().set_notice_line("Thông báo");
    form->handoff().set_expiry_line("[****1234:ĐÃ HẾT HẠN, VUI LÒNG GIA HẠN]");
    EXPECT_EQ(form->label->text().toStdString(), "Thông báo");
    EXPECT_EQ(form->label_2->text().toStdString(), "[****1234:ĐÃ HẾT HẠN, VUI LÒNG GIA HẠN]");

    std::thread worker([this] {
        form->handoff().set_notice_line("first");
        form->handoff().set_notice_line("second");
        form->handoff().set_expiry_line("");
    });
    worker.join();
    // Nothing changes until the GUI thread runs the queued calls, then in posting order.
    EXPECT_EQ(form->label->text().toStdString(), "Thông báo");
    ASSERT_TRUE(process_events_until([&] { return form->label_2->text().isEmpty(); }));
    EXPECT_EQ(form->label->text().toStdString(), "second");
}

}  // namespace
}  // namespace test_app
