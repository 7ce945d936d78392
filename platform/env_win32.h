// The system env on Windows, shared by its files: the open file, the env,
// and what more than one of them needs. Internal to the platform layer:
// file_win32.cc (reads, writes, syncs, locks), file_rights_win32.cc (who
// may use a file, and what it carries), replace_win32.cc (the renames that
// put a file in place) and env_win32.cc (finding, opening, creating and
// removing).

#ifndef KVR_PLATFORM_ENV_WIN32_H_
#define KVR_PLATFORM_ENV_WIN32_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/io_win32.h"
#include "platform/threads.h"

namespace kvr::platform {

using win32::last_error;
using win32::read_fully;
using win32::utf8_name;
using win32::wide_name;
using win32::write_fully;

// How long an open or a replace is retried while another program (a virus
// scanner, an indexer, a pass putting its file in place) holds a file for a
// moment.
inline constexpr DWORD kSharingRetryMilliseconds = 2000;
inline constexpr DWORD kSharingRetryStep = 50;

// What replace_file answers when the data file was changed, replaced or
// removed by another program while the replace waited: "the file has been
// externally altered".
inline constexpr int kChangedMeanwhile = ERROR_FILE_INVALID;

class win32_file final : public file {
 public:
  win32_file(HANDLE handle, stop_request stop) : handle_(handle), stop_(stop) {}
  ~win32_file() override {
    writer_.reset();
    if (is_open()) ::CloseHandle(handle_);
  }
  win32_file(const win32_file&) = delete;
  win32_file& operator=(const win32_file&) = delete;

  HANDLE handle() const { return handle_; }
  bool is_open() const override { return handle_ != INVALID_HANDLE_VALUE; }

  sys_error read(std::span<std::uint8_t> buffer,
                 std::size_t* bytes_read) override;
  sys_error read_at(std::uint64_t offset, std::span<std::uint8_t> buffer,
                    std::size_t* bytes_read) override;
  sys_error write_all(std::span<const std::uint8_t> bytes) override;
  sys_error write_behind(std::span<const std::uint8_t> bytes,
                         std::uint64_t offset,
                         bytes_observer* written) override;
  sys_error finish_writes() override;
  bool holds_written_bytes() const override;
  void expect_writes(std::uint64_t total_bytes) override;
  sys_error sync_beside(const std::function<void()>& beside) override;
  sys_error stamp(file_stamp* out) override;
  sys_error link_count(std::uint64_t* out) override;
  sys_error sync() override;
  void start_write_back(std::uint64_t offset, std::uint64_t length) override;
  sys_error try_lock(bool* acquired) override;
  sys_error rights(access_rights* out) override;
  sys_error set_rights(const access_rights& rights) override;
  sys_error close() override;

 private:
  HANDLE handle_;
  stop_request stop_;
  win32::io_thread writer_thread_;  // the writer's, once it has written
  std::uint64_t written_before_thread_ = block_writer::kWrittenBeforeThread;
  // Last, so that it goes first, while writer_thread_ is still there.
  std::unique_ptr<block_writer> writer_;  // from the first write_behind on
};

inline HANDLE handle_of(file& f) {
  return static_cast<win32_file&>(f).handle();
}

// The size and the times of the open file `handle`.
sys_error stamp_of(HANDLE handle, file_stamp* out);

// Whether another program holds the file (env::held_by_another_program).
inline bool is_held(sys_error error) {
  return is(error, error_kind::sharing_violation) ||
         is(error, error_kind::lock_violation);
}

// The name `name` made full as Windows makes it for an open: the current
// folder (of its drive) before a relative one, trailing dots and spaces
// gone, a device's name ("NUL", "COM1") as the device's own path
// ("\\.\NUL").
sys_error full_path(const std::wstring& name, std::wstring* out);

class win32_env final : public env {
 public:
  win32_env(stop_request stop, std::string folder)
      : stop_(stop), folder_(std::move(folder)) {}

  sys_error locate(std::string_view name, file_location* out) override;
  sys_error locate_output(std::string_view name, output_place* out) override;
  sys_error open_output(const output_place& place, file_ptr* out) override;
  sys_error open_for_update(std::string_view name, file_ptr* out) override;
  sys_error open_for_reading(std::string_view name, file_ptr* out,
                             bool* regular) override;
  sys_error open_standard_input(file_ptr* out) override {
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!::DuplicateHandle(
            ::GetCurrentProcess(), ::GetStdHandle(STD_INPUT_HANDLE),
            ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return last_error();
    }
    *out = std::make_unique<win32_file>(copy, stop_);
    return {};
  }
  sys_error lock_folder(std::string_view name, file_ptr* out,
                        bool* acquired) override;
  sys_error create_new(std::string_view name, file_ptr* out,
                       new_file_rights rights) override;
  sys_error open_entry(std::string_view name, file_ptr* out,
                       bool* regular) override;
  // Windows does not lock out a user's own files from another: a file this
  // process cannot open is held by another program, and told as such.
  std::string owner_of(std::string_view) override { return {}; }
  sys_error remove_locked(std::string_view name, file& f) override;
  sys_error remove_file(std::string_view name) override;
  // The pass holds the data file letting no one delete it, and so rename
  // any of its names, until it ends: a second name of it could not be put
  // in the backup's place. A copy is made instead.
  sys_error link_file(std::string_view, std::string_view) override {
    return sys_error{ERROR_NOT_SUPPORTED};
  }
  sys_error rename_file(std::string_view from, std::string_view to) override;
  std::string folder_path() override {
    std::wstring full;
    if (full_path(wide_name(path_of(".")), &full).failed()) return folder_;
    return utf8_name(full);
  }
  // Names on Windows do not tell letter case apart.
  std::string name_in_other_case(std::string_view) override { return {}; }
  sys_error names_beginning(std::string_view folder, std::string_view prefix,
                            std::vector<std::string>* out) override;
  sys_error names(std::string_view name, file& f, bool* same) override;
  sys_error replace_file(file& temp, std::string_view temp_name, file& data,
                         std::string_view data_name) override;
  sys_error rename_new(file& temp, std::string_view temp_name,
                       std::string_view data_name) override;
  bool renames_durable_by_themselves() const override { return true; }
  sys_error last_rename_flush() const override { return last_rename_flush_; }
  bool held_by_another_program(sys_error error) const override {
    return is_held(error);
  }
  bool locked_by_another_run(std::string_view name) override;
  bool changed_meanwhile(sys_error error) const override {
    return error.code == kChangedMeanwhile;
  }
  bool stop_requested() const override { return stop_.requested(); }

 private:
  // `name` within the folder: absolute paths stay as they are.
  std::string path_of(std::string_view name) const {
    const bool absolute = name.starts_with('\\') || name.starts_with('/') ||
                          (name.size() > 1 && name[1] == ':');
    if (folder_ == "." || absolute) return std::string(name);
    if (name == ".") return folder_;
    std::string path = folder_;
    if (!path.ends_with('\\') && !path.ends_with('/')) path += '\\';
    path += name;
    return path;
  }

  stop_request stop_;
  std::string folder_;
  sys_error last_rename_flush_;  // of the last rename's flush
};

inline bool same_file(const BY_HANDLE_FILE_INFORMATION& a,
                      const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Makes `attempt` (answering a sys_error) until it succeeds, fails for a
// reason `passing` does not accept, about two seconds have gone by, or
// `stop` is requested: a virus scanner, an indexer or a pass putting its
// new file in place holds a file for a moment only. Every wait of a pass
// for a file another program holds is this one.
template <typename Attempt, typename Passing>
sys_error retry_while_held(Attempt attempt, Passing passing,
                           stop_request stop = stop_request()) {
  sys_error error = attempt();
  for (DWORD waited = 0;
       error.failed() && passing(error) && waited < kSharingRetryMilliseconds &&
       !stop.requested();
       waited += kSharingRetryStep) {
    ::Sleep(kSharingRetryStep);
    error = attempt();
  }
  return error;
}

// Whether the rename of a file over `to` failed because another program
// holds `to` open (a scanner, an indexer): a rename over a file open
// without delete sharing answers ERROR_ACCESS_DENIED, as a file that may
// not be replaced does, so the file itself is asked.
bool held_open_elsewhere(const std::wstring& to, sys_error error);

// Opens the data file for reading and writing, sharing it with readers
// only, waiting out a passing sharing violation (env_win32.cc).
sys_error open_shared_for_update(const std::wstring& name, HANDLE* handle);

// Whether the open `handle` is a file on a disk: a pipe, a console or a
// device holds no records.
inline bool is_disk_file(HANDLE handle) {
  return ::GetFileType(handle) == FILE_TYPE_DISK;
}

}  // namespace kvr::platform

#endif  // KVR_PLATFORM_ENV_WIN32_H_
