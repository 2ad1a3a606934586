// The window's handlers through its buttons: the watchers started with the window, LOAD TOKEN,
// NHẬP TOKEN, KẾT NỐI MIRELKA, HỖ TRỢ, THUÊ THÊM PHONE and ĐÓNG TOOL, each wired once.
#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "actions/window_commands.h"
#include "adb/adb_listing.h"
#include "relay/relay_doors.h"
#include "tests/app/form_fixture.h"
#include "tests/app/qt_wait.h"
#include "tests/fixtures/diagnostic_recorder.h"
#include "tests/fixtures/named_cases.h"
#include "tests/fixtures/rental_entries.h"
#include "tests/fixtures/wait_until.h"

namespace test_app {
namespace {

using Argv = std::vector<std::string>;

void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

using WindowHandlersTest = FormTest;

TEST_F(WindowHandlersTest, WatchersStartWithTheWindowNoticeFirstAndFillTheLines) {
    service.notices = {"Bảo trì lúc 22h"};
    tokens = std::vector<std::string>{"abcdef123"};
    service.days["abcdef123"] = 1;
    build();
    EXPECT_EQ(threads.names(), (std::vector<std::string>{"notice watcher", "expiry watcher"}));
    ASSERT_TRUE(process_events_until([&] {
        return form->label->text() == QString::fromUtf8("Bảo trì lúc 22h") &&
               form->label_2->text() == QString::fromUtf8("[*****f123:SẮP HẾT HẠN, CÒN 1 NGÀY]");
    }));
}

// Rows "d", "c", "b", "a", "e" appended, shown sorted descending: e d c b a.
void fill_table(Ui_MainWindow& form) {
    for (const char* name : {"d", "c", "b", "a", "e"}) {
        form.handoff().append_device_row({name, std::string("10.0.0.9:") + name, "x", "1"});
    }
}

TEST_F(WindowHandlersTest, ReattachConnectsTheSelectedRowsInSelectionOrderWithTheirTexts) {
    build();
    finish_workers();
    fill_table(*form);
    QTableWidget* table = form->tableWidget;
    // The user edits the "IP" cell of row 3 ("b"), then selects rows 3, 0 and 2.
    table->model()->setData(table->model()->index(3, 1), QString::fromUtf8("10.0.0.9:7777"));
    for (int row : {3, 0, 2}) {
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    test_fixtures::DiagnosticRecorder recorder;
    adb.hold("host:connect:");  // adb's answers come after the rows' numbers are read
    click(form->pushButton_38);
    const std::string diagnostic = recorder.take();
    adb.release();
    finish_workers();

    // Rows 3 ("b", its IP edited), 0 ("e") and 2 ("c"), in the order they were selected.
    EXPECT_EQ(diagnostic, "3\n0\n2\n");
    EXPECT_EQ(adb.requests(), (Argv{"host:connect:10.0.0.9:7777", "host:connect:10.0.0.9:e",
                                    "host:connect:10.0.0.9:c"}));
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_EQ(threads.names().back(), "re-attach");
}

TEST_F(WindowHandlersTest, ReattachWithoutSelectionRunsNothing) {
    build();
    finish_workers();
    fill_table(*form);
    const std::size_t started = threads.names().size();
    click(form->pushButton_38);
    finish_workers();
    EXPECT_EQ(threads.names().size(), started);
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_TRUE(adb.requests().empty());
}

struct OpenCase {
    const char* name;
    const char* button;
    const char* worker;
    bool token_file;  // else the support link
};

// Test names instead of raw bytes in failure messages.
void PrintTo(const OpenCase& value, std::ostream* out) { *out << value.name; }

class OpenButtonTest : public FormTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenButtonTest, OneClickOpensOnceOnAWorker) {
    build();
    finish_workers();
    click(window.findChild<QPushButton*>(GetParam().button));
    finish_workers();
    const std::string target = GetParam().token_file ? token_file : support_link;
    EXPECT_EQ(runner.calls(), (std::vector<Argv>{{"xdg-open", target}}));
    EXPECT_EQ(threads.names().back(), GetParam().worker);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, OpenButtonTest,
    ::testing::Values(OpenCase{"token_file", "pushButton_36", "token file opener", true},
                      OpenCase{"support", "pushButton_40", "support link opener", false},
                      OpenCase{"rent_more", "pushButton_39", "support link opener", false}),
    test_fixtures::NameOfCase());

// The sequence itself is ĐÓNG TOOL's own test (killer); here the button must run exactly what
// killer() runs with the window's commands, on the GUI thread.
TEST_F(WindowHandlersTest, CloseButtonRunsTheCloseSequenceOnTheGuiThread) {
    // The listing, one disconnect per network device and the disconnect of all; two processes.
    const std::size_t expected_requests =
        2 + parse_adb_listing(std::string("List of devices attached\n") + kAdbDevices + "\n")
                .network_devices.size();
    test_fixtures::AnsweringAdbServer reference_adb;
    reference_adb.set_devices(kAdbDevices);
    test_fixtures::RecordingRunner reference_runner;
    DeviceCommands reference(reference_runner, {"ADB/adb", "tvq-no-adb", "tvq-no-prog", "adb.log"},
                             reference_adb.port());
    {
        test_fixtures::DiagnosticRecorder lines;
        RelayDoors doors;
        killer(reference, doors);
    }
    ASSERT_EQ(reference_adb.requests().size(), expected_requests);

    build();
    finish_workers();
    const std::size_t started = threads.names().size();
    test_fixtures::DiagnosticRecorder lines;
    click(form->pushButton_37);
    // The image names are no real program's, so this process goes on.
    ASSERT_TRUE(
        test_fixtures::wait_until([&] { return adb.requests().size() >= expected_requests; }));
    // The disconnects run side by side: their order is not the sequence's.
    Argv requests = adb.requests();
    Argv expected = reference_adb.requests();
    std::sort(requests.begin(), requests.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(requests, expected);
    EXPECT_EQ(runner.calls(), reference_runner.calls());
    EXPECT_EQ(threads.names().size(), started);  // no worker of the window's own
}

TEST_F(WindowHandlersTest, LoadTokenOpensARelayListsItAndAttachesIt) {
    tokens = std::vector<std::string>{"t1", "gone"};
    service.rentals["t1"] = {
        RentalResult{RentalOutcome::RentalList,
                     {test_fixtures::relay_plan("a-b-c", "127.0.0.1", 9, "2030-01-01", "1")}}};
    service.rentals["gone"] = {RentalResult{RentalOutcome::No_re, {}}};
    build();
    finish_workers();

    click(form->pushButton_35);
    ASSERT_TRUE(process_events_until([&] { return form->tableWidget->rowCount() == 1; }));
    const std::vector<std::string> addresses = form->LISTDE.addresses("t1");
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].rfind("127.0.0.1:", 0), 0u);
    std::vector<std::string> cells;
    for (int column = 0; column < 4; ++column)
        cells.push_back(form->tableWidget->item(0, column)->text().toStdString());
    EXPECT_EQ(cells, (std::vector<std::string>{"a-b-c", addresses[0], "2030-01-01", "1"}));
    ASSERT_TRUE(test_fixtures::wait_until([&] { return adb.requests().size() == 1; }));
    EXPECT_EQ(adb.requests(), Argv{"host:connect:" + addresses[0]});
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_FALSE(form->LISTDE.has_token("gone"));

    // The revocation watcher first; the connect may start before the second relay worker.
    std::vector<std::string> names = threads.names();
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names[2], "revocation watcher");
    std::sort(names.begin() + 3, names.end());
    EXPECT_EQ(std::vector<std::string>(names.begin() + 3, names.end()),
              (std::vector<std::string>{"connect", "relay worker", "relay worker"}));
}

}  // namespace
}  // namespace test_app
