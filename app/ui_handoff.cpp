#include "app/ui_handoff.h"

#include <QLabel>
#include <QMetaObject>
#include <QTableWidget>
#include <QThread>
#include <array>
#include <functional>
#include <utility>

#include "common/diagnostic.h"

namespace {

// Runs `change` on the thread that owns `widget`: at once when that is the calling thread,
// otherwise as a queued call, which Qt drops if the widget is gone by then.
void apply_on_gui_thread(QObject* widget, std::function<void()> change) {
    if (QThread::currentThread() == widget->thread()) {
        change();
    } else {
        QMetaObject::invokeMethod(widget, std::move(change), Qt::QueuedConnection);
    }
}

// While sorting is on, setting the first cell would move the row at once and the later cells
// would land in another row; so the row is filled unsorted and sorted as a whole.
void append_row_now(QTableWidget* table, const DeviceRow& row) {
    const std::array<const std::string*, 4> texts = {&row.name, &row.relay_address, &row.expiry,
                                                     &row.status};
    const bool sorting = table->isSortingEnabled();
    table->setSortingEnabled(false);
    const int index = table->rowCount();
    table->insertRow(index);
    for (int column = 0; column < static_cast<int>(texts.size()); ++column) {
        table->setItem(index, column,
                       new QTableWidgetItem(QString::fromStdString(*texts.at(column))));
    }
    table->setSortingEnabled(sorting);
}

void set_line_text(QLabel* line, const std::string& text) {
    apply_on_gui_thread(line, [line, text = QString::fromStdString(text)] { line->setText(text); });
}

}  // namespace

UiHandoff::UiHandoff(QLabel* notice_line, QLabel* expiry_line, QTableWidget* device_table)
    : m_notice_line(notice_line), m_expiry_line(expiry_line), m_device_table(device_table) {}

void UiHandoff::set_notice_line(const std::string& text) { set_line_text(m_notice_line, text); }

void UiHandoff::set_expiry_line(const std::string& text) { set_line_text(m_expiry_line, text); }

void UiHandoff::append_device_row(const DeviceRow& row) {
    QTableWidget* table = m_device_table;
    apply_on_gui_thread(table, [table, row] { append_row_now(table, row); });
}

std::vector<std::string> UiHandoff::read_selected_relay_addresses() const {
    std::vector<std::string> addresses;
    const QModelIndexList rows = m_device_table->selectionModel()->selectedRows();
    for (const QModelIndex& index : rows) {
        diag::write_line(std::to_string(index.row()));
        addresses.push_back(index.siblingAtColumn(1).data().toString().toStdString());
    }
    return addresses;
}
