// A wrapper around an env that makes one of its calls fail, or stops every
// call after one of them as a crash would, and records what each call was:
// the pass's own fault tests and the order its records reach the disk.
// Every call of the env and of the files it opens counts, in order, from 1.

#ifndef KVR_TESTING_FAULT_ENV_H_
#define KVR_TESTING_FAULT_ENV_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace kvr::testing {

class fault_env final : public platform::env {
 public:
  explicit fault_env(platform::env& base) : base_(base) {}

  // Makes call `n` fail with `error` without doing anything.
  void fail_call(long n, sys_error error) {
    fail_at_ = n;
    error_ = error;
  }
  // From call `n + 1` on, every call fails with an I/O error and does
  // nothing, as if the process had ended at call `n`.
  void crash_after_call(long n) { crash_after_ = n; }
  // After call `n`, the user asks the pass to stop (Ctrl-C): from then on
  // stop_requested() is true, and (where `wakes_next_call`) the next call
  // fails as a call the request woke from its wait does; otherwise the
  // calls go on as if none of them had been waiting.
  void request_stop_after_call(long n, bool wakes_next_call = true) {
    stop_after_ = n;
    stop_wakes_next_call_ = wakes_next_call;
  }
  // Runs `hook` after each call that succeeded, with that call's name.
  void after_each_call(std::function<void(const std::string&)> hook) {
    after_ = std::move(hook);
  }

  // Whether the chosen failure or crash point was reached.
  bool reached() const { return reached_; }
  // Each call made so far: what it did and to which file, as
  // "write KALVENOR.TMP" or "lock .".
  const std::vector<std::string>& calls() const { return calls_; }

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
  std::string owner_of(std::string_view name) override {
    return base_.owner_of(name);
  }
  sys_error remove_locked(std::string_view name, platform::file& f) override;
  sys_error remove_file(std::string_view name) override;
  sys_error link_file(std::string_view from, std::string_view to) override;
  sys_error rename_file(std::string_view from, std::string_view to) override;
  bool may_replace(std::string_view name) override {
    return base_.may_replace(name);
  }
  std::string folder_path() override { return base_.folder_path(); }
  std::string name_in_other_case(std::string_view name) override {
    return base_.name_in_other_case(name);
  }
  sys_error names_beginning(std::string_view folder, std::string_view prefix,
                            std::vector<std::string>* out) override {
    return base_.names_beginning(folder, prefix, out);
  }
  sys_error names(std::string_view name, platform::file& f,
                  bool* same) override;
  sys_error replace_file(platform::file& temp, std::string_view temp_name,
                         platform::file& data,
                         std::string_view data_name) override;
  sys_error rename_new(platform::file& temp, std::string_view temp_name,
                       std::string_view data_name) override;
  bool held_by_another_program(sys_error error) const override {
    return base_.held_by_another_program(error);
  }
  bool changed_meanwhile(sys_error error) const override {
    return base_.changed_meanwhile(error);
  }
  bool renames_durable_by_themselves() const override {
    return base_.renames_durable_by_themselves();
  }
  sys_error last_rename_flush() const override {
    return base_.last_rename_flush();
  }
  bool stop_requested() const override {
    return stop_ || base_.stop_requested();
  }
  std::size_t io_block_size() const override { return base_.io_block_size(); }

  // Counts the call `what` and answers the error it must give instead of
  // being made, if any. For the files this env opens.
  sys_error enter(std::string what);
  // Reports a call that was made and succeeded.
  void leave(const std::string& what) {
    if (stop_after_ > 0 && static_cast<long>(calls_.size()) >= stop_after_) {
      stop_ = true;
    }
    if (after_) after_(what);
  }

  // Counts the call "`what` `name`", makes it unless it must fail, and
  // reports it when it succeeded.
  template <typename Made>
  sys_error call(std::string_view what, std::string_view name, Made made) {
    std::string label(what);
    label += ' ';
    label += name;
    if (const sys_error error = enter(label); error.failed()) return error;
    const sys_error error = made();
    if (error.ok()) leave(label);
    return error;
  }

 private:
  // Wraps a file the base env opened, named `name` in the calls.
  void wrap(std::string name, platform::file_ptr* out);

  platform::env& base_;
  long fail_at_ = 0;
  sys_error error_{};
  long crash_after_ = 0;
  long stop_after_ = 0;
  bool stop_wakes_next_call_ = true;
  bool stop_ = false;
  bool reached_ = false;
  std::vector<std::string> calls_;
  std::function<void(const std::string&)> after_;
};

}  // namespace kvr::testing

#endif  // KVR_TESTING_FAULT_ENV_H_
