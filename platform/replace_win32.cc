// The renames on Windows that put a file in place: through the open file
// itself, with POSIX semantics where the file system has them, else over
// the closed data file after a last look at it.

#include <algorithm>
#include <string>

#include "platform/env_win32.h"
#include "platform/rename_attempts.h"

namespace kvr::platform {
namespace {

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
      : temp_(temp),
        read_(read),
        wide_(wide_name(name)),
        request_(name, 0, true) {}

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

}  // namespace

bool held_open_elsewhere(const std::wstring& to, sys_error error) {
  if (is_held(error)) return true;
  if (error.code != ERROR_ACCESS_DENIED) return false;
  // Asked for alone, sharing nothing: any other open of it, whatever it
  // shares, is a sharing violation; a file that may not be replaced is
  // refused for itself.
  const HANDLE probe =
      ::CreateFileW(to.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    return false;
  }
  return is_held(last_error());
}

// Renames `from` over `to`, waiting out another program that holds `to`
// for a moment; one that holds it longer is told as a sharing violation,
// so that the pass can say another program holds the file open.
sys_error win32_env::rename_file(std::string_view from, std::string_view to) {
  const std::wstring source = wide_name(path_of(from));
  const std::wstring target = wide_name(path_of(to));
  const auto rename = [&] {
    return ::MoveFileExW(source.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? sys_error{}
               : last_error();
  };
  const auto held = [&](sys_error error) {
    return held_open_elsewhere(target, error);
  };
  const sys_error error = retry_while_held(rename, held, stop_);
  if (error.failed() && held(error)) return sys_error{ERROR_SHARING_VIOLATION};
  return error;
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
  const std::string to = path_of(data_name);
  if (const sys_error error = retry_while_held(
          [&] { return rename_open_file(handle, to, 0, false); }, is_held,
          stop_);
      error.failed()) {
    return error;
  }
  last_rename_flush_ = ::FlushFileBuffers(handle) ? sys_error{} : last_error();
  static_cast<void>(temp.close());
  return {};
}

}  // namespace kvr::platform
