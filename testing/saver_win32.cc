// A test helper for Windows: an application that saves records into
// KALVENOR.KVR one at a time, as the old program's users' other tools do
// (open, write one field, close), while passes run beside it.
//
//   win32_saver SAVES RECORDS PAUSE
//
// Save i (1..SAVES) writes "save i" into lead1 of record i mod RECORDS. An
// open the system refuses (a pass holds the file) is tried again; a save
// counts as confirmed once its write and close succeeded, and each
// confirmed save is printed on a line of its own. At the end it creates
// SAVER.END. It holds the file open PAUSE milliseconds before each write,
// and waits as long between saves.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr long kRecordSize = 452;
constexpr long kLead1 = 2;

bool save(long i, long records, DWORD pause) {
  const HANDLE file =
      ::CreateFileW(L"KALVENOR.KVR", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::Sleep(pause);  // the application at work between its open and write
  std::string text = "save " + std::to_string(i);
  text.resize(14, '\0');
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const long saves = std::atol(argv[1]);
  const long records = std::atol(argv[2]);
  const auto pause = static_cast<DWORD>(std::atol(argv[3]));
  for (long i = 1; i <= saves; ++i) {
    while (!save(i, records, pause)) ::Sleep(1);
    std::printf("%ld\n", i);
    std::fflush(stdout);
    ::Sleep(pause);
  }
  const HANDLE end = ::CreateFileW(L"SAVER.END", GENERIC_WRITE, 0, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (end != INVALID_HANDLE_VALUE) ::CloseHandle(end);
  return 0;
}
