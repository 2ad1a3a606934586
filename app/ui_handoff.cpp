#include "app/ui_handoff.h"

#include <QLabel>
#include <QMetaObject>
#include <QTableWidget>
#include <QThread>
#include <array>
#include <functional>
#include <utility>

#include "app/farm_status_display.h"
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
// would land in another row; so the rows are filled unsorted and sorted as a whole, once for all
// of them: a farm's press appends hundreds, and a sort per row cost the GUI thread a second.
void append_rows_now(QTableWidget* table, const std::vector<DeviceRow>& rows) {
    const bool sorting = table->isSortingEnabled();
    table->setSortingEnabled(false);
    for (const DeviceRow& row : rows) {
        const std::array<const std::string*, 4> texts = {&row.name, &row.relay_address, &row.expiry,
                                                         &row.status};
        const int index = table->rowCount();
        table->insertRow(index);
        for (int column = 0; column < static_cast<int>(texts.size()); ++column) {
            table->setItem(index, column,
                           new QTableWidgetItem(QString::fromStdString(*texts.at(column))));
        }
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
    if (QThread::currentThread() == table->thread()) return append_rows_now(table, {row});
    // Rows that come while a queued call waits join it, so the GUI thread takes them in one go.
    // The rows are shared with the call: the handoff may go before the call runs.
    bool call_waiting = false;
    {
        std::lock_guard<std::mutex> lock(m_waiting_rows->mutex);
        call_waiting = !m_waiting_rows->rows.empty();
        m_waiting_rows->rows.push_back(row);
    }
    if (call_waiting) return;
    QMetaObject::invokeMethod(
        table,
        [table, waiting = m_waiting_rows] {
            std::vector<DeviceRow> rows;
            {
                std::lock_guard<std::mutex> lock(waiting->mutex);
                rows.swap(waiting->rows);
            }
            append_rows_now(table, rows);
        },
        Qt::QueuedConnection);
}

void UiHandoff::show_farm_view(std::shared_ptr<const FarmView> view) {
    if (m_farm_display != nullptr) m_farm_display->show(std::move(view));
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
