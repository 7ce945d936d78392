// Who may use a file on Windows, and what it carries beside its contents:
// its security descriptor, attributes, creation time and streams.

#include <aclapi.h>

#include <vector>

#include "platform/env_win32.h"

namespace kvr::platform {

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

}  // namespace kvr::platform
