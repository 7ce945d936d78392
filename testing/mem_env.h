// A file system in memory for the pass: one folder of files, each with what
// was written and what was synced, and the folder's entries as they are and
// as they were at its last sync. crash() then loses what a power cut would.
// For the fuzzer and the fault tests; it makes no system call.

#ifndef KVR_TESTING_MEM_ENV_H_
#define KVR_TESTING_MEM_ENV_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace kvr::testing {

class mem_env final : public platform::env {
 public:
  mem_env();
  ~mem_env() override;

  // Puts a file of `contents` under `name`, synced and durable.
  void put_file(std::string_view name, std::string_view contents);
  // The contents of the file `name` now, or nothing where there is none.
  std::optional<std::string> contents(std::string_view name) const;
  // What is left after a power cut: each file as it was last synced, the
  // folder's entries as they were at its last sync. Every open file and
  // lock is gone.
  void crash();
  void request_stop() { stop_ = true; }
  // From now on writes leave the files' times as they are, as on a file
  // system that keeps times to the second when all happens in one second.
  void keep_coarse_times() { coarse_times_ = true; }
  // From now on renames are durable by themselves, with no folder to lock
  // or sync, as on Windows; each one's flush fails with `flush` (none: it
  // succeeds).
  void make_renames_durable(sys_error flush) {
    renames_durable_ = true;
    rename_flush_ = flush;
  }
  // Writes `bytes` over the file `name` from `offset`, as another program
  // would through a descriptor of its own.
  void overwrite(std::string_view name, std::size_t offset,
                 std::string_view bytes);

  sys_error locate(std::string_view name,
                   platform::file_location* out) override;
  sys_error open_for_update(std::string_view name,
                            platform::file_ptr* out) override;
  sys_error open_for_reading(std::string_view name, platform::file_ptr* out,
                             bool* regular) override;
  sys_error lock_folder(std::string_view name, platform::file_ptr* out,
                        bool* acquired) override;
  sys_error create_new(std::string_view name, platform::file_ptr* out,
                       platform::new_file_rights rights) override;
  sys_error open_entry(std::string_view name, platform::file_ptr* out,
                       bool* regular) override;
  std::string owner_of(std::string_view) override { return {}; }
  sys_error remove_locked(std::string_view name, platform::file& f) override;
  sys_error remove_file(std::string_view name) override;
  sys_error link_file(std::string_view from, std::string_view to) override;
  sys_error rename_file(std::string_view from, std::string_view to) override;
  std::string folder_path() override { return "."; }
  std::string name_in_other_case(std::string_view) override { return {}; }
  sys_error names_beginning(std::string_view folder, std::string_view prefix,
                            std::vector<std::string>* out) override;
  sys_error names(std::string_view name, platform::file& f,
                  bool* same) override;
  sys_error replace_file(platform::file& temp, std::string_view temp_name,
                         platform::file& data,
                         std::string_view data_name) override;
  sys_error rename_new(platform::file& temp, std::string_view temp_name,
                       std::string_view data_name) override;
  bool held_by_another_program(sys_error) const override { return false; }
  bool renames_durable_by_themselves() const override {
    return renames_durable_;
  }
  sys_error last_rename_flush() const override {
    return renames_durable_ ? rename_flush_ : sys_error{};
  }
  bool stop_requested() const override { return stop_; }
  // Files in memory need no large blocks; small ones keep a pass cheap.
  std::size_t io_block_size() const override { return io_block_size_; }
  // Blocks of `size` bytes from now on (64 KiB unless set).
  void set_io_block_size(std::size_t size) { io_block_size_ = size; }

  struct node;  // a file's contents, synced contents and lock

 private:
  std::size_t io_block_size_ = std::size_t{64} * 1024;
  friend class mem_file;
  sys_error open(std::string_view name, platform::file_ptr* out);
  void sync_folder() { durable_ = entries_; }
  // Gives `file` the time of a change, unless times are kept coarse.
  void touch(node& file);

  std::map<std::string, std::shared_ptr<node>, std::less<>> entries_;
  std::map<std::string, std::shared_ptr<node>, std::less<>> durable_;
  std::shared_ptr<node> folder_;  // the folder's own lock
  std::int64_t clock_ = 0;        // stands in for file times
  bool stop_ = false;
  bool coarse_times_ = false;
  bool renames_durable_ = false;
  sys_error rename_flush_;
};

}  // namespace kvr::testing

#endif  // KVR_TESTING_MEM_ENV_H_
