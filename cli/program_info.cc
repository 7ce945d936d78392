/*
 * Turns a parsed command line into either a finished answer or leave to go on. Help and version
 * text is built in memory and written to standard output in one go, while complaints go to
 * standard error with their line escaped. An exit status in the optional ends the run; an empty
 * optional means that the folder of -C, if one was given, is now the process's current folder, so
 * names resolved later depend on this step having come first.
 */
#include "cli/program_info.h"

#include <cstdio>

#include "cli/shown_text.h"
#include "platform/console_device.h"
#include "platform/env.h"
#include "platform/process.h"

namespace kvr {

std::string program_name(std::string_view argv0) {
  const std::size_t slash = argv0.find_last_of("/\\");
  if (slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
  // A name that is just ".exe" is kept, so stripping the suffix can't leave nothing. The suffix is
  // compared in lower case: "C:\bin\TOOL.EXE" gives "TOOL".
  if (argv0.size() > 4) {
    std::string suffix(argv0.substr(argv0.size() - 4));
    for (char& c : suffix) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (suffix == ".exe") argv0.remove_suffix(4);
  }
  // Empty when `argv0` was empty or ended in a separator.
  return std::string(argv0.empty() ? "program" : argv0);
}

namespace {

// Where the manual is: a man page, or on Windows an HTML page beside the
// program.
std::string manual_reference(std::string_view manual) {
#ifdef _WIN32
  return "Manual: " + std::string(manual) + ".html, beside the program";
#else
  return "Manual: man " + std::string(manual);
#endif
}

}  // namespace

std::string usage_text(const program_info& info, std::string_view name) {
  std::string text = "Usage: ";
  text += name;
  // No space is added here: a synopsis must bring its own leading one.
  text += info.synopsis;
  text += "\n\n";
  text += info.description;
  text += "\n";
  text += info.options.empty()
              ? std::string_view(
                    "  --help, -h, /?  show this help; no file is touched\n"
                    "  --version       show the version; no file is touched\n")
              : info.options;
  // Makes a blank line only because the options text ends with its own line end.
  text += "\n";
  text += manual_reference(info.manual);
  text += '\n';
  return text;
}

std::string version_text(std::string_view name) {
  std::string text(name);
  text += " (KALVENOR tools) ";
  text += kVersion;
  text += '\n';
  return text;
}

namespace {

// Writes "name: `line`" to standard error, the line shown as every line
// of standard error is (escaped_for_terminal), then `after` as it is.
void say_on_standard_error(std::string_view name, std::string_view line,
                           std::string_view after = {}) {
  const auto device = platform::open_standard_console(stop_request());
  device->note(std::string(name) + ": " + escaped_for_terminal(line) + "\n");
  if (!after.empty()) device->note(after);
}

// `folder` as given to -C, and where a relative one was looked for.
std::string folder_looked_for(const std::string& folder) {
  const bool absolute = folder.starts_with('/') || folder.starts_with('\\') ||
                        (folder.size() > 1 && folder[1] == ':');
  if (absolute) return folder;
  // Asked after the attempt to enter failed, so this is still the folder the relative name was
  // resolved against.
  return folder + " in " +
         platform::make_system_env(stop_request())->folder_path();
}

}  // namespace

std::optional<int> answer_before_work(const program_info& info,
                                      const parsed_command& command,
                                      std::string_view name) {
  // Every request but run returns from here, so --help and --version never try to enter the folder
  // of -C.
  switch (command.request) {
    case command_request::help:
      return write_answer(usage_text(info, name));
    case command_request::version:
      return write_answer(version_text(name));
    case command_request::usage_error:
      say_on_standard_error(name, command.error,
                            "Try '" + std::string(name) + " --help'.\n");
      return 2;
    case command_request::run:
      break;
  }
  const std::string& folder = command.options.directory;
  if (folder.empty()) return std::nullopt;
  if (const sys_error error = platform::change_directory(folder);
      error.failed()) {
    say_on_standard_error(name, "cannot enter the folder " +
                                    folder_looked_for(folder) + " (" +
                                    describe(error) + ")");
    return 1;
  }
  return std::nullopt;
}

std::string folder_named(const command_options& options, platform::env& files) {
  if (options.directory.empty()) return {};
  return " in " + files.folder_path();
}

int write_answer(std::string_view text) {
  // Standard output may be buffered, so a full disk can show only at the flush; a full count from
  // fwrite alone proves nothing.
  const bool written =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
      std::fflush(stdout) == 0;
  return written ? 0 : 2;
}

}  // namespace kvr
