#include "testing/strace_harness_linux.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>

#include "testing/expected_outcome.h"

namespace kvr::testing {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The call whatever this architecture names it: arm64 has only the *at
// calls, i386 the 64- and 32-suffixed ones for large files and owners.
std::string kind_of(const std::string& name) {
  if (name == "renameat" || name == "renameat2") return "rename";
  if (name == "pread64") return "pread";
  if (name == "pwrite64") return "write";
  if (name == "openat") return "open";
  if (name == "unlinkat") return "unlink";
  if (name == "fcntl64") return "fcntl";
  if (name == "fchown32") return "fchown";
  if (name == "mmap2") return "mmap";
  if (name == "newfstatat" || name == "fstatat64" || name == "fstat" ||
      name == "fstat64" || name == "stat64" || name == "lstat64" ||
      name == "statx") {
    return "stat";
  }
  return name;
}

// Splits a line of a trace of every thread ("1234 read(3, ...") into the
// thread and the call.
std::pair<std::string, std::string> thread_and_call(const std::string& line) {
  const std::size_t space = line.find(' ');
  if (space == std::string::npos || space == 0 ||
      line.find_first_not_of("0123456789") != space) {
    return {"", line};
  }
  // strace pads the thread's number to a width of its own.
  const std::size_t call = line.find_first_not_of(' ', space);
  return {line.substr(0, space),
          call == std::string::npos ? std::string() : line.substr(call)};
}

// The file of `folder` whose descriptor `line` (a call, descriptors shown
// as paths) takes first, "." for the folder itself, or empty.
std::string file_of(const std::string& line, const std::string& folder) {
  const std::size_t open = line.find('(');
  const std::size_t digits = line.find_first_not_of("0123456789", open + 1);
  if (digits == open + 1 || digits == std::string::npos ||
      line[digits] != '<') {
    return {};
  }
  const std::size_t close = line.find('>', digits);
  if (close == std::string::npos) return {};
  const std::string path = line.substr(digits + 1, close - digits - 1);
  if (path == folder) return ".";
  if (path.size() > folder.size() + 1 && path.starts_with(folder) &&
      path[folder.size()] == '/' &&
      path.find('/', folder.size() + 1) == std::string::npos) {
    return path.substr(folder.size() + 1);
  }
  return {};
}

// The calls of a trace of every thread in `folder`, each counted within
// its own thread (and on its own file of the folder, where it takes one)
// as strace counts them for injection. A call that another thread
// interrupted is counted where it began.
std::vector<traced_call> parse_trace(const bytes& trace,
                                     const std::string& folder) {
  std::vector<traced_call> calls;
  std::map<std::tuple<std::string, std::string, std::string>, int> seen;
  std::map<std::pair<std::string, std::string>, int> seen_anywhere;
  std::istringstream lines(trace);
  for (std::string whole; std::getline(lines, whole);) {
    auto [thread, line] = thread_and_call(whole);
    const auto paren = line.find('(');
    if (line.empty() || line[0] == '+' || line[0] == '-' || line[0] == '<' ||
        paren == std::string::npos) {
      continue;
    }
    std::string name = line.substr(0, paren);
    std::string file = file_of(line, folder);
    // Without -P every call of the name counts.
    const int anywhere = ++seen_anywhere[{thread, name}];
    const int ordinal = file.empty() ? anywhere : ++seen[{thread, name, file}];
    std::string kind = kind_of(name);
    calls.push_back({std::move(name), std::move(kind), std::move(file), ordinal,
                     std::move(line)});
  }
  return calls;
}

// The first call of a pass opens the folder to lock it.
bool touches_pass_files(const traced_call& call) {
  return has(call.line, "KALVENOR.") ||
         (call.kind == "open" && has(call.line, "\".\""));
}

// A fresh folder holding the data file `content`.
struct pass_dir {
  explicit pass_dir(const bytes& content) {
    write_file(dir / "KALVENOR.KVR", content);
  }
  bytes data_file() const { return read_file(dir / "KALVENOR.KVR"); }
  bool temp_exists() const { return fs::exists(dir / "KALVENOR.TMP"); }
  scratch_dir dir;
};

program_result run_injected(const pass_case& pass, const pass_dir& where,
                            const traced_call& call,
                            const std::string& action) {
  const std::string rule = "inject=" + call.name + ":" + action +
                           ":when=" + std::to_string(call.ordinal);
  std::vector<std::string> command = {"strace", "-f", "-o", "/dev/null"};
  // Only the calls on the file count, by its absolute path (a relative one
  // never matches a file made after strace starts).
  if (!call.file.empty()) {
    const fs::path file =
        call.file == "." ? where.dir.path() : where.dir.path() / call.file;
    command.insert(command.end(), {"-P", file.string()});
  }
  command.insert(command.end(), {"-e", rule, pass.program});
  command.insert(command.end(), pass.options.begin(), pass.options.end());
  return run_program(command, where.dir.path());
}

std::string describe(const traced_call& call, const std::string& action) {
  return call.name + " #" + std::to_string(call.ordinal) + " " + action +
         "\n  " + call.line;
}

// Whether a failure of `call` is one this suite makes: a call on the data
// or temporary file, on the folder (`folder` as the trace shows it), or a
// console write.
bool is_io_call(const traced_call& call, const std::string& folder) {
  return has(call.line, "KALVENOR.") || has(call.line, "\".\"") ||
         has(call.line, folder) ||
         (call.kind == "write" && has(call.line, "stdout>"));
}

// What the system call `call` does, as the shared rule tells calls apart.
call_action action_of(const traced_call& call, call_subject subject) {
  const std::string& n = call.kind;
  if (n == "rename") return call_action::rename;
  if (n == "open") {
    return subject == call_subject::temp ? call_action::create
                                         : call_action::find;
  }
  if (n == "unlink") return call_action::remove;
  // fcntl takes other programs' locks and the lease.
  if (n == "flock" || n == "fcntl") return call_action::lock;
  if (n == "close") return call_action::close;
  if (n == "sync_file_range") return call_action::write_back;
  if (n == "fsync" || n == "fdatasync") return call_action::sync;
  if (n == "fchown") return call_action::set_owner;
  if (n == "fchmod") return call_action::set_mode;
  if (n == "write" || n == "pwrite64" || n == "fsetxattr" ||
      n == "fremovexattr") {
    return call_action::write;
  }
  return call_action::read;
}

// What a failure of `call` with `error` must lead to. `data_open` says
// whether the data file has been opened and locked before the call: until
// then, every call on it is part of finding and opening it.
failure expected_outcome(const traced_call& call, int error, bool data_open) {
  // Console output, whatever file a message names.
  if (call.kind == "write" &&
      (has(call.line, "stdout>") || has(call.line, "stderr>"))) {
    return expected_failure({call_subject::console, call_action::write});
  }
  const bool temp = has(call.line, "KALVENOR.TMP");
  const bool data = has(call.line, "KALVENOR.KVR");
  if (temp && data && call.kind != "rename") {
    ADD_FAILURE() << "a call on both files: " << call.line;
    return failure::none;
  }
  call_subject subject = call_subject::folder;
  if (call.kind == "rename" || data) {
    subject = call_subject::data;
  } else if (temp) {
    subject = call_subject::temp;
  }
  call_action action = action_of(call, subject);
  if (subject == call_subject::data && !data_open &&
      action != call_action::rename) {
    action = call_action::find;
  }
  return expected_failure(
      {subject, action, error == EINTR, error == ENOSYS, false});
}

// The name strace takes for each error this suite injects.
std::string error_name(int error) {
  switch (error) {
    case ENOSPC:
      return "ENOSPC";
    case EIO:
      return "EIO";
    case EDQUOT:
      return "EDQUOT";
    case EFBIG:
      return "EFBIG";
    case EINTR:
      return "EINTR";
    case EACCES:
      return "EACCES";
    case EXDEV:
      return "EXDEV";
    case EPERM:
      return "EPERM";
    case ENOLCK:
      return "ENOLCK";
    case ENOSYS:
      return "ENOSYS";
    default:
      return std::to_string(error);
  }
}

std::vector<int> errors_for(const std::string& kind) {
  if (kind == "write") return {ENOSPC, EIO, EDQUOT, EFBIG, EINTR};
  if (kind == "read" || kind == "pread") return {EIO, EINTR};
  if (kind == "fsync") return {EIO, ENOSPC, EINTR};
  if (kind == "open") return {EACCES, ENOSPC, EDQUOT, EIO};
  if (kind == "rename") return {EACCES, EIO, ENOSPC, EXDEV};
  if (kind == "fchmod") return {EPERM, EIO, ENOSYS};
  if (kind == "fchown") return {EPERM, EIO};
  if (kind == "flock") return {ENOLCK, EINTR};
  if (kind == "close") return {EIO, EINTR};
  return {EIO};
}

void expect_outcome(const pass_case& pass, const pass_dir& where,
                    const program_result& result, failure expected, int error,
                    const std::string& label) {
  if (expected == failure::none) {
    EXPECT_EQ(result.exit_code, 0) << label;
    EXPECT_TRUE(same_bytes(where.data_file(), pass.after)) << label;
    EXPECT_FALSE(where.temp_exists()) << label;
    return;
  }
  EXPECT_TRUE(same_bytes(where.data_file(), pass.before)) << label;
  EXPECT_FALSE(has(result.out, "Completed")) << label;
  // kvr-load says everything on standard error: there the failure is the
  // one line of its step, naming the file, after the notes before it.
  const bool load = !pass.loaded.empty();
  if (load) {
    EXPECT_EQ(result.out, "") << label;
    const std::string reason = " (" + std::string(std::strerror(error)) + ")";
    if (expected == failure::data_missing) {
      EXPECT_NE(result.err.find("kvr-load: cannot open KALVENOR.KVR in "),
                std::string::npos)
          << label << "\n  standard error: " << result.err;
      EXPECT_NE(result.err.find(reason), std::string::npos)
          << label << "\n  standard error: " << result.err;
    }
  } else {
    const std::string message =
        expected_message(expected, std::strerror(error));
    EXPECT_TRUE(result.out.ends_with(message))
        << label << "\n  expected message: " << message.substr(4);
  }
  if (expected == failure::data_missing) {
    EXPECT_EQ(result.exit_code, 1) << label;
    EXPECT_EQ(
        where.temp_exists() && read_file(where.dir / "KALVENOR.TMP").empty(),
        pass.missing_leaves_empty_temp)
        << label;
    return;
  }
  EXPECT_EQ(result.exit_code, 2) << label;
  // Standard error names the step that failed.
  EXPECT_NE(
      result.err.find(" failed (" + std::string(std::strerror(error)) + ")"),
      std::string::npos)
      << label << "\n  standard error: " << result.err;
  EXPECT_FALSE(where.temp_exists()) << label;
}

}  // namespace

bool may_not_come_again(const traced_call& call) {
  static const std::set<std::string> kTimed = {
      "futex",    "sched_yield", "mmap",   "munmap",
      "mprotect", "madvise",     "mremap", "brk"};
  return call.file.empty() && kTimed.contains(call.kind);
}

std::vector<traced_call> record_calls_of_pass(const pass_case& pass,
                                              const fs::path& dir) {
  const fs::path trace = dir / ".trace";
  std::vector<std::string> command = {
      "strace", "-f", "-o", trace.string(), "-y", "-qq", pass.program};
  command.insert(command.end(), pass.options.begin(), pass.options.end());
  const program_result result = run_program(command, dir);
  EXPECT_EQ(result.exit_code, 0)
      << "the recorded run must complete: " << result.out << result.err;
  std::vector<traced_call> calls = parse_trace(read_file(trace), dir.string());
  fs::remove(trace);
  std::size_t first = 0;
  while (first < calls.size() && !touches_pass_files(calls[first])) ++first;
  calls.erase(calls.begin(),
              calls.begin() + static_cast<std::ptrdiff_t>(first));
  return calls;
}

namespace {

// The calls of one pass over `pass.before`, recorded in a folder of its own
// that is gone afterwards, and that folder as the trace shows a descriptor
// of it ("<path>").
struct recorded_pass {
  std::vector<traced_call> calls;
  std::string folder;
};

recorded_pass record_pass(const pass_case& pass) {
  const pass_dir recorded(pass.before);
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) about the
  // same text built with operator+.
  std::string folder = "<";
  folder += recorded.dir.path().string();
  folder += '>';
  return {record_calls_of_pass(pass, recorded.dir.path()), std::move(folder)};
}

}  // namespace

int crash_at_every_call(const pass_case& pass) {
  const std::vector<traced_call> calls = record_pass(pass).calls;
  EXPECT_GT(calls.size(), 10u);
  int tried = 0;
  for (const traced_call& call : calls) {
    const pass_dir where(pass.before);
    const std::string label = describe(call, "SIGKILL");
    const program_result killed =
        run_injected(pass, where, call, "signal=SIGKILL");
    ++tried;
    EXPECT_TRUE(killed.exit_code != 0 || may_not_come_again(call)) << label;
    const bytes left = where.data_file();
    const bool old_file = left == pass.before;
    EXPECT_TRUE(old_file || left == pass.after) << label;
    const fs::path backup = where.dir / "KALVENOR.BAK";
    EXPECT_TRUE(!fs::exists(backup) || read_file(backup) == pass.before)
        << label << ": a partial backup";
    // A following run ends normally from whatever the kill left.
    std::vector<std::string> again = {pass.program};
    again.insert(again.end(), pass.options.begin(), pass.options.end());
    const program_result next = run_program(again, where.dir.path());
    EXPECT_EQ(next.exit_code, old_file ? 0 : pass.exit_code_over_after())
        << label;
    EXPECT_TRUE(same_bytes(where.data_file(), pass.after)) << label;
    EXPECT_FALSE(where.temp_exists()) << label;
    EXPECT_FALSE(fs::exists(where.dir / "KALVENOR.BKT")) << label;
  }
  return tried;
}

int fail_every_io_call(const pass_case& pass) {
  const recorded_pass recorded = record_pass(pass);
  int injected = 0;
  bool data_open = false;
  for (const traced_call& call : recorded.calls) {
    if (!is_io_call(call, recorded.folder)) continue;
    // Locking the data file is the first call on it once it is open.
    if (call.kind == "flock" && has(call.line, "KALVENOR.KVR")) {
      data_open = true;
    }
    const bool open_before = data_open;
    for (const int error : errors_for(call.kind)) {
      const pass_dir where(pass.before);
      const std::string action = "error=" + error_name(error);
      const program_result result = run_injected(pass, where, call, action);
      ++injected;
      expect_outcome(pass, where, result,
                     expected_outcome(call, error, open_before), error,
                     describe(call, action));
    }
  }
  return injected;
}

void expect_durable_order(const pass_case& pass) {
  const recorded_pass recorded = record_pass(pass);
  const std::vector<traced_call>& calls = recorded.calls;
  const std::string& folder = recorded.folder;
  auto find = [&](auto matches, std::size_t from = 0) {
    for (std::size_t i = from; i < calls.size(); ++i) {
      if (matches(calls[i])) return i;
    }
    return calls.size();
  };
  const std::size_t lock = find([](const traced_call& c) {
    return c.kind == "flock" && has(c.line, "KALVENOR.KVR");
  });
  const std::size_t first_temp_touch =
      find([](const traced_call& c) { return has(c.line, "KALVENOR.TMP"); });
  const std::size_t rename =
      find([](const traced_call& c) { return c.kind == "rename"; });
  const std::size_t temp_sync = find([](const traced_call& c) {
    return c.kind == "fsync" && has(c.line, "KALVENOR.TMP");
  });
  const std::size_t folder_sync = find(
      [&](const traced_call& c) {
        return c.kind == "fsync" && has(c.line, folder);
      },
      rename);
  const std::size_t data_removed = find([](const traced_call& c) {
    return (c.kind == "unlink" || c.kind == "truncate" ||
            c.kind == "ftruncate") &&
           has(c.line, "KALVENOR.KVR");
  });
  const std::size_t folder_lock = find([&](const traced_call& c) {
    return c.kind == "flock" && has(c.line, folder);
  });
  ASSERT_LT(rename, calls.size()) << "no rename";
  EXPECT_LT(folder_lock, first_temp_touch) << "the folder is locked first";
  EXPECT_LT(lock, first_temp_touch) << "the data file is locked first";
  EXPECT_LT(temp_sync, rename) << "the records are synced before the rename";
  EXPECT_LT(folder_sync, calls.size()) << "the folder is synced after it";
  EXPECT_EQ(data_removed, calls.size()) << calls[data_removed].line;
  EXPECT_TRUE(has(calls[rename].line, "\"KALVENOR.TMP\"") &&
              has(calls[rename].line, "\"KALVENOR.KVR\""))
      << calls[rename].line;
}

}  // namespace kvr::testing
