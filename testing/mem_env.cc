#include "testing/mem_env.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kvr::testing {

struct mem_env::node {
  std::string data;
  // The contents a crash brings back. Empty in a new file until its first sync, so a file whose
  // name alone was made durable comes back with no bytes.
  std::string synced;
  // The mem_file that holds the lock, known by its address: it is compared, not followed.
  const void* lock_holder = nullptr;
  std::uint32_t mode = 0600;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
};

// An open file of a mem_env, or (without a node's contents) its folder.
class mem_file final : public platform::file {
 public:
  mem_file(mem_env& files, std::shared_ptr<mem_env::node> node, bool folder)
      : files_(files), node_(std::move(node)), folder_(folder) {}
  // Without this a dropped file would leave its address as lock holder, and the node would stay
  // locked.
  ~mem_file() override { release(); }
  mem_file(const mem_file&) = delete;
  mem_file& operator=(const mem_file&) = delete;

  const std::shared_ptr<mem_env::node>& node() const { return node_; }
  bool is_open() const override { return open_; }

  sys_error read(std::span<std::uint8_t> buffer,
                 std::size_t* bytes_read) override {
    read_at(position_, buffer, bytes_read);
    position_ += *bytes_read;
    return {};
  }

  sys_error read_at(std::uint64_t offset, std::span<std::uint8_t> buffer,
                    std::size_t* bytes_read) override {
    const std::string& data = node_->data;
    // An offset past the end is cut to the size, before narrowing to size_t. Of 10 bytes, 4 asked
    // for at offset 8 give 2, and at offset 20 give 0, with success both times.
    const std::size_t from =
        static_cast<std::size_t>(std::min<std::uint64_t>(offset, data.size()));
    *bytes_read = std::min(buffer.size(), data.size() - from);
    std::memcpy(buffer.data(), data.data() + from, *bytes_read);
    return {};
  }

  sys_error write_all(std::span<const std::uint8_t> bytes) override {
    std::string& data = node_->data;
    const auto at = static_cast<std::size_t>(position_);
    // Grows the file but does not shorten it: 3 bytes written at position 4 make a 5-byte file 7
    // bytes long. The position is shared with read(), and `synced` keeps the old contents.
    if (data.size() < at + bytes.size()) data.resize(at + bytes.size());
    std::memcpy(data.data() + at, bytes.data(), bytes.size());
    position_ += bytes.size();
    files_.touch(*node_);
    return {};
  }

  sys_error stamp(platform::file_stamp* out) override {
    out->size = node_->data.size();
    out->modified = node_->modified;
    out->changed = node_->changed;
    return {};
  }

  sys_error link_count(std::uint64_t* out) override {
    *out = 0;
    // Counts the names as they are now: 2 for a file with a backup link, 0 for one removed while
    // open.
    for (const auto& [name, entry] : files_.entries_) {
      if (entry == node_) ++*out;
    }
    return {};
  }

  sys_error sync() override {
    if (folder_) {
      files_.sync_folder();
    } else {
      node_->synced = node_->data;
    }
    return {};
  }

  void start_write_back(std::uint64_t, std::uint64_t) override {}
  // write_behind writes at once.
  bool holds_written_bytes() const override { return false; }

  sys_error try_lock(bool* acquired) override {
    *acquired = node_->lock_holder == nullptr || node_->lock_holder == this;
    if (*acquired) node_->lock_holder = this;
    return {};
  }

  sys_error rights(platform::access_rights* out) override {
    out->mode = node_->mode;
    return {};
  }

  sys_error set_rights(const platform::access_rights& rights) override {
    node_->mode = rights.mode;
    // Moves even with coarse times, and leaves `modified` alone. A crash does not take the new
    // mode back.
    node_->changed = ++files_.clock_;
    return {};
  }

  sys_error close() override {
    release();
    return {};
  }

 private:
  void release() {
    // Frees only its own lock: closing a second open file, or one from before a crash, must not
    // drop a lock another holds.
    if (open_ && node_->lock_holder == this) node_->lock_holder = nullptr;
    open_ = false;
  }

  mem_env& files_;
  std::shared_ptr<mem_env::node> node_;
  bool folder_;
  bool open_ = true;
  std::uint64_t position_ = 0;
};

namespace {

mem_file& mem(platform::file& f) { return static_cast<mem_file&>(f); }

}  // namespace

mem_env::mem_env() : folder_(std::make_shared<node>()) {}
mem_env::~mem_env() = default;

void mem_env::put_file(std::string_view name, std::string_view contents) {
  // A fresh node, so files already open under this name keep the old contents. The sync below also
  // makes other pending name changes durable.
  auto file = std::make_shared<node>();
  file->data = file->synced = std::string(contents);
  file->mode = 0644;
  entries_[std::string(name)] = file;
  sync_folder();
}

std::optional<std::string> mem_env::contents(std::string_view name) const {
  const auto found = entries_.find(name);
  if (found == entries_.end()) return std::nullopt;
  return found->second->data;
}

void mem_env::touch(node& file) {
  // With coarse times a write leaves both times as they were, so a stamp shows it only if the size
  // changed.
  if (!coarse_times_) file.modified = file.changed = ++clock_;
}

void mem_env::overwrite(std::string_view name, std::size_t offset,
                        std::string_view bytes) {
  // The file must exist and `offset` must not exceed its size. Bytes past the end extend it: 4
  // bytes at offset 8 of 10 make 12. Locks are not looked at, and the change is unsynced.
  node& file = *entries_.find(name)->second;
  file.data.replace(offset, bytes.size(), bytes);
  touch(file);
}

void mem_env::crash() {
  // Names first, then the contents of the nodes they lead to. If a synced KALVENOR.TMP was renamed
  // over KALVENOR.KVR with no folder sync, both names come back, the second with its old records.
  entries_ = durable_;
  for (auto& [name, file] : entries_) {
    file->data = file->synced;
    file->lock_holder = nullptr;
  }
  folder_->lock_holder = nullptr;
  stop_ = false;
}

sys_error mem_env::locate(std::string_view name, platform::file_location* out) {
  *out = {std::string(name), ".", ""};
  return {};
}

sys_error mem_env::open(std::string_view name, platform::file_ptr* out) {
  const auto found = entries_.find(name);
  if (found == entries_.end()) return error_of(error_kind::not_found);
  *out = std::make_unique<mem_file>(*this, found->second, false);
  return {};
}

sys_error mem_env::open_for_update(std::string_view name,
                                   platform::file_ptr* out) {
  return open(name, out);
}

sys_error mem_env::open_for_reading(std::string_view name,
                                    platform::file_ptr* out, bool* regular) {
  *regular = true;
  return open(name, out);
}

sys_error mem_env::lock_folder(std::string_view, platform::file_ptr* out,
                               bool* acquired) {
  // Where renames are durable by themselves, no folder needs locking.
  if (renames_durable_) {
    *acquired = true;
    // Succeeds with no file in `*out`, so the caller must not count on one.
    return {};
  }
  auto folder = std::make_unique<mem_file>(*this, folder_, true);
  folder->try_lock(acquired);
  if (*acquired) *out = std::move(folder);
  return {};
}

// The rights in memory are the access_rights each file carries; a new file
// starts with none either way.
sys_error mem_env::create_new(std::string_view name, platform::file_ptr* out,
                              platform::new_file_rights) {
  if (entries_.contains(name)) return error_of(error_kind::already_exists);
  auto file = std::make_shared<node>();
  // Unlike touch(), gives a new time even when times are coarse. The name is lost in a crash until
  // the folder is synced.
  file->modified = file->changed = ++clock_;
  entries_[std::string(name)] = file;
  *out = std::make_unique<mem_file>(*this, file, false);
  return {};
}

sys_error mem_env::open_entry(std::string_view name, platform::file_ptr* out,
                              bool* regular) {
  *regular = true;
  return open(name, out);
}

sys_error mem_env::remove_locked(std::string_view name, platform::file& f) {
  const sys_error error = remove_file(name);
  // Closed even when the removal failed, so the caller must not go on using `f`.
  f.close();
  return error;
}

sys_error mem_env::names_beginning(std::string_view folder,
                                   std::string_view prefix,
                                   std::vector<std::string>* out) {
  out->clear();
  if (folder != ".") return error_of(error_kind::not_found);
  for (const auto& entry : entries_) {
    const std::string& name = entry.first;
    if (name.starts_with(prefix)) out->push_back(name);
  }
  return {};
}

sys_error mem_env::link_file(std::string_view from, std::string_view to) {
  const auto found = entries_.find(from);
  if (found == entries_.end()) return error_of(error_kind::not_found);
  if (entries_.contains(to)) return error_of(error_kind::already_exists);
  // The same node, not a copy: bytes, rights and lock are shared by both names.
  entries_[std::string(to)] = found->second;
  return {};
}

sys_error mem_env::rename_file(std::string_view from, std::string_view to) {
  const auto found = entries_.find(from);
  if (found == entries_.end()) return error_of(error_kind::not_found);
  // Taken out before the erase, which ends `found`. A file already named `to` loses that name
  // without an error.
  auto moved = found->second;
  entries_.erase(found);
  entries_[std::string(to)] = std::move(moved);
  return {};
}

sys_error mem_env::remove_file(std::string_view name) {
  const auto found = entries_.find(name);
  if (found == entries_.end()) return error_of(error_kind::not_found);
  entries_.erase(found);
  return {};
}

sys_error mem_env::names(std::string_view name, platform::file& f, bool* same) {
  // Compares nodes, not bytes: another file with equal contents is not the same, and a missing
  // name answers false without an error.
  const auto found = entries_.find(name);
  *same = found != entries_.end() && found->second == mem(f).node();
  return {};
}

sys_error mem_env::replace_file(platform::file& temp,
                                std::string_view temp_name,
                                platform::file& data,
                                std::string_view data_name) {
  // On failure both files stay open and locked. The contents are not synced here: `temp` must have
  // been synced before, or a crash can leave the data file's name on older or no bytes.
  if (const sys_error error = rename_file(temp_name, data_name); error.failed())
    return error;
  if (renames_durable_) sync_folder();
  temp.close();
  data.close();
  return {};
}

sys_error mem_env::rename_new(platform::file& temp, std::string_view temp_name,
                              std::string_view data_name) {
  // Refuses before anything moves, where rename_file would replace the file.
  if (entries_.contains(data_name)) return error_of(error_kind::already_exists);
  if (const sys_error error = rename_file(temp_name, data_name); error.failed())
    return error;
  if (renames_durable_) sync_folder();
  temp.close();
  return {};
}

}  // namespace kvr::testing
