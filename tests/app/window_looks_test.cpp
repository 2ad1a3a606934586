// The looks, read back from the rendered window: background colours of the buttons (normal and
// under the pointer), the window, the status lines' text colours and the device table's cells.
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <initializer_list>
#include <string>

#include "tests/app/form_fixture.h"
#include "tests/app/qt_wait.h"

namespace test_app {
namespace {

std::string hex(QRgb colour) { return QColor(colour).name().toStdString(); }

class WindowLooksTest : public FormTest {
  protected:
    void SetUp() override {
        build();
        finish_workers();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The colour at `point` of `widget`, as the whole window draws it.
    std::string colour_at(QWidget* widget, QPoint point) {
        const QImage image = window.grab().toImage();
        return hex(image.pixel(widget->mapTo(&window, point)));
    }

    // Inside the border near the bottom left corner: below the text, inside the rounding.
    std::string fill_of(QPushButton* button) {
        return colour_at(button, QPoint(3, button->height() - 3));
    }
    std::string border_of(QPushButton* button) {
        return colour_at(button, QPoint(button->width() / 2, 0));
    }
};

struct ButtonLook {
    const char* button;
    const char* fill;
    const char* border;
    const char* hover_fill;
    const char* hover_border;
};

// "#c7c9c6" where the window's background shows through a transparent button.
const ButtonLook kButtonLooks[] = {
    {"pushButton_41", "#c7c9c6", "#c7c9c6", "#ffa500", "#f67556"},
    {"pushButton_35", "#ffa500", "#f67556", "#c7c9c6", "#272f46"},
    {"pushButton_37", "#ffa500", "#f67556", "#c7c9c6", "#272f46"},
    {"pushButton_38", "#272f46", "#272f46", "#c7c9c6", "#272f46"},
    {"pushButton_36", "#272f46", "#272f46", "#c7c9c6", "#272f46"},
    {"pushButton_40", "#272f46", "#272f46", "#c7c9c6", "#272f46"},
    {"pushButton_39", "#272f46", "#272f46", "#c7c9c6", "#272f46"},
};

TEST_F(WindowLooksTest, ButtonsNormalAndUnderThePointer) {
    for (const auto& look : kButtonLooks) {
        SCOPED_TRACE(look.button);
        auto* button = window.findChild<QPushButton*>(look.button);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(fill_of(button), look.fill);
        EXPECT_EQ(border_of(button), look.border);
        QTest::mouseMove(button, button->rect().center());
        ASSERT_TRUE(process_events_until([&] { return button->underMouse(); }));
        EXPECT_EQ(fill_of(button), look.hover_fill);
        EXPECT_EQ(border_of(button), look.hover_border);
        QTest::mouseMove(form->centralwidget, QPoint(1, 1));
        ASSERT_TRUE(process_events_until([&] { return !button->underMouse(); }));
    }
}

TEST_F(WindowLooksTest, WindowBackgroundReachesPanelsHeadersAndStatusBar) {
    EXPECT_EQ(colour_at(form->centralwidget, QPoint(1, 1)), "#c7c9c6");
    EXPECT_EQ(colour_at(form->widget, QPoint(form->widget->width() / 2,
                                             form->pushButton_36->geometry().bottom() + 20)),
              "#c7c9c6");
    EXPECT_EQ(colour_at(form->statusbar, QPoint(form->statusbar->width() / 2, 5)), "#c7c9c6");
    // The style shades header sections and scroll bars from the colour they are given.
    QTableWidget* table = form->tableWidget;
    for (QWidget* part : std::initializer_list<QWidget*>{
             table->horizontalHeader(), table->verticalHeader(), table->verticalScrollBar(),
             table->horizontalScrollBar()}) {
        SCOPED_TRACE(part->metaObject()->className());
        EXPECT_EQ(part->palette().color(QPalette::Button).name().toStdString(), "#c7c9c6");
        EXPECT_EQ(part->palette().color(QPalette::Window).name().toStdString(), "#c7c9c6");
    }
}

// Whether any pixel of the label's rendering has `colour`.
bool draws_in(QLabel* label, QRgb colour) {
    const QImage image = label->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) return true;
    return false;
}

TEST_F(WindowLooksTest, NoticeLineRedExpiryLineGreenBothBold) {
    form->handoff().set_notice_line("THÔNG BÁO");
    form->handoff().set_expiry_line("HẾT HẠN");
    EXPECT_TRUE(draws_in(form->label, qRgb(255, 0, 0)));
    EXPECT_TRUE(draws_in(form->label_2, qRgb(0, 128, 0)));
    EXPECT_TRUE(form->label->font().bold());
    EXPECT_TRUE(form->label_2->font().bold());
}

// A notice or expiry text with markup shows as those characters: an <img> naming a local
// picture (or, on Windows, a network share) is never fetched and drawn.
TEST_F(WindowLooksTest, ServiceTextsWithMarkupShowAsPlainText) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString picture = folder.filePath("blue.png");
    QImage blue(40, 40, QImage::Format_RGB32);
    blue.fill(qRgb(0, 0, 255));
    ASSERT_TRUE(blue.save(picture));
    const std::string markup = "<img src=\"" + picture.toStdString() + "\"><b>x</b>";

    form->handoff().set_notice_line(markup);
    form->handoff().set_expiry_line(markup);
    for (QLabel* line : {form->label, form->label_2}) {
        EXPECT_EQ(line->text().toStdString(), markup);
        EXPECT_FALSE(draws_in(line, qRgb(0, 0, 255))) << line->objectName().toStdString();
    }
}

TEST_F(WindowLooksTest, TableCellsAlternateAndSelectedRowsStandOut) {
    for (const char* name : {"c", "b", "a"})
        form->handoff().append_device_row({name, "10.0.0.1:5555", "x", "1"});
    QTableWidget* table = form->tableWidget;
    table->selectRow(2);
    QWidget* cells = table->viewport();
    auto cell_fill = [&](int row) {
        const QRect cell = table->visualRect(table->model()->index(row, 0));
        return colour_at(cells, QPoint(cell.right() - 4, cell.center().y()));
    };
    EXPECT_EQ(cell_fill(0), "#363636");
    EXPECT_EQ(cell_fill(1), "#323232");
    EXPECT_EQ(cell_fill(2), "#f67556");
    // Below the last row the table's own background.
    EXPECT_EQ(colour_at(cells, QPoint(5, cells->height() - 5)), "#323232");
}

}  // namespace
}  // namespace test_app
