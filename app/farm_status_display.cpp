#include "app/farm_status_display.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMetaObject>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <utility>

#include "app/one_line_label.h"
#include "keeper/farm_view_text.h"

namespace {

constexpr int kAddressColumn = 1;  // the "IP" cell: the row's relay

}  // namespace

FarmStatusDisplay::FarmStatusDisplay(QStatusBar* status_bar, QTableWidget* table,
                                     std::function<void(const std::string&)> shown)
    : QObject(status_bar),
      m_line(new OneLineLabel(status_bar)),
      m_table(table),
      m_shown_text(std::move(shown)) {
    m_line->setObjectName(QString::fromUtf8("label_status"));
    m_line->setText(QString::fromStdString(farm_status_text(*m_shown)));
    status_bar->addWidget(m_line, 1);
    m_table->viewport()->installEventFilter(this);
}

void FarmStatusDisplay::show(std::shared_ptr<const FarmView> view) {
    {
        std::lock_guard<std::mutex> lock(m_waiting->mutex);
        m_waiting->view = std::move(view);
        // The call already queued, or its timer, will take this newer view.
        if (m_waiting->call_waiting) return;
        m_waiting->call_waiting = true;
    }
    // Qt drops the call if this object is gone by then.
    QMetaObject::invokeMethod(
        this, [this] { show_when_due(); }, Qt::QueuedConnection);
}

void FarmStatusDisplay::show_when_due() {
    const auto due = m_last_shown + farm_display_spacing;
    const auto now = std::chrono::steady_clock::now();
    if (now >= due) return show_newest();
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
    // The cast rounds down, so 1 ms is added to keep the spacing whole: 149.6 ms left becomes 150.
    // call_waiting stays true meanwhile, so views that come only replace the waiting one.
    QTimer::singleShot(static_cast<int>(wait.count()) + 1, this, [this] { show_newest(); });
}

void FarmStatusDisplay::show_newest() {
    {
        std::lock_guard<std::mutex> lock(m_waiting->mutex);
        m_waiting->call_waiting = false;
        if (!m_waiting->view) return;
        m_shown = std::move(m_waiting->view);
    }
    m_last_shown = std::chrono::steady_clock::now();
    const std::string text = farm_status_text(*m_shown);
    m_line->setText(QString::fromStdString(text));
    m_line->setToolTip(m_line->text());  // whole, should a narrow window cut the line short
    if (m_shown_text) m_shown_text(text);
}

std::string FarmStatusDisplay::row_tooltip(int row) const {
    const QTableWidgetItem* cell = m_table->item(row, kAddressColumn);
    if (cell == nullptr) return "";
    // The cell's text must equal the relay's key in the view; otherwise the row has no tooltip.
    const auto found = m_shown->relays.find(cell->text().toStdString());
    if (found == m_shown->relays.end()) return "";
    return relay_status_text(found->second);
}

bool FarmStatusDisplay::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip || watched != m_table->viewport())
        return QObject::eventFilter(watched, event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = m_table->indexAt(help->pos());
    const std::string text = index.isValid() ? row_tooltip(index.row()) : std::string();
    if (text.empty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(help->globalPos(), QString::fromStdString(text), m_table->viewport(),
                           m_table->visualRect(index));
    }
    // Ends the event here, so the table doesn't handle the tooltip again.
    return true;
}
