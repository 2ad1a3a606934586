/*
 * Builds the texts around a crash: the log line, the dump's file name, and the list of old dumps
 * to delete. It touches no files itself; the name format and the clean-up share one prefix and
 * suffix, so they must change together.
 */
#include "platform/crash_report.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr char kDumpPrefix[] = "talvero-crash-";
constexpr char kDumpSuffix[] = ".dmp";

// The strict comparison demands at least one character between prefix and suffix, and keeps the
// suffix position from underflowing on short names.
bool is_crash_dump(const std::string& name) {
    const std::string prefix = kDumpPrefix;
    const std::string suffix = kDumpSuffix;
    return name.size() > prefix.size() + suffix.size() &&
           name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// `digits` is a minimum width: hex(5, 8) gives "0x00000005", while hex(0x1A2B, 1) gives "0x1A2B".
std::string hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

std::string crash_line(const std::string& version, std::uint32_t code, std::uint64_t address,
                       const std::string& module, std::uint64_t offset, const std::string& dump) {
    std::string line =
        "TALVERO " + version + " crashed: exception " + hex(code, 8) + " at " + hex(address, 16);
    if (!module.empty()) line += " (" + module + "+" + hex(offset, 1) + ")";
    line += dump.empty() ? std::string("; no dump written")
                         : "; dump " + dump + " (send it with talvero.log)";
    return line;
}

std::string crash_dump_name(int year, int month, int day, int hour, int minute, int second,
                            std::uint32_t process_id) {
    char text[64];
    // Zero-padded fields, largest unit first, make name order follow time order, which
    // crash_dumps_to_remove relies on. For example: "talvero-crash-20240307-090502-1234.dmp".
    std::snprintf(text, sizeof text, "%s%04d%02d%02d-%02d%02d%02d-%u%s", kDumpPrefix, year, month,
                  day, hour, minute, second, static_cast<unsigned>(process_id), kDumpSuffix);
    return text;
}

std::vector<std::string> crash_dumps_to_remove(std::vector<std::string> names, std::size_t kept) {
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) { return !is_crash_dump(name); }),
                names.end());
    std::sort(names.begin(), names.end());
    // The new dump takes one of the places kept.
    const std::size_t room = kept == 0 ? 0 : kept - 1;
    // Also keeps the unsigned subtraction below from wrapping.
    if (names.size() <= room) return {};
    // The oldest sort first, so cutting the tail spares the newest: with 5 dumps and `kept` 3,
    // room is 2 and the 3 oldest are returned.
    names.resize(names.size() - room);
    return names;
}
