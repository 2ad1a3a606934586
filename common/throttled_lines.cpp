/*
 * Keeps one entry per key with the time of its last written line, the number of events held back
 * since and the latest of their lines. Time comes only from the caller's `now`, and held lines
 * come out only through a later write() or flush().
 */
#include "common/throttled_lines.h"

#include <utility>

#include "common/diagnostic.h"

ThrottledLines::ThrottledLines(Clock::duration window, Output output)
    : m_window(window), m_output(output ? std::move(output) : [](const std::string& line) {
          diag::write_line(line);
      }) {}

void ThrottledLines::write_with_count(const std::string& line, std::size_t more) {
    if (more == 0) {
        m_output(line);
    } else {
        m_output(line + " (and " + std::to_string(more) + " more like it)");
    }
}

void ThrottledLines::write(const std::string& key, const std::string& line, Clock::time_point now) {
    const auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        m_entries.emplace(key, Entry{now, 0, {}});
        write_with_count(line, 0);
        return;
    }
    Entry& entry = found->second;
    if (now - entry.written_at >= m_window) {
        // The new line stands for itself, so all held events count as more: 3 held gives "(and 3
        // more like it)".
        write_with_count(line, entry.held);
        entry = Entry{now, 0, {}};
        return;
    }
    ++entry.held;
    entry.latest = line;
}

void ThrottledLines::flush(Clock::time_point now) {
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        Entry& held = entry->second;
        if (now - held.written_at < m_window) {
            ++entry;
        } else if (held.held > 0) {
            // The printed line is itself one of the held events: 3 held gives "(and 2 more like
            // it)".
            write_with_count(held.latest, held.held - 1);
            held = Entry{now, 0, {}};
            ++entry;
        } else {
            entry = m_entries.erase(entry);
        }
    }
}
