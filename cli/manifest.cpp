/*
 * Turns a Manifest into tab-separated text and back, and reads or digests whole files.
 * format_manifest appends lines through Writer and closes with a checksum of the text so far.
 * parse_manifest cuts the text with split_lines, looks keys up through Reader, and accepts the
 * result only when that checksum agrees. Escaping on the way out and unescaping on the way in are
 * inverses, so the two sides must change together.
 */
#include "cli/manifest.h"

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#include "support/sha256.h"

namespace talvo_cli {
namespace {

constexpr const char* kMagic = "talvo-shard-manifest";
constexpr const char* kFormat = "1";

// Every raw tab and line end in the text is thereby a separator. A field of a, tab, b is written
// as the four characters a, backslash, t, b; a backslash is doubled so that it cannot be taken for
// an escape.
std::string escaped(const std::string& field) {
  std::string out;
  for (const char c : field) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// false for an escape that escaped() does not write.
bool unescape(const std::string& field, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    // Steps onto the character after the backslash; a field that ends in a lone backslash has none
    // and is refused.
    if (++i == field.size()) return false;
    switch (field[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

class Writer {
 public:
  Writer& line(const std::string& key, const std::vector<std::string>& fields) {
    text_ += escaped(key);
    for (const std::string& f : fields) text_ += '\t' + escaped(f);
    text_ += '\n';
    return *this;
  }
  // The strings in before go ahead of path, size and checksum, which are thus the last three
  // fields: an input line is key, option, path, size, checksum. read_file_fields relies on this
  // through at.
  Writer& file(const std::string& key, const RecordedFile& f,
               std::vector<std::string> before = {}) {
    before.insert(before.end(), {f.path, std::to_string(f.size), f.sha256});
    return line(key, before);
  }
  std::string text() const { return text_; }

 private:
  std::string text_;
};

using Line = std::vector<std::string>;

// The whole text must be the number: 12 passes, while 12x, a plus sign, an empty field and a value
// beyond long long are refused. A minus sign passes, so callers check the range.
bool to_int(const std::string& text, long long& value) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && p == end && !text.empty();
}

// Reads fields[at], fields[at + 1], fields[at + 2] as a recorded file.
bool read_file_fields(const Line& fields, std::size_t at, RecordedFile& f) {
  long long size = 0;
  // The line must end right after the three fields: with at = 1 it has four entries counting the
  // key, with at = 2 five. Reading the size as signed lets a negative one be refused before the
  // cast would wrap it.
  if (fields.size() != at + 3 || !to_int(fields[at + 1], size) || size < 0) return false;
  f.path = fields[at];
  f.size = static_cast<std::uint64_t>(size);
  f.sha256 = fields[at + 2];
  return f.sha256.size() == 64;
}

// Looks lines up by key, whatever their order. Each line needs at least one field, as l[0] is read
// unchecked; split_lines ensures that. The pointers handed out point into lines_ and last as long
// as the Reader.
class Reader {
 public:
  Reader(std::vector<Line> lines, std::string& error) : lines_(std::move(lines)), error_(error) {}

  // The fields after the key of the one line with key, which must have count
  // fields (0: any number).
  const Line* one(const std::string& key, std::size_t count) {
    const Line* found = nullptr;
    for (const Line& l : lines_) {
      if (l[0] != key) continue;
      if (found != nullptr) return fail("the line " + key + " appears twice");
      found = &l;
    }
    if (found == nullptr) return fail("no line " + key);
    if (count != 0 && found->size() != count + 1) return fail("the line " + key + " is malformed");
    return found;
  }
  std::vector<const Line*> all(const std::string& key) const {
    std::vector<const Line*> found;
    for (const Line& l : lines_) {
      if (l[0] == key) found.push_back(&l);
    }
    return found;
  }
  bool text(const std::string& key, std::string& into) {
    const Line* l = one(key, 1);
    if (l != nullptr) into = (*l)[1];
    return l != nullptr;
  }
  // field counts from 1, because entry 0 is the key: in a shard line with 2 and 4, field 1 gives 2
  // and field 2 gives 4. Values must lie in 0 .. INT32_MAX, so the cast loses nothing.
  bool number(const std::string& key, std::size_t field, int& into) {
    const Line* l = one(key, 0);
    long long v = 0;
    if (l == nullptr) return false;
    if (l->size() <= field || !to_int((*l)[field], v) || v < 0 || v > INT32_MAX) {
      fail("the line " + key + " is malformed");
      return false;
    }
    into = static_cast<int>(v);
    return true;
  }
  bool file(const std::string& key, RecordedFile& into) {
    const Line* l = one(key, 3);
    if (l == nullptr) return false;
    if (!read_file_fields(*l, 1, into)) return fail("the line " + key + " is malformed") != nullptr;
    return true;
  }
  const Line* fail(const std::string& why) {
    // The first reason stays. parse_manifest goes on to other lines after a failed lookup, and
    // their complaints must not hide the cause.
    if (error_.empty()) error_ = why;
    return nullptr;
  }

 private:
  std::vector<Line> lines_;
  std::string& error_;
};

std::optional<std::vector<Line>> split_lines(const std::string& text, std::string& error) {
  std::vector<Line> lines;
  std::istringstream in(text);
  for (std::string raw; std::getline(in, raw);) {
    Line fields;
    std::size_t start = 0;
    for (;;) {
      // Tabs are sought before unescaping, which could bring back tabs that belong to a field. For
      // the last field tab is npos, and the huge count makes substr take the rest. A line ending
      // in a tab gives an empty last field, so an empty table_in_workdir survives.
      const std::size_t tab = raw.find('\t', start);
      std::string field;
      if (!unescape(raw.substr(start, tab - start), field)) {
        error = "a bad escape in the line " + raw;
        return std::nullopt;
      }
      fields.push_back(std::move(field));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    lines.push_back(std::move(fields));
  }
  // getline accepts a last line without its line end, so a text cut short in the middle of a line
  // is caught here.
  if (text.empty() || text.back() != '\n') {
    error = "it is incomplete";
    return std::nullopt;
  }
  return lines;
}

}  // namespace

std::string format_manifest(const Manifest& m) {
  Writer w;
  w.line(kMagic, {kFormat});
  w.line("program", {m.program});
  w.line("shard", {std::to_string(m.index), std::to_string(m.count)});
  w.line("map_markers", {std::to_string(m.map_markers)});
  // 1-based, as people count markers.
  w.line("markers", {std::to_string(m.first_marker + 1), std::to_string(m.markers)});
  // Repeated lines keep the order of the vector, and parse_manifest reads them back in that order;
  // the merge compares inputs and details position by position.
  for (const auto& [option, file] : m.inputs) w.file("input", file, {option});
  w.line("params", m.params);
  if (!m.selection.empty()) w.line("selection", m.selection);
  // Only an adaptive run has the line: the manifests of fixed runs stay as they were.
  if (m.adaptive_hits > 0) w.line("adaptive", {std::to_string(m.adaptive_hits)});
  w.line("seed", {m.seed, m.seed_sha256});
  w.line("generator_start", {m.generator_start});
  w.line("generator_entry", {m.generator_entry});
  w.line("generator_exit", {m.generator_exit});
  w.file("table", m.table);
  w.line("table_in_workdir", {m.table_in_workdir});
  w.file("stdout", m.stdout_file);
  w.file("log", m.log_file);
  w.file("extract", m.extract_file);
  for (const Manifest::Detail& d : m.details) w.file("detail", d.file, {d.wanted});
  Line counts;
  for (const int c : m.counts) counts.push_back(std::to_string(c));
  w.line("counts", counts);
  if (m.family_wise > 0) {
    w.line("family_wise", {std::to_string(m.family_wise), m.family_seed});
    w.file("family_minima", m.family_minima);
    w.file("family_rows", m.family_rows);
  }
  // What a merge trusts must be what the shard wrote: a manifest edited by
  // hand (a detail line deleted, say) no longer matches.
  w.line("checksum", {talvo::sha256_hex(w.text())});
  w.line("end", {});
  return w.text();
}

std::optional<Manifest> parse_manifest(const std::string& text, std::string& error) {
  error.clear();
  auto lines = split_lines(text, error);
  if (!lines) return std::nullopt;
  if (lines->empty() || (*lines)[0] != Line{kMagic, kFormat}) {
    error = "it is not a shard manifest of this program";
    return std::nullopt;
  }
  Reader r(std::move(*lines), error);
  Manifest m;
  bool ok = r.text("program", m.program) && r.number("shard", 1, m.index) &&
            r.number("shard", 2, m.count) && r.number("map_markers", 1, m.map_markers) &&
            r.number("markers", 1, m.first_marker) && r.number("markers", 2, m.markers);
  // Back to 0-based: a written 1 becomes 0. After a failed read the value is not used.
  m.first_marker -= 1;
  if (ok) {
    const Line* params = r.one("params", 6);
    const Line* seed = r.one("seed", 2);
    ok = params != nullptr && seed != nullptr;
    if (ok) {
      m.params.assign(params->begin() + 1, params->end());
      m.seed = (*seed)[1];
      m.seed_sha256 = (*seed)[2];
    }
  }
  ok = ok && r.text("generator_start", m.generator_start) &&
       r.text("generator_entry", m.generator_entry) && r.text("generator_exit", m.generator_exit) &&
       r.file("table", m.table) && r.text("table_in_workdir", m.table_in_workdir) &&
       r.file("stdout", m.stdout_file) && r.file("log", m.log_file) &&
       r.file("extract", m.extract_file) && r.one("end", 0) != nullptr;
  // Optional lines are sought with all, since one would report their absence as an error.
  for (const Line* l : r.all("selection")) m.selection.assign(l->begin() + 1, l->end());
  for (const Line* l : r.all("input")) {
    RecordedFile f;
    if (!read_file_fields(*l, 2, f)) return r.fail("an input line is malformed"), std::nullopt;
    m.inputs.emplace_back((*l)[1], f);
  }
  for (const Line* l : r.all("detail")) {
    Manifest::Detail d;
    if (!read_file_fields(*l, 2, d.file)) return r.fail("a detail line is malformed"), std::nullopt;
    d.wanted = (*l)[1];
    m.details.push_back(d);
  }
  const std::vector<const Line*> adaptive = r.all("adaptive");
  if (!adaptive.empty()) {
    long long hits = 0;
    if (adaptive.size() != 1 || adaptive[0]->size() != 2 || !to_int((*adaptive[0])[1], hits) ||
        hits < 1 || hits > INT32_MAX) {
      return r.fail("the line adaptive is malformed"), std::nullopt;
    }
    m.adaptive_hits = static_cast<int>(hits);
  }
  // After an earlier failure ok is false, and the return below gives nothing, with the reason fail
  // kept. All five counts are needed: the merge reads entries 1 to 4 unchecked.
  const Line* counts = ok ? r.one("counts", 5) : nullptr;
  if (counts == nullptr) return std::nullopt;
  for (std::size_t i = 1; i < counts->size(); ++i) {
    long long v = 0;
    if (!to_int((*counts)[i], v)) return r.fail("the line counts is malformed"), std::nullopt;
    m.counts.push_back(static_cast<int>(v));
  }
  if (!r.all("family_wise").empty()) {
    if (!r.number("family_wise", 1, m.family_wise) || m.family_wise < 1) {
      return r.fail("the line family_wise is malformed"), std::nullopt;
    }
    const Line* family = r.one("family_wise", 2);
    if (family == nullptr || !r.file("family_minima", m.family_minima) ||
        !r.file("family_rows", m.family_rows)) {
      return std::nullopt;
    }
    m.family_seed = (*family)[2];
  }
  // The merge uses index - 1 as a position among count slots, so 1 <= index <= count must hold
  // from here on.
  if (m.count < 1 || m.index < 1 || m.index > m.count) {
    return r.fail("its shard number is out of range"), std::nullopt;
  }
  const Line* checksum = r.one("checksum", 1);
  if (checksum == nullptr) return std::nullopt;
  // Line ends inside a field are escaped, so the match is a real line start. at is the line end
  // before it, and at + 1 bytes include that line end, just as format_manifest digested them.
  const std::size_t at = text.rfind("\nchecksum\t");
  if (at == std::string::npos || talvo::sha256_hex(text.substr(0, at + 1)) != (*checksum)[1]) {
    return r.fail("it does not match its own checksum (was it changed after the shard wrote it?)"),
           std::nullopt;
  }
  return m;
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  // An empty file sets the fail bit on bytes, not on in, so it comes back as an empty string and
  // not as unreadable.
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

std::optional<RecordedFile> record_file(const std::string& path) {
  const auto digest = talvo::file_digest(path);
  if (!digest) return std::nullopt;
  return RecordedFile{path, digest->size, digest->sha256};
}

}  // namespace talvo_cli
