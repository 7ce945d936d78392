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
  const parsed_command json =
      parse_command({"--js", "--spr=x", "records.csv"}, command_kind::load);
  EXPECT_EQ(json.request, command_request::usage_error);
  EXPECT_EQ(json.error, "option '--spreadsheet' takes no value");

  const parsed_command load = parse_command(
      {"--js", "--rep", "--q", "--dir=old", "records.csv"}, command_kind::load);
  ASSERT_EQ(load.request, command_request::run) << load.error;
  EXPECT_TRUE(load.text.json);
  EXPECT_TRUE(load.text.replace);
  EXPECT_TRUE(load.options.quiet);
  EXPECT_EQ(load.options.directory, "old");

  const parsed_command pass =
      parse_command({"--lay=off", "--back"}, command_kind::pass);
  ASSERT_EQ(pass.request, command_request::run) << pass.error;
  EXPECT_FALSE(pass.options.layout_check);
  EXPECT_TRUE(pass.options.backup);

  const parsed_command dump =
      parse_command({"--out", "records.csv", "--ear"}, command_kind::dump);
  ASSERT_EQ(dump.request, command_request::run) << dump.error;
  EXPECT_EQ(dump.text.output, "records.csv");
  EXPECT_TRUE(dump.text.earlier);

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
      {{"--re"}, command_kind::dump, "unknown option '--re'"},
      {{"--jsonl"}, command_kind::load, "unknown option '--jsonl'"},
  };
  for (const auto& c : refused) {
    const parsed_command result = parse_command(c.arguments, c.kind);
    EXPECT_EQ(result.request, command_request::usage_error) << c.error;
    EXPECT_EQ(result.error, c.error);
  }
}

}  // namespace
}  // namespace kvr
