// The window as built: object names and tree, sizes, texts, table settings, looks and the panel
// toggle.
#include <QDir>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/form_fixture.h"
#include "tests/app/qt_wait.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temporary_folder.h"

namespace test_app {
namespace {

namespace fs = std::filesystem;

std::string name_of(const QObject* object) { return object->objectName().toStdString(); }

// Declared ahead because describe_item and describe_layout call each other to walk nested layouts.
std::string describe_layout(QLayout* layout);

// A widget by name, with its own layout in braces; a nested layout; a spacer as "spacer".
std::string describe_item(QLayoutItem* item) {
    // A layout item is a widget, a nested layout or a spacer, and the accessors for the other
    // kinds return null, so the checks run in turn until one matches.
    if (QWidget* widget = item->widget()) {
        std::string text = name_of(widget);
        // Braces mark a layout installed on a widget, brackets a layout's own items: a panel reads
        // "widget{gridLayout_2[...]}", while a layout nested directly in another has no braces.
        if (widget->layout()) text += "{" + describe_layout(widget->layout()) + "}";
        return text;
    }
    if (QLayout* layout = item->layout()) return describe_layout(layout);
    return item->spacerItem() ? "spacer" : "?";
}

// Lists items by index, so verticalLayout_2 with its two labels gives
// "verticalLayout_2[label,label_2]". A grid's row and column don't appear in the text, so callers
// that care about cells must check them separately.
std::string describe_layout(QLayout* layout) {
    std::string text = name_of(layout) + "[";
    for (int index = 0; index < layout->count(); ++index) {
        if (index > 0) text += ",";
        text += describe_item(layout->itemAt(index));
    }
    return text + "]";
}

using MainWindowTest = FormTest;

// Checks the tree twice: first the nesting of layouts as one string, then each widget's class,
// parent and form member by its object name.
TEST_F(MainWindowTest, WidgetTreeAndObjectNames) {
    build();
    EXPECT_EQ(name_of(&window), "MainWindow");
    ASSERT_EQ(window.centralWidget(), form->centralwidget);
    EXPECT_EQ(name_of(window.centralWidget()), "centralwidget");
    EXPECT_EQ(describe_layout(window.centralWidget()->layout()),
              "gridLayout_3[verticalLayout_3["
              "horizontalLayout_2[pushButton_41,verticalLayout_2[label,label_2]],"
              "horizontalLayout["
              "widget{gridLayout_2[verticalLayout[pushButton_35,pushButton_38,pushButton_36,"
              "spacer,pushButton_40,pushButton_39,pushButton_37]]},"
              "widget_2{gridLayout[tableWidget]}]]]");
    // The string above doesn't tell which cell of a grid an item is in, so the three grids are
    // asked for cell (0, 0) directly.
    EXPECT_EQ(form->gridLayout_3->itemAtPosition(0, 0)->layout(), form->verticalLayout_3);
    EXPECT_EQ(form->gridLayout_2->itemAtPosition(0, 0)->layout(), form->verticalLayout);
    EXPECT_EQ(form->gridLayout->itemAtPosition(0, 0)->widget(), form->tableWidget);
    // QMainWindow::statusBar() creates a bar when none is set, so a non-null result would prove
    // nothing; comparing it with the form's member shows that the form installed its own.
    ASSERT_EQ(window.statusBar(), form->statusbar);
    EXPECT_EQ(name_of(form->statusbar), "statusbar");
    // currentMessage() covers only temporary messages, so the farm status label that sits in the
    // bar doesn't count here.
    EXPECT_TRUE(form->statusbar->currentMessage().isEmpty());

    struct Expected {
        const char* name;
        const char* kind;
        const char* parent;
        QWidget* member;
    };
    // The parent is the widget that owns the outermost layout, not the layout holding the item:
    // pushButton_41 sits in horizontalLayout_2, yet its parent is centralwidget.
    const Expected widgets[] = {
        {"centralwidget", "QWidget", "MainWindow", form->centralwidget},
        {"pushButton_41", "QPushButton", "centralwidget", form->pushButton_41},
        {"label", "QLabel", "centralwidget", form->label},
        {"label_2", "QLabel", "centralwidget", form->label_2},
        {"widget", "QWidget", "centralwidget", form->widget},
        {"pushButton_35", "QPushButton", "widget", form->pushButton_35},
        {"pushButton_38", "QPushButton", "widget", form->pushButton_38},
        {"pushButton_36", "QPushButton", "widget", form->pushButton_36},
        {"pushButton_40", "QPushButton", "widget", form->pushButton_40},
        {"pushButton_39", "QPushButton", "widget", form->pushButton_39},
        {"pushButton_37", "QPushButton", "widget", form->pushButton_37},
        {"widget_2", "QWidget", "centralwidget", form->widget_2},
        {"tableWidget", "QTableWidget", "widget_2", form->tableWidget},
        {"statusbar", "QStatusBar", "MainWindow", form->statusbar},
    };
    for (const auto& expected : widgets) {
        SCOPED_TRACE(expected.name);
        // The search goes through all descendants by object name. The comparison with the form's
        // member then catches a name given to the wrong widget.
        QWidget* found = window.findChild<QWidget*>(QString::fromUtf8(expected.name));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found, expected.member);
        // className() returns a C string, so one side is made a std::string to compare the
        // characters and not the pointers.
        EXPECT_EQ(found->metaObject()->className(), std::string(expected.kind));
        EXPECT_EQ(name_of(found->parentWidget()), expected.parent);
    }
}

TEST_F(MainWindowTest, SizesSpacingsAndStretchFactors) {
    build();
    EXPECT_EQ(window.size(), QSize(750, 300));
    EXPECT_EQ(window.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(window.toolButtonStyle(), Qt::ToolButtonIconOnly);

    struct Spacing {
        QBoxLayout* layout;
        int spacing;  // -1: not set
        std::vector<int> stretches;
    };
    // One stretch factor per item in index order, with the spacer counted: verticalLayout has
    // seven for six buttons and a spacer. {1, 10} shares the width between the button panel and
    // the table.
    const Spacing spacings[] = {
        {form->verticalLayout_3, 1, {0, 0}},
        {form->horizontalLayout_2, -1, {2, 50}},
        {form->verticalLayout_2, 1, {0, 0}},
        {form->horizontalLayout, 0, {1, 10}},
        {form->verticalLayout, 5, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& expected : spacings) {
        SCOPED_TRACE(name_of(expected.layout));
        // A layout without a spacing of its own reports one taken from the style or its parent,
        // which can differ between platforms, so -1 skips the check.
        if (expected.spacing >= 0) {
            EXPECT_EQ(expected.layout->spacing(), expected.spacing);
        }
        std::vector<int> stretches;
        for (int index = 0; index < expected.layout->count(); ++index)
            stretches.push_back(expected.layout->stretch(index));
        // Comparing whole lists also checks the number of items: a widget added to or dropped from
        // a layout fails here even if its stretch is 0.
        EXPECT_EQ(stretches, expected.stretches);
    }

    for (QPushButton* button : {form->pushButton_35, form->pushButton_38, form->pushButton_36,
                                form->pushButton_40, form->pushButton_39, form->pushButton_37}) {
        SCOPED_TRACE(name_of(button));
        EXPECT_EQ(button->minimumSize(), QSize(150, 21));
        EXPECT_FALSE(button->isCheckable());
    }
    // The toggle button has only a minimum height, and it starts checked, which goes with the
    // panel starting visible.
    EXPECT_EQ(form->pushButton_41->minimumHeight(), 21);
    EXPECT_TRUE(form->pushButton_41->isCheckable());
    EXPECT_TRUE(form->pushButton_41->isChecked());
    EXPECT_TRUE(form->pushButton_41->text().isEmpty());

    ASSERT_NE(form->verticalSpacer, nullptr);
    // Index 3 lies after the first three buttons. With all stretches 0, the spacer's Expanding
    // policy takes the spare height and pushes the last three buttons to the bottom.
    EXPECT_EQ(form->verticalLayout->itemAt(3)->spacerItem(), form->verticalSpacer);
    EXPECT_EQ(form->verticalSpacer->sizeHint(), QSize(20, 138));
    EXPECT_EQ(form->verticalSpacer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(form->verticalSpacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
}

TEST_F(MainWindowTest, TextsAreTheWindowsOwnAndLinesStartEmpty) {
    build();
    EXPECT_EQ(window.windowTitle().toStdString(), "TOOL KẾT NỐI PHONE THUÊ TALVERO");
    const std::pair<QPushButton*, const char*> texts[] = {
        {form->pushButton_35, "LOAD TOKEN"},      {form->pushButton_38, "KẾT NỐI MIRELKA"},
        {form->pushButton_36, "NHẬP TOKEN"},      {form->pushButton_40, "HỖ TRỢ"},
        {form->pushButton_39, "THUÊ THÊM PHONE"}, {form->pushButton_37, "ĐÓNG TOOL"},
    };
    // toStdString() gives UTF-8, so the Vietnamese literals match only while this source file is
    // compiled as UTF-8.
    for (const auto& [button, text] : texts) EXPECT_EQ(button->text().toStdString(), text);
    // The watchers already run after build(), but their line changes are queued for the GUI
    // thread. No events are processed in this test, so both labels still hold their initial text;
    // running the event loop before these checks could change that.
    EXPECT_TRUE(form->label->text().isEmpty());
    EXPECT_TRUE(form->label_2->text().isEmpty());
}

TEST_F(MainWindowTest, DeviceTableSettings) {
    build();
    QTableWidget* table = form->tableWidget;
    EXPECT_EQ(table->columnCount(), 4);
    EXPECT_EQ(table->rowCount(), 0);
    const std::pair<const char*, int> columns[] = {
        {"THIẾT BỊ", 240}, {"IP", 130}, {"HẠN DÙNG", 100}, {"TRẠNG THÁI", 50}};
    for (int column = 0; column < 4; ++column) {
        SCOPED_TRACE(column);
        QTableWidgetItem* header = table->horizontalHeaderItem(column);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->text().toStdString(), columns[column].first);
        EXPECT_TRUE(header->font().bold());
        // 75 is bold on Qt 5's weight scale; Qt 6 uses 700 for it.
        EXPECT_EQ(header->font().weight(), 75);
        // The window isn't shown here. The header stretches its last section, as checked below, so
        // the last column can become wider than 50 once the table is laid out.
        EXPECT_EQ(table->columnWidth(column), columns[column].second);
    }
    // Sorting by device name, descending, decides where an appended row lands: the handoff tests
    // append b, d, a, c and expect d, c, b, a. Changing this default breaks their expected orders.
    EXPECT_TRUE(table->isSortingEnabled());
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), 0);
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    EXPECT_TRUE(table->alternatingRowColors());
    EXPECT_TRUE(table->showGrid());
    EXPECT_EQ(table->gridStyle(), Qt::SolidLine);
    EXPECT_TRUE(table->wordWrap());
    EXPECT_EQ(table->textElideMode(), Qt::ElideMiddle);
    EXPECT_EQ(table->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
    EXPECT_EQ(table->horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
    EXPECT_EQ(table->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(table->dragDropMode(), QAbstractItemView::NoDragDrop);
    EXPECT_FALSE(table->dragEnabled());
    EXPECT_EQ(table->defaultDropAction(), Qt::CopyAction);
    // Whole rows are selected, and MultiSelection lets a plain click add or remove one row without
    // a modifier key. KẾT NỐI MIRELKA works on the rows selected this way.
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::MultiSelection);
    EXPECT_TRUE(table->isCornerButtonEnabled());
    EXPECT_EQ(table->frameShape(), QFrame::VLine);
    EXPECT_EQ(table->frameShadow(), QFrame::Plain);

    QHeaderView* columns_header = table->horizontalHeader();
    EXPECT_EQ(columns_header->defaultSectionSize(), 100);
    EXPECT_TRUE(columns_header->stretchLastSection());
    EXPECT_TRUE(columns_header->cascadingSectionResizes());
    EXPECT_TRUE(columns_header->isSortIndicatorShown());
    QHeaderView* rows_header = table->verticalHeader();
    EXPECT_FALSE(rows_header->stretchLastSection());
    EXPECT_TRUE(rows_header->cascadingSectionResizes());
    EXPECT_TRUE(rows_header->isSortIndicatorShown());
}

// The two image files are read relative to the working directory.
class WindowImagesTest : public FormTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WindowImagesTest, ImagesComeFromTheWorkingDirectoryOrAreLeftOut) {
    const bool present = GetParam();
    test_fixtures::TemporaryFolder empty;
    const fs::path checkout = test_fixtures::source_dir();
    // The working directory belongs to the whole process and the tests share it, so it is saved
    // here and put back right after build(), before any check.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(
        QDir::setCurrent(QString::fromStdString((present ? checkout : empty.path()).string())));
    build();
    QDir::setCurrent(before);
    // Compares both ways: with the checkout as the working directory the icons must exist, and in
    // the empty folder they must be null, with build() still succeeding.
    EXPECT_EQ(!window.windowIcon().isNull(), present);
    EXPECT_EQ(!form->pushButton_41->icon().isNull(), present);
}

INSTANTIATE_TEST_SUITE_P(Files, WindowImagesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& case_info) {
                             return case_info.param ? "present" : "missing";
                         });

// KẾT NỐI MIRELKA and NHẬP TOKEN show the icon theme's "no" icon, here from a theme of the test's
// own that holds just that icon.
TEST_F(MainWindowTest, TwoButtonsShowTheThemesNoIcon) {
    test_fixtures::TemporaryFolder themes;
    const fs::path theme = themes.path() / "talvero-test";
    fs::create_directories(theme / "16x16");
    // Qt takes a folder as an icon theme only if it has an index.theme that lists its icon
    // directories. The temporary stream is closed at the end of this statement, so the file is
    // complete before the theme is looked up.
    std::ofstream(theme / "index.theme") << "[Icon Theme]\nName=talvero-test\nDirectories=16x16\n\n"
                                            "[16x16]\nSize=16\n";
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString((theme / "16x16" / "no.png").string())));
    // The theme settings are global to the application, so they are saved and restored for later
    // tests. They are first changed after the ASSERT above, so its early return leaves nothing to
    // undo.
    const QStringList search_paths = QIcon::themeSearchPaths();
    const QString theme_name = QIcon::themeName();
    QIcon::setThemeSearchPaths({QString::fromStdString(themes.path().string())});
    QIcon::setThemeName(QString::fromUtf8("talvero-test"));

    build();
    for (QPushButton* button : {form->pushButton_38, form->pushButton_36}) {
        EXPECT_FALSE(button->icon().isNull()) << name_of(button);
        // An icon loaded from a plain file has no name, so "no" shows that it came from the theme
        // lookup.
        EXPECT_EQ(button->icon().name().toStdString(), "no") << name_of(button);
    }
    EXPECT_TRUE(form->pushButton_35->icon().isNull());
    QIcon::setThemeName(theme_name);
    QIcon::setThemeSearchPaths(search_paths);
}

TEST_F(MainWindowTest, ToggleHidesAndShowsThePanelAndTheTableWidensWithIt) {
    build();
    window.show();
    // Until the window is shown, isVisible() is false for its children and the layouts have no
    // final widths, so the starting width is read only after this wait.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int narrow = form->widget_2->width();
    ASSERT_TRUE(form->widget->isVisible());

    QTest::mouseClick(form->pushButton_41, Qt::LeftButton);
    EXPECT_FALSE(form->pushButton_41->isChecked());
    EXPECT_FALSE(form->widget->isVisible());
    // Hiding the panel takes effect at once, but the layout is recalculated through a posted
    // event. The width is therefore awaited while events run, not checked directly.
    ASSERT_TRUE(process_events_until([&] { return form->widget_2->width() > narrow; }));

    QTest::mouseClick(form->pushButton_41, Qt::LeftButton);
    EXPECT_TRUE(form->pushButton_41->isChecked());
    EXPECT_TRUE(form->widget->isVisible());
    // The second click must restore the exact starting width, not just make the table narrower
    // again.
    ASSERT_TRUE(process_events_until([&] { return form->widget_2->width() == narrow; }));
}

}  // namespace
}  // namespace test_app
