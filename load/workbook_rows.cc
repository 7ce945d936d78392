#include "load/workbook_rows.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "load/record_rows.h"
#include "load/workbook_libraries.h"

namespace kvr::load {
namespace {

// The libraries' calls, once read_workbook_records has found them.
const workbook_calls& library() {
  std::string unused;
  return *workbook_libraries(&unused);
}

// ---- The zip, read from memory through minizip's own file calls. -------

struct memory_zip {
  std::string_view bytes;
  ZPOS64_T at = 0;
};

voidpf ZCALLBACK open_memory(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK read_memory(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* zip = static_cast<memory_zip*>(stream);
  const ZPOS64_T left = zip->bytes.size() - zip->at;
  const auto count = static_cast<uLong>(std::min<ZPOS64_T>(size, left));
  std::memcpy(buffer, zip->bytes.data() + zip->at, count);
  zip->at += count;
  return count;
}

uLong ZCALLBACK write_memory(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tell_memory(voidpf, voidpf stream) {
  return static_cast<memory_zip*>(stream)->at;
}

long ZCALLBACK seek_memory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* zip = static_cast<memory_zip*>(stream);
  ZPOS64_T from = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) from = zip->at;
  if (origin == ZLIB_FILEFUNC_SEEK_END) from = zip->bytes.size();
  if (from + offset > zip->bytes.size()) return -1;
  zip->at = from + offset;
  return 0;
}

int ZCALLBACK close_memory(voidpf, voidpf) { return 0; }
int ZCALLBACK error_memory(voidpf, voidpf) { return 0; }

// The most a part of a workbook of 32767 records can hold: every cell of
// every row at its widest, each character an escape, with its markup.
constexpr std::size_t kLargestPart = std::size_t{256} << 20;

// The zip of a workbook, open for its entries to be read whole.
class zip_entries {
 public:
  explicit zip_entries(std::string_view bytes) : zip_{bytes} {
    zlib_filefunc64_def calls{open_memory,  read_memory, write_memory,
                              tell_memory,  seek_memory, close_memory,
                              error_memory, &zip_};
    file_ = library().unzOpen2_64("workbook", &calls);
  }
  ~zip_entries() {
    if (file_ != nullptr) library().unzClose(file_);
  }
  zip_entries(const zip_entries&) = delete;
  zip_entries& operator=(const zip_entries&) = delete;

  bool is_open() const { return file_ != nullptr; }

  // The entry `name` whole in *out; false where it is not there or cannot
  // be read (`*damaged` then says which, and `*too_large` that it holds
  // more than any sheet of 32767 records: a zip made to fill the memory).
  bool read(const std::string& name, std::string* out, bool* damaged,
            bool* too_large) {
    *damaged = false;
    *too_large = false;
    if (library().unzLocateFile(file_, name.c_str(), 1) != UNZ_OK) return false;
    if (library().unzOpenCurrentFile(file_) != UNZ_OK) {
      *damaged = true;
      return false;
    }
    out->clear();
    char block[64 * 1024];
    int got = 0;
    while ((got = library().unzReadCurrentFile(file_, block, sizeof block)) >
           0) {
      out->append(block, static_cast<std::size_t>(got));
      if (out->size() > kLargestPart) {
        library().unzCloseCurrentFile(file_);
        *too_large = *damaged = true;
        return false;
      }
    }
    // A CRC that does not match shows at the close.
    if (library().unzCloseCurrentFile(file_) != UNZ_OK || got < 0) {
      *damaged = true;
      return false;
    }
    return true;
  }

 private:
  memory_zip zip_;
  unzFile file_ = nullptr;
};

// ---- XML, read by expat, elements by their local names. ----------------

// The name without its namespace ("http://...|c" is "c").
std::string_view local_name(const XML_Char* name) {
  const std::string_view whole(name);
  const std::size_t bar = whole.rfind('|');
  return bar == std::string_view::npos ? whole : whole.substr(bar + 1);
}

// An element's attributes, as expat has them: names and values in turn.
class attributes {
 public:
  explicit attributes(const XML_Char** pairs) : pairs_(pairs) {}
  // The value of the attribute of local name `name`; null where there is
  // none.
  const char* operator[](std::string_view name) const {
    for (const XML_Char** at = pairs_; *at != nullptr; at += 2) {
      if (local_name(at[0]) == name) return at[1];
    }
    return nullptr;
  }

 private:
  const XML_Char** pairs_;
};

struct xml_handlers {
  std::function<void(std::string_view, const attributes&)> start;
  std::function<void(std::string_view)> end;
  std::function<void(std::string_view)> text;
};

void XMLCALL on_start(void* data, const XML_Char* name,
                      const XML_Char** pairs) {
  auto* handlers = static_cast<xml_handlers*>(data);
  if (handlers->start) handlers->start(local_name(name), attributes(pairs));
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* handlers = static_cast<xml_handlers*>(data);
  if (handlers->end) handlers->end(local_name(name));
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
  auto* handlers = static_cast<xml_handlers*>(data);
  if (handlers->text) {
    handlers->text(std::string_view(text, static_cast<std::size_t>(length)));
  }
}

// Parses `xml`; false where it is no well-formed XML.
bool parse_xml(const std::string& xml, xml_handlers& handlers) {
  XML_Parser parser = library().XML_ParserCreateNS("UTF-8", '|');
  if (parser == nullptr) return false;
  library().XML_SetUserData(parser, &handlers);
  library().XML_SetElementHandler(parser, on_start, on_end);
  library().XML_SetCharacterDataHandler(parser, on_text);
  const bool parsed =
      library().XML_Parse(parser, xml.data(), static_cast<int>(xml.size()),
                          1) == XML_STATUS_OK;
  library().XML_ParserFree(parser);
  return parsed;
}

// ---- The parts of a workbook. ------------------------------------------

// The relationship id of each sheet of xl/workbook.xml, in order.
std::vector<std::string> sheet_ids(const std::string& xml, bool* parsed) {
  std::vector<std::string> ids;
  xml_handlers handlers;
  handlers.start = [&](std::string_view name, const attributes& found) {
    if (name != "sheet") return;
    const char* id = found["id"];
    ids.push_back(id == nullptr ? "" : id);
  };
  *parsed = parse_xml(xml, handlers);
  return ids;
}

// The entry a relationship of xl/_rels/workbook.xml.rels points to, as a
// name in the zip.
std::string target_of(const std::string& xml, const std::string& id) {
  std::string target;
  xml_handlers handlers;
  handlers.start = [&](std::string_view name, const attributes& found) {
    if (name != "Relationship") return;
    const char* at = found["Id"];
    const char* to = found["Target"];
    if (at != nullptr && to != nullptr && id == at) target = to;
  };
  if (!parse_xml(xml, handlers) || target.empty()) return {};
  return target.starts_with('/') ? target.substr(1) : "xl/" + target;
}

// The texts of xl/sharedStrings.xml: each string item's text, its runs
// joined; the phonetic guides (rPh) are no part of it.
std::vector<std::string> shared_strings(const std::string& xml, bool* parsed) {
  std::vector<std::string> strings;
  bool in_text = false;
  int in_phonetic = 0;
  xml_handlers handlers;
  handlers.start = [&](std::string_view name, const attributes&) {
    if (name == "si") strings.emplace_back();
    if (name == "rPh") ++in_phonetic;
    if (name == "t") in_text = in_phonetic == 0 && !strings.empty();
  };
  handlers.end = [&](std::string_view name) {
    if (name == "rPh") --in_phonetic;
    if (name == "t") in_text = false;
  };
  handlers.text = [&](std::string_view text) {
    if (in_text) strings.back().append(text);
  };
  *parsed = parse_xml(xml, handlers);
  return strings;
}

// For each cell format of xl/styles.xml (a cell's "s"), whether a number
// in it is shown as it is: the General format, or Text ("@").
std::vector<bool> plain_formats(const std::string& xml) {
  std::map<std::string, std::string> codes;  // custom numFmtId -> code
  std::vector<std::string> format_ids;
  bool in_cell_formats = false;
  xml_handlers handlers;
  handlers.start = [&](std::string_view name, const attributes& found) {
    if (name == "numFmt") {
      const char* id = found["numFmtId"];
      const char* code = found["formatCode"];
      if (id != nullptr && code != nullptr) codes[id] = code;
    } else if (name == "cellXfs") {
      in_cell_formats = true;
    } else if (name == "xf" && in_cell_formats) {
      const char* id = found["numFmtId"];
      format_ids.push_back(id == nullptr ? "0" : id);
    }
  };
  handlers.end = [&](std::string_view name) {
    if (name == "cellXfs") in_cell_formats = false;
  };
  parse_xml(xml, handlers);
  std::vector<bool> plain;
  for (const std::string& id : format_ids) {
    const auto code = codes.find(id);
    plain.push_back(id == "0" || id == "49" ||
                    (code != codes.end() &&
                     (code->second == "@" || code->second == "General")));
  }
  return plain;
}

// The column of a cell reference from 0 ("B17" is 1), and its row.
bool parse_reference(std::string_view reference, std::size_t* column,
                     long* row) {
  std::size_t at = 0;
  std::size_t value = 0;
  while (at < reference.size() && reference[at] >= 'A' &&
         reference[at] <= 'Z') {
    value = value * 26 + static_cast<std::size_t>(reference[at] - 'A' + 1);
    ++at;
  }
  if (at == 0 || value > 16384) return false;
  *column = value - 1;
  const auto [end, error] = std::from_chars(
      reference.data() + at, reference.data() + reference.size(), *row);
  return error == std::errc() && end == reference.data() + reference.size();
}

// A number's shortest decimal text ("42", "0.5"), as a cell in the General
// format shows it.
std::string shortest_text(std::string_view value, bool* ok) {
  double number = 0;
  const auto [end, error] =
      std::from_chars(value.data(), value.data() + value.size(), number);
  *ok = error == std::errc() && end == value.data() + value.size();
  if (!*ok) return std::string(value);
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, number);
  return std::string(text, written.ptr);
}

// One cell as the sheet has it.
struct sheet_cell {
  std::string reference;
  std::string type;  // "s", "inlineStr", "str", "b", "e", "n" or ""
  std::size_t format = 0;
  bool formula = false;
  std::string formula_text;  // <f>
  std::string value;         // <v>
  std::string inline_text;   // <is>
};

// Reads the sheet's rows into `rows`: the first row the header, each later
// one a record.
class sheet_reader {
 public:
  sheet_reader(const std::vector<std::string>& strings,
               const std::vector<bool>& plain, record_rows& rows)
      : strings_(strings), plain_(plain), rows_(rows) {}

  bool read(const std::string& xml) {
    xml_handlers handlers;
    handlers.start = [&](std::string_view name, const attributes& found) {
      start(name, found);
    };
    handlers.end = [&](std::string_view name) { end(name); };
    handlers.text = [&](std::string_view text) {
      if (in_value_) cell_.value.append(text);
      if (in_formula_) cell_.formula_text.append(text);
      if (in_inline_text_ && in_phonetic_ == 0) cell_.inline_text.append(text);
    };
    const bool parsed = parse_xml(xml, handlers);
    if (parsed && !header_seen_) {
      rows_.error(1, "", "the sheet holds no header row");
    }
    return parsed;
  }

 private:
  void start(std::string_view name, const attributes& found) {
    if (name == "row") {
      in_row_ = true;
      const char* at = found["r"];
      row_ = at == nullptr ? row_ + 1 : std::atol(at);
      texts_.assign(header_seen_ ? kColumns : 0, std::string());
      cells_in_row_.clear();
      // A row's errors are its cells' as much as its fields'.
      if (header_seen_) rows_.begin_row();
    } else if (name == "c") {
      cell_ = sheet_cell{};
      if (const char* at = found["r"]) cell_.reference = at;
      if (const char* at = found["t"]) cell_.type = at;
      if (const char* at = found["s"]) {
        cell_.format = static_cast<std::size_t>(std::atol(at));
      }
    } else if (name == "f") {
      cell_.formula = true;
      in_formula_ = true;
    } else if (name == "v") {
      in_value_ = true;
    } else if (name == "is") {
      in_inline_ = true;
    } else if (name == "rPh") {
      ++in_phonetic_;
    } else if (name == "t" && in_inline_) {
      in_inline_text_ = true;
    }
  }

  void end(std::string_view name) {
    if (name == "v") in_value_ = false;
    if (name == "f") in_formula_ = false;
    if (name == "is") in_inline_ = false;
    if (name == "t") in_inline_text_ = false;
    if (name == "rPh") --in_phonetic_;
    // A cell is a row's: one outside any (no sheet a spreadsheet saves has
    // one) has no place in a record.
    if (name == "c" && in_row_) take_cell();
    if (name == "row") {
      end_row();
      in_row_ = false;
    }
  }

  // The cell's text, or an error naming it.
  void take_cell() {
    std::size_t column = 0;
    long row = 0;
    if (!parse_reference(cell_.reference, &column, &row)) {
      column = cells_in_row_.size();
    }
    cells_in_row_.push_back(column);
    std::string text;
    if (!cell_text(&text)) return;
    if (!header_seen_) {
      header_.resize(std::max(header_.size(), column + 1));
      header_[column] = text;
      return;
    }
    // A column the header names no field for (beyond it, or under a name
    // refused already) holds nothing of a record.
    const std::size_t field =
        column < field_of_column_.size() ? field_of_column_[column] : kColumns;
    if (field == kColumns) {
      if (!text.empty()) {
        rows_.error(row_, "",
                    cell_.reference + " is in no column the header names");
      }
      return;
    }
    texts_[field] = std::move(text);
  }

  // The text of `cell_`: false, with the error told, where it holds
  // anything but text.
  bool cell_text(std::string* text) {
    const std::string& reference = cell_.reference;
    const auto refuse = [&](const std::string& what) {
      rows_.error(row_, "",
                  reference + " holds " + what +
                      ": a cell of the records holds text (give its column "
                      "the format Text, and type the value again)");
      return false;
    };
    if (cell_.formula) return refuse("the formula =" + cell_.formula_text);
    if (cell_.type == "s") {
      std::size_t index = 0;
      const auto [end, error] = std::from_chars(
          cell_.value.data(), cell_.value.data() + cell_.value.size(), index);
      if (error != std::errc() || index >= strings_.size()) {
        rows_.error(row_, "", reference + " names a string the workbook lacks");
        return false;
      }
      *text = strings_[index];
      return true;
    }
    if (cell_.type == "inlineStr") {
      *text = cell_.inline_text;
      return true;
    }
    if (cell_.type == "str") {
      *text = cell_.value;
      return true;
    }
    if (cell_.type == "b") return refuse("a truth value (" + cell_.value + ")");
    if (cell_.type == "e") return refuse("an error (" + cell_.value + ")");
    if (cell_.value.empty()) return true;  // a cell with a format only
    const bool plain =
        cell_.format < plain_.size() ? plain_[cell_.format] : cell_.format == 0;
    if (!plain) {
      return refuse("the number " + cell_.value +
                    " in a format of its own (a date?)");
    }
    bool ok = false;
    *text = shortest_text(cell_.value, &ok);
    if (!ok) return refuse("the value " + quoted(cell_.value));
    return true;
  }

  void end_row() {
    if (!header_seen_) {
      header_seen_ = true;
      read_header();
      return;
    }
    // An empty row (a spreadsheet's own) is passed over, as in a CSV.
    if (!rows_.row_failed() &&
        std::all_of(texts_.begin(), texts_.end(),
                    [](const std::string& t) { return t.empty(); })) {
      return;
    }
    // A row with a refused cell is told by that cell alone.
    if (rows_.row_failed()) return;
    std::string scratch;
    for (std::size_t field = 0; field < kColumns; ++field) {
      const std::string_view text =
          field == 0 ? std::string_view(texts_[field])
                     : glyphs_as_bytes(texts_[field], scratch);
      rows_.put_column(row_, field, text);
    }
    rows_.end_row(row_);
  }

  void read_header() {
    field_of_column_.assign(header_.size(), kColumns);
    std::vector<bool> seen(kColumns, false);
    for (std::size_t column = 0; column < header_.size(); ++column) {
      const std::string& name = header_[column];
      const auto* found =
          std::find_if(kDataRecordFields.begin(), kDataRecordFields.end(),
                       [&](const field& f) { return f.name == name; });
      const auto field =
          static_cast<std::size_t>(found - kDataRecordFields.begin());
      if (field == kColumns || seen[field]) {
        rows_.error(row_, "",
                    "the header's cell " + quoted(name) +
                        (field == kColumns ? " names no field"
                                           : " names a field twice"));
        continue;
      }
      seen[field] = true;
      field_of_column_[column] = field;
    }
    for (std::size_t field = 0; field < kColumns; ++field) {
      if (!seen[field]) {
        rows_.error(row_, "",
                    "the header has no column " +
                        std::string(kDataRecordFields[field].name));
      }
    }
    // Columns the header does not name are read as beyond it.
    while (!field_of_column_.empty() && field_of_column_.back() == kColumns) {
      field_of_column_.pop_back();
    }
  }

  const std::vector<std::string>& strings_;
  const std::vector<bool>& plain_;
  record_rows& rows_;
  long row_ = 0;
  bool header_seen_ = false;
  std::vector<std::string> header_;
  std::vector<std::size_t> field_of_column_;
  std::vector<std::string> texts_;  // the row's text of each field
  std::vector<std::size_t> cells_in_row_;
  sheet_cell cell_;
  bool in_row_ = false;
  bool in_value_ = false;
  bool in_formula_ = false;
  bool in_inline_ = false;
  bool in_inline_text_ = false;
  int in_phonetic_ = 0;
};

// The workbook's one sheet, its strings and its formats, read into `rows`.
void read_workbook(std::string_view bytes, record_rows& rows) {
  zip_entries zip(bytes);
  if (!zip.is_open()) {
    rows.error(0, "", "it is no workbook: its zip cannot be read (damaged?)");
    return;
  }
  std::string part;
  bool damaged = false;
  bool too_large = false;
  const auto read = [&](const std::string& name, bool needed) {
    if (zip.read(name, &part, &damaged, &too_large)) return true;
    if (too_large) {
      rows.error(0, "",
                 name + " in its zip is larger than a sheet of " +
                     std::to_string(kMaxRecords) + " records can be");
    } else if (damaged || needed) {
      rows.error(0, "",
                 damaged ? name + " in its zip is damaged"
                         : "it is no workbook: its zip holds no " + name);
    }
    return false;
  };
  if (!read("xl/workbook.xml", true)) return;
  bool parsed = false;
  const std::vector<std::string> ids = sheet_ids(part, &parsed);
  if (!parsed || ids.empty()) {
    rows.error(0, "", "its xl/workbook.xml names no sheet");
    return;
  }
  if (ids.size() > 1) {
    rows.error(0, "",
               "it has " + std::to_string(ids.size()) +
                   " sheets; the records are read from one, and the others "
                   "would be lost: move them into the first sheet, or delete "
                   "the other sheets");
    return;
  }
  if (!read("xl/_rels/workbook.xml.rels", true)) return;
  const std::string sheet = target_of(part, ids[0]);
  if (sheet.empty()) {
    rows.error(0, "", "its sheet's part cannot be found");
    return;
  }
  std::vector<std::string> strings;
  if (read("xl/sharedStrings.xml", false)) {
    strings = shared_strings(part, &parsed);
    if (!parsed) {
      rows.error(0, "", "its xl/sharedStrings.xml is no well-formed XML");
      return;
    }
  }
  if (damaged) return;
  std::vector<bool> plain;
  if (read("xl/styles.xml", false)) plain = plain_formats(part);
  if (damaged || !read(sheet, true)) return;
  sheet_reader reader(strings, plain, rows);
  if (!reader.read(part)) {
    rows.error(0, "", "its " + sheet + " is no well-formed XML");
  }
}

}  // namespace

bool looks_like_workbook(std::string_view bytes) {
  return bytes.starts_with(std::string_view("PK\x03\x04", 4));
}

text_records read_workbook_records(std::string_view bytes) {
  text_records read;
  if (std::string why; workbook_libraries(&why) == nullptr) {
    read.errors.push_back({0, "",
                           "it is a workbook, and " + why +
                               ": save it as CSV UTF-8 and load that"});
    read.error_count = 1;
    return read;
  }
  record_rows rows(&read);
  read_workbook(bytes, rows);
  return read;
}

}  // namespace kvr::load
