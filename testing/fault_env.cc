/*
 * Carries out a numbered fault plan over a base env. A call made through the `call` helpers is
 * first numbered and judged by `enter`, then made on the base, and only on success reported by
 * `leave`. Opened files come back wrapped in a `fault_file` that sends its own calls to the same
 * fault_env, so env calls and file calls share one count and one list of names. Where the base env
 * needs one of its own files back, the wrapper is taken off first.
 */
#include "testing/fault_env.h"

#include <memory>
#include <utility>

#include "platform/threads.h"

namespace kvr::testing {
namespace {

// A file of the base env, its every call counted by the fault_env.
class fault_file final : public platform::file {
 public:
  fault_file(fault_env& faults, std::string name, platform::file_ptr base)
      : faults_(faults), name_(std::move(name)), base_(std::move(base)) {}

  platform::file& base() { return *base_; }
  const std::string& name() const { return name_; }
  bool is_open() const override { return base_->is_open(); }

  sys_error read(std::span<std::uint8_t> buffer,
                 std::size_t* bytes_read) override {
    *bytes_read = 0;
    // The count is zeroed beforehand because a call chosen to fail never reaches the base: the
    // caller then sees an error with 0 bytes, not a stale count. `read_at` records the same "read"
    // label, so the call list doesn't tell the two apart.
    return call("read", [&] { return base_->read(buffer, bytes_read); });
  }
  sys_error read_at(std::uint64_t offset, std::span<std::uint8_t> buffer,
                    std::size_t* bytes_read) override {
    *bytes_read = 0;
    return call("read",
                [&] { return base_->read_at(offset, buffer, bytes_read); });
  }
  sys_error write_all(std::span<const std::uint8_t> bytes) override {
    return call("write", [&] { return base_->write_all(bytes); });
  }
  sys_error stamp(platform::file_stamp* out) override {
    return call("stamp", [&] { return base_->stamp(out); });
  }
  // Forwarded without being counted: it takes no number, can't be chosen to fail and still answers
  // after the crash point.
  sys_error link_count(std::uint64_t* out) override {
    return base_->link_count(out);
  }
  sys_error sync() override {
    return call("sync", [&] { return base_->sync(); });
  }
  // There is no result to hand back, so a failure chosen here only skips the hint; it still takes
  // a number and appears in the call list.
  void start_write_back(std::uint64_t offset, std::uint64_t length) override {
    call("write-back", [&] {
      base_->start_write_back(offset, length);
      return sys_error{};
    });
  }
  // The blocks go through the writer thread the system's files use, so
  // that its own logic (a failure told at the next hand-over or at the end,
  // nothing written after it) runs here too. Each hand-over waits for its
  // block, so that the calls come in the caller's order, as without it.
  sys_error write_behind(std::span<const std::uint8_t> bytes,
                         std::uint64_t offset,
                         platform::bytes_observer* written) override {
    // Made at the first block, so a file that is never written this way has no writer.
    if (writer_ == nullptr) {
      writer_ = std::make_unique<platform::block_writer>(
          [this](std::span<const std::uint8_t> block, std::uint64_t at) {
            const sys_error error = write_all(block);
            // The hint is a counted call of its own, made only after a good write. If a block's
            // write is call 8, its "write-back" is call 9; if call 8 fails, no write-back is
            // recorded and the next call made takes number 9.
            if (error.ok()) start_write_back(at, block.size());
            return error;
          },
          nullptr, stop_request());
    }
    // Kept apart from the result of the wait below, so that the caller learns of a failed block
    // one hand-over late. The wait also keeps the writer's thread and the caller from adding to
    // the unlocked call list at the same time.
    const sys_error earlier = writer_->submit(bytes, offset, written);
    // A failure of this block is told at the next hand-over, or at the end.
    static_cast<void>(writer_->finish());
    return earlier;
  }
  // Each hand-over has waited for its block.
  bool holds_written_bytes() const override { return false; }
  // With no block ever handed over there is nothing to wait for, and the answer is success.
  sys_error finish_writes() override {
    return writer_ == nullptr ? sys_error{} : writer_->finish();
  }
  sys_error try_lock(bool* acquired) override {
    *acquired = false;
    return call("lock", [&] { return base_->try_lock(acquired); });
  }
  sys_error guard_against_writers(bool* in_use,
                                  std::string* unwatched) override {
    *in_use = false;
    return call("guard", [&] {
      return base_->guard_against_writers(in_use, unwatched);
    });
  }
  // This and the three watch and guard questions below go straight to the base file, uncounted, so
  // asking them doesn't shift the numbers of later calls.
  bool opened_for_writing_elsewhere() override {
    return base_->opened_for_writing_elsewhere();
  }
  bool watch_for_openers() override { return base_->watch_for_openers(); }
  bool still_watched() override { return base_->still_watched(); }
  bool still_guarded() override { return base_->still_guarded(); }
  sys_error rights(platform::access_rights* out) override {
    return call("rights", [&] { return base_->rights(out); });
  }
  sys_error set_rights(const platform::access_rights& rights) override {
    return call("set-rights", [&] { return base_->set_rights(rights); });
  }
  // A failed close still closes, as the system's does.
  sys_error close() override {
    // Uses `enter` directly, since the `call` helper would skip the base's close when a failure is
    // due and leave the real file open. The chosen error takes precedence over whatever the base's
    // close answers.
    const sys_error error = faults_.enter("close " + name_);
    const sys_error closed = base_->close();
    if (error.failed()) return error;
    faults_.leave("close " + name_);
    return closed;
  }

 private:
  template <typename Call>
  sys_error call(const char* what, Call made) {
    return faults_.call(what, name_, made);
  }

  // Held by reference: the fault_env must outlive the files it has opened.
  fault_env& faults_;
  std::string name_;
  platform::file_ptr base_;
  // Declared last and so destroyed first, while the name, the base file and the fault_env
  // reference that its function uses still exist.
  std::unique_ptr<platform::block_writer> writer_;  // from the first block on
};

// The cast is unchecked: `f` must be a file opened through a fault_env. A file taken directly from
// the base env would be undefined behaviour here.
platform::file& base_of(platform::file& f) {
  return static_cast<fault_file&>(f).base();
}

const std::string& name_of(platform::file& f) {
  return static_cast<fault_file&>(f).name();
}

}  // namespace

// Numbers start at 1, so the default 0 in each plan field means "not planned". A call is recorded
// even when it is then refused. The crash is tested first and overrides the other plans: with
// `crash_after_` 3, calls 1 to 3 go ahead and every call from 4 on gets an I/O error.
sys_error fault_env::enter(std::string what) {
  calls_.push_back(std::move(what));
  const auto n = static_cast<long>(calls_.size());
  if (crash_after_ > 0 && n > crash_after_) {
    reached_ = true;
    return error_of(error_kind::io_error);
  }
  // `leave` sets the flag once call n has succeeded; this covers a call n that failed and so never
  // got there.
  if (stop_after_ > 0 && n > stop_after_) stop_ = true;
  // Only one call is woken: with `stop_after_` 3, call 4 is interrupted without being made, while
  // call 5 goes ahead with the stop still requested.
  if (stop_after_ > 0 && n == stop_after_ + 1 && stop_wakes_next_call_) {
    reached_ = true;
    return error_of(error_kind::interrupted);
  }
  if (n == fail_at_) {
    reached_ = true;
    return error_;
  }
  return {};
}

// A null file stays null, so callers can go on testing the pointer after a failed open.
void fault_env::wrap(std::string name, platform::file_ptr* out) {
  if (*out != nullptr) {
    *out =
        std::make_unique<fault_file>(*this, std::move(name), std::move(*out));
  }
}

sys_error fault_env::locate(std::string_view name,
                            platform::file_location* out) {
  return call("locate", name, [&] { return base_.locate(name, out); });
}

sys_error fault_env::open_for_update(std::string_view name,
                                     platform::file_ptr* out) {
  // Wrapping happens inside the counted call, so a refused open leaves `*out` untouched, and the
  // file is already wrapped when the hook of `after_each_call` runs.
  return call("open", name, [&] {
    const sys_error error = base_.open_for_update(name, out);
    wrap(std::string(name), out);
    return error;
  });
}

sys_error fault_env::open_for_reading(std::string_view name,
                                      platform::file_ptr* out, bool* regular) {
  return call("open", name, [&] {
    const sys_error error = base_.open_for_reading(name, out, regular);
    wrap(std::string(name), out);
    return error;
  });
}

sys_error fault_env::lock_folder(std::string_view name, platform::file_ptr* out,
                                 bool* acquired) {
  *acquired = false;
  return call("lock-folder", name, [&] {
    const sys_error error = base_.lock_folder(name, out, acquired);
    wrap(std::string(name), out);
    return error;
  });
}

sys_error fault_env::create_new(std::string_view name, platform::file_ptr* out,
                                platform::new_file_rights rights) {
  return call("create", name, [&] {
    const sys_error error = base_.create_new(name, out, rights);
    wrap(std::string(name), out);
    return error;
  });
}

sys_error fault_env::open_entry(std::string_view name, platform::file_ptr* out,
                                bool* regular) {
  *regular = false;
  return call("open-entry", name, [&] {
    const sys_error error = base_.open_entry(name, out, regular);
    wrap(std::string(name), out);
    return error;
  });
}

// Fails before anything is removed; the file stays open, as the pass
// closes it in any case.
sys_error fault_env::remove_locked(std::string_view name, platform::file& f) {
  return call("remove", name,
              [&] { return base_.remove_locked(name, base_of(f)); });
}

sys_error fault_env::link_file(std::string_view from, std::string_view to) {
  // Labelled with the new name, as `rename_file` is: the call list shows the name that appears,
  // not the one it came from.
  return call("link", to, [&] { return base_.link_file(from, to); });
}

sys_error fault_env::rename_file(std::string_view from, std::string_view to) {
  return call("rename", to, [&] { return base_.rename_file(from, to); });
}

// Shares the "remove" label with `remove_locked`, so a test that looks for the removal of a name
// finds it whichever way it was done.
sys_error fault_env::remove_file(std::string_view name) {
  return call("remove", name, [&] { return base_.remove_file(name); });
}

sys_error fault_env::names(std::string_view name, platform::file& f,
                           bool* same) {
  *same = false;
  return call("names", name,
              [&] { return base_.names(name, base_of(f), same); });
}

sys_error fault_env::replace_file(platform::file& temp,
                                  std::string_view temp_name,
                                  platform::file& data,
                                  std::string_view data_name) {
  // The label takes the name the temporary file was opened under, not the data file's. Both files
  // are unwrapped, as the base env works on the files it opened itself.
  return call("replace", name_of(temp), [&] {
    return base_.replace_file(base_of(temp), temp_name, base_of(data),
                              data_name);
  });
}

sys_error fault_env::rename_new(platform::file& temp,
                                std::string_view temp_name,
                                std::string_view data_name) {
  return call("rename-new", name_of(temp), [&] {
    return base_.rename_new(base_of(temp), temp_name, data_name);
  });
}

}  // namespace kvr::testing
