#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "keeper/farm_view.h"

// The farm at a glance in the window: the status bar's line and the rows' tooltips from the
// newest farm view, at most four times a second (FarmStatusDisplay).

class QEvent;
class QLabel;
class QStatusBar;
class QTableWidget;

// The shortest time between two changes of the status bar: a farm's press brings a new view
// several times a second, and the eye reads no faster.
inline constexpr std::chrono::milliseconds farm_display_spacing{250};

// The farm at a glance in the window: the status bar's line (keeper/farm_view_text.h; one height
// whatever it says, one_line_label.h) and each
// table row's tooltip, from the newest farm view. Views come from any thread; the GUI thread
// takes the newest, at most once per farm_display_spacing, with one queued call at a time. The
// widgets must outlive it; it goes with the status bar.
class FarmStatusDisplay : public QObject {
  public:
    // Puts its line into `status_bar` with the before-the-first-press text; `shown` (may be
    // empty) is told, on the GUI thread, each text the line shows from then on.
    FarmStatusDisplay(QStatusBar* status_bar, QTableWidget* table,
                      std::function<void(const std::string&)> shown);

    // From any thread; never waits for the GUI thread. A view that comes while another waits
    // replaces it.
    void show(std::shared_ptr<const FarmView> view);

    // GUI thread: the tooltip of the table's row `row` as it stands ("" when its relay has no
    // state yet).
    [[nodiscard]] std::string row_tooltip(int row) const;

    // The status bar's line.
    QLabel* line() const { return m_line; }

  protected:
    // The table's tooltips, read when asked for: a farm's table holds thousands of rows.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Waiting {
        std::mutex mutex;
        std::shared_ptr<const FarmView> view;
        bool call_waiting = false;
    };

    // GUI thread: shows the newest view now or, if one was shown lately, once the spacing ends.
    void show_when_due();
    void show_newest();

    QLabel* m_line;
    QTableWidget* m_table;
    std::function<void(const std::string&)> m_shown_text;
    std::shared_ptr<Waiting> m_waiting = std::make_shared<Waiting>();
    // The GUI thread's own:
    std::shared_ptr<const FarmView> m_shown = std::make_shared<const FarmView>();
    std::chrono::steady_clock::time_point m_last_shown{};
};
