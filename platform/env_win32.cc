// The system env on Windows: files of one folder, reached by path.

#include <aclapi.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/io_win32.h"
#include "platform/rename_attempts.h"
#include "platform/threads.h"

namespace kvr::platform {
namespace {

using win32::last_error;
using win32::read_fully;
using win32::utf8_name;
using win32::wide_name;
using win32::write_fully;

// How long an open or a replace is retried while another program (a virus
// scanner, an indexer, a pass putting its file in place) holds a file for a
// moment.
constexpr DWORD kSharingRetryMilliseconds = 2000;
constexpr DWORD kSharingRetryStep = 50;

// What replace_file answers when the data file was changed, replaced or
// removed by another program while the replace waited: "the file has been
// externally altered".
constexpr int kChangedMeanwhile = ERROR_FILE_INVALID;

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
                         std::uint64_t offset, bytes_observer* written) override;
  sys_error finish_writes() override;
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
  // Last, so that it goes first, while writer_thread_ is still there.
  std::unique_ptr<block_writer> writer_;  // from the first write_behind on
};

HANDLE handle_of(file& f) { return static_cast<win32_file&>(f).handle(); }

// The size and the times of the open file `handle`.
sys_error stamp_of(HANDLE handle, file_stamp* out);

// Whether another program holds the file (env::held_by_another_program).
bool is_held(sys_error error) {
  return is(error, error_kind::sharing_violation) ||
         is(error, error_kind::lock_violation);
}

class win32_env final : public env {
 public:
  win32_env(stop_request stop, std::string folder)
      : stop_(stop), folder_(std::move(folder)) {}

  sys_error locate(std::string_view name, file_location* out) override;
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
  sys_error rename_file(std::string_view from, std::string_view to) override {
    if (!::MoveFileExW(wide_name(path_of(from)).c_str(),
                       wide_name(path_of(to)).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return last_error();
    }
    return {};
  }
  std::string folder_path() override {
    const std::wstring wide = wide_name(path_of("."));
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = ::GetFullPathNameW(
          wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
      if (length == 0) return folder_;
      if (length < full.size()) {
        full.resize(length);
        return utf8_name(full);
      }
      full.resize(length + 1);
    }
  }
  // Names on Windows do not tell letter case apart.
  std::string name_in_other_case(std::string_view) override { return {}; }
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

bool same_file(const BY_HANDLE_FILE_INFORMATION& a,
               const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Makes `attempt` (answering a sys_error) until it succeeds, fails for a
// reason `passing` does not accept, or about two seconds have gone by: a
// virus scanner, an indexer or a pass putting its new file in place holds a
// file for a moment only.
template <typename Attempt, typename Passing>
sys_error retry_while_held(Attempt attempt, Passing passing) {
  sys_error error = attempt();
  for (DWORD waited = 0;
       error.failed() && passing(error) && waited < kSharingRetryMilliseconds;
       waited += kSharingRetryStep) {
    ::Sleep(kSharingRetryStep);
    error = attempt();
  }
  return error;
}

// Renames the open file `handle` to `name` in its own folder, replacing the
// file of that name. Renaming through the handle, which no other program
// may use to remove or rename the file, means none can put a file of its
// own under the temporary name meanwhile. With `flags` 0 this is the rename
// every Windows has, which cannot replace a file that is open; with
// FILE_RENAME_FLAG_POSIX_SEMANTICS it can (Windows 10 and later, on NTFS).
// A rename of an open file to `name`, built beforehand so that making it
// is one call: nothing is converted or allocated between a last look at
// the data file and the rename.
class rename_request {
 public:
  rename_request(const std::string& name, DWORD flags, bool replace) {
    const std::wstring wide = wide_name(name);
    buffer_.assign(sizeof(FILE_RENAME_INFO) + wide.size() * sizeof(wchar_t),
                   '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer_.data());
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
    std::copy(wide.begin(), wide.end(), info->FileName);
    if (flags != 0) {
      info->Flags = (replace ? FILE_RENAME_FLAG_REPLACE_IF_EXISTS : 0) | flags;
      kind_ = FileRenameInfoEx;
    } else {
      info->ReplaceIfExists = replace ? TRUE : FALSE;
    }
  }

  sys_error apply(HANDLE handle) {
    if (!::SetFileInformationByHandle(handle, kind_, buffer_.data(),
                                      static_cast<DWORD>(buffer_.size()))) {
      return last_error();
    }
    return {};
  }

 private:
  std::string buffer_;
  FILE_INFO_BY_HANDLE_CLASS kind_ = FileRenameInfo;
};

sys_error rename_open_file(HANDLE handle, const std::string& name, DWORD flags,
                           bool replace = true) {
  return rename_request(name, flags, replace).apply(handle);
}

// Whether the open `handle` is the file `expected` was, unchanged since
// `stamp`: nobody replaced, removed or wrote it.
bool still_as_read(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& expected,
                   const file_stamp& stamp) {
  BY_HANDLE_FILE_INFORMATION now{};
  file_stamp now_stamp;
  return ::GetFileInformationByHandle(handle, &now) &&
         same_file(now, expected) && stamp_of(handle, &now_stamp).ok() &&
         now_stamp == stamp;
}

// What the pass read: the data file's identity, size and times, taken from
// the pass's own handle while it still let no one delete, move or replace
// the file. Never from a handle held across the gap: a deleted or moved
// file is still the same file object through it.
struct file_as_read {
  BY_HANDLE_FILE_INFORMATION identity{};
  file_stamp stamp;
};

sys_error as_read(HANDLE handle, file_as_read* out) {
  if (!::GetFileInformationByHandle(handle, &out->identity)) {
    return last_error();
  }
  return stamp_of(handle, &out->stamp);
}

// The steps of the rename every Windows has, which cannot replace a file
// that is open. Each look opens the data file again by its name, letting
// no one write, delete or move it while it is looked at, and compares it
// with what the pass read (identity, size and times); between that look
// and the rename call is all another program can get into.
class rename_over_closed_file final : public rename_steps {
 public:
  rename_over_closed_file(HANDLE temp, const file_as_read& read,
                          const std::string& name)
      : temp_(temp), read_(read), wide_(wide_name(name)), request_(name, 0, true) {}

  look_result look_again(sys_error* held_error) override {
    const HANDLE again =
        ::CreateFileW(wide_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (again == INVALID_HANDLE_VALUE) {
      *held_error = last_error();
      // Anything but a hold is a name that no longer opens: gone.
      return is_held(*held_error) ? look_result::held : look_result::changed;
    }
    const bool unchanged = still_as_read(again, read_.identity, read_.stamp);
    ::CloseHandle(again);
    return unchanged ? look_result::as_read : look_result::changed;
  }
  sys_error rename() override { return request_.apply(temp_); }
  // A scanner holding the data file answers ERROR_ACCESS_DENIED too.
  bool held_a_moment(sys_error error) const override {
    return is_held(error) || error.code == ERROR_ACCESS_DENIED;
  }
  void wait() override { ::Sleep(kSharingRetryStep); }

 private:
  HANDLE temp_;
  const file_as_read& read_;
  std::wstring wide_;
  rename_request request_;
};

// Opens the data file for reading and writing, sharing it with readers
// only: one that this process may not write, or that another program has
// open for writing (the pass then finds it in use), cannot be opened. A
// sharing violation that passes (a virus scanner, or a pass that is just
// putting its new file in place) is waited out for a moment. Only a
// sharing violation: a read-only file answers ERROR_ACCESS_DENIED, which
// does not pass.
sys_error open_shared_for_update(const std::wstring& name, HANDLE* handle) {
  return retry_while_held(
      [&] {
        *handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        return *handle == INVALID_HANDLE_VALUE ? last_error() : sys_error{};
      },
      [](sys_error error) { return error.code == ERROR_SHARING_VIOLATION; });
}

}  // namespace

sys_error win32_file::read(std::span<std::uint8_t> buffer,
                           std::size_t* bytes_read) {
  return read_fully(handle_, buffer.data(), buffer.size(), nullptr, bytes_read);
}

sys_error win32_file::read_at(std::uint64_t offset,
                              std::span<std::uint8_t> buffer,
                              std::size_t* bytes_read) {
  // A read at an offset moves the file pointer of a synchronous handle:
  // put it back where it was.
  const HANDLE handle = handle_;
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
    return last_error();
  }
  const sys_error error =
      read_fully(handle, buffer.data(), buffer.size(), &offset, bytes_read);
  if (!::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) &&
      error.ok()) {
    return last_error();
  }
  return error;
}

sys_error win32_file::write_all(std::span<const std::uint8_t> bytes) {
  return write_fully(handle_, bytes.data(), bytes.size());
}

// The blocks are written on a thread of their own, at their offsets. A
// write that a stop request finds held (on a stalled network share, say)
// is ended by cancelling the writer's synchronous I/O, as the pass's own
// thread's is, and gives up as it would there.
sys_error win32_file::write_behind(std::span<const std::uint8_t> bytes,
                                   std::uint64_t offset,
                                   bytes_observer* written) {
  if (writer_ == nullptr) {
    writer_ = std::make_unique<block_writer>(
        [this](std::span<const std::uint8_t> block, std::uint64_t at) {
          writer_thread_.register_current();
          return write_fully(handle_, block.data(), block.size(), &at);
        },
        [this](std::thread&) { writer_thread_.cancel_io(); }, stop_);
  }
  return writer_->submit(bytes, offset, written);
}

sys_error win32_file::finish_writes() {
  return writer_ == nullptr ? sys_error{} : writer_->finish();
}

// `beside` runs on the writer's thread, which registers itself there so
// that a stop request cancels a read it holds, as it cancels a held write.
sys_error win32_file::sync_beside(const std::function<void()>& beside) {
  if (writer_ == nullptr) return file::sync_beside(beside);
  return writer_->run_beside([this] { return sync(); },
                             [&] {
                               writer_thread_.register_current();
                               beside();
                             });
}

sys_error win32_file::stamp(file_stamp* out) { return stamp_of(handle_, out); }

sys_error win32_file::link_count(std::uint64_t* out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle_, &info)) return last_error();
  *out = info.nNumberOfLinks;
  return {};
}

namespace {

sys_error stamp_of(HANDLE handle, file_stamp* out) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic,
                                      sizeof(basic))) {
    return last_error();
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) return last_error();
  out->size = static_cast<std::uint64_t>(size.QuadPart);
  out->modified = basic.LastWriteTime.QuadPart;  // 100-nanosecond units
  out->changed = basic.ChangeTime.QuadPart;
  return {};
}

}  // namespace

sys_error win32_file::sync() {
  if (!::FlushFileBuffers(handle_)) return last_error();
  return {};
}

// Windows writes back on its own; FlushFileBuffers is the sync.
void win32_file::start_write_back(std::uint64_t, std::uint64_t) {}

sys_error win32_file::close() {
  writer_.reset();
  const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
  if (!::CloseHandle(handle)) return last_error();
  return {};
}

sys_error win32_file::try_lock(bool* acquired) {
  *acquired = false;
  OVERLAPPED whole_file{};
  if (!::LockFileEx(handle_,
                    LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    MAXDWORD, MAXDWORD, &whole_file)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return {};
    return sys_error{static_cast<int>(error)};
  }
  *acquired = true;
  return {};
}

namespace {

// The path of the open file `handle`, for naming its streams; empty where
// the system does not say.
std::wstring path_of_handle(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

// The alternate data streams of the file at `path` (":name:$DATA" and
// their contents), where the file system has them; the file's own contents
// are not among them.
std::vector<file_attribute> read_streams(const std::wstring& path) {
  std::vector<file_attribute> streams;
  WIN32_FIND_STREAM_DATA found{};
  const HANDLE search =
      ::FindFirstStreamW(path.c_str(), FindStreamInfoStandard, &found, 0);
  if (search == INVALID_HANDLE_VALUE) return streams;
  do {
    const std::wstring name = found.cStreamName;
    if (name == L"::$DATA") continue;
    const HANDLE stream = ::CreateFileW(
        (path + name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (stream == INVALID_HANDLE_VALUE) continue;
    std::string contents(static_cast<std::size_t>(found.StreamSize.QuadPart),
                         '\0');
    std::size_t got = 0;
    if (read_fully(stream, reinterpret_cast<std::uint8_t*>(contents.data()),
                   contents.size(), nullptr, &got)
            .ok()) {
      contents.resize(got);
      streams.push_back({utf8_name(name), std::move(contents)});
    }
    ::CloseHandle(stream);
  } while (::FindNextStreamW(search, &found));
  ::FindClose(search);
  return streams;
}

// Gives the file at `path` the streams `streams`.
sys_error write_streams(const std::wstring& path,
                        const std::vector<file_attribute>& streams) {
  for (const file_attribute& stream : streams) {
    const HANDLE written =
        ::CreateFileW((path + wide_name(stream.name)).c_str(), GENERIC_WRITE, 0,
                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (written == INVALID_HANDLE_VALUE) return last_error();
    const sys_error error = write_fully(
        written, reinterpret_cast<const std::uint8_t*>(stream.value.data()),
        stream.value.size());
    ::CloseHandle(written);
    if (error.failed()) return error;
  }
  return {};
}

}  // namespace

// What a Windows file carries beside its contents: its attributes, creation
// time, alternate data streams (as `attributes`), owner and access list.
sys_error win32_file::rights(access_rights* out) {
  out->attributes = read_streams(path_of_handle(handle_));
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic,
                                      sizeof(basic))) {
    return last_error();
  }
  out->dos_attributes = basic.FileAttributes;
  out->created = basic.CreationTime.QuadPart;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle_, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    out->security.clear();
    return {};
  }
  const auto* bytes = static_cast<const std::uint8_t*>(descriptor);
  out->security.assign(bytes,
                       bytes + ::GetSecurityDescriptorLength(descriptor));
  ::LocalFree(descriptor);
  return {};
}

namespace {

// Gives the file the owner of `descriptor` where the process may (it holds
// the privilege to restore files, or is that owner). The file is opened
// again for that, since the pass's own handle does not ask for the right,
// which a user who is no administrator may not have.
void keep_owner(HANDLE handle, PSECURITY_DESCRIPTOR descriptor) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      owner == nullptr) {
    return;
  }
  const HANDLE writer =
      ::ReOpenFile(handle, WRITE_OWNER,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (writer == INVALID_HANDLE_VALUE) return;
  ::SetSecurityInfo(writer, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner,
                    nullptr, nullptr, nullptr);
  ::CloseHandle(writer);
}

}  // namespace

namespace {

// The attributes a new file takes from the old one: all that the DOS
// programs and the user set (hidden, system, archive, not indexed), but
// read-only, which would keep the pass from finishing, and those that
// describe what the file is rather than what was set on it.
constexpr DWORD kCarriedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE;

// Gives the open `handle` the attributes and creation time of `rights`.
sys_error keep_attributes_and_creation(HANDLE handle,
                                       const access_rights& rights) {
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  basic.CreationTime.QuadPart = rights.created;
  basic.FileAttributes = rights.dos_attributes & kCarriedAttributes;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic,
                                    sizeof(basic))) {
    return last_error();
  }
  return {};
}

// Whether this program runs under Wine, which emulates access control lists
// on its Unix files: a copied list there opens a file to the group and
// others (a 0600 file became 0775), so the new file keeps the owner-only
// list it was created with.
bool under_wine() {
  static const bool wine = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr &&
           ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace

sys_error win32_file::set_rights(const access_rights& rights) {
  if (!rights.attributes.empty()) {
    if (const sys_error error =
            write_streams(path_of_handle(handle_), rights.attributes);
        error.failed()) {
      return error;
    }
  }
  if (const sys_error error = keep_attributes_and_creation(handle_, rights);
      error.failed()) {
    return error;
  }
  if (rights.security.empty() || under_wine()) return {};
  auto descriptor = const_cast<std::uint8_t*>(rights.security.data());
  keep_owner(handle_, descriptor);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) ||
      !::GetSecurityDescriptorControl(descriptor, &control, &revision) ||
      !present) {
    return {};
  }
  // Entries inherited from the folder are inherited again; the file's own
  // entries, and whether it blocks inheritance, are copied.
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                       ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD error = ::SetSecurityInfo(handle_, SE_FILE_OBJECT, what, nullptr,
                                        nullptr, list, nullptr);
  return sys_error{static_cast<int>(error)};
}

sys_error win32_env::names(std::string_view name, file& f, bool* same) {
  *same = false;
  BY_HANDLE_FILE_INFORMATION mine{};
  if (!::GetFileInformationByHandle(handle_of(f), &mine)) {
    return last_error();
  }
  // A file another program deleted while it is open keeps its name until
  // the last handle closes: it is no longer the file of that name.
  FILE_STANDARD_INFO standing{};
  if (::GetFileInformationByHandleEx(handle_of(f), FileStandardInfo, &standing,
                                     sizeof(standing)) &&
      standing.DeletePending) {
    return {};
  }
  const HANDLE named = ::CreateFileW(
      wide_name(path_of(name)).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    const sys_error error{static_cast<int>(::GetLastError())};
    if (is(error, error_kind::not_found)) return {};
    return error;
  }
  BY_HANDLE_FILE_INFORMATION theirs{};
  const BOOL ok = ::GetFileInformationByHandle(named, &theirs);
  const sys_error error = ok ? sys_error{} : last_error();
  ::CloseHandle(named);
  *same = ok && same_file(mine, theirs);
  return error;
}

// The final path of the file a link names, without the "\\?\" that
// marks a long path (kept for a share, "\\?\UNC\", which needs it).
sys_error final_path(const std::wstring& name, std::wstring* out) {
  const HANDLE handle = ::CreateFileW(
      name.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = 0;
  for (;;) {
    length = ::GetFinalPathNameByHandleW(handle, path.data(),
                                         static_cast<DWORD>(path.size()), 0);
    if (length < path.size()) break;
    path.resize(length + 1);
  }
  const sys_error error = length == 0 ? last_error() : sys_error{};
  ::CloseHandle(handle);
  if (error.failed()) return error;
  path.resize(length);
  if (path.starts_with(L"\\\\?\\") && !path.starts_with(L"\\\\?\\UNC\\")) {
    path.erase(0, 4);
  }
  *out = path;
  return {};
}

sys_error win32_env::locate(std::string_view name, file_location* out) {
  *out = {std::string(name), ".", ""};
  const std::wstring wide = wide_name(path_of(name));
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return {};
  }
  std::wstring real;
  // A link that names nothing: the data file is missing.
  if (final_path(wide, &real).failed()) return {};
  const std::size_t slash = real.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  out->path = utf8_name(real);
  out->folder = utf8_name(real.substr(0, slash == 2 ? 3 : slash));
  return {};
}

namespace {

// Whether the open `handle` is a file on a disk: a pipe, a console or a
// device holds no records.
bool is_disk_file(HANDLE handle) {
  return ::GetFileType(handle) == FILE_TYPE_DISK;
}

}  // namespace

sys_error win32_env::open_for_reading(std::string_view name, file_ptr* out,
                                      bool* regular) {
  const HANDLE handle =
      ::CreateFileW(wide_name(path_of(name)).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  *regular = is_disk_file(handle);
  *out = std::make_unique<win32_file>(handle, stop_);
  return {};
}

sys_error win32_env::open_for_update(std::string_view name, file_ptr* out) {
  const std::wstring wide = wide_name(path_of(name));
  // First as a writer would open it: whether this process may write the
  // file at all, and whether another program has it open for writing.
  HANDLE probe = INVALID_HANDLE_VALUE;
  if (const sys_error error = open_shared_for_update(wide, &probe);
      error.failed()) {
    return error;
  }
  if (!is_disk_file(probe)) {
    ::CloseHandle(probe);
    return sys_error{ERROR_INVALID_FUNCTION};
  }
  // Windows refuses to write a read-only file; say so here too where the
  // file system would let the process write it anyway (Wine run as root).
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read_only = ::GetFileInformationByHandle(probe, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  ::CloseHandle(probe);
  if (read_only) return sys_error{ERROR_ACCESS_DENIED};
  // Then held for the pass: read, and shared with readers only, so that
  // no other program can write, rename or delete it until the replace.
  HANDLE held = INVALID_HANDLE_VALUE;
  if (const sys_error error = retry_while_held(
          [&] {
            held = ::CreateFileW(
                wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                OPEN_EXISTING,
                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
            return held == INVALID_HANDLE_VALUE ? last_error() : sys_error{};
          },
          [](sys_error why) { return why.code == ERROR_SHARING_VIOLATION; });
      error.failed()) {
    return error;
  }
  *out = std::make_unique<win32_file>(held, stop_);
  return {};
}

sys_error win32_env::lock_folder(std::string_view /*name*/, file_ptr* /*out*/,
                                 bool* acquired) {
  // The temporary file is held open without delete sharing from its
  // creation to its rename, so no other run can remove or replace it.
  *acquired = true;
  return {};
}

namespace {

// A security descriptor whose access list lets the process's user alone
// read, write and delete a file, inheriting nothing from its folder. get()
// is null where one cannot be made (the file then gets the folder's).
class owner_only_security {
 public:
  owner_only_security() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return;
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool have_user =
        size > 0 &&
        ::GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    ::CloseHandle(token);
    if (!have_user) return;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    list_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                 ::GetLengthSid(sid));
    auto* list = reinterpret_cast<ACL*>(list_.data());
    constexpr DWORD kOwnerAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE |
                                   DELETE | WRITE_DAC | WRITE_OWNER;
    if (!::InitializeAcl(list, static_cast<DWORD>(list_.size()),
                         ACL_REVISION) ||
        !::AddAccessAllowedAce(list, ACL_REVISION, kOwnerAccess, sid) ||
        !::InitializeSecurityDescriptor(&descriptor_,
                                        SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, list, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED,
                                        SE_DACL_PROTECTED)) {
      return;
    }
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ready_ = true;
  }

  SECURITY_ATTRIBUTES* get() { return ready_ ? &attributes_ : nullptr; }

 private:
  std::vector<std::uint8_t> user_;
  std::vector<std::uint8_t> list_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

}  // namespace

sys_error win32_env::create_new(std::string_view name, file_ptr* out,
                                new_file_rights rights) {
  // No other program may remove or rename it while the pass writes it and
  // puts it in place, and its lock keeps out every other writer, also once
  // it bears the data file's name. A second pass may open it under that
  // name, and is kept out by the lock.
  // Until it takes the data file's rights, only its creator may use it; a
  // data file that did not exist before inherits the folder's, as any new
  // file does.
  owner_only_security owner_only;
  const HANDLE handle = ::CreateFileW(
      wide_name(path_of(name)).c_str(),
      GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
      FILE_SHARE_READ | FILE_SHARE_WRITE,
      rights == new_file_rights::owner_only ? owner_only.get() : nullptr,
      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  *out = std::make_unique<win32_file>(handle, stop_);
  return {};
}

sys_error win32_env::open_entry(std::string_view name, file_ptr* out,
                                bool* regular) {
  *regular = false;
  // Asking for deletion fails while a pass holds the file, which shares
  // everything but that.
  const HANDLE handle = ::CreateFileW(
      wide_name(path_of(name)).c_str(), GENERIC_READ | DELETE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  auto opened = std::make_unique<win32_file>(handle, stop_);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return last_error();
  constexpr DWORD kNoFile =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  *regular = (info.dwFileAttributes & kNoFile) == 0 && is_disk_file(handle);
  if (*regular) *out = std::move(opened);
  return {};
}

// Deletes through the handle itself, which holds the lock until it closes.
sys_error win32_env::remove_locked(std::string_view /*name*/, file& f) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  const sys_error error =
      ::SetFileInformationByHandle(handle_of(f), FileDispositionInfo,
                                   &disposition, sizeof(disposition))
          ? sys_error{}
          : last_error();
  static_cast<void>(f.close());
  return error;
}

sys_error win32_env::remove_file(std::string_view name) {
  if (!::DeleteFileW(wide_name(path_of(name)).c_str())) return last_error();
  return {};
}

sys_error win32_env::replace_file(file& temp, std::string_view /*temp_name*/,
                                  file& data, std::string_view data_name) {
  const HANDLE handle = handle_of(temp);
  const std::string data_path = path_of(data_name);
  // The pass's own handle lets no one delete, move or replace the data
  // file until this instant; what it read is taken from it.
  file_as_read read;
  if (const sys_error error = as_read(handle_of(data), &read); error.failed()) {
    return error;
  }
  // A replace with POSIX semantics needs every handle of the data file to
  // share delete: a second one that does, still letting no one write it,
  // is taken before the first closes, just for the rename.
  const HANDLE held =
      ::CreateFileW(wide_name(data_path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return last_error();
  static_cast<void>(data.close());
  sys_error error =
      rename_open_file(handle, data_path, FILE_RENAME_FLAG_POSIX_SEMANTICS);
  ::CloseHandle(held);
  // Where that rename is refused (no FileRenameInfoEx: FAT, exFAT, network
  // drives, Wine), the data file is found again by name before each try.
  if (error.failed()) {
    rename_over_closed_file steps(handle, read, data_path);
    error = rename_while_unchanged(
        steps, kSharingRetryMilliseconds / kSharingRetryStep,
        sys_error{kChangedMeanwhile});
  }
  if (error.failed()) return error;
  // Writes the renamed file's entry through to the disk. The file is in
  // place whatever this answers.
  last_rename_flush_ = ::FlushFileBuffers(handle) ? sys_error{} : last_error();
  static_cast<void>(temp.close());
  return {};
}

// The rename through the open file itself, which fails where any entry has
// the name.
sys_error win32_env::rename_new(file& temp, std::string_view /*temp_name*/,
                                std::string_view data_name) {
  const HANDLE handle = handle_of(temp);
  if (const sys_error error =
          rename_open_file(handle, path_of(data_name), 0, false);
      error.failed()) {
    return error;
  }
  last_rename_flush_ = ::FlushFileBuffers(handle) ? sys_error{} : last_error();
  static_cast<void>(temp.close());
  return {};
}

std::unique_ptr<env> make_system_env(stop_request stop, std::string folder) {
  return std::make_unique<win32_env>(stop, std::move(folder));
}

}  // namespace kvr::platform
