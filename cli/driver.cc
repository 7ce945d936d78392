#include "cli/driver.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "format/kernels.h"
#include "pass/rewrite.h"
#include "platform/console_device.h"
#include "platform/process.h"

namespace kvr {
namespace {

status out_of_memory() {
  return status::fail(failure::out_of_memory,
                      error_of(error_kind::out_of_memory));
}

// The out-of-memory message as a redirected output receives it, written
// where nothing can be allocated (its reason is the C library's text).
constexpr std::string_view kOutOfMemoryBytes =
    "\n \xFE KALVENOR.TMP cannot be written (Cannot allocate memory) .. \n";
// kvr-load's, which says everything on standard error.
constexpr std::string_view kLoadOutOfMemoryLine =
    "kvr-load: KALVENOR.TMP cannot be written (Cannot allocate memory)\n";
// kvr-dump's, which writes no KALVENOR.TMP.
constexpr std::string_view kDumpOutOfMemoryLine = "kvr-dump: out of memory\n";

// Says that memory ran out where none is left to say it with.
void say_out_of_memory(command_kind kind) {
  if (kind == command_kind::load) {
    platform::write_without_memory(kLoadOutOfMemoryLine,
                                   platform::standard_stream::error);
  } else if (kind == command_kind::dump) {
    platform::write_without_memory(kDumpOutOfMemoryLine,
                                   platform::standard_stream::error);
  } else {
    platform::write_without_memory(kOutOfMemoryBytes);
  }
}

// kvr-load and kvr-dump are no DOS programs: they say what they did in
// lines on standard error (kvr-dump's standard output is its records).
console_mode mode_for(const command_options& options, command_kind kind) {
  if (options.quiet) return console_mode::quiet;
  if (kind != command_kind::pass) return console_mode::lines;
  return options.dry_run ? console_mode::plain : console_mode::full;
}

}  // namespace

pass_options pass_options_of(const command_options& options) {
  return {.dry_run = options.dry_run,
          .backup = options.backup,
          .layout_check = options.layout_check,
          .folder_given = !options.directory.empty()};
}

namespace {

// The work with the system's files and console. `reserve` is memory kept
// back for a report, given back here.
int run_with_system_files(const program_work& work, command_kind kind,
                          const parsed_command& command,
                          const std::string& name, stop_request stop,
                          platform::memory_reserve& reserve) {
  const command_options& options = command.options;
  const auto device = platform::open_standard_console(stop);
  console screen(*device, name, mode_for(options, kind));
  std::unique_ptr<platform::env> files;
  try {
    files = platform::make_system_env(stop);
  } catch (const std::bad_alloc&) {
    reserve.release();
    // A dump has no pass to report: it says so as it says it anywhere.
    if (kind == command_kind::dump) throw;
    screen.report(out_of_memory());
    return exit_status_for(out_of_memory());
  }
  reserve.release();
  const int exit_status = work(command, *files, screen, name, stop);
  device->flush();
  return exit_status;
}

int run_command(const program_info& info, command_kind kind,
                const program_work& work, int argc, char** argv,
                stop_request stop, platform::memory_reserve& reserve) {
  const std::string name = program_name(argc > 0 ? argv[0] : "");
  // A kernel this processor lacks is refused before anything else, so that
  // no run is taken for one on the kernel asked for.
  if (const std::string refused = use_kernel_from_environment();
      !refused.empty()) {
    platform::open_standard_console(stop)->note(name + ": " + refused + "\n");
    return 2;
  }
  const parsed_command command =
      parse_command(platform::command_line_arguments(argc, argv), kind);
  if (const auto answered = answer_before_work(info, command, name)) {
    return *answered;
  }
  return run_with_system_files(work, kind, command, name, stop, reserve);
}

}  // namespace

int run_program(const program_info& info, command_kind kind,
                const program_work& work, int argc, char** argv) {
  platform::keep_memory_to_the_end();
  const platform::process process;
  // Kept back until a report needs it. A process that cannot even have it
  // touches no file.
  platform::memory_reserve reserve;
  if (!reserve.has()) {
    say_out_of_memory(kind);
    return exit_status_for(status::fail(failure::out_of_memory));
  }
  int exit_status = 2;
  try {
    exit_status =
        run_command(info, kind, work, argc, argv, process.stop(), reserve);
  } catch (const std::bad_alloc&) {
    reserve.release();
    // Not even the console could be had; no file has been touched.
    say_out_of_memory(kind);
    return exit_status;
  }
  process.end_if_interrupted();
  return exit_status;
}

int run_pass_program(const program_info& info, const pass_profile& profile,
                     int argc, char** argv) {
  return run_program(
      info, command_kind::pass,
      [&](const parsed_command& command, platform::env& files, console& screen,
          const std::string&, stop_request) {
        return exit_status_for(rewrite_pass(profile, files, screen,
                                            pass_options_of(command.options)));
      },
      argc, argv);
}

}  // namespace kvr
