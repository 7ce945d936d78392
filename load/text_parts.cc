#include "load/text_parts.h"

#include <cstring>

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

// The parts of `text` between `cuts`.
std::vector<std::string_view> parts_of(std::string_view text,
                                       std::span<const std::size_t> cuts) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    parts.push_back(text.substr(from, cut - from));
    from = cut;
  }
  parts.push_back(text.substr(from));
  return parts;
}

// Reads each of `parts` with `read`, all at once on `crew`, the
// first into `first`; answers the later parts' records and errors, in
// order, and in `*lines` how many lines each part spans, as its reader
// counts them. Each part is read as if it began on `first_line`: the
// lines before it are known only once all are read, and a part's errors
// are not kept.
std::vector<text_records> read_in_parts(std::span<const std::string_view> parts,
                                        platform::work_crew& crew,
                                        text_records& first, long first_line,
                                        const row_reader& read,
                                        std::vector<std::size_t>* lines) {
  std::vector<text_records> later(parts.size() - 1);
  lines->assign(parts.size(), 0);
  std::vector<std::function<void()>> works;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    works.push_back([&, i] {
      text_records& into = i == 0 ? first : later[i - 1];
      make_room(parts[i], into);
      (*lines)[i] = static_cast<std::size_t>(read(parts[i], first_line, into) -
                                             first_line);
    });
  }
  platform::run_all(works, crew);
  return later;
}

// The first part that met an error, or the count of parts.
std::size_t first_failed(const text_records& first,
                         std::span<const text_records> later) {
  if (first.error_count > 0) return 0;
  for (std::size_t i = 0; i < later.size(); ++i) {
    if (later[i].error_count > 0) return i + 1;
  }
  return later.size() + 1;
}

}  // namespace

std::vector<std::size_t> wanted_cuts(std::size_t size, std::size_t parts,
                                     std::size_t least) {
  std::vector<std::size_t> wanted;
  parts = std::min(parts, size / std::max<std::size_t>(least, 1));
  for (std::size_t part = 1; part < parts; ++part) {
    wanted.push_back(size / parts * part);
  }
  return wanted;
}

void read_rows(std::string_view text, std::span<const std::size_t> cuts,
               platform::work_crew& crew, text_records& out, long first_line,
               const row_reader& read) {
  const auto read_whole = [&] {
    out.records.clear();
    out.later_parts.clear();
    out.errors.clear();
    out.error_count = 0;
    make_room(text, out);
    read(text, first_line, out);
  };
  if (cuts.empty()) return read_whole();
  const std::vector<std::string_view> parts = parts_of(text, cuts);
  std::vector<std::size_t> lines;
  std::vector<text_records> later =
      read_in_parts(parts, crew, out, first_line, read, &lines);
  const std::size_t failed = first_failed(out, later);
  // The good parts' rows, up to the one that failed.
  std::size_t total = out.records.size();
  for (std::size_t i = 0; i + 1 < std::min(failed, parts.size()); ++i) {
    total += later[i].records.size();
  }
  if (failed == 0 || total > static_cast<std::size_t>(kMaxRecords)) {
    return read_whole();
  }
  for (std::size_t i = 0; i + 1 < failed && i < later.size(); ++i) {
    out.later_parts.push_back(std::move(later[i].records));
  }
  if (failed == parts.size()) return;  // no part met an error
  // From the failed part's start to the end, on the line counted there.
  long line = first_line;
  for (std::size_t i = 0; i < failed; ++i) {
    line += static_cast<long>(lines[i]);
  }
  const std::size_t from = cuts[failed - 1];
  text_records rest;
  make_room(text.substr(from), rest);
  read(text.substr(from), line, rest);
  // A file's worth of rows counted across the pieces: past it, whole.
  if (total + rest.records.size() > static_cast<std::size_t>(kMaxRecords)) {
    return read_whole();
  }
  out.errors = std::move(rest.errors);
  out.error_count = rest.error_count;
  out.later_parts.push_back(std::move(rest.records));
}

}  // namespace kvr::load
