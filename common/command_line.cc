/*
 * Turns a pass's arguments into a parsed_command in one walk from left to right. The loop in run
 * sorts each argument by its first characters and hands options to take_long or take_shorts, which
 * fill the shared result and may use up the next argument as a value. The first error ends the
 * walk and decides the request, whatever was asked for before it.
 */
#include "common/command_line.h"

namespace kvr {

namespace {

// The state of a parse: the arguments, where it is, and what it found.
class parser {
 public:
  explicit parser(const std::vector<std::string>& arguments)
      : arguments_(arguments) {}

  parsed_command run() {
    bool options_done = false;
    for (next_ = 0; next_ < arguments_.size() && !failed();) {
      // The position moves on before the argument is handled, so take_value finds the following
      // argument at next_.
      const std::string& argument = arguments_[next_++];
      // A pass takes no file, so whatever follows "--" is refused, even another option or a second
      // "--".
      if (options_done || argument.empty() ||
          (argument[0] != '-' && argument[0] != '/')) {
        fail("unexpected argument '" + argument + "'");
      } else if (argument == "--") {
        options_done = true;
      } else if (argument == "/?") {
        result_.request = command_request::help;
      } else if (argument[0] == '/') {
        // Only "/?" is accepted with a slash, so a path such as "/tmp" ends up here as well.
        fail("unknown option '" + argument + "'");
      } else if (argument.starts_with("--")) {
        take_long(argument);
      } else if (argument == "-") {
        fail("unexpected argument '-'");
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

  // The later of two requests wins: "-hV" asks for the version. The walk goes on afterwards, so
  // "--help --bogus" is still a usage error.
  void ask(command_request request) {
    if (!failed()) result_.request = request;
  }

  // The value of an option that takes one: what follows it in the same
  // argument, else the next argument.
  bool take_value(std::string_view inline_value, bool has_inline,
                  std::string_view option, std::string* out) {
    // has_inline tells "--directory=" from "--directory": the first gives an empty value and is
    // refused, the second takes the next argument. That argument is taken as it is, so "-C -n"
    // names a folder "-n".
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
    // The split is at the first '=', so "--directory=a=b" gives the folder "a=b". Without one,
    // find returns npos and substr keeps the whole argument.
    const std::string name = argument.substr(0, equals);
    const bool has_value = equals != std::string::npos;
    const std::string value = has_value ? argument.substr(equals + 1) : "";
    pass_options& options = result_.options;
    if (name == "--directory") {
      take_value(value, has_value, name, &options.directory);
      return;
    }
    if (name == "--layout-check" && has_value) {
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
      // A known flag gets a message of its own: "--quiet=1" takes no value, while "--bogus=1" is
      // unknown. A new flag without a value has to be added here as well as below.
      fail(name == "--dry-run" || name == "--backup" || name == "--quiet" ||
                   name == "--help" || name == "--version"
               ? "option '" + name + "' takes no value"
               : "unknown option '" + argument + "'");
      return;
    }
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
    pass_options& options = result_.options;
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
          // The rest of the argument is the folder, not more letters: "-nqCwork" sets two flags
          // and then the folder "work". If C is the last letter, substr starts right at the end,
          // which is allowed and gives an empty view, and the next argument is used.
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

  // Held by reference, so the vector must outlive the parser; parse_pass_command uses the parser
  // up within one expression.
  const std::vector<std::string>& arguments_;
  std::size_t next_ = 0;
  parsed_command result_;
};

}  // namespace

parsed_command parse_pass_command(const std::vector<std::string>& arguments) {
  return parser(arguments).run();
}

}  // namespace kvr
