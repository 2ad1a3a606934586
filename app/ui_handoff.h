#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "actions/status_lines.h"
#include "keeper/farm_view.h"
#include "relay/device_row_sink.h"

class FarmStatusDisplay;
class QLabel;
class QTableWidget;

// The only way from worker threads to the window: from the GUI thread a change is applied at
// once, from any other thread it is queued to the GUI thread and applied there in posting order
// (rows among rows, lines among lines). No call waits for the GUI thread. The widgets must outlive
// the handoff.
class UiHandoff : public StatusLines, public DeviceRowSink {
  public:
    UiHandoff(QLabel* notice_line, QLabel* expiry_line, QTableWidget* device_table);

    // Replaces the notice line's text.
    void set_notice_line(const std::string& text) override;

    // Replaces the expiry line's text.
    void set_expiry_line(const std::string& text) override;

    // Adds one row whose four cells stand together at the row's sorted place. Rows appended from
    // workers while the GUI thread is busy are added together, with one sort.
    void append_device_row(const DeviceRow& row) override;

    // GUI thread, before any worker shows a farm view: where farm views go (none: nowhere).
    void show_farm_on(FarmStatusDisplay* display) { m_farm_display = display; }

    // The farm at a glance again: the newest view reaches the status bar and the rows' tooltips,
    // at most a few times a second (FarmStatusDisplay).
    void show_farm_view(std::shared_ptr<const FarmView> view);

    // GUI thread only. The "IP" texts of the selected rows as they stand, in the selection
    // model's order; writes each selected row's index to the diagnostic output, one per line.
    [[nodiscard]] std::vector<std::string> read_selected_relay_addresses() const;

  private:
    struct WaitingRows {
        std::mutex mutex;
        std::vector<DeviceRow> rows;
    };

    QLabel* m_notice_line;
    QLabel* m_expiry_line;
    QTableWidget* m_device_table;
    FarmStatusDisplay* m_farm_display = nullptr;
    std::shared_ptr<WaitingRows> m_waiting_rows = std::make_shared<WaitingRows>();
};
