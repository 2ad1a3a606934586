/*
 * Turns crash facts into text and back, working only on its arguments and constants. Two pairs
 * must stay in step: crash_dump_name builds names from the prefix and suffix by which
 * crash_dumps_to_remove knows them, and read_crash_writer_arguments accepts just the count and
 * order that crash_writer_arguments produces.
 */
#include "platform/crash_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

// The search pattern in crash_writer_win.cpp spells out this prefix and suffix too; changed only
// here, old dumps would no longer be found and would pile up.
constexpr char kDumpPrefix[] = "talvero-crash-";
constexpr char kDumpSuffix[] = ".dmp";

bool is_crash_dump(const std::string& name) {
    const std::string prefix = kDumpPrefix;
    const std::string suffix = kDumpSuffix;
    // Strictly longer, so something must stand between the two: "talvero-crash-.dmp" (18
    // characters) is no dump. Checked first, it also keeps the subtraction below from wrapping.
    return name.size() > prefix.size() + suffix.size() &&
           name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string hex(std::uint64_t value, int digits) {
    char text[24];
    // `digits` is a minimum, padded with zeros: 0x1234 gives "0x00001234" with 8 and "0x1234" with
    // 1. The longest result, 18 characters and the NUL, fits.
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// The words for a death that is not a structured exception; null for any other code.
const char* named_cause(std::uint32_t code) {
    switch (code) {
        case kTerminateCode:
            return "std::terminate, a C++ exception nothing caught";
        case kAbortCode:
            return "abort()";
        case kInvalidParameterCode:
            return "an invalid parameter to the C run-time";
        case kPureCallCode:
            return "a pure virtual call";
        default:
            return nullptr;
    }
}

constexpr char kWriterSwitch[] = "--crash-writer";

}  // namespace

std::string crash_line(const std::string& version, std::uint32_t code, std::uint64_t address,
                       const std::string& module, std::uint64_t offset, const std::string& dump) {
    const char* cause = named_cause(code);
    std::string line =
        "TALVERO " + version + " crashed: " +
        (cause ? std::string(cause) + " (" + hex(code, 8) + ")" : "exception " + hex(code, 8)) +
        " at " + hex(address, 16);
    if (!module.empty()) line += " (" + module + "+" + hex(offset, 1) + ")";
    line += dump.empty() ? std::string("; no dump written")
                         : "; dump " + dump + " (send it with talvero.log)";
    return line;
}

std::string crash_dump_name(int year, int month, int day, int hour, int minute, int second,
                            std::uint32_t process_id) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%04d%02d%02d-%02d%02d%02d-%u%s", kDumpPrefix, year, month,
                  day, hour, minute, second, static_cast<unsigned>(process_id), kDumpSuffix);
    return text;
}

std::vector<std::string> crash_dumps_to_remove(std::vector<std::string> names, std::size_t kept) {
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) { return !is_crash_dump(name); }),
                names.end());
    // Fixed-width fields from the year down make name order time order, so the oldest come first.
    std::sort(names.begin(), names.end());
    // The new dump takes one of the places kept.
    const std::size_t room = kept == 0 ? 0 : kept - 1;
    // Also keeps the unsigned subtraction from wrapping. With `kept` 3 and five dumps, room is 2
    // and the first three are returned.
    if (names.size() <= room) return {};
    names.resize(names.size() - room);
    return names;
}

std::vector<std::string> crash_writer_arguments(const CrashWriterStart& start) {
    return {kWriterSwitch, std::to_string(start.crashed_event), std::to_string(start.written_event),
            std::to_string(start.program), std::to_string(start.handoff)};
}

std::optional<CrashWriterStart> read_crash_writer_arguments(
    const std::vector<std::string>& arguments) {
    if (arguments.size() != 5 || arguments[0] != kWriterSwitch) return std::nullopt;
    std::uint64_t values[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string& text = arguments[i + 1];
        const auto [end, error] =
            std::from_chars(text.data(), text.data() + text.size(), values[i]);
        // from_chars stops at the first character that is no digit, so "12x" fails on `end`; a
        // value beyond 64 bits fails on `error`. Zero would be a null handle or address.
        if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
            values[i] == 0)
            return std::nullopt;
    }
    return CrashWriterStart{values[0], values[1], values[2], values[3]};
}
