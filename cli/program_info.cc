#include "cli/program_info.h"

#include <cstdio>

namespace kvr {

std::string program_name(std::string_view argv0) {
  const std::size_t slash = argv0.find_last_of("/\\");
  if (slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
  if (argv0.size() > 4) {
    std::string suffix(argv0.substr(argv0.size() - 4));
    for (char& c : suffix) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (suffix == ".exe") argv0.remove_suffix(4);
  }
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
  text += info.synopsis;
  text += "\n\n";
  text += info.description;
  text += "\n";
  text += info.options.empty()
              ? std::string_view(
                    "  --help, -h, /?  show this help; no file is touched\n"
                    "  --version       show the version; no file is touched\n")
              : info.options;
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

std::optional<int> answer_information_request(const program_info& info,
                                              int argc, char** argv) {
  if (argc != 2) return std::nullopt;
  const std::string_view argument = argv[1];
  const std::string name = program_name(argc > 0 ? argv[0] : "");
  std::string text;
  if (argument == "--help" || argument == "-h" || argument == "/?") {
    text = usage_text(info, name);
  } else if (argument == "--version") {
    text = version_text(name);
  } else {
    return std::nullopt;
  }
  return write_answer(text);
}

int write_answer(std::string_view text) {
  const bool written =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
      std::fflush(stdout) == 0;
  return written ? 0 : 2;
}

}  // namespace kvr
