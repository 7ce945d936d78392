#include "dump/output_file.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <vector>

#include "pass/pass_paths.h"
#include "pass/record_stream.h"

namespace kvr::dump {
namespace {

using platform::output_place;

// How many names beside the output are tried for the dump's own file
// before it gives up: each one taken is another program's, or left by a
// dump that was killed.
constexpr int kTemporaryNamesTried = 100;

// The name of the dump's own file beside `path`, at the `attempt`th try.
std::string temporary_name(const std::string& path, int attempt) {
  return path + (attempt == 0 ? "" : "." + std::to_string(attempt)) + ".tmp";
}

// The folder part of `path`: "." for a name alone.
std::string folder_part(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The fixed names the passes give their own files.
constexpr std::string_view kOwnNames[] = {kTempFileName, kBackupFileName,
                                          kBackupTempFileName};

// Why the file at `path` may not be given the records for its name (a data
// file's, or one the passes give their own files), as a line naming it as
// `shown`; empty where it may.
std::string refusal_of_name(const std::string& shown, std::string_view path) {
  const std::string_view file_name = file_name_of(path);
  if (same_letters(file_name, kDataFileName)) {
    return "-o " + shown +
           " would write over a data file; give the records another name";
  }
  const bool own = numbered_backup_number(file_name) != 0 ||
                   std::any_of(std::begin(kOwnNames), std::end(kOwnNames),
                               [&](std::string_view name) {
                                 return same_letters(file_name, name);
                               });
  if (own) {
    return "-o " + shown + " is a name the passes give their own files; " +
           "give the records another name";
  }
  return {};
}

}  // namespace

int output_file::open(const std::string& name, std::string* why,
                      bool whole_file_only) {
  name_ = name;
  if (*why = refusal_of_name(name, name); !why->empty()) return 2;
  if (const sys_error error = files_.locate_output(name, &place_);
      error.failed()) {
    *why = "cannot write " + name + " (" + describe(error) + ")";
    return 1;
  }
  if (!place_.refused.empty()) {
    *why = "-o " + place_.refused;
    return 2;
  }
  if (place_.what == output_place::kind::stream ||
      place_.what == output_place::kind::descriptor) {
    if (whole_file_only) {
      *why = "-o " + name +
             " is no regular file: a workbook is written by seeking back, "
             "so it goes to a file (a new name, or one to replace)";
      return 2;
    }
    if (const sys_error error = files_.open_output(place_, &direct_);
        error.failed()) {
      // A stop while a FIFO waits for its reader is no failure to tell.
      if (files_.stop_requested()) return 0;
      *why = "cannot write " + name + " (" + describe(error) + ")";
      return 1;
    }
    return 0;
  }
  if (*why = refusal_of_target(); !why->empty()) return 2;
  return create_beside(why) ? 0 : 1;
}

// The target itself, where links led elsewhere: its name, and whether it
// is the file read or the data file. Its rights are kept for the new file.
std::string output_file::refusal_of_target() {
  if (place_.path != name_) {
    if (std::string refused = refusal_of_name(
            name_ + ", which leads to " + place_.path + ",", place_.path);
        !refused.empty()) {
      return refused;
    }
  }
  if (place_.what == output_place::kind::missing) return {};
  // Opened as a pass opens the data file: a file the user may not write
  // (write-protected on purpose) is not replaced either.
  platform::file_ptr target;
  if (const sys_error error = files_.open_for_update(place_.path, &target);
      error.failed()) {
    return "-o " + name_ +
           (is(error, error_kind::permission_denied) ? " may not be written ("
                                                     : " cannot be opened (") +
           describe(error) + "); it is left as it is";
  }
  if (std::string refused = refusal_by_identity(); !refused.empty()) {
    return refused;
  }
  platform::access_rights rights;
  if (const sys_error error = target->rights(&rights); error.failed()) {
    return "-o " + name_ + " cannot be read for its permissions (" +
           describe(error) + "); it is left as it is";
  }
  old_rights_ = std::move(rights);
  return {};
}

// Whether the target is the file read, or the data file of the folder
// wherever its links lead, judged by the files themselves: another name of
// either (a link, a way through other folders) is no other file.
std::string output_file::refusal_by_identity() {
  bool same = false;
  if (files_.names(place_.path, input_, &same).ok() && same) {
    return "-o " + name_ + " is the file being read; give another name";
  }
  platform::file_location data;
  platform::file_ptr opened;
  bool regular = false;
  if (files_.locate(kDataFileName, &data).ok() && data.refused.empty() &&
      files_.open_for_reading(data.path, &opened, &regular).ok() &&
      files_.names(place_.path, *opened, &same).ok() && same) {
    return "-o " + name_ +
           " would write over a data file; give the records another name";
  }
  return {};
}

bool output_file::create_beside(std::string* why) {
  sys_error error;
  for (int attempt = 0; attempt < kTemporaryNamesTried; ++attempt) {
    pending_.emplace(files_, temporary_name(place_.path, attempt));
    error = pending_->create(platform::new_file_rights::owner_only);
    if (error.ok()) {
      // The text is about as large as the records read.
      if (std::uint64_t size = 0; input_.size(&size).ok()) {
        pending_->file().expect_writes(size);
      }
      constexpr std::size_t kRing =
          record_writer::kBlocks * platform::kIoBlockSize;
      blocks_ = std::make_unique_for_overwrite<std::uint8_t[]>(kRing);
      appender_.emplace(pending_->file(), std::span(blocks_.get(), kRing));
      return true;
    }
    pending_.reset();
    if (!is(error, error_kind::already_exists)) break;
  }
  if (is(error, error_kind::already_exists)) {
    *why = "cannot create a file beside " + name_ + ": " +
           temporary_name(place_.path, 0) + " to " +
           temporary_name(place_.path, kTemporaryNamesTried - 1) +
           " are all taken (left by dumps that were killed?); remove them "
           "and dump again";
  } else {
    *why =
        "cannot create a file beside " + name_ + " (" + describe(error) + ")";
  }
  return false;
}

bool output_file::write_by_name(
    const std::function<bool(const std::string&, const std::string&,
                             std::string*)>& write,
    std::string* why) {
  const std::string folder = folder_part(place_.path);
  if (const std::string own = files_.name_reopening(pending_->file());
      !own.empty()) {
    return write(own, folder, why);
  }
  // The scratch file is made here, so that the library writes over no
  // file of another's; it is closed for the library to open.
  pending_file scratch(files_, pending_->path() + ".part");
  if (const sys_error error =
          scratch.create(platform::new_file_rights::owner_only);
      error.failed()) {
    *why = "cannot create " + scratch.path() + " (" + describe(error) + ")";
    return false;
  }
  scratch.close_for_rename();
  if (!write(scratch.path(), folder, why)) return false;
  platform::file_ptr written;
  bool regular = false;
  sys_error error = files_.open_for_reading(scratch.path(), &written, &regular);
  std::vector<std::uint8_t> block(platform::kIoBlockSize);
  if (error.ok()) {
    error = read_whole_file(files_, *written, block,
                            [&](std::span<const std::uint8_t> bytes) {
                              return pending_->file().write_all(bytes);
                            });
  }
  if (error.failed()) {
    *why = "copying " + scratch.path() + " failed (" + describe(error) + ")";
    return false;
  }
  return true;
}

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

sys_error output_file::write(std::string_view utf8_text) {
  return appender_ ? appender_->append_bytes(bytes_of(utf8_text))
                   : direct_->write_all(bytes_of(utf8_text));
}

// The old file's rights for the new one; a file made anew gets those of a
// copy of the file read.
bool output_file::give_rights(std::string* why) {
  sys_error error;
  if (old_rights_) {
    error = pending_->file().set_rights(*old_rights_);
  } else {
    platform::access_rights source;
    error = input_.rights(&source);
    if (error.ok()) {
      error = files_.give_copy_rights(pending_->file(), source);
    }
  }
  if (error.failed()) {
    *why = "giving " + name_ + " its permissions failed (" + describe(error) +
           "); " + name_ + " is as it was";
    return false;
  }
  return true;
}

bool output_file::put_in_place(std::string* why) {
  const auto failed = [&](std::string_view step, sys_error error) {
    *why = std::string(step) + " failed (" + describe(error) + "); " + name_ +
           " is as it was";
    return false;
  };
  if (const sys_error error = pending_->file().sync(); error.failed()) {
    return failed("writing " + name_ + " to the disk", error);
  }
  // The last moment to stop with OUTPUT as it was.
  if (files_.stop_requested()) return false;
  if (!pending_->expect_ours().is_ok()) {
    pending_->commit();  // another program's now
    *why = "another program took " + pending_->path() + " during the dump; " +
           name_ + " is as it was";
    return false;
  }
  if (old_rights_) {
    pending_->close_for_rename();
    if (const sys_error error =
            files_.rename_file(pending_->path(), place_.path);
        error.failed()) {
      return failed("putting the records in place as " + name_, error);
    }
  } else if (const sys_error error = files_.rename_new(
                 pending_->file(), pending_->path(), place_.path);
             error.failed()) {
    if (is(error, error_kind::already_exists)) {
      *why = "another program made " + name_ +
             " during the dump; it is left as it is";
      return false;
    }
    return failed("putting the records in place as " + name_, error);
  }
  pending_->commit();
  return true;
}

bool output_file::finish(std::string* why, std::string* note) {
  note->clear();
  if (!pending_) {
    const sys_error error = direct_->close();
    if (error.failed() && !files_.stop_requested()) {
      *why = "writing " + name_ + " failed (" + describe(error) + ")";
      return false;
    }
    return true;
  }
  if (const sys_error error = appender_->flush(); error.failed()) {
    // A stop ends it quietly, OUTPUT as it was.
    if (files_.stop_requested()) return false;
    *why = "writing " + name_ + " failed (" + describe(error) + "); " + name_ +
           " is as it was";
    return false;
  }
  if (!give_rights(why) || !put_in_place(why)) return false;
  if (const sys_error error = files_.sync_folder_at(folder_part(place_.path));
      error.failed()) {
    *note = "the folder of " + name_ + " could not be synced (" +
            describe(error) + "): after a power loss " + name_ +
            " may be as it was";
  }
  return true;
}

}  // namespace kvr::dump
