#include "platform/speed_switches.h"

#include <cstdlib>

namespace kvr::platform {

speed_pieces speed_pieces_without(std::string_view off) {
  speed_pieces pieces;
  while (!off.empty()) {
    const std::size_t comma = off.find(',');
    const std::string_view word = off.substr(0, comma);
    if (word == "writer-thread") pieces.writer_thread = false;
    if (word == "write-back") pieces.early_write_back = false;
    if (word == "text-threads") pieces.text_threads = false;
    if (word == "kept-memory") pieces.kept_memory = false;
    if (comma == std::string_view::npos) break;
    off.remove_prefix(comma + 1);
  }
  return pieces;
}

const speed_pieces& speed_pieces_in_use() {
  static const speed_pieces pieces = [] {
    const char* off = std::getenv(kSpeedOffVariable);
    return speed_pieces_without(off != nullptr ? off : "");
  }();
  return pieces;
}

}  // namespace kvr::platform
