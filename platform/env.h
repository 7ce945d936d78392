// What a pass needs of the file system and the process, as an interface
// the pass is handed: the folder it works in, its files, and whether it has
// been asked to stop. Each platform implements it in a file of its own
// (env_posix.cc, env_win32.cc); tests and the fuzzer hand the pass a
// wrapper that fails calls or keeps the files in memory (fault_env.h,
// mem_env.h). Nothing above this header knows which one it runs on.

#ifndef KVR_PLATFORM_ENV_H_
#define KVR_PLATFORM_ENV_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes_observer.h"
#include "platform/stop_request.h"
#include "platform/sys_error.h"

namespace kvr::platform {

// The size of the blocks a pass reads and writes the files of the system
// in: large enough that a pass makes one call per block, not per record.
inline constexpr std::size_t kIoBlockSize = std::size_t{512} * 1024;

// How many blocks handed to write_behind may still be in flight.
inline constexpr std::size_t kWriteBehindDepth = 3;

// The rights a file is created with.
enum class new_file_rights : std::uint8_t {
  owner_only,       // until it takes the data file's own
  as_any_new_file,  // a data file that did not exist before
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

// A named value a file carries beside its contents: an extended attribute,
// or (under the name system.posix_acl_access) its access control list; on
// Windows an alternate data stream (":name:$DATA").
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
  // Windows: the file's attributes (hidden, system, archive: what the DOS
  // programs set) and its creation time, in the system's own units.
  std::uint32_t dos_attributes = 0;
  std::int64_t created = 0;
};

// Where a file really is: for a symbolic link, the path of the file it
// names and that file's folder; for anything else (a missing file too) the
// name itself in the env's folder, ".".
struct file_location {
  std::string path;
  std::string folder;
  // Why a link on the way was not followed, in one line for a message
  // (another user's link in a shared folder); empty otherwise. The file is
  // then treated as one that cannot be opened.
  std::string refused;
  // Whether the name is a link that leads to nothing.
  bool dangling_link = false;
};

// Where output given a name goes, found as a shell's `>` finds it.
struct output_place {
  enum class kind : std::uint8_t {
    regular,     // a regular file at `path`, to be replaced by a rename
    missing,     // nothing at `path` yet (a link may name it): made there
    stream,      // a FIFO, a device or a socket at `path`: written into
    descriptor,  // one of the process's open descriptors: written through
  };
  kind what = kind::missing;
  // Where the name leads: the end of its links, or the name itself.
  std::string path;
  int descriptor = -1;  // for kind::descriptor
  // Why a link on the way was not followed, in one line for a message;
  // empty otherwise.
  std::string refused;
};

// An open file. Closes itself (without reporting) when destroyed.
class file {
 public:
  virtual ~file() = default;

  // Reads from the current position until `buffer` is full or the file
  // ends; `*bytes_read` says how much arrived.
  virtual sys_error read(std::span<std::uint8_t> buffer,
                         std::size_t* bytes_read) = 0;
  // The same from `offset`, leaving the current position alone.
  virtual sys_error read_at(std::uint64_t offset,
                            std::span<std::uint8_t> buffer,
                            std::size_t* bytes_read) = 0;
  // Writes all of `bytes` at the current position.
  virtual sys_error write_all(std::span<const std::uint8_t> bytes) = 0;
  virtual sys_error stamp(file_stamp* out) = 0;
  // How many names the file has in its file system (hard links).
  virtual sys_error link_count(std::uint64_t* out) = 0;
  // Forces what was written onto the storage device.
  virtual sys_error sync() = 0;
  // Syncs the file while `beside` runs, and answers the sync's failure.
  // A file with a writer of its own runs `beside` on that writer's thread,
  // once every block is written, so that no thread is started for it; the
  // others sync first, then run `beside`, so that the calls of the tests'
  // files come in a fixed order. Either way the sync is the caller's.
  virtual sys_error sync_beside(const std::function<void()>& beside) {
    const sys_error error = sync();
    beside();
    return error;
  }
  // Starts writing `length` bytes from `offset` back to the storage device
  // without waiting, so that the final sync has less left to wait for. Only
  // a hint: where the system has no such call it does nothing, and a
  // failure is not one of the file (the sync decides).
  virtual void start_write_back(std::uint64_t offset, std::uint64_t length) = 0;
  // Writes all of `bytes` after what was written before (`offset` bytes
  // from the file's start) and starts their write-back, perhaps on a writer
  // of the file's own while the caller goes on: `bytes` must stay as they
  // are until kWriteBehindDepth more write_behind calls, or finish_writes,
  // have returned (so a caller that fills kWriteBehindDepth + 1 blocks in
  // turn never waits on the one it fills). The writes
  // reach the file in the order given. Answers the failure of an earlier
  // write, where one failed; nothing more is then written. Files that have
  // no writer of their own (the tests' files in memory and the envs that
  // count calls) write at once, in the caller's thread. Where `written`
  // is given, each block goes into it, in order, on the thread that writes
  // it, just before it is written (a file's writer has the time to spare).
  virtual sys_error write_behind(std::span<const std::uint8_t> bytes,
                                 std::uint64_t offset,
                                 bytes_observer* written = nullptr) {
    if (written != nullptr) written->see(bytes);
    if (const sys_error error = write_all(bytes); error.failed()) return error;
    start_write_back(offset, bytes.size());
    return {};
  }
  // Whether the bytes of the last write_behind call may still be read after
  // it returned; where not, they were written in the caller's thread and
  // the caller may fill them again at once. The answer here is the safe
  // one whatever a file's write_behind does: a file that knows it is done
  // with the bytes says so.
  virtual bool holds_written_bytes() const { return true; }
  // Tells the file how many bytes write_behind is to write in all, where
  // the caller knows before the first: where that is more than a small
  // file's, a writer of the file's own takes the blocks from the first on,
  // while the caller goes on with work of its own. Only a hint.
  virtual void expect_writes(std::uint64_t total_bytes) {
    static_cast<void>(total_bytes);
  }
  // Waits until every write_behind has reached the file; answers the first
  // failure of one.
  virtual sys_error finish_writes() { return {}; }
  // Takes an exclusive advisory lock without waiting; `*acquired` is false
  // when another process holds one. The lock lasts until the file is closed,
  // and closing another descriptor of the same file does not drop it.
  virtual sys_error try_lock(bool* acquired) = 0;
  // Makes what the platform can see of other programs see this file as in
  // use, and watches for a program that opens it for writing meanwhile: on
  // Linux a shared lock of the kind other programs take (fcntl and lockf
  // see it) and a read lease; on Windows the open itself keeps writers out.
  // `*in_use` is true when another program holds a lock on the file or has
  // it open for writing. `*unwatched` says, in one line, what could not be
  // watched (empty when nothing is amiss). Files in memory have no other
  // programs.
  virtual sys_error guard_against_writers(bool* in_use,
                                          std::string* unwatched) {
    *in_use = false;
    unwatched->clear();
    return {};
  }
  // Whether, since guard_against_writers (or watch_for_openers), another
  // program has opened the file for writing (the guard then gave way at
  // once, so that program is not kept waiting). Asked of the system each
  // time, so that no signal lost or held back hides it.
  virtual bool opened_for_writing_elsewhere() { return false; }
  // Whether the system itself vouches that no other program has opened the
  // file for writing since guard_against_writers: on Linux, its read lease
  // is still held, never broken. False where no such guard was had (a file
  // system without leases, another user's file, a system without them):
  // then only reading the file again can tell.
  virtual bool still_guarded() { return false; }
  // Watches a file this process made and writes for every other program
  // that opens it: on Linux a write lease, which any other open breaks (a
  // reader's too, and the watch then ends, giving way at once). False where
  // the system does not watch it.
  virtual bool watch_for_openers() { return false; }
  // Whether the watch still holds: nobody else has opened the file since
  // watch_for_openers. False where it was never taken.
  virtual bool still_watched() { return false; }
  virtual sys_error rights(access_rights* out) = 0;
  // Gives this file `rights`: the owner and group where the process may set
  // them, exactly the access control list, the extended attributes (those
  // of the system's security modules where the process may set them), and
  // the permission bits. Where the owner or the group cannot be kept, no
  // one may do more than before: the group and other bits each become the
  // bits both had, and set-user-ID and set-group-ID are dropped.
  virtual sys_error set_rights(const access_rights& rights) = 0;
  virtual sys_error close() = 0;
  virtual bool is_open() const = 0;

  sys_error size(std::uint64_t* bytes) {
    file_stamp now;
    const sys_error error = stamp(&now);
    *bytes = now.size;
    return error;
  }
};

using file_ptr = std::unique_ptr<file>;

// The file system of one folder, and the process around a pass. Names are
// relative to the folder unless they are absolute paths.
class env {
 public:
  virtual ~env() = default;

  // Finds where the file `name` really is. Links are followed one at a
  // time; one that sits in a sticky folder every user may write (/tmp) is
  // followed only when it belongs to this process's user or to that
  // folder's owner, since anyone could have planted it there. Opening the
  // path it answers then checks that it is still the file the links led to.
  virtual sys_error locate(std::string_view name, file_location* out) = 0;
  // Finds where output named `name` goes: links are followed as locate
  // follows them, to the file at their end, or to the name that a link to
  // nothing names; a chain of links that passes through one of the
  // process's own descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N)
  // ends there, so that the output goes through that descriptor as `>`
  // would send it. A folder, or a folder on the way that is not there,
  // fails the call.
  virtual sys_error locate_output(std::string_view name, output_place* out);
  // Opens the stream or the descriptor that locate_output found, to write
  // into it as `>` would: a FIFO with no reader is waited on until one
  // comes or a stop is requested. Something put there meanwhile that is a
  // regular file is refused (error_kind::already_exists), never written
  // into.
  virtual sys_error open_output(const output_place& place, file_ptr* out);
  // Gives `copy`, a file this process has just made, the rights a new copy
  // of a file with `source`'s rights gets, as `cp` makes one: on POSIX
  // systems its own owner, group and access list, and the source's read
  // and write bits less the umask, so that the copy is never open to
  // anyone the source is closed to; on Windows the source's access list.
  virtual sys_error give_copy_rights(file& copy, const access_rights& source);
  // Syncs the folder `name`, so that a rename in it is durable; nothing
  // where renames are durable by themselves.
  virtual sys_error sync_folder_at(std::string_view name);

  // Opens an existing regular file that this process may write, to rewrite
  // it. It is read through `out` and never written through it (on Linux it
  // is held open for reading only, so that a read lease can be taken).
  // Anything else (a folder, a pipe, a device, a socket) is refused without
  // being read, and the open never waits.
  virtual sys_error open_for_update(std::string_view name, file_ptr* out) = 0;
  // Opens an existing file for reading only: nothing is locked, written or
  // created. The open never waits (a FIFO with no writer opens at once);
  // `*regular` says whether it is a regular file, not a pipe, a device or
  // a folder. Reads then wait as reads do.
  virtual sys_error open_for_reading(std::string_view name, file_ptr* out,
                                     bool* regular) = 0;
  // Standard input as a file to read (a pipe, say, whose size is unknown).
  virtual sys_error open_standard_input(file_ptr* /*out*/) {
    return error_of(error_kind::not_found);
  }
  // Opens the folder `name` and takes an exclusive advisory lock on it
  // without waiting; `*acquired` is false when another process holds it. A
  // pass holds the lock of the folder of its temporary file, so that no
  // other run removes or replaces that file while it is written. Where the
  // platform keeps other programs from removing a file that is open
  // (Windows), nothing needs locking: `*acquired` is true and `out` stays
  // empty.
  virtual sys_error lock_folder(std::string_view name, file_ptr* out,
                                bool* acquired) = 0;
  // Creates a new, empty file readable and writable by its owner only (or,
  // with `rights` new_file_rights::as_any_new_file, with the rights any new
  // file of the folder gets: the umask and the folder's default access
  // list, or the access list Windows has it inherit). An existing entry of
  // that name, a link too (never followed), fails the call with
  // error_kind::already_exists.
  virtual sys_error create_new(
      std::string_view name, file_ptr* out,
      new_file_rights rights = new_file_rights::owner_only) = 0;
  // Opens the existing entry `name` itself for reading, so that it can be
  // locked and then removed by remove_locked: a link is never followed, and
  // the open never waits. `*regular` is false, and `out` stays empty, where
  // the entry is no regular file (a link, a folder, a pipe, a device).
  virtual sys_error open_entry(std::string_view name, file_ptr* out,
                               bool* regular) = 0;
  // Who owns the entry `name`, as a user's name or number for a message;
  // empty where the platform does not say.
  virtual std::string owner_of(std::string_view name) = 0;
  // Removes the entry `name`, which names the open file `f` that this run
  // has locked, while `f` is still held, then closes `f`: no other run can
  // take the name in between.
  virtual sys_error remove_locked(std::string_view name, file& f) = 0;
  virtual sys_error remove_file(std::string_view name) = 0;
  // Gives the file `from` the second name `to`, which must not exist yet
  // (a hard link); file systems without them (FAT) answer an error.
  virtual sys_error link_file(std::string_view from, std::string_view to) = 0;
  // Renames `from` to `to` in one step, replacing a file of that name.
  virtual sys_error rename_file(std::string_view from, std::string_view to) = 0;
  // Whether this process may put a file of its own in the place of the
  // entry `name` by a rename: not where the entry is another user's in a
  // sticky folder that is not this user's either (the system refuses
  // that). True where nothing has the name, or the platform has no such
  // rule.
  virtual bool may_replace(std::string_view /*name*/) { return true; }
  // A name that opens the open file `f` itself, whatever is put under its
  // own name meanwhile ("/dev/fd/5"), for a library that writes only to a
  // file it opens by name; empty where the system has none.
  virtual std::string name_reopening(file& /*f*/) { return {}; }
  // The folder's own path, for a message ("/home/a/data").
  virtual std::string folder_path() = 0;
  // An entry of the folder whose name is `name` in other letter case
  // ("kalvenor.kvr"), for a message; empty where there is none, or where
  // names do not tell letter case apart (Windows).
  virtual std::string name_in_other_case(std::string_view name) = 0;
  // The names of the entries of the folder `folder` ("." for this one)
  // that begin with `prefix`, ASCII letters in any case, in *out: the
  // numbered backups found beside a data file.
  virtual sys_error names_beginning(std::string_view folder,
                                    std::string_view prefix,
                                    std::vector<std::string>* out) = 0;
  // Whether `name` still names the open file `f` (not one put in its
  // place); false when nothing has that name.
  virtual sys_error names(std::string_view name, file& f, bool* same) = 0;
  // Puts the temporary file `temp` (named `temp_name`, written and synced)
  // in the place of `data` (named `data_name`, in the same folder) in one
  // step, so that `data_name` names either the old file or the complete new
  // one at every instant, and closes both files. Making the new entry
  // durable is the caller's: it syncs the folder (see
  // renames_durable_by_themselves). Where the system cannot replace a file
  // that is open (Windows without POSIX semantics: FAT, exFAT, network
  // drives, Wine), `data` is closed only for the replace call itself, and
  // checked again, held against writers, before every attempt. On failure
  // `data_name` still names the old file (or what another program put
  // there), and `temp` may still be open.
  virtual sys_error replace_file(file& temp, std::string_view temp_name,
                                 file& data, std::string_view data_name) = 0;
  // Puts the temporary file `temp` (named `temp_name`, written and synced)
  // under `data_name`, where nothing has that name, in one step that cannot
  // replace an entry that appeared meanwhile, and closes `temp`. Such an
  // entry fails the call with error_kind::already_exists and stays as it
  // is. Making the new entry durable is the caller's, as for replace_file.
  virtual sys_error rename_new(file& temp, std::string_view temp_name,
                               std::string_view data_name) = 0;
  // Whether a rename is durable once replace_file returns, with no sync of
  // the folder (Windows writes the entry through with the file); elsewhere
  // the folder, held by lock_folder, must be synced.
  virtual bool renames_durable_by_themselves() const { return false; }
  // Where renames are durable by themselves: the failure of the flush that
  // wrote the last replace_file's or rename_new's entry through to the
  // disk (the rename has happened all the same), or none.
  virtual sys_error last_rename_flush() const { return {}; }

  // Whether `error` says that another program holds the file open so that
  // this one may not use it, as a second pass holds its temporary file.
  virtual bool held_by_another_program(sys_error error) const = 0;
  // Whether the file `name`, which another program holds (so that this one
  // may not use it), is held by another run of these tools: that run holds
  // its lock. False where another program holds it otherwise (a scanner,
  // an editor). Asked only where held_by_another_program said so.
  virtual bool locked_by_another_run(std::string_view /*name*/) { return true; }
  // Whether `error`, from replace_file, says that the data file was found
  // changed, replaced or gone while the replace waited, and was left so.
  virtual bool changed_meanwhile(sys_error) const { return false; }
  // Whether someone asked the pass to stop (Ctrl-C, a quit, terminate or
  // hang-up signal). Once one has, no call of this env waits for long: a read
  // or write that blocks gives up within a fraction of a second with an error,
  // so the pass can stop.
  virtual bool stop_requested() const = 0;

  // The size of the blocks to read and write these files in; at least 32
  // KiB (a pass reads through at least 64 KiB whatever it is).
  virtual std::size_t io_block_size() const { return kIoBlockSize; }
};

// The system's own file system, working in `folder`. Its stop_requested()
// answers `stop`, and its calls give up waiting once that is requested.
std::unique_ptr<env> make_system_env(stop_request stop,
                                     std::string folder = ".");

}  // namespace kvr::platform

#endif  // KVR_PLATFORM_ENV_H_
