// The small interface to the operating system that the shared core needs:
// the console, files in the current directory, and process set-up. Each
// platform implements it in a file of its own (platform_posix.cc,
// platform_win32.cc); nothing above this header knows which one it runs on.

#ifndef KVR_COMMON_PLATFORM_H_
#define KVR_COMMON_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace kvr::platform {

// The system's text for a native error code. The one place error texts are
// made.
std::string describe(sys_error error);

// Makes the process safe to run a pass in: the standard streams are open
// (so no data file can be opened on one of their descriptors), console
// output can never end the process (a closed pipe or a file-size limit gives
// an error instead of a signal), and the locale's character set is known.
// Requests to end the process (Ctrl-C, a terminate or hang-up signal) are
// held from here on, so that the pass can stop where it is safe to.
void prepare_process();

// Whether a request to end the process has arrived and is held. Once one
// has, no call of this layer waits for long: a read or write that blocks
// (a pipe nobody reads, a stopped terminal, a stalled file system) gives up
// within a fraction of a second with an error, so the pass can stop.
bool interrupt_requested();

// Ends the process the way the held request would have (by its signal);
// returns when there is none.
void end_if_interrupted();

// Where console text goes. Text is code page 437 with '\n' as line end; the
// device turns it into what the console shows and the platform's line end.
// Output failures are not reported: console output never changes the outcome
// of a pass.
class console_device {
 public:
  virtual ~console_device() = default;
  // Clears the console itself (not standard output) and homes the cursor;
  // does nothing where there is no console.
  virtual void clear_screen() = 0;
  // Writes to standard output. On a console the text shows at once.
  virtual void write(std::string_view cp437_text) = 0;
  // Pushes out anything held back.
  virtual void flush() = 0;
  // Whether the text goes to a screen, where only what shows counts: there
  // a progress indicator needs drawing no more often than the eye can
  // follow. Redirected output receives every byte.
  virtual bool is_screen() const { return false; }
};

// The process's own standard output and console.
std::unique_ptr<console_device> open_standard_console();

// Standard output for text that is already in its final form (UTF-8): the
// bytes as they are to a file or a pipe; on a Windows console, shown through
// the console's own call. Unlike a console_device, failures are reported.
class text_output {
 public:
  virtual ~text_output() = default;
  // Writes all of `utf8_text`, which ends on a whole character.
  virtual sys_error write(std::string_view utf8_text) = 0;
};

// Makes the process's standard output ready for text_output: a reader that
// goes away gives an error instead of ending the process, and no line ends
// are changed on the way.
std::unique_ptr<text_output> open_standard_output();

// Whether `error` says that the reader of standard output has gone (the
// pipe to `head` was closed).
bool is_broken_pipe(sys_error error);

// A named value a file carries beside its contents: an extended attribute,
// or (under the name system.posix_acl_access) its access control list.
struct file_attribute {
  std::string name;
  std::string value;
};

// Who may use a file, and what it carries beside its contents: its
// permission bits, owner and group, access control list and extended
// attributes, as far as the platform and the file system have them.
struct access_rights {
  std::uint32_t mode = 0;
  std::int64_t owner = -1;
  std::int64_t group = -1;
  std::vector<std::uint8_t> security;  // a security descriptor, where used
  std::vector<file_attribute> attributes;
};

// What changes when another program writes, truncates or replaces a file's
// contents: its size and the times of its last change of contents and of
// its last change of any kind.
struct file_stamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds, or the platform's own unit
  std::int64_t changed = 0;
  friend bool operator==(const file_stamp&, const file_stamp&) = default;
};

// An open file. Move-only; closes itself (without reporting) when destroyed.
class file {
 public:
  file() = default;
  ~file();
  file(file&& other) noexcept;
  file& operator=(file&& other) noexcept;
  file(const file&) = delete;
  file& operator=(const file&) = delete;

  bool is_open() const;

  // Reads from the current position until `buffer` is full or the file ends;
  // `*bytes_read` says how much arrived.
  sys_error read(std::span<std::uint8_t> buffer, std::size_t* bytes_read);
  // The same from `offset`, leaving the current position alone.
  sys_error read_at(std::uint64_t offset, std::span<std::uint8_t> buffer,
                    std::size_t* bytes_read);
  // Writes all of `bytes` at the current position.
  sys_error write_all(std::span<const std::uint8_t> bytes);
  sys_error size(std::uint64_t* bytes);
  sys_error stamp(file_stamp* out);
  // Forces what was written onto the storage device.
  sys_error sync();
  // Starts writing `length` bytes from `offset` back to the storage device
  // without waiting, so that the final sync has less left to wait for. Only
  // a hint: where the system has no such call it does nothing, and a
  // failure is not one of the file (the sync decides).
  void start_write_back(std::uint64_t offset, std::uint64_t length);
  sys_error close();

  // Takes an exclusive advisory lock without waiting; `*acquired` is false
  // when another process holds one. The lock lasts until the file is closed.
  sys_error try_lock(bool* acquired);
  // Whether `name` still names this very file (not one put in its place).
  sys_error is_named(std::string_view name, bool* same);
  sys_error rights(access_rights* out);
  // Gives this file `rights`: the owner and group where the process may set
  // them, exactly the access control list, the extended attributes (those
  // of the system's security modules where the process may set them), and
  // the permission bits. Where the owner or the group cannot be kept, no
  // one may do more than before: the group and other bits each become the
  // bits both had, and set-user-ID and set-group-ID are dropped.
  sys_error set_rights(const access_rights& rights);

 private:
  friend sys_error open_for_update(std::string_view name, file* out);
  friend sys_error open_for_reading(std::string_view name, file* out);
  friend sys_error lock_folder(std::string_view name, file* out,
                               bool* acquired);
  friend sys_error create_fresh(std::string_view name, bool remove_existing,
                                file* out);
  friend sys_error replace_file(file& temp, std::string_view temp_name,
                                file& data, std::string_view data_name,
                                file& folder);
  explicit file(std::intptr_t handle) : handle_(handle) {}

  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;
};

// Where the file `name` (in the current folder) really is: for a symbolic
// link, the path of the file it names and that file's folder; for anything
// else (a missing file too) `name` itself in the current folder, ".".
struct file_location {
  std::string path;
  std::string folder;
};
sys_error locate(std::string_view name, file_location* out);

// Opens an existing file for reading only: nothing is locked, written or
// created.
sys_error open_for_reading(std::string_view name, file* out);

// Opens an existing regular file for reading and writing. Anything else (a
// folder, a pipe, a device, a socket) is refused without being read, and
// the open never waits.
sys_error open_for_update(std::string_view name, file* out);
// Opens the folder `name` and takes an exclusive advisory lock on it without
// waiting, as on a file; `*acquired` is false when another process holds
// it. A pass holds the lock of the folder of its temporary file, so that no
// other run removes or replaces that file while it is written. Where the
// platform keeps other programs from removing a file that is open (Windows),
// nothing needs locking: `*acquired` is true and `out` stays closed. An open
// folder is synced by replace_file.
sys_error lock_folder(std::string_view name, file* out, bool* acquired);
// Creates a new, empty file readable and writable by its owner only. With
// `remove_existing`, an existing entry of that name is removed first, never
// followed or written through (a link elsewhere, or a second name of another
// file, stays as it was); without it an existing entry is left alone and
// `out` stays closed.
sys_error create_fresh(std::string_view name, bool remove_existing,
                       file* out);
sys_error remove_file(std::string_view name);
// Puts the temporary file `temp` (named `temp_name`, written and synced) in
// the place of `data` (named `data_name`, in the same folder, open as
// `folder`) in one step, so that `data_name` names either the old file or
// the complete new one at every instant, makes that durable, and closes
// both files. On failure `data_name` still names the old file, and `temp`
// may still be open.
sys_error replace_file(file& temp, std::string_view temp_name, file& data,
                       std::string_view data_name, file& folder);

// Whether `error` says that another program holds the file open so that
// this one may not use it, as a second pass holds its temporary file.
bool held_by_another_program(sys_error error);

// The error of a failed allocation.
sys_error out_of_memory();

}  // namespace kvr::platform

#endif  // KVR_COMMON_PLATFORM_H_
