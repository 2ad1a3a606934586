#include "common/diagnostic_log.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include "common/log_file.h"

namespace {

// How often held-back lines are looked at for ones whose minute has passed: seldom enough that a
// flood of lines does not go through every key's entry for each of its lines.
constexpr std::chrono::seconds kHeldLinesLookInterval{1};

// The file's side of the output: plain lines go to the file as they come; keyed ones through
// `held`, which writes to the file. Called one call at a time (the diagnostic output's lock).
class LogSide {
  public:
    LogSide(std::shared_ptr<LogFile> log,
            std::function<ThrottledLines::Clock::time_point()> held_clock)
        : m_log(std::move(log)),
          m_held_clock(std::move(held_clock)),
          m_held(std::chrono::minutes(1),
                 [log = m_log](const std::string& line) { log->write(line); }) {}

    void write(std::string_view bytes, std::string_view key) {
        const auto now = m_held_clock();
        if (key.empty()) {
            m_log->write(bytes);
        } else {
            // A keyed call is one line and its line break (diag::write_keyed_line).
            m_held.write(std::string(key), std::string(bytes.substr(0, bytes.size() - 1)), now);
        }
        if (now - m_last_look >= kHeldLinesLookInterval) {
            m_held.flush(now);
            m_last_look = now;
        }
    }

  private:
    std::shared_ptr<LogFile> m_log;
    std::function<ThrottledLines::Clock::time_point()> m_held_clock;
    ThrottledLines m_held;
    ThrottledLines::Clock::time_point m_last_look{};
};

}  // namespace

std::string keep_diagnostic_log(const std::vector<std::string>& folders,
                                std::shared_ptr<LogFileSystem> files, LocalClock clock,
                                std::function<void(std::string_view bytes)> first,
                                std::function<ThrottledLines::Clock::time_point()> held_clock) {
    std::string tried;
    for (const std::string& folder : folders) {
        tried += (tried.empty() ? "" : " or in ") + folder;
        if (!files->make_folder(folder)) continue;
        const std::string path = (std::filesystem::u8path(folder) / kLogFileName).u8string();
        std::shared_ptr<LogFile> log = LogFile::open(files, path, clock);
        if (!log) continue;
        auto side = std::make_shared<LogSide>(std::move(log), std::move(held_clock));
        diag::set_sink(
            // The file first: it keeps every line even while `first` is slow.
            [first = std::move(first), side](std::string_view bytes, std::string_view key) {
                side->write(bytes, key);
                first(bytes);
            });
        return path;
    }
    diag::set_sink(
        [first = std::move(first)](std::string_view bytes, std::string_view) { first(bytes); });
    diag::write_line(std::string(kLogFileName) + " can't be opened in " + tried +
                     ": diagnostic lines go to standard output only");
    return {};
}
