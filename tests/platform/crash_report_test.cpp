// What a crash of the program leaves: its line, the dump's name and which old dumps go (pure,
// run on every system).
#include "platform/crash_report.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/named_cases.h"

namespace {

// One case of a crash's line, built by name: the exception's code and address, the module it lies
// in and its offset there (none unless the case says), the dump's name (none unless the case says),
// then the line.
struct LineCase : test_fixtures::NamedCase<LineCase> {
    using NamedCase::NamedCase;
    // Stores the code and address as a pair; the first set's result is dropped and the second's
    // handed back, so the calls chain. The chain ends in a reference to the temporary case, which
    // is copied into kLines before the temporary goes away at the end of its initializer.
    LineCase& exception(std::uint32_t exception_code, std::uint64_t at) {
        set(&LineCase::code, exception_code);
        return set(&LineCase::address, at);
    }
    // Name and offset are set together, since the expected line writes them as one part, such as
    // (ntdll.dll+0xA0). A case that skips this call expects the address to be followed directly by
    // the semicolon.
    LineCase& in_module(const char* module_name, std::uint64_t at_offset) {
        set(&LineCase::module, module_name);
        return set(&LineCase::offset, at_offset);
    }
    LineCase& dump_named(const char* dump_name) { return set(&LineCase::dump, dump_name); }
    LineCase& writes(const char* written) { return set(&LineCase::line, written); }

    std::uint32_t code = 0;
    std::uint64_t address = 0;
    const char* module = "";
    std::uint64_t offset = 0;
    const char* dump = "";
    const char* line = "";
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be shown as raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class CrashLine : public testing::TestWithParam<LineCase> {};

TEST_P(CrashLine, NamesTheCodeTheAddressItsModuleAndTheDump) {
    const LineCase& c = GetParam();
    EXPECT_EQ(crash_line("1.4.0", c.code, c.address, c.module, c.offset, c.dump), c.line);
}

// The expected lines fix the number formats: the address is padded to sixteen hex digits (0x10
// becomes 0x0000000000000010), while the module offset is not (0xA0 stays 0xA0). The four named
// codes put words before the code and move it into parentheses; any other code here reads
// "exception 0x...".
const LineCase kLines[] = {
    LineCase("InTheProgram")
        .exception(0xC0000005, 0x00007FF6A1B21234)
        .in_module("TALVERO.exe", 0x1234)
        .dump_named("talvero-crash-20261218-121500-42.dmp")
        .writes("TALVERO 1.4.0 crashed: exception 0xC0000005 at 0x00007FF6A1B21234 "
                "(TALVERO.exe+0x1234); dump talvero-crash-20261218-121500-42.dmp "
                "(send it with talvero.log)"),
    LineCase("InNoModule")
        .exception(0xC000001D, 0x10)
        .dump_named("talvero-crash-20261218-121500-42.dmp")
        .writes("TALVERO 1.4.0 crashed: exception 0xC000001D at 0x0000000000000010; "
                "dump talvero-crash-20261218-121500-42.dmp (send it with talvero.log)"),
    LineCase("NoDump")
        .exception(0xC00000FD, 0x00007FFB00000000)
        .in_module("ntdll.dll", 0xA0)
        .writes("TALVERO 1.4.0 crashed: exception 0xC00000FD at 0x00007FFB00000000 "
                "(ntdll.dll+0xA0); no dump written"),
    LineCase("Terminate")
        .exception(kTerminateCode, 0x00007FF6A1B21234)
        .in_module("TALVERO.exe", 0x1234)
        .dump_named("d.dmp")
        .writes("TALVERO 1.4.0 crashed: std::terminate, a C++ exception nothing caught "
                "(0xE0000001) at 0x00007FF6A1B21234 (TALVERO.exe+0x1234); dump d.dmp (send it "
                "with talvero.log)"),
    LineCase("Abort")
        .exception(kAbortCode, 0x00007FFB00000010)
        .in_module("msvcrt.dll", 0x10)
        .dump_named("d.dmp")
        .writes("TALVERO 1.4.0 crashed: abort() (0x40000015) at 0x00007FFB00000010 "
                "(msvcrt.dll+0x10); dump d.dmp (send it with talvero.log)"),
    LineCase("InvalidParameter")
        .exception(kInvalidParameterCode, 0x20)
        .writes("TALVERO 1.4.0 crashed: an invalid parameter to the C run-time (0xC0000417) at "
                "0x0000000000000020; no dump written"),
    LineCase("PureCall")
        .exception(kPureCallCode, 0x20)
        .writes("TALVERO 1.4.0 crashed: a pure virtual call (0xE0000002) at 0x0000000000000020; "
                "no dump written"),
};

INSTANTIATE_TEST_SUITE_P(Crashes, CrashLine, testing::ValuesIn(kLines),
                         test_fixtures::NameOfCase());

TEST(CrashDumpName, SortsByTime) {
    // Single-digit hour, minute and second are padded with zeros (9, 5, 7 gives 090507). Unpadded,
    // a dump of 9 o'clock would sort after one of 10 o'clock.
    EXPECT_EQ(crash_dump_name(2026, 12, 18, 9, 5, 7, 4242),
              "talvero-crash-20261218-090507-4242.dmp");
    // The last number must not outweigh the time: 99999 at second 07 still sorts before 1 at
    // second 08, because the names already differ at the seconds.
    EXPECT_LT(crash_dump_name(2026, 12, 18, 9, 5, 7, 99999),
              crash_dump_name(2026, 12, 18, 9, 5, 8, 1));
}

struct RemoveCase {
    const char* name;
    std::vector<std::string> names;
    // Compared as a vector, so the order counts too: oldest first.
    std::vector<std::string> removed;
};

void PrintTo(const RemoveCase& c, std::ostream* out) { *out << c.name; }

class CrashDumpsToRemove : public testing::TestWithParam<RemoveCase> {};

TEST_P(CrashDumpsToRemove, KeepTheNewestWithTheNewOne) {
    const RemoveCase& c = GetParam();
    // The limit of 3 includes the dump about to be written, so at most two old ones stay. With
    // four in the folder, those of 0101 and 0102 go, and 0103 and 0104 remain beside the new one.
    EXPECT_EQ(crash_dumps_to_remove(c.names, 3), c.removed);
}

// OldestGo lists its names out of order, so age has to come from the name and not from the
// position. In OtherFilesStay only three of the eight names are dumps; the rest are neither
// removed nor counted towards the limit, so just one dump goes.
const RemoveCase kRemoves[] = {
    {"None", {}, {}},
    {"TwoStay", {"talvero-crash-20260101-000000-1.dmp", "talvero-crash-20260102-000000-1.dmp"}, {}},
    {"OldestGo",
     {"talvero-crash-20260104-000000-1.dmp", "talvero-crash-20260101-000000-1.dmp",
      "talvero-crash-20260103-000000-1.dmp", "talvero-crash-20260102-000000-1.dmp"},
     {"talvero-crash-20260101-000000-1.dmp", "talvero-crash-20260102-000000-1.dmp"}},
    {"OtherFilesStay",
     {"talvero.log", "talvero.log.1", "talvero-crash-.dmp", "notes.dmp",
      "talvero-crash-20260101-000000-1.dmp.txt", "talvero-crash-20260101-000000-1.dmp",
      "talvero-crash-20260102-000000-1.dmp", "talvero-crash-20260103-000000-1.dmp"},
     {"talvero-crash-20260101-000000-1.dmp"}},
};

INSTANTIATE_TEST_SUITE_P(Folders, CrashDumpsToRemove, testing::ValuesIn(kRemoves),
                         test_fixtures::NameOfCase());

TEST(CrashWriterArguments, AreReadBackAsTheyWereMade) {
    // Four different values, so two swapped fields would show. The last needs more than 32 bits:
    // cut to 32 it would come back as 0xA1B21000.
    const CrashWriterStart start{12, 16, 20, 0x7FF6A1B21000};
    const auto read = read_crash_writer_arguments(crash_writer_arguments(start));
    // Must be an ASSERT: the lines below dereference the optional.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->crashed_event, 12u);
    EXPECT_EQ(read->written_event, 16u);
    EXPECT_EQ(read->program, 20u);
    EXPECT_EQ(read->handoff, 0x7FF6A1B21000u);
}

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const ArgumentsCase& c, std::ostream* out) { *out << c.name; }

class CrashWriterArgumentsRefused : public testing::TestWithParam<ArgumentsCase> {};

// An ordinary start of the program is never taken for a crash writer's.
TEST_P(CrashWriterArgumentsRefused, MakeNoWriter) {
    // Comparing with nullopt asks only whether a value is there, so CrashWriterStart needs no
    // equality operator.
    EXPECT_EQ(read_crash_writer_arguments(GetParam().arguments), std::nullopt);
}

// What is accepted is the exact switch followed by exactly four numbers above zero. "-3" has its
// own case because an unsigned parse can wrap a negative number into a huge valid one, and
// "--crash-writers" would pass if only the start of the switch were compared.
const ArgumentsCase kRefused[] = {
    {"None", {}},
    {"TheConsoleOption", {"--console"}},
    {"TheSwitchAlone", {"--crash-writer"}},
    {"OneValueShort", {"--crash-writer", "1", "2", "3"}},
    {"OneValueTooMany", {"--crash-writer", "1", "2", "3", "4", "5"}},
    {"AWord", {"--crash-writer", "1", "2", "three", "4"}},
    {"ANegativeValue", {"--crash-writer", "1", "2", "-3", "4"}},
    {"AZero", {"--crash-writer", "1", "2", "0", "4"}},
    {"AnEmptyValue", {"--crash-writer", "1", "", "3", "4"}},
    {"AnotherSwitch", {"--crash-writers", "1", "2", "3", "4"}},
};

INSTANTIATE_TEST_SUITE_P(Starts, CrashWriterArgumentsRefused, testing::ValuesIn(kRefused),
                         test_fixtures::NameOfCase());

}  // namespace
