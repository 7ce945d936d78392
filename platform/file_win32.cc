// An open file on Windows: reads, writes through a writer thread of its
// own, syncs, times and the lock, by its handle.

#include "platform/env_win32.h"

namespace kvr::platform {

sys_error win32_file::read(std::span<std::uint8_t> buffer,
                           std::size_t* bytes_read) {
  return read_fully(handle_, buffer.data(), buffer.size(), nullptr, bytes_read);
}

sys_error win32_file::read_at(std::uint64_t offset,
                              std::span<std::uint8_t> buffer,
                              std::size_t* bytes_read) {
  // A read at an offset moves the file pointer of a synchronous handle:
  // put it back where it was.
  const HANDLE handle = handle_;
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
    return last_error();
  }
  const sys_error error =
      read_fully(handle, buffer.data(), buffer.size(), &offset, bytes_read);
  if (!::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) &&
      error.ok()) {
    return last_error();
  }
  return error;
}

sys_error win32_file::write_all(std::span<const std::uint8_t> bytes) {
  return write_fully(handle_, bytes.data(), bytes.size());
}

// The blocks are written on a thread of their own, at their offsets. A
// write that a stop request finds held (on a stalled network share, say)
// is ended by cancelling the writer's synchronous I/O, as the pass's own
// thread's is, and gives up as it would there.
sys_error win32_file::write_behind(std::span<const std::uint8_t> bytes,
                                   std::uint64_t offset,
                                   bytes_observer* written) {
  if (writer_ == nullptr) {
    writer_ = std::make_unique<block_writer>(
        [this](std::span<const std::uint8_t> block, std::uint64_t at) {
          writer_thread_.register_current();
          return write_fully(handle_, block.data(), block.size(), &at);
        },
        [this](std::thread&) { writer_thread_.cancel_io(); }, stop_,
        written_before_thread_);
  }
  return writer_->submit(bytes, offset, written);
}

bool win32_file::holds_written_bytes() const {
  return writer_ != nullptr && writer_->holds_blocks();
}

void win32_file::expect_writes(std::uint64_t total_bytes) {
  written_before_thread_ = block_writer::written_before_thread_for(total_bytes);
}

sys_error win32_file::finish_writes() {
  return writer_ == nullptr ? sys_error{} : writer_->finish();
}

// `beside` runs on the writer's thread, which registers itself there so
// that a stop request cancels a read it holds, as it cancels a held write.
sys_error win32_file::sync_beside(const std::function<void()>& beside) {
  if (writer_ == nullptr) return file::sync_beside(beside);
  return writer_->run_beside([this] { return sync(); },
                             [&] {
                               writer_thread_.register_current();
                               beside();
                             });
}

sys_error win32_file::stamp(file_stamp* out) { return stamp_of(handle_, out); }

sys_error win32_file::link_count(std::uint64_t* out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle_, &info)) return last_error();
  *out = info.nNumberOfLinks;
  return {};
}

sys_error stamp_of(HANDLE handle, file_stamp* out) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic,
                                      sizeof(basic))) {
    return last_error();
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) return last_error();
  out->size = static_cast<std::uint64_t>(size.QuadPart);
  out->modified = basic.LastWriteTime.QuadPart;  // 100-nanosecond units
  out->changed = basic.ChangeTime.QuadPart;
  return {};
}

sys_error win32_file::sync() {
  if (!::FlushFileBuffers(handle_)) return last_error();
  return {};
}

// Windows writes back on its own; FlushFileBuffers is the sync.
void win32_file::start_write_back(std::uint64_t, std::uint64_t) {}

sys_error win32_file::close() {
  writer_.reset();
  const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
  if (!::CloseHandle(handle)) return last_error();
  return {};
}

sys_error win32_file::try_lock(bool* acquired) {
  *acquired = false;
  OVERLAPPED whole_file{};
  if (!::LockFileEx(handle_,
                    LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    MAXDWORD, MAXDWORD, &whole_file)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return {};
    return sys_error{static_cast<int>(error)};
  }
  *acquired = true;
  return {};
}

}  // namespace kvr::platform
