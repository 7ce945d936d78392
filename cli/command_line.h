// The command line of all four tools: GNU-style options, short and long,
// "--" ending them. Anything it does not know is refused before any file
// is touched: an argument that is ignored while the data file is rewritten
// would be a slip of the keyboard turned into a rewrite.

#ifndef KVR_CLI_COMMAND_LINE_H_
#define KVR_CLI_COMMAND_LINE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pass/options.h"

namespace kvr {

// What the options shared by every program ask for besides its work.
struct command_options {
  bool dry_run = false;      // -n: check and say, create and change nothing
  // -b, --backup[=CONTROL]: which backup to keep of the old file
  backup_control backup = backup_control::none;
  bool quiet = false;        // -q: nothing on standard output
  bool layout_check = true;  // --layout-check=off turns it off
  std::string directory;     // -C DIR: work there; empty: here
};

// Records by their position in the file, from 1: first to last, both
// included.
struct record_range {
  std::uint64_t first = 1;
  std::uint64_t last = UINT64_MAX;
};

// What kvr-load and kvr-dump are asked for besides the shared options.
struct text_options {
  bool json = false;         // --json: JSON Lines, else CSV
  bool spreadsheet = false;  // --spreadsheet: CSV for a spreadsheet
  bool replace = false;      // kvr-load --replace: a data file may go
  bool earlier = false;      // kvr-dump --earlier: the earlier layout
  bool check = false;        // kvr-dump --check: what is wrong, no records
  bool table = false;        // kvr-dump --table: aligned columns
  bool xlsx = false;         // kvr-dump --xlsx: a workbook
  std::string diff;          // kvr-dump --diff OTHER; empty where not asked
  // kvr-dump --fields: the fields shown, as indexes into the record's
  // field table, in the order given; empty for all of them.
  std::vector<std::size_t> fields;
  // kvr-dump --records: the records shown; empty for all of them.
  std::vector<record_range> records;
  std::string file;          // FILE; empty where none was given
  std::string output;        // kvr-dump -o FILE; empty: standard output
};

enum class command_request { run, help, version, usage_error };

// Which program's command line: a pass's (no arguments but options),
// kvr-load's or kvr-dump's (their own options and one FILE too).
enum class command_kind { pass, load, dump };

struct parsed_command {
  command_request request = command_request::run;
  command_options options;
  text_options text;  // for kvr-load and kvr-dump
  std::string error;  // for a usage error: what was wrong, in one line
};

// The backup CONTROL `value` names ("numbered", or a prefix of it only it
// has, or cp's other names for it: t, nil, never, off) in *out; false, with
// `error` said, where none or several do.
bool parse_backup_control(std::string_view value, backup_control* out,
                          std::string* error);

// The fields `list` names ("number,text1", the names of the header row),
// as indexes into the record's field table, in *out; false, with `error`
// said, where a name is none of them or is given twice.
bool parse_field_list(std::string_view list, std::vector<std::size_t>* out,
                      std::string* error);

// The records `list` names by position ("10-20", "5", "7-", "-3", joined
// by commas) in *out; false, with `error` said, where one is no position
// from 1 or ends before it begins.
bool parse_record_list(std::string_view list, std::vector<record_range>* out,
                       std::string* error);

// The long options of a program of `kind`, as it takes them ("--json"):
// the table a long option given by a prefix of its name is found in.
std::vector<std::string_view> long_options_of(command_kind kind);

// Parses the arguments after the program's name. A long option may be
// given by any prefix of its name that no other of the program's long
// options has ("--js" for "--json"), as getopt takes them.
parsed_command parse_command(const std::vector<std::string>& arguments,
                             command_kind kind = command_kind::pass);

// The options' lines of the usage text.
inline constexpr std::string_view kPassOptionsHelp =
    "  -n, --dry-run          check the data file and say what a pass would "
    "do;\n"
    "                         create and change nothing\n"
    "  -b, --backup           keep the data file as it was in KALVENOR.BAK\n"
    "      --backup=CONTROL   numbered: as KALVENOR.KVR.~1~, ~2~, ...; "
    "existing:\n"
    "                         numbered where one is, else KALVENOR.BAK; "
    "simple:\n"
    "                         KALVENOR.BAK; none: no backup\n"
    "  -C, --directory=DIR    work in DIR, as if started there\n"
    "  -q, --quiet            write nothing to standard output; a failure "
    "is\n"
    "                         one line on standard error\n"
    "      --layout-check=off rewrite a file that looks like the other "
    "layout\n"
    "      --                 end of the options\n"
    "  -h, -?, /?, --help     show this help; no file is touched\n"
    "  -V, --version          show the version; no file is touched\n";

// kvr-dump's options' lines.
inline constexpr std::string_view kDumpOptionsHelp =
    "      --json             JSON Lines instead of CSV\n"
    "      --spreadsheet      CSV for a spreadsheet: a byte-order mark, and "
    "a\n"
    "                         leading ' on every cell it would take for a "
    "formula\n"
    "      --earlier          read the earlier 292-byte layout\n"
    "      --xlsx             a workbook (.xlsx) with every cell text; needs "
    "-o FILE\n"
    "      --table            aligned columns, as a code page 437 screen "
    "shows\n"
    "                         them, fitted to the terminal's width\n"
    "      --fields=LIST      only these fields, in this order "
    "(number,text1)\n"
    "      --records=LIST     only the records at these positions "
    "(10-20,25)\n"
    "      --check            tell what is wrong in FILE, not its records; "
    "exit\n"
    "                         0 when nothing is, 1 when something is, 2 on "
    "trouble\n"
    "      --diff=OTHER       compare FILE's records with OTHER's, field by "
    "field;\n"
    "                         exit 0 when equal, 1 when not, 2 on trouble\n"
    "  -o, --output=OUTPUT    write the records to OUTPUT (- for standard "
    "output);\n"
    "                         a failed dump leaves a regular file OUTPUT as "
    "it was\n"
    "  -C, --directory=DIR    work in DIR, as if started there\n"
    "  -q, --quiet            no notes on standard error; a failure is one "
    "line\n"
    "      --                 end of the options: the next argument is "
    "FILE\n"
    "  -h, -?, /?, --help     show this help; no file is touched\n"
    "  -V, --version          show the version; no file is touched\n";

// kvr-load's options' lines.
inline constexpr std::string_view kLoadOptionsHelp =
    "      --json             read JSON Lines, not CSV\n"
    "      --replace          replace the records of a data file that holds "
    "some\n"
    "      --spreadsheet      take one leading ' off every cell (CSV written "
    "by\n"
    "                         kvr-dump --spreadsheet)\n"
    "  -n, --dry-run          check the records and the data file and say "
    "what\n"
    "                         a load would do; create and change nothing\n"
    "  -b, --backup           keep the data file as it was in KALVENOR.BAK\n"
    "      --backup=CONTROL   numbered: as KALVENOR.KVR.~1~, ~2~, ...; "
    "existing:\n"
    "                         numbered where one is, else KALVENOR.BAK; "
    "simple:\n"
    "                         KALVENOR.BAK; none: no backup\n"
    "  -C, --directory=DIR    work in DIR, as if started there\n"
    "  -q, --quiet            say nothing when done; a failure is one "
    "line\n"
    "                         on standard error\n"
    "      --                 end of the options: the next argument is "
    "FILE\n"
    "  -h, -?, /?, --help     show this help; no file is touched\n"
    "  -V, --version          show the version; no file is touched\n";

}  // namespace kvr

#endif  // KVR_CLI_COMMAND_LINE_H_
