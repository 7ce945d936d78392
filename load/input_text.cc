#include "load/input_text.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/process.h"

namespace kvr::load {
namespace {

// The least a part of a text read at once takes: a thread's start costs
// about as much as reading that much.
constexpr std::size_t kLeastPartRead = std::size_t{256} * 1024;

// Reads all of `input` as it comes into `*text`.
sys_error read_as_it_comes(platform::file& input, read_text* text,
                           bool* too_long) {
  text->bytes.reset();
  std::vector<std::uint8_t> block(platform::kIoBlockSize);
  for (;;) {
    std::size_t got = 0;
    if (const sys_error error = input.read(block, &got); error.failed())
      return error;
    if (got == 0) return {};
    if (text->came.size() + got > kMaxInput) {
      *too_long = true;
      return {};
    }
    text->came.append(reinterpret_cast<const char*>(block.data()), got);
  }
}

// Reads the `size` bytes a file says it holds into `*text`, in parts at
// once, each on a processor of its own (a helper of `crew`, which has one
// a processor, or the caller), up to eight: the memory a long text takes is
// then taken on several (on some machines that costs as much as the
// reading). `size` is at most kMaxInput. Answers false where the file
// held another count of bytes by then (another program changed it): what
// was read is then let go.
bool read_in_parts(platform::file& input, std::uint64_t size,
                   platform::work_crew& crew, read_text* text,
                   sys_error* failed) {
  const auto length = static_cast<std::size_t>(size);
  const std::size_t parts = std::clamp<std::size_t>(
      length / kLeastPartRead, 1, std::min<std::size_t>(crew.helpers() + 1, 8));
  const std::size_t part = (length + parts - 1) / parts;
  text->size = length;
  text->bytes = std::make_unique_for_overwrite<char[]>(text->size + 1);
  auto* const bytes = reinterpret_cast<std::uint8_t*>(text->bytes.get());
  std::vector<sys_error> errors(parts);
  std::vector<unsigned char> whole(parts, 0);  // the part held all it should
  std::vector<std::function<void()>> works;
  for (std::size_t i = 0; i < parts; ++i) {
    works.push_back([&, i] {
      const std::size_t from = i * part;
      const std::size_t wanted = std::min(part, text->size - from);
      std::size_t got = 0;
      errors[i] = input.read_at(from, std::span(bytes + from, wanted), &got);
      whole[i] = got == wanted ? 1 : 0;
    });
  }
  platform::run_all(works, crew);
  for (std::size_t i = 0; i < parts; ++i) {
    if (errors[i].failed()) {
      *failed = errors[i];
      return true;
    }
    if (whole[i] == 0) return false;
  }
  // Nothing behind what the file said it held.
  std::size_t beyond = 0;
  if (const sys_error error =
          input.read_at(size, std::span(bytes + text->size, 1), &beyond);
      error.failed()) {
    *failed = error;
    return true;
  }
  return beyond == 0;
}

}  // namespace

sys_error read_all(platform::file& input, bool regular,
                   platform::work_crew& crew, read_text* text, bool* too_long) {
  *too_long = false;
  std::uint64_t size = 0;
  if (regular && input.size(&size).ok()) {
    if (size > kMaxInput) {
      *too_long = true;
      return {};
    }
    sys_error failed;
    if (read_in_parts(input, size, crew, text, &failed)) return failed;
  }
  return read_as_it_comes(input, text, too_long);
}

}  // namespace kvr::load
