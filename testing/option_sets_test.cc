// One set of options per program, told the same way in its --help, its
// manual page (the synopsis and the options' tags) and its bash
// completion, so that none can drift from the others. POSIX only (the
// manual pages and completions are built there).

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "testing/test_support.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using option_set = std::set<std::string>;

const fs::path kBuild = KVR_BUILD_DIR;

// The options in `text`: "-n", "--dry-run", "--layout-check=off", "--",
// "/?";
// "--directory=DIR" counts as "--directory", and "-nbq" as "-n", "-b" and
// "-q".
void add_options(const std::string& text, option_set* out) {
  static const std::regex option(
      R"((^|[^\w-])(--?[A-Za-z?][\w?-]*(=off)?|--(?=\s|$)|/\?))");
  for (std::sregex_iterator at(text.begin(), text.end(), option), end;
       at != end; ++at) {
    const std::string found = (*at)[2];
    const bool shorts = found.size() > 2 && found[1] != '-' && found[0] == '-';
    if (!shorts) {
      out->insert(found);
      continue;
    }
    for (std::size_t i = 1; i < found.size(); ++i) {
      out->insert(std::string("-") + found[i]);
    }
  }
}

// The options' column of a usage text: the first 25 characters of each of
// its lines that begin with an option.
option_set help_options(const std::string& help) {
  option_set options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == 2 || first == 6) {
      if (line[first] == '-' || line[first] == '/') {
        add_options(line.substr(0, 25), &options);
      }
    }
  }
  return options;
}

// The synopsis of a manual page and the tag of each of its options.
option_set manual_options(const std::string& page) {
  std::string text;
  std::istringstream lines(page);
  std::string section;
  std::string previous;
  for (std::string line; std::getline(lines, line); previous = line) {
    if (line.starts_with(".SH ")) {
      section = line.substr(4);
      continue;
    }
    if (section == "SYNOPSIS" || (section == "OPTIONS" && previous == ".TP")) {
      text += line + "\n";
    }
  }
  // roff's "\-" is a dash.
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  option_set options;
  add_options(text, &options);
  return options;
}

// The words a completion offers, an option needing a value ("--directory=")
// without its "=".
option_set completion_options(const std::string& script) {
  std::smatch words;
  EXPECT_TRUE(std::regex_search(script, words,
                                std::regex(R"(local options='([^']*)')")));
  option_set options;
  std::istringstream list(words[1].str());
  for (std::string word; list >> word;) {
    if (word.size() > 2 && word.back() == '=') word.pop_back();
    options.insert(word);
  }
  return options;
}

TEST(OptionSets, HelpManualAndCompletionAgree) {
  const struct {
    const char* program;
    const char* installed;
  } programs[] = {
      {KVR_RENUMBER_PATH, KVR_RENUMBER_NAME},
      {KVR_CONVERT_PATH, KVR_CONVERT_NAME},
      {KVR_DUMP_PATH, "kvr-dump"},
      {KVR_LOAD_PATH, "kvr-load"},
  };
  for (const auto& p : programs) {
    testing::scratch_dir dir;
    const testing::program_result help =
        testing::run_program({p.program, "--help"}, dir.path());
    ASSERT_EQ(help.exit_code, 0) << p.installed;
    const option_set from_help = help_options(help.out);
    EXPECT_TRUE(from_help.contains("--help")) << p.installed;
    const option_set from_manual = manual_options(
        testing::read_file(kBuild / "man" / (std::string(p.installed) + ".1")));
    EXPECT_EQ(from_manual, from_help) << p.installed;
    // The completion offers what is typed on a Unix shell: not "-?" or
    // "/?", which the shell would take for a pattern.
    option_set typed = from_help;
    typed.erase("-?");
    typed.erase("/?");
    EXPECT_EQ(completion_options(
                  testing::read_file(kBuild / "completions" / p.installed)),
              typed)
        << p.installed;
  }
}

}  // namespace
}  // namespace kvr
