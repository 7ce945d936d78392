// kvr-dump on POSIX systems: its output read back by Python's own CSV and
// JSON parsers and compared with the records as Python decodes them from
// code page 437 (a check of the format, not of our writer's bytes), and
// output that cannot be written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>  // makedev on Linux; <sys/types.h> has it elsewhere
#endif
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dump/table_records_test.h"
#include "format/data_record.h"
#include "format/old_data_record.h"
#include "testing/test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::bytes;

// Reads the data file, the CSV and the JSON Lines named on its command line
// and checks that both hold exactly the records: argv[1] the data file,
// argv[2] the record size, argv[3] the fields as name:offset:width,...
constexpr const char* kChecker = R"(
import csv, json, struct, sys
data = open(sys.argv[1], 'rb').read()
size = int(sys.argv[2])
fields = [(n, int(o), int(w)) for n, o, w in
          (f.split(':') for f in sys.argv[3].split(','))]
names = [n for n, _, _ in fields]
expected = []
for at in range(0, len(data) - size + 1, size):
    record = data[at:at + size]
    row = [struct.unpack('<h', record[0:2])[0]]
    row += [record[o:o + w].split(b'\0')[0].decode('cp437')
            for _, o, w in fields[1:]]
    expected.append(row)

raw = open(sys.argv[4], 'rb').read()
assert raw.endswith(b'\r\n'), 'CSV rows end in CR LF'
with open(sys.argv[4], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f, strict=True))
assert rows[0] == names, rows[0]
assert len(rows) - 1 == len(expected), (len(rows), len(expected))
for got, want in zip(rows[1:], expected):
    assert got == [str(want[0])] + want[1:], (got, want)

lines = open(sys.argv[5], 'rb').read().split(b'\n')
assert lines[-1] == b'', 'JSON lines end in LF'
assert len(lines) - 1 == len(expected)
for line, want in zip(lines[:-1], expected):
    assert b'\r' not in line
    obj = json.loads(line.decode('utf-8'))
    assert list(obj.keys()) == names, list(obj.keys())
    assert type(obj['number']) is int
    assert [obj[n] for n in names] == want, (obj, want)
print('ok', len(expected))
)";

std::string field_list(std::span<const field> fields) {
  std::string list;
  for (const field& f : fields) {
    if (!list.empty()) list += ',';
    list += std::string(f.name) + ":" + std::to_string(f.offset) + ":" +
            std::to_string(f.width);
  }
  return list;
}

TEST(DumpOutput, ParsersReadBackEveryRecordOfBothLayouts) {
  if (!testing::have_tool("python3")) GTEST_SKIP() << "needs python3";
  const struct {
    const char* name;
    std::span<const field> fields;
    std::size_t size;
    std::vector<std::string> option;
  } layouts[] = {
      {"current", kDataRecordFields, kDataRecordSize, {}},
      {"earlier", kOldDataRecordFields, kOldDataRecordSize, {"--earlier"}},
  };
  for (const auto& layout : layouts) {
    testing::scratch_dir dir;
    testing::write_file(dir / "KALVENOR.KVR",
                        testing::tricky_records(layout.fields, layout.size));
    testing::write_file(dir / "check.py", kChecker);
    std::vector<std::string> csv_command = {KVR_DUMP_PATH};
    csv_command.insert(csv_command.end(), layout.option.begin(),
                       layout.option.end());
    std::vector<std::string> json_command = csv_command;
    json_command.emplace_back("--json");
    const testing::program_result csv =
        testing::run_program(csv_command, dir.path());
    const testing::program_result json =
        testing::run_program(json_command, dir.path());
    ASSERT_EQ(csv.exit_code, 0) << layout.name << csv.err;
    ASSERT_EQ(json.exit_code, 0) << layout.name << json.err;
    testing::write_file(dir / "out.csv", csv.out);
    testing::write_file(dir / "out.jsonl", json.out);
    const testing::program_result checked = testing::run_program(
        {"python3", "check.py", "KALVENOR.KVR", std::to_string(layout.size),
         field_list(layout.fields), "out.csv", "out.jsonl"},
        dir.path());
    EXPECT_EQ(checked.exit_code, 0) << layout.name << ": " << checked.err;
    EXPECT_EQ(checked.out, "ok 203\n") << layout.name;
  }
}

// Records of random bytes: strings of random length over every byte value
// but NUL, numbers of every sign.
bytes random_records(std::size_t count, std::size_t size,
                     std::span<const field> fields) {
  std::mt19937 random(static_cast<unsigned>(count));
  bytes records(count * size, '\0');
  for (std::size_t r = 0; r < count; ++r) {
    char* record = records.data() + r * size;
    for (const field& f : fields) {
      const std::size_t length = random() % (f.width + 1);
      for (std::size_t i = 0; i < length; ++i) {
        record[f.offset + i] =
            static_cast<char>(f.offset == 0 ? random() : 1 + random() % 255);
      }
    }
  }
  return records;
}

// A large file's text is made a batch at a time on several threads: it
// comes out exactly as one thread makes it, at every count about a batch's
// bounds (512 records) and the ring's (a batch on each helper and one
// being filled: 2560 records with four helpers, 3584 with six, the most),
// in every form; into -o's file too, its
// writer held at every write so that a block or a batch used again too
// early would show; and the parsers read the largest back as its records.
TEST(DumpOutput, TextMadeOnThreadsIsTheTextOfOneThread) {
  if (!testing::have_tool("python3")) GTEST_SKIP() << "needs python3";
  testing::scratch_dir dir;
  const std::size_t counts[] = {1,    511,  512,  513,  1025, 2559, 2560,
                                2561, 3583, 3584, 3585, 6145, 8193, 20000};
  const bytes all = random_records(20000, kDataRecordSize, kDataRecordFields);
  const std::vector<std::vector<std::string>> forms = {
      {}, {"--json"}, {"--spreadsheet"}, {"--fields=text4,number", "--json"}};
  for (const std::size_t count : counts) {
    testing::write_file(dir / "KALVENOR.KVR",
                        all.substr(0, count * kDataRecordSize));
    for (const auto& form : forms) {
      std::vector<std::string> threads = {KVR_DUMP_PATH};
      threads.insert(threads.end(), form.begin(), form.end());
      std::vector<std::string> one = {"env", "KVR_SPEED_OFF=text-threads"};
      one.insert(one.end(), threads.begin(), threads.end());
      const testing::program_result made =
          testing::run_program(threads, dir.path());
      const testing::program_result alone =
          testing::run_program(one, dir.path());
      const std::string label =
          std::to_string(count) + " records " + (form.empty() ? "" : form[0]);
      ASSERT_EQ(made.exit_code, 0) << label << made.err;
      ASSERT_EQ(alone.exit_code, 0) << label << alone.err;
      EXPECT_TRUE(made.out == alone.out) << label;
      if (count == 20000 && form.empty()) {
        testing::write_file(dir / "out.csv", made.out);
      }
      if (count == 20000 && form == forms[1]) {
        testing::write_file(dir / "out.jsonl", made.out);
      }
    }
  }
  if (testing::why_strace_cannot_trace().empty()) {
    const testing::program_result held = testing::run_program(
        {"strace", "-f", "-o", "/dev/null", "-e",
         "inject=pwrite64:delay_enter=3000", KVR_DUMP_PATH, "-o", "held.csv"},
        dir.path());
    ASSERT_EQ(held.exit_code, 0) << held.err;
    EXPECT_TRUE(testing::read_file(dir / "held.csv") ==
                testing::read_file(dir / "out.csv"));
  }
  testing::write_file(dir / "check.py", kChecker);
  const testing::program_result checked = testing::run_program(
      {"python3", "check.py", "KALVENOR.KVR", std::to_string(kDataRecordSize),
       field_list(kDataRecordFields), "out.csv", "out.jsonl"},
      dir.path());
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_EQ(checked.out, "ok 20000\n");
}

// On a terminal no control byte of a record reaches it: ESC and BEL show
// as the glyphs a code page 437 screen showed for them. Redirected output
// keeps the exact bytes.
TEST(DumpOutput, ControlBytesNeverReachATerminal) {
  testing::scratch_dir dir;
  bytes record = testing::data_record_image(1);
  testing::put_string(record, data_record_field(data_field::lead1),
                      "a\x1b[2Jb\x07"
                      "c");
  testing::write_file(dir / "KALVENOR.KVR", record);
  const testing::program_result shown =
      testing::run_on_terminal({KVR_DUMP_PATH}, dir.path(), {"TERM=xterm"});
  EXPECT_EQ(shown.out.find('\x1b'), bytes::npos) << shown.out;
  EXPECT_EQ(shown.out.find('\x07'), bytes::npos) << shown.out;
  EXPECT_NE(shown.out.find("a\u2190[2Jb\u2022c"), bytes::npos) << shown.out;
  const testing::program_result redirected =
      testing::run_program({KVR_DUMP_PATH}, dir.path());
  EXPECT_NE(redirected.out.find("a\x1b[2Jb\x07"
                                "c"),
            bytes::npos);
}

// The box's rule for columns of `widths`, between `left`, `middle` and
// `right` corners.
std::string table_rule(const char* left, const char* middle, const char* right,
                       const std::vector<int>& widths) {
  std::string rule = left;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) rule += middle;
    for (int n = 0; n < widths[i] + 2; ++n) rule += "\u2500";
  }
  return rule + right + "\n";
}

// A table is fitted to the width COLUMNS gives, else to the terminal's:
// the widest text columns are cut first, each cut cell ending in a mark,
// and the number never; the header comes again at the top of every screen
// (LINES, else the terminal's height), or the table goes through the
// user's pager where $PAGER names one.
TEST(DumpTable, FitsTheTerminalAndRepeatsTheHeaderEveryScreen) {
  testing::scratch_dir dir;
  testing::write_file(dir / "KALVENOR.KVR", testing::table_records());

  const std::vector<int> widths = {6, 12, 12};
  const std::string top = table_rule("\u250C", "\u252C", "\u2510", widths);
  const std::string below = table_rule("\u251C", "\u253C", "\u2524", widths);
  const std::string header =
      "\u2502 number \u2502 lead1        \u2502 text1        \u2502\n";
  const std::string rows[] = {
      "\u2502      7 \u2502 caf\u00E9         \u2502 "
      "\u263A\u2190[2J\u2022\u00B6\u00A7\u2302\u2588   \u2502\n",
      "\u2502     -2 \u2502 ABCDEFGHIJK\u2026 \u2502 xxxxxxxxxxx\u2026 "
      "\u2502\n",
      "\u2502     12 \u2502              \u2502 tab\u25CBhere     \u2502\n",
  };
  const std::string bottom = table_rule("\u2514", "\u2534", "\u2518", widths);
  const std::string one_screen =
      top + header + below + rows[0] + rows[1] + rows[2] + bottom;
  // Five lines a screen: the header's three and two records.
  const std::string two_screens = top + header + below + rows[0] + rows[1] +
                                  below + header + below + rows[2] + bottom;

  const std::vector<std::string> table = {KVR_DUMP_PATH, "--table",
                                          "--fields=number,lead1,text1"};
  std::vector<std::string> narrow = {"env", "COLUMNS=40"};
  narrow.insert(narrow.end(), table.begin(), table.end());
  EXPECT_EQ(testing::run_program(narrow, dir.path()).out, one_screen);
  narrow.insert(narrow.begin() + 1, "LINES=5");
  EXPECT_EQ(testing::run_program(narrow, dir.path()).out, two_screens);

  // The terminal's own size, where nothing else says.
  const testing::program_result shown = testing::run_on_terminal(
      table, dir.path(), {"TERM=xterm", "PAGER="}, {.columns = 40, .rows = 5});
  std::string received = shown.out;
  for (std::size_t at; (at = received.find("\r\n")) != std::string::npos;) {
    received.erase(at, 1);
  }
  EXPECT_EQ(received, two_screens);

  // Through the user's pager, as git shows its output: the whole table,
  // its header once, and nothing past the pager on the terminal; "cat" is
  // no pager.
  const testing::program_result paged = testing::run_on_terminal(
      table, dir.path(), {"TERM=xterm", "PAGER=cat > paged.txt"},
      {.columns = 40, .rows = 5});
  EXPECT_EQ(paged.exit_code, 0) << paged.out;
  EXPECT_EQ(paged.out, "");
  EXPECT_EQ(testing::read_file(dir / "paged.txt"), one_screen);
  std::string through_cat =
      testing::run_on_terminal(table, dir.path(), {"TERM=xterm", "PAGER=cat"},
                               {.columns = 40, .rows = 5})
          .out;
  for (std::size_t at; (at = through_cat.find("\r\n")) != std::string::npos;) {
    through_cat.erase(at, 1);
  }
  EXPECT_EQ(through_cat, two_screens);
}

// Every code page 437 character takes one column of a table: with all 255
// byte values in the text fields, every line of the table is as wide as
// every other, and no byte below 0x20 but the line end reaches the output.
TEST(DumpTable, EveryCharacterTakesOneColumn) {
  testing::scratch_dir dir;
  const bytes record = testing::every_character_record(1);
  testing::write_file(dir / "KALVENOR.KVR",
                      record + testing::data_record_image(2));
  const testing::program_result shown =
      testing::run_program({KVR_DUMP_PATH, "--table"}, dir.path());
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  std::vector<std::size_t> widths;
  std::size_t columns = 0;
  for (const char c : shown.out) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      widths.push_back(columns);
      columns = 0;
      continue;
    }
    ASSERT_GE(byte, 0x20u) << "a control byte in the table";
    if ((byte & 0xC0) != 0x80) ++columns;  // a character's first byte
  }
  ASSERT_EQ(widths.size(), 6u);
  for (const std::size_t width : widths) EXPECT_EQ(width, widths[0]);
}

// A closed standard output is no success: the user hears of it.
TEST(DumpOutput, ClosedStandardOutputFails) {
  testing::scratch_dir dir;
  testing::write_file(dir / "KALVENOR.KVR", testing::data_record_image(1));
  const testing::program_result closed = testing::run_program(
      {"sh", "-c", "exec \"$0\" >&-", KVR_DUMP_PATH}, dir.path());
  EXPECT_EQ(closed.exit_code, 2);
  EXPECT_NE(closed.err.find("cannot write the output"), std::string::npos)
      << closed.err;
}

TEST(DumpOutput, FullDiskFailsAndAClosedPipeEndsQuietly) {
  testing::scratch_dir dir;
  bytes content;
  for (int i = 0; i < 2000; ++i) content += testing::data_record_image(1);
  testing::write_file(dir / "KALVENOR.KVR", content);
  const testing::program_result full = testing::run_program(
      {"sh", "-c", "exec \"$0\" > /dev/full", KVR_DUMP_PATH}, dir.path());
  EXPECT_EQ(full.exit_code, 2);
  EXPECT_EQ(full.err,
            "kvr-dump: cannot write the output (No space left on device)\n");
  // A full file is many times what a pipe holds: the writes fail once head
  // has gone, and that is no failure, in either format.
  bytes full_file;
  for (int i = 0; i < 32767; ++i) full_file += testing::data_record_image(1);
  testing::write_file(dir / "KALVENOR.KVR", full_file);
  for (const char* format : {"--csv-default", "--json"}) {
    const std::string option = std::string(format) == "--json" ? " --json" : "";
    const testing::program_result piped = testing::run_program(
        {"sh", "-c",
         "{ \"$0\"" + option + "; echo $? > status; } | head -n 1 >/dev/null",
         KVR_DUMP_PATH},
        dir.path());
    EXPECT_EQ(piped.err, "") << format;
    EXPECT_EQ(testing::read_file(dir / "status"), "0\n") << format;
  }
}

// What is not a regular file (a FIFO, a folder) under the data file's
// name or given as FILE would be waited on or read forever: refused at
// once, exit status 1, with the way to read a pipe.
TEST(DumpInput, WhatIsNoRegularFileIsRefusedNotWaitedOn) {
  testing::scratch_dir dir;
  ASSERT_EQ(::mkfifo((dir / "KALVENOR.KVR").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  const struct {
    std::vector<std::string> arguments;
    const char* name;
  } cases[] = {{{}, "KALVENOR.KVR"}, {{"folder"}, "folder"}};
  for (const auto& c : cases) {
    std::vector<std::string> command = {"timeout", "20", KVR_DUMP_PATH};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const testing::program_result result =
        testing::run_program(command, dir.path());
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, "kvr-dump: " + std::string(c.name) +
                              " is not a regular file; to read a pipe, send "
                              "it to standard input and give -\n")
        << c.name;
  }
}

// Records piped to kvr-dump with no FILE are not what it shows: it says
// so, and that - reads them. Given -, it reads them; -q leaves the note
// out.
TEST(DumpInput, APipedStandardInputWithoutFileIsNamed) {
  testing::scratch_dir dir;
  const bytes data_file = testing::data_record_image(1);
  const bytes piped = testing::data_record_image(2);
  testing::write_file(dir / "KALVENOR.KVR", data_file);
  testing::write_file(dir / "piped.kvr", piped);
  const auto dump_piped = [&](const std::string& arguments) {
    return testing::run_program(
        {"sh", "-c", "cat piped.kvr | \"$0\" " + arguments, KVR_DUMP_PATH},
        dir.path());
  };
  const testing::program_result own =
      testing::run_program({KVR_DUMP_PATH}, dir.path());
  const testing::program_result of_piped_file =
      testing::run_program({KVR_DUMP_PATH, "piped.kvr"}, dir.path());

  const testing::program_result no_file = dump_piped("");
  EXPECT_EQ(no_file.exit_code, 0);
  EXPECT_EQ(no_file.out, own.out);
  EXPECT_EQ(no_file.err,
            "kvr-dump: KALVENOR.KVR was read, not standard input; - reads "
            "standard input\n");
  EXPECT_EQ(dump_piped("-q").err, "");
  const testing::program_result dash = dump_piped("-");
  EXPECT_EQ(dash.out, of_piped_file.out);
  EXPECT_EQ(dash.err, "");
}

// -C reads FILE in another folder and names that folder where it cannot;
// -q leaves out the notes (here the bytes after the last record), never
// the records.
TEST(DumpInput, DirectoryAndQuietAreAsForEveryTool) {
  testing::scratch_dir dir;
  std::filesystem::create_directory(dir / "old data");
  testing::write_file(dir / "old data" / "KALVENOR.KVR",
                      testing::data_record_image(3) + "xyz");
  const testing::program_result there =
      testing::run_program({KVR_DUMP_PATH, "-C", "old data"}, dir.path());
  EXPECT_EQ(there.exit_code, 0);
  EXPECT_EQ(there.err,
            "kvr-dump: KALVENOR.KVR: 3 bytes after the last whole record are "
            "not a record\n");
  const testing::program_result quiet = testing::run_program(
      {KVR_DUMP_PATH, "-q", "--directory=old data"}, dir.path());
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out, there.out);
  EXPECT_EQ(quiet.err, "");
  const testing::program_result missing = testing::run_program(
      {KVR_DUMP_PATH, "-C", "old data", "nothing.kvr"}, dir.path());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "kvr-dump: cannot open nothing.kvr in " +
                std::filesystem::canonical(dir / "old data").string() +
                " (No such file or directory)\n");
}

// A dump into -o's file that fails before it is in place (the disk full at
// its second block, or the sync that puts it on the disk failing) leaves
// the file there as it was, and no file of its own.
TEST(DumpInput, OutputFileFailingBeforeItIsInPlaceIsLeftAsItWas) {
  if (const std::string why = testing::why_strace_cannot_trace();
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  testing::scratch_dir dir;
  bytes records;
  for (int i = 0; i < 30000; ++i) {
    bytes record = testing::data_record_image(1);
    testing::put_string(record, data_record_field(data_field::text1),
                        "a text long enough for many blocks");
    records += record;
  }
  testing::write_file(dir / "KALVENOR.KVR", records);
  testing::write_file(dir / "records.csv", "the dump before");
  const auto before = testing::folder_listing(dir.path());
  const struct {
    const char* inject;
    const char* err;
  } cases[] = {
      {"inject=write,pwrite64:error=ENOSPC:when=2",
       "kvr-dump: writing records.csv failed (No space left on device); "
       "records.csv is as it was\n"},
      {"inject=fsync:error=EIO",
       "kvr-dump: writing records.csv to the disk failed (Input/output "
       "error); records.csv is as it was\n"},
  };
  for (const auto& c : cases) {
    const testing::program_result result = testing::run_program(
        {"strace", "-f", "-o", "/dev/null", "-P",
         (std::filesystem::canonical(dir.path()) / "records.csv.tmp").string(),
         "-e", c.inject, KVR_DUMP_PATH, "-o", "records.csv"},
        dir.path());
    EXPECT_EQ(result.exit_code, 2) << c.inject;
    EXPECT_EQ(result.err, c.err) << c.inject;
    EXPECT_EQ(testing::folder_listing(dir.path()), before) << c.inject;
  }
}

// Records enough for several blocks of output.
bytes many_records(int count) {
  bytes records;
  for (int i = 0; i < count; ++i) {
    bytes record = testing::data_record_image(static_cast<std::int16_t>(i));
    testing::put_string(record, data_record_field(data_field::text1),
                        "a text long enough for many blocks");
    records += record;
  }
  return records;
}

std::uint32_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
}

// What -o OUTPUT makes is never readable by more users than the file it
// replaces, nor than the data file where it makes one anew (the data
// file's read and write bits less the umask, as cp makes a copy): run by
// an unprivileged owner, whatever the umask.
TEST(DumpOutputFile, NeverOpensTheRecordsToMoreReaders) {
  if (::geteuid() != 0 || !testing::have_tool("setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to act as an unprivileged user";
  }
  const struct {
    const char* name;
    mode_t data_mode;
    const char* umask;
    mode_t old_output_mode;  // 0: no OUTPUT yet
    std::uint32_t expected;
  } cases[] = {
      {"new beside a private data file", 0600, "022", 0, 0600},
      {"new beside a shared data file, private umask", 0644, "077", 0, 0600},
      {"new beside a group's data file", 0640, "022", 0, 0640},
      {"new beside an executable data file", 0755, "022", 0, 0644},
      {"over a private OUTPUT", 0644, "022", 0600, 0600},
      {"over a group's OUTPUT", 0600, "022", 0640, 0640},
  };
  for (const auto& c : cases) {
    testing::scratch_dir dir;
    dir.open_to_everyone();
    testing::write_file(dir / "KALVENOR.KVR", testing::data_record_image(1));
    ASSERT_EQ(::chown((dir / "KALVENOR.KVR").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((dir / "KALVENOR.KVR").c_str(), c.data_mode), 0);
    if (c.old_output_mode != 0) {
      testing::write_file(dir / "records.csv", "the dump before");
      ASSERT_EQ(::chown((dir / "records.csv").c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod((dir / "records.csv").c_str(), c.old_output_mode), 0);
    }
    const testing::program_result result = testing::run_program(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh",
         "-c", std::string("umask ") + c.umask + "; exec \"$0\" -o records.csv",
         KVR_DUMP_PATH},
        dir.path());
    EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
    EXPECT_EQ(mode_of(dir / "records.csv"), c.expected) << c.name;
    EXPECT_EQ(testing::folder_listing(dir.path()).size(), 2u) << c.name;
  }
}

// An OUTPUT its user may not write (write-protected on purpose) is not
// replaced either, as a write-protected data file is not rewritten.
TEST(DumpOutputFile, WriteProtectedOutputIsLeftAsItIs) {
  if (::geteuid() != 0 || !testing::have_tool("setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to act as an unprivileged user";
  }
  testing::scratch_dir dir;
  dir.open_to_everyone();
  testing::write_file(dir / "KALVENOR.KVR", testing::data_record_image(1));
  testing::write_file(dir / "records.csv", "the dump before");
  for (const char* name : {"KALVENOR.KVR", "records.csv"}) {
    ASSERT_EQ(::chown((dir / name).c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod((dir / "records.csv").c_str(), 0444), 0);
  const auto before = testing::folder_listing(dir.path());
  const testing::program_result result = testing::run_program(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
       KVR_DUMP_PATH, "-o", "records.csv"},
      dir.path());
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err,
            "kvr-dump: -o records.csv may not be written (Permission denied); "
            "it is left as it is\n");
  EXPECT_EQ(testing::folder_listing(dir.path()), before);
}

// An OUTPUT that root replaces keeps its owner, group and access list.
TEST(DumpOutputFile, ReplacedOutputKeepsItsOwnerAndAccessList) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  testing::scratch_dir dir;
  testing::write_file(dir / "KALVENOR.KVR", testing::data_record_image(1));
  testing::write_file(dir / "records.csv", "the dump before");
  ASSERT_EQ(::chown((dir / "records.csv").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((dir / "records.csv").c_str(), 0600), 0);
  const bool with_list =
      testing::have_tool("setfacl") &&
      std::system(("setfacl -m u:4321:r '" + (dir / "records.csv").string() +
                   "' 2>/dev/null")
                      .c_str()) == 0;
  const testing::program_result result =
      testing::run_program({KVR_DUMP_PATH, "-o", "records.csv"}, dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  struct stat info {};
  ASSERT_EQ(::stat((dir / "records.csv").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  if (with_list) {
    const testing::program_result list =
        testing::run_program({"getfacl", "-cp", "records.csv"}, dir.path());
    EXPECT_NE(list.out.find("user:4321:r--"), std::string::npos) << list.out;
    EXPECT_EQ(info.st_mode & 07777, 0640u);  // the list's mask as group bits
  } else {
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
}

// -o follows links to the file they name, which gets the records (its own
// folder holds the dump's file meanwhile) while the link stays; a link to
// nothing names the file to make. A link that leads to the data file, or
// to a name the passes give their own files, is refused with nothing
// touched, judged by where it leads.
TEST(DumpOutputFile, LinksAreFollowedToTheFileTheyName) {
  testing::scratch_dir dir;
  testing::write_file(dir / "KALVENOR.KVR", testing::data_record_image(1));
  const testing::program_result shown =
      testing::run_program({KVR_DUMP_PATH}, dir.path());
  ASSERT_EQ(shown.exit_code, 0);
  fs::create_directory(dir / "share");
  testing::write_file(dir / "share" / "records.csv", "the dump before");
  fs::create_symlink("share/records.csv", dir / "records.csv");
  fs::create_symlink("share/new.csv", dir / "new.csv");
  for (const char* link : {"records.csv", "new.csv"}) {
    const testing::program_result result =
        testing::run_program({KVR_DUMP_PATH, "-o", link}, dir.path());
    EXPECT_EQ(result.exit_code, 0) << link << ": " << result.err;
    EXPECT_EQ(result.err, "") << link;
    EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    EXPECT_TRUE(testing::same_bytes(
        testing::read_file(dir / "share" / fs::path(link).filename()),
        shown.out))
        << link;
  }
  EXPECT_EQ(testing::folder_listing(dir / "share").size(), 2u);

  testing::write_file(dir / "share" / "KALVENOR.BAK", "a backup");
  fs::create_symlink("KALVENOR.KVR", dir / "data.csv");
  fs::create_symlink("./share/../KALVENOR.KVR", dir / "winding.csv");
  fs::create_symlink("share/KALVENOR.BAK", dir / "backup.csv");
  ASSERT_EQ(::link((dir / "KALVENOR.KVR").c_str(), (dir / "second").c_str()),
            0);
  const std::string here = fs::canonical(dir.path()).string();
  testing::write_file(dir / "copy.kvr", testing::data_record_image(2));
  const struct {
    const char* name;
    std::string err;
    const char* file = "KALVENOR.KVR";  // the file read
  } refused[] = {
      {"data.csv", "kvr-dump: -o data.csv, which leads to " + here +
                       "/KALVENOR.KVR, would write over a data file; give "
                       "the records another name\n"},
      {"winding.csv", "kvr-dump: -o winding.csv, which leads to " + here +
                          "/KALVENOR.KVR, would write over a data file; give "
                          "the records another name\n"},
      {"backup.csv", "kvr-dump: -o backup.csv, which leads to " + here +
                         "/share/KALVENOR.BAK, is a name the passes give "
                         "their own files; give the records another name\n"},
      {"second",
       "kvr-dump: -o second is the file being read; give another name\n"},
      {"second",
       "kvr-dump: -o second would write over a data file; give the records "
       "another name\n",
       "copy.kvr"},
  };
  const auto before = testing::folder_listing(dir.path());
  const auto before_share = testing::folder_listing(dir / "share");
  for (const auto& c : refused) {
    const testing::program_result result =
        testing::run_program({KVR_DUMP_PATH, "-o", c.name, c.file}, dir.path());
    EXPECT_EQ(result.exit_code, 2) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(testing::folder_listing(dir.path()), before) << c.name;
    EXPECT_EQ(testing::folder_listing(dir / "share"), before_share) << c.name;
  }
}

// What is no regular file is written into as `>` would, never replaced: a
// FIFO a reader waits on, a device node, a link to one, standard output
// as -, and a link through one of the process's own descriptors, which
// appends where the descriptor appends.
TEST(DumpOutputFile, WhatIsNoRegularFileIsWrittenIntoNeverReplaced) {
  testing::scratch_dir dir;
  testing::write_file(dir / "KALVENOR.KVR", testing::data_record_image(1));
  const testing::program_result shown =
      testing::run_program({KVR_DUMP_PATH}, dir.path());
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const testing::program_result through_fifo = testing::run_program(
      {"sh", "-c", "timeout 20 cat pipe > got & \"$0\" -o pipe; echo $?; wait",
       KVR_DUMP_PATH},
      dir.path());
  EXPECT_EQ(through_fifo.out, "0\n") << through_fifo.err;
  EXPECT_TRUE(testing::same_bytes(testing::read_file(dir / "got"), shown.out));
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  // With no reader, the dump waits as `>` does, until a signal ends it.
  const auto before_waiting = testing::folder_listing(dir.path());
  const testing::program_result waited = testing::run_program(
      {"timeout", "-s", "TERM", "1", KVR_DUMP_PATH, "-o", "pipe"}, dir.path());
  EXPECT_EQ(waited.exit_code, 124) << waited.err;
  EXPECT_EQ(waited.err, "");
  EXPECT_EQ(testing::folder_listing(dir.path()), before_waiting);

  if (::geteuid() == 0) {  // a node of the null device, the test's own
    ASSERT_EQ(::mknod((dir / "nothing").c_str(), S_IFCHR | 0666, makedev(1, 3)),
              0);
    fs::create_symlink("nothing", dir / "to-nothing");
    for (const char* name : {"nothing", "to-nothing"}) {
      const testing::program_result result =
          testing::run_program({KVR_DUMP_PATH, "-o", name}, dir.path());
      EXPECT_EQ(result.exit_code, 0) << name << ": " << result.err;
      EXPECT_TRUE(fs::is_character_file(dir / "nothing")) << name;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "to-nothing"));
  }

  const testing::program_result dash =
      testing::run_program({KVR_DUMP_PATH, "-o", "-"}, dir.path());
  EXPECT_EQ(dash.exit_code, 0) << dash.err;
  EXPECT_EQ(dash.out, shown.out);
  EXPECT_FALSE(fs::exists(dir / "-"));

  fs::create_symlink("/proc/self/fd/1", dir / "own-output");
  testing::write_file(dir / "log", "before\n");
  const testing::program_result appended = testing::run_program(
      {"sh", "-c", "\"$0\" -o own-output >> log && \"$0\" -o own-output >> log",
       KVR_DUMP_PATH},
      dir.path());
  EXPECT_EQ(appended.exit_code, 0) << appended.err;
  EXPECT_TRUE(testing::same_bytes(testing::read_file(dir / "log"),
                                  "before\n" + shown.out + shown.out));
  EXPECT_TRUE(fs::is_symlink(dir / "own-output"));
}

// A dump asked to end (terminate, hang-up) while it writes -o's file
// removes that file, leaves OUTPUT as it was, and ends by the signal.
TEST(DumpOutputFile, AStopLeavesNoFileOfItsOwn) {
  if (const std::string why = testing::why_strace_cannot_trace();
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  testing::scratch_dir dir;
  testing::write_file(dir / "KALVENOR.KVR", many_records(30000));
  testing::write_file(dir / "records.csv", "the dump before");
  const auto before = testing::folder_listing(dir.path());
  const struct {
    const char* name;
    int number;
  } signals[] = {{"TERM", SIGTERM}, {"HUP", SIGHUP}};
  const fs::path reads = dir / "reads.log";
  for (const auto& s : signals) {
    // At a read of the records, in the thread that takes the signals sent
    // to the process, once the dump's own file is begun; the dump ends at
    // that block, and reads no more of the file's 26.
    const testing::program_result result = testing::run_program(
        {"strace", "-f", "-o", reads.string(), "-P",
         (fs::canonical(dir.path()) / "KALVENOR.KVR").string(), "-e",
         "trace=read", "-e",
         std::string("inject=read:signal=") + s.name + ":when=4", KVR_DUMP_PATH,
         "-o", "records.csv"},
        dir.path());
    EXPECT_TRUE(result.term_signal == s.number ||
                result.exit_code == 128 + s.number)
        << s.name << ": " << result.exit_code << " " << result.err;
    const std::string log = testing::read_file(reads);
    std::size_t read_calls = 0;
    for (std::size_t at = log.find("read("); at != std::string::npos;
         at = log.find("read(", at + 1)) {
      ++read_calls;
    }
    EXPECT_EQ(read_calls, 4u) << s.name << ":\n" << log;
    fs::remove(reads);
    EXPECT_EQ(testing::folder_listing(dir.path()), before) << s.name;
  }
}

// Another program that puts a file of its own under the dump's name while
// the dump syncs its file, the last moment before the rename, keeps it:
// OUTPUT is as it was, and nothing of the other program's is removed.
TEST(DumpOutputFile, AFileTakenDuringTheSyncIsNeverRenamed) {
  if (const std::string why = testing::why_strace_cannot_trace();
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  testing::scratch_dir dir;
  testing::write_file(dir / "KALVENOR.KVR", many_records(3000));
  testing::write_file(dir / "records.csv", "the dump before");
  const fs::path own = fs::canonical(dir.path()) / "records.csv.tmp";
  testing::running_program dump(
      {"strace", "-f", "-o", "/dev/null", "-P", own.string(), "-e",
       "inject=fsync:delay_enter=1500000", KVR_DUMP_PATH, "-o", "records.csv"},
      dir.path());
  // The dump's file is whole (its size stops growing) once it syncs.
  std::error_code error;
  std::uintmax_t size = 0;
  for (int i = 0; i < 400; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::uintmax_t now = fs::file_size(own, error);
    if (!error && now > 0 && now == size) break;
    size = error ? 0 : now;
  }
  testing::write_file(dir / "theirs", "another program's");
  fs::rename(dir / "theirs", own);
  const testing::program_result result = dump.wait();
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_EQ(result.err,
            "kvr-dump: another program took records.csv.tmp during the "
            "dump; records.csv is as it was\n");
  EXPECT_EQ(testing::read_file(dir / "records.csv"), "the dump before");
  EXPECT_EQ(testing::read_file(own), "another program's");
}

// Where every name beside OUTPUT that the dump tries is taken (left by
// dumps that were killed), the message names them.
TEST(DumpOutputFile, TakenNamesBesideTheOutputAreNamed) {
  testing::scratch_dir dir;
  testing::write_file(dir / "KALVENOR.KVR", testing::data_record_image(1));
  testing::write_file(dir / "out.csv.tmp", "");
  for (int i = 1; i < 100; ++i) {
    testing::write_file(dir / ("out.csv." + std::to_string(i) + ".tmp"), "");
  }
  const testing::program_result result =
      testing::run_program({KVR_DUMP_PATH, "-o", "out.csv"}, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "kvr-dump: cannot create a file beside out.csv: out.csv.tmp to "
            "out.csv.99.tmp are all taken (left by dumps that were "
            "killed?); remove them and dump again\n");
  EXPECT_FALSE(fs::exists(dir / "out.csv"));
}

// A kernel that KVR_KERNEL names and this processor lacks is refused at
// the start, in one line, before anything is read or written.
TEST(DumpProgramStart, AKernelTheProcessorLacksIsRefusedAtOnce) {
  testing::scratch_dir dir;
  testing::write_file(dir / "KALVENOR.KVR", testing::data_record_image(1));
  const auto before = testing::folder_listing(dir.path());
  const testing::program_result result = testing::run_program(
      {"env", "KVR_KERNEL=avx9000", KVR_DUMP_PATH, "-o", "out.csv"},
      dir.path());
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(result.err.starts_with(
      "kvr-dump: KVR_KERNEL=avx9000: this processor has no such kernel; it "
      "has "))
      << result.err;
  EXPECT_TRUE(result.err.ends_with("portable\n")) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testing::folder_listing(dir.path()), before);
}

// On Linux the kernels are those the C library found usable at the
// process's start: a unit that its tunables hide is not used.
TEST(DumpProgramStart, KernelsAreThoseTheCLibraryFoundUsable) {
#if defined(__GLIBC__) && defined(__x86_64__)
  testing::scratch_dir dir;
  testing::write_file(dir / "KALVENOR.KVR", testing::data_record_image(1));
  const auto dump_on_avx512 = [&](const char* tunables) {
    fs::remove(dir / "out.csv");
    return testing::run_program(
        {"env", tunables, "KVR_KERNEL=avx512", KVR_DUMP_PATH, "-o", "out.csv"},
        dir.path());
  };
  if (dump_on_avx512("GLIBC_TUNABLES=").exit_code != 0) {
    GTEST_SKIP() << "no AVX-512 on this processor";
  }
  const testing::program_result hidden =
      dump_on_avx512("GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F");
  EXPECT_EQ(hidden.exit_code, 2);
  EXPECT_EQ(hidden.err,
            "kvr-dump: KVR_KERNEL=avx512: this processor has no such kernel; "
            "it has avx2, portable\n");
  EXPECT_FALSE(fs::exists(dir / "out.csv"));
#else
  GTEST_SKIP() << "the C library keeps no such findings here";
#endif
}

}  // namespace
}  // namespace kvr
