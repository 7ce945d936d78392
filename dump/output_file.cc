/*
 * Records pass through a temporary file next to the target, and the rename in finish is what puts
 * them under the target's name. The order of calls is open, then the writes, then finish, because
 * write and finish use pending_, which holds a file only after open has answered true. open and
 * finish explain a failure in a line of text, while write hands back the sys_error itself.
 */
#include "dump/output_file.h"

#include <span>

#include "pass/pass_paths.h"

namespace kvr::dump {
namespace {

// How many names beside the output are tried for the dump's own file
// before it gives up: each one taken is another program's, or left by a
// dump that was killed.
constexpr int kTemporaryNamesTried = 100;

}  // namespace

std::string output_file::refusal(platform::env& files, const std::string& name,
                                 platform::file& input) {
  const std::string_view file_name = file_name_of(name);
  if (same_letters(file_name, kDataFileName)) {
    return "-o " + name +
           " would write over a data file; give the records another name";
  }
  for (const std::string_view own :
       {kTempFileName, kBackupFileName, kBackupTempFileName}) {
    if (same_letters(file_name, own)) {
      return "-o " + name + " is a name the passes give their own files; " +
             "give the records another name";
    }
  }
  bool same = false;
  // An error from the comparison counts as "not the same file", so the name is let through.
  if (files.names(name, input, &same).ok() && same) {
    return "-o " + name + " is the file being read; give another name";
  }
  return {};
}

bool output_file::open(const std::string& name, std::string* why) {
  name_ = name;
  sys_error error;
  for (int attempt = 0; attempt < kTemporaryNamesTried; ++attempt) {
    // For out.csv the tries run out.csv.tmp, out.csv.1.tmp and so on to out.csv.99.tmp.
    const std::string temporary =
        name + (attempt == 0 ? "" : "." + std::to_string(attempt)) + ".tmp";
    pending_.emplace(files_, temporary);
    error = pending_->create(platform::new_file_rights::as_any_new_file);
    if (error.ok()) return true;
    pending_.reset();
    // Only a taken name is worth another try; a different error ends the loop and is the one
    // reported.
    if (!is(error, error_kind::already_exists)) break;
  }
  *why = "cannot create a file beside " + name + " (" + describe(error) + ")";
  return false;
}

sys_error output_file::write(std::string_view utf8_text) {
  return pending_->file().write_all(
      std::span(reinterpret_cast<const std::uint8_t*>(utf8_text.data()),
                utf8_text.size()));
}

bool output_file::finish(std::string* why) {
  const auto failed = [&](std::string_view step, sys_error error) {
    *why = std::string(step) + " failed (" + describe(error) + "); " + name_ +
           " is as it was";
    return false;
  };
  // Syncing comes before the rename so that the name does not come to stand for records that have
  // not reached the disk.
  if (const sys_error error = pending_->file().sync(); error.failed()) {
    return failed("writing " + name_ + " to the disk", error);
  }
  pending_->close_for_rename();
  if (const sys_error error = files_.rename_file(pending_->path(), name_);
      error.failed()) {
    return failed("putting the records in place as " + name_, error);
  }
  pending_->commit();
  return true;
}

}  // namespace kvr::dump
