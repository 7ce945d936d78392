#include "cli/command_line.h"

namespace kvr {

namespace {

// The state of a parse: the arguments, where it is, and what it found.
class parser {
 public:
  parser(const std::vector<std::string>& arguments, command_kind kind)
      : arguments_(arguments), kind_(kind) {}

  parsed_command run() {
    bool options_done = false;
    for (next_ = 0; next_ < arguments_.size() && !failed();) {
      const std::string& argument = arguments_[next_++];
      if (options_done || argument.empty() || argument == "-" ||
          (argument[0] != '-' && argument[0] != '/')) {
        take_operand(argument);
      } else if (argument == "--") {
        options_done = true;
      } else if (argument == "/?") {
        result_.request = command_request::help;
      } else if (argument[0] == '/') {
        // kvr-load's FILE may be an absolute path; a pass takes no operand,
        // so there it is a DOS-style option it does not know.
        if (kind_ == command_kind::load) {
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
  bool failed() const {
    return result_.request == command_request::usage_error;
  }

  void fail(std::string error) {
    result_.request = command_request::usage_error;
    result_.error = std::move(error);
  }

  // kvr-load's one FILE; a pass takes none.
  void take_operand(const std::string& argument) {
    if (kind_ != command_kind::load || has_input_ || argument.empty()) {
      fail("unexpected argument '" + argument + "'");
      return;
    }
    has_input_ = true;
    result_.load.input = argument;
  }

  // kvr-load's own long options; false where `name` is none of them.
  bool take_load_option(const std::string& name) {
    if (kind_ != command_kind::load) return false;
    load_options& load = result_.load;
    if (name == "--json") {
      load.json = true;
    } else if (name == "--replace") {
      load.replace = true;
    } else if (name == "--spreadsheet") {
      load.spreadsheet = true;
    } else {
      return false;
    }
    return true;
  }

  void ask(command_request request) {
    if (!failed()) result_.request = request;
  }

  // The value of an option that takes one: what follows it in the same
  // argument, else the next argument.
  bool take_value(std::string_view inline_value, bool has_inline,
                  std::string_view option, std::string* out) {
    if (has_inline) {
      *out = std::string(inline_value);
    } else if (next_ < arguments_.size()) {
      *out = arguments_[next_++];
    } else {
      fail("option '" + std::string(option) + "' needs a folder");
      return false;
    }
    if (out->empty()) {
      fail("option '" + std::string(option) + "' needs a folder");
      return false;
    }
    return true;
  }

  void take_long(const std::string& argument) {
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const bool has_value = equals != std::string::npos;
    const std::string value = has_value ? argument.substr(equals + 1) : "";
    command_options& options = result_.options;
    if (name == "--directory") {
      take_value(value, has_value, name, &options.directory);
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
    if (has_value) {
      fail(name == "--dry-run" || name == "--backup" || name == "--quiet" ||
                   name == "--help" || name == "--version" ||
                   (kind_ == command_kind::load &&
                    (name == "--json" || name == "--replace" ||
                     name == "--spreadsheet"))
               ? "option '" + name + "' takes no value"
               : "unknown option '" + argument + "'");
      return;
    }
    if (take_load_option(name)) return;
    if (name == "--dry-run") {
      options.dry_run = true;
    } else if (name == "--backup") {
      options.backup = true;
    } else if (name == "--quiet") {
      options.quiet = true;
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
    for (std::size_t at = 1; at < argument.size() && !failed(); ++at) {
      switch (argument[at]) {
        case 'n':
          options.dry_run = true;
          break;
        case 'b':
          options.backup = true;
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
          const bool has_inline = at + 1 < argument.size();
          take_value(std::string_view(argument).substr(at + 1), has_inline,
                     "-C", &options.directory);
          return;
        }
        default:
          fail("unknown option '-" + std::string(1, argument[at]) + "'");
      }
    }
  }

  const std::vector<std::string>& arguments_;
  command_kind kind_;
  bool has_input_ = false;
  std::size_t next_ = 0;
  parsed_command result_;
};

}  // namespace

parsed_command parse_pass_command(const std::vector<std::string>& arguments,
                                  command_kind kind) {
  parsed_command parsed = parser(arguments, kind).run();
  if (parsed.request == command_request::run && parsed.load.spreadsheet &&
      parsed.load.json) {
    parsed.request = command_request::usage_error;
    parsed.error = "option '--spreadsheet' is for CSV, not with '--json'";
  }
  return parsed;
}

}  // namespace kvr
