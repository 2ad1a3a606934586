#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

// Diagnostic lines about events that can come in floods (connections from one peer, say): at most
// one line per key and window, with a count of the events it stands for, so that a flood can't
// grow the output without end. Not thread-safe: one owner writes through it.
class ThrottledLines {
  public:
    using Clock = std::chrono::steady_clock;
    // Where the lines go (each without its line break).
    using Output = std::function<void(const std::string& line)>;

    // Lines go to `output`; an empty one: the diagnostic output (diag::write_line).
    explicit ThrottledLines(Clock::duration window = std::chrono::minutes(1),
                            Output output = nullptr);

    // One event of `key`, described by `line`. Written at once when no line of `key` was written
    // within the window (with " (and N more like it)" when N events were held back meanwhile);
    // otherwise held back and counted.
    void write(const std::string& key, const std::string& line, Clock::time_point now);

    // Writes the latest held-back line of every key whose window has passed, with its count, and
    // forgets the keys that have been quiet for a window.
    void flush(Clock::time_point now);

  private:
    void write_with_count(const std::string& line, std::size_t more);

    struct Entry {
        Clock::time_point written_at;
        std::size_t held = 0;
        std::string latest;
    };

    Clock::duration m_window;
    Output m_output;
    std::map<std::string, Entry> m_entries;
};
