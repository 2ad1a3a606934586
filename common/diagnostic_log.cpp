#include "common/diagnostic_log.h"

#include <filesystem>
#include <utility>

#include "common/log_file.h"

std::string keep_diagnostic_log(const std::vector<std::string>& folders,
                                std::shared_ptr<LogFileSystem> files, LocalClock clock,
                                diag::Sink first) {
    std::string tried;
    for (const std::string& folder : folders) {
        tried += (tried.empty() ? "" : " or in ") + folder;
        if (!files->make_folder(folder)) continue;
        const std::string path = (std::filesystem::u8path(folder) / kLogFileName).u8string();
        std::shared_ptr<LogFile> log = LogFile::open(files, path, clock);
        if (!log) continue;
        diag::set_sink([first = std::move(first), log](std::string_view bytes) {
            first(bytes);
            log->write(bytes);
        });
        return path;
    }
    diag::set_sink(std::move(first));
    diag::write_line(std::string(kLogFileName) + " can't be opened in " + tried +
                     ": diagnostic lines go to standard output only");
    return {};
}
