// A test helper for Windows: an application that saves records into
// KALVENOR.KVR while passes run beside it, or one that deletes or moves the
// data file away while a pass runs.
//
//   win32_saver MODE SAVES RECORDS PAUSE
//
// Save i (1..SAVES) writes "save i" into lead1 of record i mod RECORDS, by
// MODE:
//   record        open the data file, write the field, close it (the old
//                 program's users' other tools);
//   replace       read the whole file, write KALVENOR.NEW, ReplaceFileW;
//   delete_rename the same, then delete the data file and rename the new
//                 one to its name;
//   move_aside    the same, then move the data file to KALVENOR.OLD, rename
//                 the new one to its name, delete KALVENOR.OLD (an editor's
//                 save that keeps a backup);
//   move_replace  the same, then MoveFileExW(MOVEFILE_REPLACE_EXISTING).
// A step the system refuses (a pass holds the file) is tried again; a save
// counts as confirmed once every step of it succeeded, and each confirmed
// save is printed on a line of its own. At the end it creates SAVER.END. It
// waits PAUSE milliseconds inside each save and between saves.
//
//   win32_saver delete | move_away
//
// Waits until KALVENOR.TMP appears (a pass is at work), then deletes the
// data file, or moves it to KALVENOR.OLD, trying again until the system
// lets it, and prints "done".

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr long kRecordSize = 452;
constexpr long kLead1 = 2;

std::string save_text(long i) {
  std::string text = "save " + std::to_string(i);
  text.resize(14, '\0');
  return text;
}

bool save_record(long i, long records, DWORD pause) {
  const HANDLE file =
      ::CreateFileW(L"KALVENOR.KVR", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::Sleep(pause);  // the application at work between its open and write
  const std::string text = save_text(i);
  LARGE_INTEGER at{};
  at.QuadPart = (i % records) * kRecordSize + kLead1;
  DWORD written = 0;
  const bool ok =
      ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written,
                  nullptr) &&
      written == text.size();
  return ::CloseHandle(file) && ok;
}

bool read_whole(const wchar_t* name, std::string* out) {
  const HANDLE file =
      ::CreateFileW(name, GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = ::GetFileSizeEx(file, &size) != 0;
  out->assign(static_cast<std::size_t>(ok ? size.QuadPart : 0), '\0');
  DWORD got = 0;
  ok = ok && (out->empty() ||
              (::ReadFile(file, out->data(), static_cast<DWORD>(out->size()),
                          &got, nullptr) &&
               got == out->size()));
  ::CloseHandle(file);
  return ok;
}

bool write_new(const std::string& contents) {
  const HANDLE file =
      ::CreateFileW(L"KALVENOR.NEW", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      ::WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()),
                  &written, nullptr) &&
      written == contents.size();
  return ::CloseHandle(file) && ok;
}

// Tries `step` until it succeeds, up to about `tries` milliseconds (three
// seconds unless told).
template <typename Step>
bool with_retries(Step step, int tries = 3000) {
  for (int tried = 0; tried < tries; ++tried) {
    if (step()) return true;
    ::Sleep(1);
  }
  return false;
}

bool save_whole(std::string_view mode, long i, long records, DWORD pause) {
  std::string contents;
  if (!read_whole(L"KALVENOR.KVR", &contents)) return false;
  const std::size_t at =
      static_cast<std::size_t>((i % records) * kRecordSize + kLead1);
  if (contents.size() < at + 14) return false;
  contents.replace(at, 14, save_text(i));
  if (!write_new(contents)) return false;
  ::Sleep(pause);
  if (mode == "replace") {
    // Full paths: Wine's ReplaceFileW refuses bare names.
    wchar_t replaced[MAX_PATH];
    wchar_t replacement[MAX_PATH];
    ::GetFullPathNameW(L"KALVENOR.KVR", MAX_PATH, replaced, nullptr);
    ::GetFullPathNameW(L"KALVENOR.NEW", MAX_PATH, replacement, nullptr);
    return with_retries([&] {
      return ::ReplaceFileW(replaced, replacement, nullptr, 0, nullptr,
                            nullptr) != 0;
    });
  }
  if (mode == "move_replace") {
    return with_retries([] {
      return ::MoveFileExW(L"KALVENOR.NEW", L"KALVENOR.KVR",
                           MOVEFILE_REPLACE_EXISTING) != 0;
    });
  }
  if (mode == "delete_rename") {
    if (!::DeleteFileW(L"KALVENOR.KVR")) return false;
    return with_retries(
        [] { return ::MoveFileW(L"KALVENOR.NEW", L"KALVENOR.KVR") != 0; });
  }
  // move-aside
  if (!::MoveFileW(L"KALVENOR.KVR", L"KALVENOR.OLD")) return false;
  if (!with_retries(
          [] { return ::MoveFileW(L"KALVENOR.NEW", L"KALVENOR.KVR") != 0; })) {
    return false;
  }
  ::DeleteFileW(L"KALVENOR.OLD");
  return true;
}

int take_away(std::string_view mode) {
  while (::GetFileAttributesW(L"KALVENOR.TMP") == INVALID_FILE_ATTRIBUTES) {
    ::Sleep(1);
  }
  // For as long as the pass may hold the data file on a loaded machine.
  const bool done = with_retries(
      [&] {
        return mode == "delete"
                   ? ::DeleteFileW(L"KALVENOR.KVR") != 0
                   : ::MoveFileW(L"KALVENOR.KVR", L"KALVENOR.OLD") != 0;
      },
      60000);
  if (done) std::printf("done\n");
  return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return take_away(argv[1]);
  if (argc != 5) return 2;
  const std::string_view mode = argv[1];
  const long saves = std::atol(argv[2]);
  const long records = std::atol(argv[3]);
  const auto pause = static_cast<DWORD>(std::atol(argv[4]));
  for (long i = 1; i <= saves; ++i) {
    while (!(mode == "record" ? save_record(i, records, pause)
                              : save_whole(mode, i, records, pause))) {
      ::Sleep(1);
    }
    std::printf("%ld\n", i);
    std::fflush(stdout);
    ::Sleep(pause);
  }
  const HANDLE end = ::CreateFileW(L"SAVER.END", GENERIC_WRITE, 0, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (end != INVALID_HANDLE_VALUE) ::CloseHandle(end);
  return 0;
}
