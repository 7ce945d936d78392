/*
 * Runs parse_command on argument lists written out in the tests and checks the parsed_command it
 * returns: the request first, then either the option fields or the exact error text. The first
 * test covers shortened option names across the load, pass and dump kinds, the second the values
 * of --backup. No file is opened, so a name such as records.csv is only text here.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// A long option may be given by a prefix of its name that no other of the
// program's options has, as getopt takes them; one that several have is
// refused, naming them.
TEST(CommandLine, LongOptionsAreTakenByTheirUniquePrefix) {
  // The shortened name is resolved before its value is judged: --spr becomes --spreadsheet, and
  // the message gives the full name, not what was typed.
  const parsed_command json =
      parse_command({"--js", "--spr=x", "records.csv"}, command_kind::load);
  EXPECT_EQ(json.request, command_request::usage_error);
  EXPECT_EQ(json.error, "option '--spreadsheet' takes no value");

  // The prefix ends at the equals sign, so --dir=old is looked up as --dir and leaves "old" as the
  // value.
  const parsed_command load = parse_command(
      {"--js", "--rep", "--q", "--dir=old", "records.csv"}, command_kind::load);
  // ASSERT stops the test here on a refusal and prints the parser's error, as the fields below
  // mean something only for a run request.
  ASSERT_EQ(load.request, command_request::run) << load.error;
  EXPECT_TRUE(load.text.json);
  EXPECT_TRUE(load.text.replace);
  EXPECT_TRUE(load.options.quiet);
  EXPECT_EQ(load.options.directory, "old");

  const parsed_command pass =
      parse_command({"--lay=off", "--back"}, command_kind::pass);
  ASSERT_EQ(pass.request, command_request::run) << pass.error;
  EXPECT_FALSE(pass.options.layout_check);
  EXPECT_EQ(pass.options.backup, backup_control::simple);

  // With no equals sign, --out takes the next argument as its value; --ear after it is still read
  // as an option.
  const parsed_command dump =
      parse_command({"--out", "records.csv", "--ear"}, command_kind::dump);
  ASSERT_EQ(dump.request, command_request::run) << dump.error;
  EXPECT_EQ(dump.text.output, "records.csv");
  EXPECT_TRUE(dump.text.earlier);

  // Prefixes are matched within one kind's options: --rep, taken for load above, is unknown to
  // dump. A name longer than the option, as --jsonl is to --json, is no prefix of it.
  const struct {
    std::vector<std::string> arguments;
    command_kind kind;
    const char* error;
  } refused[] = {
      {{"--d"},
       command_kind::pass,
       "option '--d' is ambiguous; possibilities: '--dry-run' '--directory'"},
      {{"--d", "x"},
       command_kind::load,
       "option '--d' is ambiguous; possibilities: '--dry-run' '--directory'"},
      {{"--rep"}, command_kind::dump, "unknown option '--rep'"},
      {{"--jsonl"}, command_kind::load, "unknown option '--jsonl'"},
  };
  for (const auto& c : refused) {
    const parsed_command result = parse_command(c.arguments, c.kind);
    EXPECT_EQ(result.request, command_request::usage_error) << c.error;
    EXPECT_EQ(result.error, c.error);
  }
}

// -b and --backup alone keep KALVENOR.BAK as they always did; --backup=
// takes cp's CONTROL words, their other names and unique prefixes.
TEST(CommandLine, BackupTakesCpsControlWords) {
  // In the last row the later option wins: -b after --backup=numbered gives simple.
  const struct {
    std::vector<std::string> arguments;
    backup_control control;
  } taken[] = {
      {{}, backup_control::none},
      {{"-b"}, backup_control::simple},
      {{"--backup"}, backup_control::simple},
      {{"--backup=numbered"}, backup_control::numbered},
      {{"--backup=t"}, backup_control::numbered},
      {{"--backup=nu"}, backup_control::numbered},
      {{"--back=existing"}, backup_control::existing},
      {{"--backup=nil"}, backup_control::existing},
      {{"--backup=simple"}, backup_control::simple},
      {{"--backup=never"}, backup_control::simple},
      {{"--backup=none"}, backup_control::none},
      {{"--backup=off"}, backup_control::none},
      {{"--backup=numbered", "-b"}, backup_control::simple},
  };
  for (const auto& c : taken) {
    const parsed_command parsed = parse_command(c.arguments);
    ASSERT_EQ(parsed.request, command_request::run) << parsed.error;
    EXPECT_EQ(parsed.options.backup, c.control) << testing::PrintToString(c.arguments);
  }
  const std::string valid =
      "; valid arguments: 'none' 'off' 'simple' 'never' 'existing' 'nil' "
      "'numbered' 't'";
  // An empty value is invalid, not ambiguous, though it begins every word. "n" begins none, never,
  // nil and numbered, while "nu" above fits numbered alone.
  const struct {
    const char* argument;
    std::string error;
  } refused[] = {
      {"--backup=", "invalid argument '' for '--backup'" + valid},
      {"--backup=n", "ambiguous argument 'n' for '--backup'" + valid},
      {"--backup=numbers", "invalid argument 'numbers' for '--backup'" + valid},
  };
  for (const auto& c : refused) {
    const parsed_command parsed = parse_command({c.argument});
    EXPECT_EQ(parsed.request, command_request::usage_error) << c.argument;
    EXPECT_EQ(parsed.error, c.error);
  }
  // Dump has no --backup, so its value is never examined and the message quotes the whole
  // argument.
  EXPECT_EQ(parse_command({"--backup=numbered", "x"}, command_kind::dump).error,
            "unknown option '--backup=numbered'");
}

}  // namespace
}  // namespace kvr
