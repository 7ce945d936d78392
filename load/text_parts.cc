#include "load/text_parts.h"

#include <cstring>

#include "platform/process.h"

namespace kvr::load {
namespace {

// How many LF bytes `text` holds, by memchr: std::count takes a byte at
// a time, and this runs over the whole text before it is read.
std::size_t line_ends(std::string_view text) {
  std::size_t count = 0;
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    const void* found =
        std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    if (found == nullptr) break;
    ++count;
    at = static_cast<const char*>(found) + 1;
  }
  return count;
}

// Room for the records of the rows of `text`, a row a line at the most:
// no record is moved as the list grows.
void make_room(std::string_view text, text_records& out) {
  out.records.reserve(std::min<std::size_t>(
      line_ends(text) + 1, static_cast<std::size_t>(kMaxRecords)));
}

// Reads each part of `text` between `cuts` with `read`, all at once
// (platform::run_all), the first into `first`; answers the later parts'
// records and errors, in order.
std::vector<text_records> read_in_parts(std::string_view text,
                                        std::span<const std::size_t> cuts,
                                        text_records& first,
                                        const row_reader& read) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    parts.push_back(text.substr(from, cut - from));
    from = cut;
  }
  parts.push_back(text.substr(from));
  std::vector<text_records> later(parts.size() - 1);
  std::vector<std::function<void()>> works;
  works.push_back([&] {
    make_room(parts[0], first);
    read(parts[0], first);
  });
  for (std::size_t i = 0; i < later.size(); ++i) {
    works.push_back([&, i] {
      make_room(parts[i + 1], later[i]);
      read(parts[i + 1], later[i]);
    });
  }
  platform::run_all(works);
  return later;
}

// The later parts' records after the first's, where no part met an error
// and there are no more than a file holds; false where the text must be
// read again whole.
bool join_parts(text_records& first, std::vector<text_records>& later) {
  std::size_t total = first.records.size();
  bool good = first.error_count == 0;
  for (const text_records& part : later) {
    total += part.records.size();
    good = good && part.error_count == 0;
  }
  if (!good || total > static_cast<std::size_t>(kMaxRecords)) return false;
  for (text_records& part : later) {
    first.later_parts.push_back(std::move(part.records));
  }
  return true;
}

}  // namespace

void read_rows(std::string_view text, std::span<const std::size_t> cuts,
               text_records& out, const row_reader& read) {
  if (!cuts.empty()) {
    std::vector<text_records> later = read_in_parts(text, cuts, out, read);
    if (join_parts(out, later)) return;
    out.records.clear();
    out.errors.clear();
    out.error_count = 0;
  }
  make_room(text, out);
  read(text, out);
}

}  // namespace kvr::load
