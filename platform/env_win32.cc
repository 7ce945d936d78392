// The system env on Windows: the files of one folder, reached by path:
// found, opened, created and removed. The open files are file_win32.cc's
// and file_rights_win32.cc's, the renames replace_win32.cc's.

#include "platform/env_win32.h"

#include <aclapi.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/letter_case.h"

namespace kvr::platform {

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

sys_error win32_env::names_beginning(std::string_view folder,
                                     std::string_view prefix,
                                     std::vector<std::string>* out) {
  out->clear();
  // Every entry is listed and the prefix matched here: a pattern's own
  // characters (`?`, `~` in short names) would match more than it.
  std::string pattern = path_of(folder);
  if (!pattern.ends_with('\\') && !pattern.ends_with('/')) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(
      wide_name(pattern).c_str(), FindExInfoBasic, &found,
      FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const sys_error error = last_error();
    return is(error, error_kind::not_found) ? sys_error{} : error;
  }
  do {
    std::string name = utf8_name(found.cFileName);
    if (begins_with_letters(name, prefix)) {
      out->push_back(std::move(name));
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return {};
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

sys_error full_path(const std::wstring& name, std::wstring* out) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(
        name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return last_error();
    if (length < full.size()) {
      full.resize(length);
      *out = std::move(full);
      return {};
    }
    full.resize(length + 1);
  }
}

// Where output named `name` goes, decided on what Windows opens: the name
// made full (so that no other spelling of a file, "KALVENOR.KVR.",
// "Z:KALVENOR.KVR", is taken for another), a device as a stream written
// into, and the file a link names.
sys_error win32_env::locate_output(std::string_view name, output_place* out) {
  *out = {};
  std::wstring full;
  if (const sys_error error = full_path(wide_name(path_of(name)), &full);
      error.failed()) {
    return error;
  }
  if (full.starts_with(L"\\\\.\\")) {  // a device: NUL, CON, COM1
    out->what = output_place::kind::stream;
    out->path = utf8_name(full);
    return {};
  }
  // A stream of a file ("records.csv:x", "KALVENOR.KVR::$DATA") is no
  // file of its own: written, it would be a part of that file.
  const std::size_t last = full.find_last_of(L"\\/");
  if (full.find(L':', last == std::wstring::npos ? 0 : last) !=
      std::wstring::npos) {
    out->refused = std::string(name) +
                   " names a stream inside a file; give "
                   "the name of a file of its own";
    return {};
  }
  file_location location;
  if (const sys_error error = locate(utf8_name(full), &location);
      error.failed()) {
    return error;
  }
  out->path = location.path;
  const DWORD attributes = ::GetFileAttributesW(wide_name(out->path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const sys_error error = last_error();
    return is(error, error_kind::not_found) ? sys_error{} : error;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return sys_error{ERROR_DIRECTORY};
  }
  out->what = output_place::kind::regular;
  return {};
}

// A device opened as `>` opens it: to write, as it is.
sys_error win32_env::open_output(const output_place& place, file_ptr* out) {
  const HANDLE handle =
      ::CreateFileW(wide_name(place.path).c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  auto opened = std::make_unique<win32_file>(handle, stop_);
  if (is_disk_file(handle)) return sys_error{ERROR_ALREADY_EXISTS};
  *out = std::move(opened);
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

// A run holds its file sharing reading and writing, and locks it whole: a
// file that cannot be opened so is another program's, and one whose lock
// can be had is no run's either.
bool win32_env::locked_by_another_run(std::string_view name) {
  const HANDLE handle =
      ::CreateFileW(wide_name(path_of(name)).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  win32_file probe(handle, stop_);
  bool acquired = false;
  return probe.try_lock(&acquired).ok() && !acquired;
}

sys_error win32_env::remove_file(std::string_view name) {
  if (!::DeleteFileW(wide_name(path_of(name)).c_str())) return last_error();
  return {};
}

std::unique_ptr<env> make_system_env(stop_request stop, std::string folder) {
  return std::make_unique<win32_env>(stop, std::move(folder));
}

}  // namespace kvr::platform
