/*
 * Turns a program's argument list into one parsed_command. parse_command runs a parser over the
 * arguments, which sorts each into operand, long option or short cluster and stores what it finds
 * in a shared result; lists and backup words go to free functions that fill an out parameter or an
 * error text. The first failure ends the parse as a usage error. Combinations of options are
 * judged only after the last argument, so their order on the command line makes no difference to
 * that. Help and version requests skip that last step.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <utility>

#include "format/data_record.h"

namespace kvr {

namespace {

// Every long option, and which programs take it.
struct long_option {
  // Full name with its dashes, as it is compared with what was typed.
  std::string_view name;
  bool pass, load, dump;
};
// A row here only lets a name, or a prefix of it, be recognised. The option also needs a branch in
// take_long, take_dump_value or own_flag; without one it ends as an unknown option.
constexpr long_option kLongOptions[] = {
    {"--dry-run", true, true, false},       {"--backup", true, true, false},
    {"--directory", true, true, true},      {"--quiet", true, true, true},
    {"--layout-check", true, false, false}, {"--json", false, true, true},
    {"--spreadsheet", false, true, true},   {"--replace", false, true, false},
    {"--earlier", false, false, true},      {"--output", false, false, true},
    {"--check", false, false, true},        {"--help", true, true, true},
    {"--version", true, true, true},        {"--table", false, false, true},
    {"--fields", false, false, true},       {"--records", false, false, true},
    {"--diff", false, false, true},         {"--xlsx", false, false, true},
};

// The state of a parse: the arguments, where it is, and what it found.
class parser {
 public:
  // Keeps a reference to `arguments`, not a copy, so the vector must outlive the parser.
  parser(const std::vector<std::string>& arguments, command_kind kind)
      : arguments_(arguments), kind_(kind) {}

  // Walks the arguments once, left to right. next_ is moved on before an argument is handled, so
  // that an option wanting a value finds the following argument at next_ and can consume it, and
  // the loop then goes on behind it.
  parsed_command run() {
    bool options_done = false;
    for (next_ = 0; next_ < arguments_.size() && !failed();) {
      const std::string& argument = arguments_[next_++];
      // An empty argument must be caught before argument[0] is looked at; take_operand then
      // refuses it. A lone "-" has no letters to read as options and counts as an operand. After
      // "--" everything is one, so a second "--" is taken as FILE.
      if (options_done || argument.empty() || argument == "-" ||
          (argument[0] != '-' && argument[0] != '/')) {
        take_operand(argument);
      } else if (argument == "--") {
        // Only options end here: the operand may stand before or after "--".
        options_done = true;
      } else if (argument == "/?") {
        // Tested ahead of the other slash arguments, for otherwise kvr-load and kvr-dump would
        // take it as a path. A file of that name can still be given after "--".
        result_.request = command_request::help;
      } else if (argument[0] == '/') {
        // FILE may be an absolute path; a pass takes no operand, so there
        // it is a DOS-style option it does not know.
        if (takes_file()) {
          take_operand(argument);
        } else {
          fail("unknown option '" + argument + "'");
        }
      } else if (argument.starts_with("--")) {
        take_long(argument);
      } else {
        take_shorts(argument);
      }
    }
    return result_;
  }

 private:
  // The request doubles as the error flag, so there is no second state to keep in step; both parse
  // loops stop on it.
  bool failed() const {
    return result_.request == command_request::usage_error;
  }

  void fail(std::string error) {
    result_.request = command_request::usage_error;
    result_.error = std::move(error);
  }

  bool takes_file() const { return kind_ != command_kind::pass; }
  // Whether the program rewrites the data file: -n and -b are its.
  bool rewrites() const { return kind_ != command_kind::dump; }

  // The one FILE of kvr-load and kvr-dump; a pass takes none.
  void take_operand(const std::string& argument) {
    // has_file_ refuses a second FILE instead of letting it replace the first.
    if (!takes_file() || has_file_ || argument.empty()) {
      fail("unexpected argument '" + argument + "'");
      return;
    }
    has_file_ = true;
    result_.text.file = argument;
  }

  // The flag a long option without a value sets, of those only some
  // programs take; null where `name` is none of this program's.
  bool* own_flag(const std::string& name) {
    text_options& text = result_.text;
    command_options& options = result_.options;
    if (takes_file() && name == "--json") return &text.json;
    if (takes_file() && name == "--spreadsheet") return &text.spreadsheet;
    if (kind_ == command_kind::load && name == "--replace") {
      return &text.replace;
    }
    if (kind_ == command_kind::dump && name == "--earlier") {
      return &text.earlier;
    }
    if (kind_ == command_kind::dump && name == "--check") return &text.check;
    if (kind_ == command_kind::dump && name == "--table") return &text.table;
    if (kind_ == command_kind::dump && name == "--xlsx") return &text.xlsx;
    if (rewrites() && name == "--dry-run") return &options.dry_run;
    if (name == "--quiet") return &options.quiet;
    return nullptr;
  }

  // A short option this program does not take.
  void fail_short(char letter) {
    fail("unknown option '-" + std::string(1, letter) + "'");
  }

  // The last request wins: "-h -V" ends as version. Parsing goes on after it, so "-hx" is still a
  // usage error and not help.
  void ask(command_request request) {
    if (!failed()) result_.request = request;
  }

  // The value of an option that takes one (`what` it names: "a folder"):
  // what follows it in the same argument, else the next argument.
  bool take_value(std::string_view inline_value, bool has_inline,
                  std::string_view option, std::string_view what,
                  std::string* out) {
    // An inline value settles the matter even when empty: "--output=" fails here and does not take
    // the next argument. Without one the next argument is taken whatever it looks like, so "-C -n"
    // names a folder "-n", and "--records -3" works.
    if (has_inline) {
      *out = std::string(inline_value);
    } else if (next_ < arguments_.size()) {
      *out = arguments_[next_++];
    }
    if (out->empty()) {
      fail("option '" + std::string(option) + "' needs " + std::string(what));
      return false;
    }
    return true;
  }

  // The options of kvr-dump that take a value; false where `name` is none.
  bool take_dump_value(const std::string& name, const std::string& value,
                       bool has_value) {
    // True means that the name was one of these, not that its value was good; a bad value has
    // already been recorded by fail, and take_long must stop in both cases.
    text_options& text = result_.text;
    std::string list;
    std::string error;
    if (name == "--output") {
      take_value(value, has_value, name, "a file", &text.output);
    } else if (name == "--diff") {
      take_value(value, has_value, name, "a file", &text.diff);
    } else if (name == "--fields") {
      if (take_value(value, has_value, name, "field names", &list) &&
          !parse_field_list(list, &text.fields, &error)) {
        fail(error);
      }
    } else if (name == "--records") {
      if (take_value(value, has_value, name, "record positions", &list) &&
          !parse_record_list(list, &text.records, &error)) {
        fail(error);
      }
    } else {
      return false;
    }
    return true;
  }

  // The long option `given` names, whole or by a prefix only it has;
  // empty, with the failure said, where none or several have it.
  std::string long_option_named(const std::string& given,
                                const std::string& argument) {
    // Only this program's names compete, so the same prefix can differ by program: "--di" is
    // --directory for a pass, while for kvr-dump it is ambiguous between --directory and --diff.
    const std::vector<std::string_view> names = long_options_of(kind_);
    std::vector<std::string_view> candidates;
    for (const std::string_view name : names) {
      // A whole name wins at once, even if it should also be the beginning of a longer one.
      if (name == given) return given;
      if (name.starts_with(given)) candidates.push_back(name);
    }
    if (candidates.size() == 1) return std::string(candidates[0]);
    if (candidates.empty()) {
      fail("unknown option '" + argument + "'");
    } else {
      std::string error = "option '" + given + "' is ambiguous; possibilities:";
      for (const std::string_view name : candidates) {
        error += " '" + std::string(name) + "'";
      }
      fail(error);
    }
    return {};
  }

  void take_long(const std::string& argument) {
    // Split at the first '=' only, so a value may contain more of them: "--output=a=b.csv" gives
    // the value "a=b.csv".
    const std::size_t equals = argument.find('=');
    const std::string name =
        long_option_named(argument.substr(0, equals), argument);
    // The failure has already been said by long_option_named.
    if (name.empty()) return;
    // Kept apart from the value because "--backup" and "--backup=" differ: the first means simple,
    // the second has an empty CONTROL and is refused.
    const bool has_value = equals != std::string::npos;
    const std::string value = has_value ? argument.substr(equals + 1) : "";
    command_options& options = result_.options;
    if (name == "--directory") {
      take_value(value, has_value, name, "a folder", &options.directory);
      return;
    }
    // Has to come before own_flag, which knows none of the options that take a value and would
    // leave them to be reported as unknown.
    if (kind_ == command_kind::dump && take_dump_value(name, value, has_value)) {
      return;
    }
    // The value is optional, so it is only ever read after '='; a following argument is left to be
    // parsed by itself.
    if (name == "--backup" && rewrites()) {
      options.backup = backup_control::simple;
      std::string error;
      if (has_value &&
          !parse_backup_control(value, &options.backup, &error)) {
        fail(error);
      }
      return;
    }
    if (name == "--layout-check" && has_value && kind_ == command_kind::pass) {
      if (value == "off") {
        options.layout_check = false;
      } else if (value == "on") {
        options.layout_check = true;
      } else {
        fail("option '--layout-check' takes on or off, not '" + value + "'");
      }
      return;
    }
    bool* const flag = own_flag(name);
    if (has_value) {
      // Tells a known option given a needless value, as in "--quiet=1", from one that is not known
      // at all.
      fail(flag != nullptr || name == "--help" || name == "--version"
               ? "option '" + name + "' takes no value"
               : "unknown option '" + argument + "'");
      return;
    }
    if (flag != nullptr) {
      *flag = true;
    } else if (name == "--help") {
      ask(command_request::help);
    } else if (name == "--version") {
      ask(command_request::version);
    } else {
      fail("unknown option '" + argument + "'");
    }
  }

  // One or more short options after a single dash ("-nq", "-CDIR").
  void take_shorts(const std::string& argument) {
    command_options& options = result_.options;
    // Starts behind the dash. Letters before a bad one have taken effect in result_ by then, which
    // does no harm because the request has become a usage error.
    for (std::size_t at = 1; at < argument.size() && !failed(); ++at) {
      const char letter = argument[at];
      switch (letter) {
        case 'n':
          if (!rewrites()) return fail_short(letter);
          options.dry_run = true;
          break;
        case 'b':
          if (!rewrites()) return fail_short(letter);
          // Later options override earlier ones: "--backup=numbered -b" ends as simple.
          options.backup = backup_control::simple;
          break;
        case 'q':
          options.quiet = true;
          break;
        case 'h':
        case '?':
          ask(command_request::help);
          break;
        case 'V':
          ask(command_request::version);
          break;
        case 'C': {
          // The rest of the cluster is the value: "-qCout" is quiet plus folder "out". With C as
          // the last letter, at + 1 equals the size, where substr still is valid and gives an
          // empty view.
          const bool has_inline = at + 1 < argument.size();
          take_value(std::string_view(argument).substr(at + 1), has_inline,
                     "-C", "a folder", &options.directory);
          // Leaves the loop, since the remaining characters were the value and not further
          // options.
          return;
        }
        case 'o': {
          if (kind_ != command_kind::dump) return fail_short(letter);
          const bool has_inline = at + 1 < argument.size();
          take_value(std::string_view(argument).substr(at + 1), has_inline,
                     "-o", "a file", &result_.text.output);
          return;
        }
        default:
          fail_short(letter);
      }
    }
  }

  const std::vector<std::string>& arguments_;
  command_kind kind_;
  bool has_file_ = false;
  // Index of the first argument not yet consumed; run and take_value both advance it.
  std::size_t next_ = 0;
  // After a failure this still holds what was taken before it, so the options count only when the
  // request is not usage_error.
  parsed_command result_;
};

// cp's backup CONTROL words, each with what it asks for.
struct control_word {
  std::string_view word;
  backup_control control;
};
constexpr control_word kControlWords[] = {
    {"none", backup_control::none},         {"off", backup_control::none},
    {"simple", backup_control::simple},     {"never", backup_control::simple},
    {"existing", backup_control::existing}, {"nil", backup_control::existing},
    {"numbered", backup_control::numbered}, {"t", backup_control::numbered},
};

}  // namespace

bool parse_backup_control(std::string_view value, backup_control* out,
                          std::string* error) {
  // Looks for a whole word first and for a single prefix second, in one pass: "t" matches at once,
  // "nu" is found to be numbered only after all words were seen. `out` is written only on success.
  const control_word* found = nullptr;
  bool ambiguous = false;
  for (const control_word& word : kControlWords) {
    if (word.word == value) {
      *out = word.control;
      return true;
    }
    // Every word starts with the empty string, so without the first test an empty value would be
    // called ambiguous instead of invalid.
    if (!value.empty() && word.word.starts_with(value)) {
      // Two words of one meaning ("n" is none and nil too) still differ.
      ambiguous = found != nullptr;
      found = &word;
    }
  }
  if (found != nullptr && !ambiguous) {
    *out = found->control;
    return true;
  }
  *error = std::string(ambiguous ? "ambiguous" : "invalid") +
           " argument '" + std::string(value) +
           "' for '--backup'; valid arguments:";
  for (const control_word& word : kControlWords) {
    *error += " '" + std::string(word.word) + "'";
  }
  return false;
}

bool parse_field_list(std::string_view list, std::vector<std::size_t>* out,
                      std::string* error) {
  // Starting afresh makes a repeated --fields replace the earlier list, not add to it.
  out->clear();
  // The accepted names joined by commas, wanted only for the error message.
  std::string names;
  for (const field& f : kDataRecordFields) {
    names += (names.empty() ? "" : ",") + std::string(f.name);
  }
  for (std::size_t begin = 0;;) {
    // With no comma left, find gives npos and min turns it into the list's end. For "number,text1"
    // the first round cuts 0 to 6, the second 7 to 12, and 12 being the size ends the loop.
    const std::size_t comma = std::min(list.find(',', begin), list.size());
    const std::string_view name = list.substr(begin, comma - begin);
    const auto* found =
        std::find_if(kDataRecordFields.begin(), kDataRecordFields.end(),
                     [&](const field& f) { return f.name == name; });
    if (found == kDataRecordFields.end()) {
      *error = "option '--fields' takes names of the header row (" + names +
               "), not '" + std::string(name) + "'";
      return false;
    }
    const auto index =
        static_cast<std::size_t>(found - kDataRecordFields.begin());
    // Refusing repeats also keeps the result no longer than the field table.
    if (std::find(out->begin(), out->end(), index) != out->end()) {
      *error = "option '--fields' names '" + std::string(name) + "' twice";
      return false;
    }
    out->push_back(index);
    if (comma == list.size()) return true;
    // After a trailing comma this equals the size, so one more round looks up an empty name
    // instead of dropping it silently.
    begin = comma + 1;
  }
}

namespace {

// A position from 1 in `text`, all digits; false where it is none.
bool parse_position(std::string_view text, std::uint64_t* out) {
  // Eighteen digits stay below 10^18, which fits in 64 bits, so the sum below cannot overflow.
  // Leading zeros count towards the eighteen.
  if (text.empty() || text.size() > 18) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *out = value;
  // Zero is all digits but no position, as counting starts at 1.
  return value >= 1;
}

// One range of a --records list: "N", "N-M", "N-" or "-M".
bool parse_range(std::string_view text, record_range* out) {
  // Split at the first dash; in "1-2-3" the second part is "2-3", which parse_position refuses for
  // its dash.
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) {
    if (!parse_position(text, &out->first)) return false;
    out->last = out->first;
    return true;
  }
  const std::string_view first = text.substr(0, dash);
  const std::string_view last = text.substr(dash + 1);
  if (first.empty() && last.empty()) return false;
  // Defaults for a side left out: "7-" becomes 7 to UINT64_MAX, "-3" becomes 1 to 3. A side that
  // is given overwrites its default.
  out->first = 1;
  out->last = UINT64_MAX;
  return (first.empty() || parse_position(first, &out->first)) &&
         (last.empty() || parse_position(last, &out->last));
}

}  // namespace

bool parse_record_list(std::string_view list, std::vector<record_range>* out,
                       std::string* error) {
  // As with the fields, a repeated --records replaces the earlier list.
  out->clear();
  for (std::size_t begin = 0;;) {
    const std::size_t comma = std::min(list.find(',', begin), list.size());
    const std::string_view text = list.substr(begin, comma - begin);
    record_range range;
    if (!parse_range(text, &range)) {
      *error = "option '--records' takes positions from 1 (10-20, 5, 7-, "
               "-3, joined by commas), not '" +
               std::string(text) + "'";
      return false;
    }
    // Only a reversed range such as "20-10" is refused; "5-5" is one record. Ranges are not
    // compared with each other, so they may overlap or repeat and are stored in the order given.
    if (range.last < range.first) {
      *error = "option '--records' has '" + std::string(text) +
               "', which ends before it begins";
      return false;
    }
    out->push_back(range);
    if (comma == list.size()) return true;
    begin = comma + 1;
  }
}

// Names come in table order, which is also the order in which an ambiguous prefix lists its
// possibilities. The views point at string literals and stay valid after the call.
std::vector<std::string_view> long_options_of(command_kind kind) {
  std::vector<std::string_view> names;
  for (const long_option& option : kLongOptions) {
    const bool taken = kind == command_kind::pass   ? option.pass
                       : kind == command_kind::load ? option.load
                                                    : option.dump;
    if (taken) names.push_back(option.name);
  }
  return names;
}

namespace {

// What kvr-dump's options ask for that cannot be had together, in one
// line; empty where nothing is.
std::string conflict_of(const text_options& text) {
  // Any of these shapes the output of records, which --check and --diff do not produce. --earlier
  // is not among them, so it may be combined with either task.
  const bool shows_records = text.json || text.spreadsheet || text.table ||
                             text.xlsx || !text.fields.empty() ||
                             !text.records.empty();
  for (const auto& [asked, format] :
       {std::pair{text.table, "--table"}, std::pair{text.xlsx, "--xlsx"}}) {
    if (asked && (text.json || text.spreadsheet || (text.table && text.xlsx))) {
      return "option '" + std::string(format) +
             "' is a format of its own, not with '" +
             (text.json ? "--json" : text.spreadsheet ? "--spreadsheet"
                                                       : "--table") +
             "'";
    }
  }
  // Both an absent -o and "-o -" mean standard output, so both are refused.
  if (text.xlsx && (text.output.empty() || text.output == "-")) {
    return "option '--xlsx' writes a workbook, which goes to a file: give -o "
           "FILE";
  }
  if (text.check && !text.diff.empty()) {
    return "option '--check' and option '--diff' are two tasks: give one";
  }
  for (const auto& [asked, task] :
       {std::pair{text.check, "--check"}, std::pair{!text.diff.empty(), "--diff"}}) {
    if (!asked) continue;
    // Even "-o -" is refused here, as only an empty string counts as not given.
    if (!text.output.empty()) {
      return "option '" + std::string(task) + "' writes no records, not with '-o'";
    }
    // --xlsx needs no mention in this message: without -o it was stopped by the workbook test
    // above, with -o by the test just before.
    if (shows_records) {
      return "option '" + std::string(task) +
             "' shows no records: '--json', '--spreadsheet', '--table', "
             "'--fields' and '--records' are not for it";
    }
  }
  return {};
}

}  // namespace

parsed_command parse_command(const std::vector<std::string>& arguments,
                             command_kind kind) {
  parsed_command parsed = parser(arguments, kind).run();
  // Applies to kvr-load as well as kvr-dump, unlike the conflicts below, whose options only
  // kvr-dump can set.
  if (parsed.request == command_request::run && parsed.text.spreadsheet &&
      parsed.text.json) {
    parsed.request = command_request::usage_error;
    parsed.error = "option '--spreadsheet' is for CSV, not with '--json'";
  }
  // Asked again because the test above may just have failed; its message is then kept. A missing
  // FILE is no error here: text.file simply stays empty for the caller.
  if (parsed.request == command_request::run) {
    if (std::string conflict = conflict_of(parsed.text); !conflict.empty()) {
      parsed.request = command_request::usage_error;
      parsed.error = std::move(conflict);
    }
  }
  return parsed;
}

}  // namespace kvr
