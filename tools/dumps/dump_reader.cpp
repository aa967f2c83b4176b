#include "dumps/dump_reader.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_word(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

void skip_blanks(std::string_view &s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
}

bool take(std::string_view &s, std::string_view literal) {
  if (s.substr(0, literal.size()) != literal) return false;
  s.remove_prefix(literal.size());
  return true;
}

// One to eight hex digits; more than eight do not fit a register.
bool take_hex(std::string_view &s, uint32_t &value) {
  size_t n = 0;
  value = 0;
  while (n < s.size() && is_hex(s[n])) {
    if (n == 8) return false;
    const char c = s[n];
    const uint32_t digit = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value << 4 | digit;
    ++n;
  }
  s.remove_prefix(n);
  return n > 0;
}

// One to nine decimal digits.
bool take_decimal(std::string_view &s, uint32_t &value) {
  size_t n = 0;
  value = 0;
  while (n < s.size() && is_digit(s[n])) {
    if (n == 9) return false;
    value = value * 10 + static_cast<uint32_t>(s[n] - '0');
    ++n;
  }
  s.remove_prefix(n);
  return n > 0;
}

// One CPUID line as a layout reads it.
struct dump_line {
  uint32_t leaf = 0, subleaf = 0;
  cpuid_regs regs = {0, 0, 0, 0};
  bool numbered = true;  // false: an AIDA line without "[SL nn]"
  int rank = 0;          // of two lines for one pair, the higher rank wins
};

// --- cpuid -r -----------------------------------------------------------------
// "   0x00000007 0x00: eax=0x00000000 ebx=0x219c01ab ecx=0x00400004 edx=0x88000000"
// The subleaf may be missing (older versions of the tool): subleaf 0.

bool raw_recognise(std::string_view s) {
  skip_blanks(s);
  return take(s, "0x");
}

bool raw_parse(std::string_view s, dump_line &e) {
  skip_blanks(s);
  take(s, "0x");
  if (!take_hex(s, e.leaf)) return false;
  skip_blanks(s);
  if (take(s, "0x") && !take_hex(s, e.subleaf)) return false;
  skip_blanks(s);
  if (!take(s, ":")) return false;
  uint32_t *regs[] = {&e.regs.eax, &e.regs.ebx, &e.regs.ecx, &e.regs.edx};
  const char *names[] = {"eax=0x", "ebx=0x", "ecx=0x", "edx=0x"};
  for (int i = 0; i < 4; ++i) {
    skip_blanks(s);
    if (!take(s, names[i]) || !take_hex(s, *regs[i])) return false;
  }
  skip_blanks(s);
  return s.empty();
}

// --- AIDA64 / InstLatx64 ------------------------------------------------------
// "CPUID 00000007: 00000000-219C91A9-00400004-00000000 [SL 00]", and the forms
// of older releases and other writers:
//   "CPUID 00000000  \t0000000A-756E6547-6C65746E-49656E69"   no colon
//   "CPUID 00000000 :00000006-68747541-444D4163-69746E65"     a blank before it
//   "CPUID 00000000: 00000001 68747541 69746E65 444D4163"     registers by blanks
// Text after the registers and a blank is a comment, balanced or not, except
// "[SL nn]". Older dumps write the leaves with subleaves (4, 0xD, 0x8000001D)
// on several lines without "[SL nn]": the k-th such line of a leaf is its
// subleaf k.
//
// A line is a record when "CPUID" and a blank are followed by a word of hex
// digits with at least one decimal digit among them (every leaf has one), so
// that the prose of the same reports ("CPUID Manufacturer: GenuineIntel",
// "CPUID Registers (CPU #1):") is not, and every record is read or refused.

bool hex_word_end(std::string_view s) {
  return s.empty() || is_blank(s.front()) || s.front() == ':';
}

bool aida_recognise(std::string_view s) {
  skip_blanks(s);
  if (!take(s, "CPUID") || s.empty() || !is_blank(s.front())) return false;
  skip_blanks(s);
  size_t n = 0;
  bool digit = false;
  while (n < s.size() && is_hex(s[n])) digit |= is_digit(s[n++]);
  return n > 0 && digit && hex_word_end(s.substr(n));
}

bool aida_parse(std::string_view s, dump_line &e) {
  skip_blanks(s);
  take(s, "CPUID");
  skip_blanks(s);
  if (!take_hex(s, e.leaf) || !hex_word_end(s)) return false;
  skip_blanks(s);
  take(s, ":");
  skip_blanks(s);
  uint32_t *regs[] = {&e.regs.eax, &e.regs.ebx, &e.regs.ecx, &e.regs.edx};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      // Joined by a dash, or by blanks and tabs.
      if (!take(s, "-")) {
        if (s.empty() || !is_blank(s.front())) return false;
        skip_blanks(s);
      }
    }
    if (!take_hex(s, *regs[i])) return false;
  }
  if (!s.empty() && !is_blank(s.front())) return false;  // "...-00000000x", "...-0-12345678"
  // A fifth register, however joined, is not a comment.
  std::string_view rest = s;
  skip_blanks(rest);
  uint32_t fifth;
  std::string_view word = rest;
  if (take_hex(word, fifth) && rest.size() - word.size() == 8 &&
      (word.empty() || is_blank(word.front())))
    return false;
  e.numbered = false;
  for (size_t at = s.find("[SL"); at != std::string_view::npos; at = s.find("[SL", at + 1)) {
    std::string_view t = s.substr(at + 3);
    skip_blanks(t);
    uint32_t sub;
    if (take_hex(t, sub)) {
      skip_blanks(t);
      if (take(t, "]")) {
        e.subleaf = sub;
        e.numbered = true;
        break;
      }
    }
  }
  return true;
}

// --- libcpuid -----------------------------------------------------------------
// "basic_cpuid[7]=00000000 219c91a9 00400004 00000000": a table name, a
// decimal index, four hex words. The flat tables hold subleaf 0 of a range of
// leaves; the others hold the subleaves of one leaf, and were recorded with the
// subleaf set, so they win over a flat row for the same pair. Tables not
// listed here (newer libcpuid versions add some) are passed over.

struct libcpuid_table {
  const char *name;
  uint32_t leaf;  // flat: the first leaf; per-subleaf: the leaf
  bool per_subleaf;
};

constexpr libcpuid_table LIBCPUID_TABLES[] = {
    {"basic_cpuid", 0, false},
    {"ext_cpuid", 0x80000000u, false},
    {"intel_fn4", 4, true},
    {"intel_fn11", 0xb, true},
    {"intel_fn12h", 0x12, true},
    {"intel_fn14h", 0x14, true},
    {"amd_fn8000001dh", 0x8000001du, true},
    {"amd_fn80000026h", 0x80000026u, true},
};

const libcpuid_table *libcpuid_find(std::string_view &s) {
  skip_blanks(s);
  size_t n = 0;
  while (n < s.size() && is_word(s[n])) ++n;
  if (n == 0 || n >= s.size() || s[n] != '[') return nullptr;
  for (const libcpuid_table &t : LIBCPUID_TABLES) {
    if (s.substr(0, n) == t.name) {
      s.remove_prefix(n);
      return &t;
    }
  }
  return nullptr;
}

bool libcpuid_recognise(std::string_view s) {
  return libcpuid_find(s) != nullptr;
}

bool libcpuid_parse(std::string_view s, dump_line &e) {
  const libcpuid_table *t = libcpuid_find(s);
  uint32_t index;
  if (!take(s, "[") || !take_decimal(s, index) || !take(s, "]") || !take(s, "=")) return false;
  if (t->per_subleaf) {
    e.leaf = t->leaf;
    e.subleaf = index;
    e.rank = 1;
  } else {
    if (index > 0xffffu) return false;
    e.leaf = t->leaf + index;
    e.subleaf = 0;
  }
  uint32_t *regs[] = {&e.regs.eax, &e.regs.ebx, &e.regs.ecx, &e.regs.edx};
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && (s.empty() || !is_blank(s.front()))) return false;
    skip_blanks(s);
    if (!take_hex(s, *regs[i])) return false;
  }
  skip_blanks(s);
  return s.empty();
}

// --- the layouts, as data -----------------------------------------------------
// A line that a layout recognises but cannot parse makes the dump malformed.

struct line_format {
  const char *name;
  bool (*recognise)(std::string_view line);
  bool (*parse)(std::string_view line, dump_line &out);
};

constexpr line_format FORMATS[] = {
    {"cpuid -r", raw_recognise, raw_parse},
    {"AIDA64", aida_recognise, aida_parse},
    {"libcpuid", libcpuid_recognise, libcpuid_parse},
};

// A line that names a logical processor: the word CPU (not the start of a
// longer word such as CPUID) followed by "#N" anywhere ("CPU#001 AffMask: ...",
// "------[ CPUID Registers / Logical CPU #1 ]------", "(CPU #1):",
// "____ Logical CPU #1 ____"), or by an optional number and a colon that ends
// the line ("CPU 1:", "CPU:"). "CPU Type : ..." and the like are not headers.
// number is the processor's number where the header gives one, else -1.
bool is_block_header(std::string_view line, int &number) {
  for (size_t at = line.find("CPU"); at != std::string_view::npos; at = line.find("CPU", at + 1)) {
    if (at > 0 && is_word(line[at - 1])) continue;
    std::string_view rest = line.substr(at + 3);
    if (!rest.empty() && is_word(rest.front())) continue;
    std::string_view t = rest;
    uint32_t n = 0;
    skip_blanks(t);
    if (take(t, "#") && take_decimal(t, n)) {
      number = n <= INT_MAX ? static_cast<int>(n) : -1;
      return true;
    }
    t = rest;
    skip_blanks(t);
    const bool numbered = take_decimal(t, n);
    skip_blanks(t);
    if (take(t, ":")) {
      skip_blanks(t);
      if (t.empty()) {
        number = numbered && n <= INT_MAX ? static_cast<int>(n) : -1;
        return true;
      }
    }
  }
  return false;
}

std::string hex(uint32_t v, int digits) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%0*x", digits, v);
  return buf;
}

bool same_regs(const cpuid_regs &a, const cpuid_regs &b) {
  return a.eax == b.eax && a.ebx == b.ebx && a.ecx == b.ecx && a.edx == b.edx;
}

// A header's form: its text with the digits left out and the blanks and CR
// at its end dropped, so that "CPU 14:" and "CPU 0:" are one form and
// "------[ MSR Registers / Logical CPU #0 ]------" another than AIDA64's
// "------[ CPUID Registers / Logical CPU #0 ]------".
std::string header_form(std::string_view line) {
  std::string form;
  for (const char c : line) {
    if (!is_digit(c)) form += c;
  }
  while (!form.empty() && (is_blank(form.back()) || form.back() == '\r')) form.pop_back();
  return form;
}

// Where every line's meaning for its processor is decided: which block it
// belongs to, which subleaf an unnumbered line is, what a repeat means, and
// whether the dump's last block was cut short.
class block_builder {
 public:
  block_builder(std::vector<cpuid_block> &blocks, std::vector<int> &numbers)
      : blocks_(blocks), numbers_(numbers) {
    blocks_.clear();
    numbers_.clear();
  }

  // A header starts the next block, and may number its processor.
  void header(int number, std::string_view line, int line_no) {
    if (!pairs_.empty()) close();
    number_ = number;
    header_ = pending_header{line_no, number, header_form(line)};
  }

  bool add(dump_line e, int line_no, dump_error &err) {
    if (e.leaf == 0) {
      e.subleaf = 0;  // leaf 0 has no subleaves, numbered or not
      if (pairs_.count({0, 0}) > 0) close();
    } else if (!e.numbered) {
      e.subleaf = unnumbered_[e.leaf]++;
    }
    if (header_.line > 0) {
      opening_forms_.insert(header_.form);  // a header of this form opens blocks
      header_.line = 0;
    }
    last_line_ = line_no;
    auto [it, inserted] = pairs_.try_emplace({e.leaf, e.subleaf}, placed{e.regs, line_no, e.rank});
    if (inserted) order_.push_back({e.leaf, e.subleaf});
    if (inserted || same_regs(it->second.regs, e.regs)) return true;
    if (e.rank > it->second.rank) {
      it->second = placed{e.regs, line_no, e.rank};
      return true;
    }
    if (e.rank < it->second.rank) return true;
    err.line = line_no;
    err.message = "leaf " + hex(e.leaf, 8) + " subleaf " + hex(e.subleaf, 2) +
                  " given again with other registers (first at line " +
                  std::to_string(it->second.line) + ")";
    return false;
  }

  // Closes the last block; false, with err set, where the dump ends inside it.
  bool finish(dump_error &err) {
    if (!pairs_.empty()) close();
    return blocks_.empty() || !cut_short(err);
  }

 private:
  using pair_key = std::pair<uint32_t, uint32_t>;
  struct placed {
    cpuid_regs regs;
    int line;
    int rank;
  };
  struct pending_header {
    int line;  // 0 once a CPUID line follows it
    int number;
    std::string form;
  };

  void close() {
    cpuid_block b;
    b.reserve(pairs_.size());
    for (const auto &[pair, p] : pairs_) b.push_back(cpuid_entry{pair.first, pair.second, p.regs});
    blocks_.push_back(std::move(b));
    numbers_.push_back(number_);
    orders_.push_back(std::move(order_));
    last_lines_.push_back(last_line_);
    number_ = -1;  // a block that a second leaf 0 starts has no header
    pairs_.clear();
    order_.clear();
    unnumbered_.clear();
  }

  // The processor number a tool shows for the block at position i, were the
  // dump's headers (the blocks', then extra) all it holds.
  int shown_number(size_t i, const std::vector<int> &extra = {}) const {
    std::vector<int> headers = numbers_;
    headers.insert(headers.end(), extra.begin(), extra.end());
    return processor_numbers(headers).shown[i];
  }

  // A cut between two lines leaves lines that each read well, so the block
  // that the cut ends is told by what the rest of the dump shows:
  //  - a header of the form that opens the dump's blocks, with no CPUID line
  //    after it ("CPU 14:" and the end of the file);
  //  - a last block that stops where the blocks of the same processor go on.
  //    Those are the blocks with its leaf 0 and, where it holds one, its leaf
  //    0x80000000: the vendor and the ranges of leaves it promises. They all
  //    record a (leaf, subleaf) that it lacks, and in their writer's order (the
  //    order of their lines, which for libcpuid's tables and hand-made dumps is
  //    not the order of the leaves) that pair comes after everything the last
  //    block holds.
  // A hybrid part's two kinds of core differ in some subleaves, but a whole
  // block of either ends where the other's does; a processor that simply has
  // fewer leaves has another leaf 0. A dump of one block has nothing to be
  // compared with, and is read as it stands (hand-made ones record some
  // leaves only).
  bool cut_short(dump_error &err) const {
    if (header_.line > 0 && opening_forms_.count(header_.form) > 0) {
      err.line = header_.line;
      err.message = "processor " + std::to_string(shown_number(blocks_.size(), {header_.number})) +
                    " is cut short: no CPUID line follows its header";
      return true;
    }
    const size_t last = blocks_.size() - 1;
    const cpuid_regs *leaf0 = find(last, 0, 0);
    if (leaf0 == nullptr) return false;
    const cpuid_regs *ext = find(last, 0x80000000u, 0);
    std::vector<size_t> peers;
    for (size_t i = 0; i < last; ++i) {
      const cpuid_regs *other = find(i, 0, 0), *other_ext = find(i, 0x80000000u, 0);
      if (other == nullptr || !same_regs(*other, *leaf0)) continue;
      if (ext != nullptr && (other_ext == nullptr || !same_regs(*other_ext, *ext))) continue;
      peers.push_back(i);
    }
    if (peers.empty()) return false;
    const std::set<pair_key> held(orders_[last].begin(), orders_[last].end());
    std::map<pair_key, size_t> peers_holding;
    for (const size_t i : peers) {
      for (const cpuid_entry &e : blocks_[i]) ++peers_holding[{e.leaf, e.subleaf}];
    }
    const auto lacks = [&](const pair_key &k) {
      return held.count(k) == 0 && peers_holding[k] == peers.size();
    };
    for (const size_t i : peers) {
      const std::vector<pair_key> &order = orders_[i];
      size_t reached = 0;  // one past the last of its pairs the last block holds
      for (size_t j = 0; j < order.size(); ++j) {
        if (held.count(order[j]) > 0) reached = j + 1;
      }
      for (size_t j = reached; j < order.size(); ++j) {
        if (!lacks(order[j])) continue;
        err.line = last_lines_[last];
        err.message = "processor " + std::to_string(shown_number(last)) +
                      " is cut short: its block ends before leaf " + hex(order[j].first, 8) +
                      " subleaf " + hex(order[j].second, 2) +
                      ", which the other blocks with its leaf 0 all record";
        return true;
      }
    }
    return false;
  }

  static bool entry_before(const cpuid_entry &e, const pair_key &k) {
    return std::make_pair(e.leaf, e.subleaf) < k;
  }

  // The registers of (leaf, subleaf) in block i, or nullptr; a block is sorted.
  const cpuid_regs *find(size_t i, uint32_t leaf, uint32_t subleaf) const {
    const cpuid_block &b = blocks_[i];
    const auto it = std::lower_bound(b.begin(), b.end(), pair_key{leaf, subleaf}, entry_before);
    if (it == b.end() || it->leaf != leaf || it->subleaf != subleaf) return nullptr;
    return &it->regs;
  }

  std::vector<cpuid_block> &blocks_;
  std::vector<int> &numbers_;
  int number_ = -1;
  std::map<pair_key, placed> pairs_;
  std::vector<pair_key> order_;              // the block's pairs in the order of their first lines
  int last_line_ = 0;                        // the block's last CPUID line
  std::map<uint32_t, uint32_t> unnumbered_;  // unnumbered lines so far, per leaf
  std::vector<std::vector<pair_key>> orders_;
  std::vector<int> last_lines_;
  pending_header header_{0, -1, ""};     // the last header, until a CPUID line follows it
  std::set<std::string> opening_forms_;  // the forms of the headers that opened a block
};

// A UTF-16 text (AIDA64 on Windows can save one) as UTF-8. Little-endian
// unless the byte-order mark says otherwise; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::string_view text, bool big_endian) {
  std::string out;
  out.reserve(text.size() / 2);
  const auto unit = [&](size_t i) -> uint32_t {
    const auto hi = static_cast<unsigned char>(text[i + (big_endian ? 0 : 1)]);
    const auto lo = static_cast<unsigned char>(text[i + (big_endian ? 1 : 0)]);
    return static_cast<uint32_t>(hi) << 8 | lo;
  };
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xd800 && c < 0xdc00 && i + 3 < text.size() && unit(i + 2) >= 0xdc00 &&
        unit(i + 2) < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (unit(i + 2) - 0xdc00);
      i += 2;
    } else if (c >= 0xd800 && c < 0xe000) {
      c = 0xfffd;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | c >> 12);
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | c >> 18);
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// UTF-16 is told by its byte-order mark, or, without one, by a first
// character that is ASCII followed by a NUL (a dump starts with text).
bool is_utf16(std::string_view text, bool &big_endian) {
  if (text.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(text[0]), b1 = static_cast<unsigned char>(text[1]);
  big_endian = b0 == 0xfe && b1 == 0xff;
  if (big_endian || (b0 == 0xff && b1 == 0xfe)) return true;
  if (b0 != 0 && b0 < 0x80 && b1 == 0) return true;
  big_endian = true;
  return b0 == 0 && b1 != 0 && b1 < 0x80;
}

}  // namespace

bool parse_dump(std::string_view text, std::vector<cpuid_block> &blocks, dump_error &err) {
  std::vector<int> numbers;
  return parse_dump(text, blocks, numbers, err);
}

bool parse_dump(std::string_view text, std::vector<cpuid_block> &blocks, std::vector<int> &numbers,
                dump_error &err) {
  bool big_endian = false;
  if (is_utf16(text, big_endian)) {
    const std::string utf8 = utf16_to_utf8(text, big_endian);
    return parse_dump(utf8, blocks, numbers, err);
  }
  block_builder builder(blocks, numbers);
  // Editors on Windows start a UTF-8 file with a byte-order mark, which would
  // otherwise hide the first line (often leaf 0) from every layout.
  if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
  int line_no = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const line_format *format = nullptr;
    for (const line_format &f : FORMATS) {
      if (f.recognise(line)) {
        format = &f;
        break;
      }
    }
    if (format == nullptr) {
      int number = -1;
      if (is_block_header(line, number)) builder.header(number, line, line_no);
      continue;
    }
    dump_line e;
    if (!format->parse(line, e)) {
      err.line = line_no;
      err.message = std::string("malformed CPUID line (") + format->name + " layout)";
      return false;
    }
    if (!builder.add(e, line_no, err)) return false;
  }
  if (!builder.finish(err)) return false;
  if (blocks.empty()) {
    err.line = 0;
    err.message = "no CPUID line";
    return false;
  }
  return true;
}

block_numbers processor_numbers(const std::vector<int> &headers) {
  block_numbers out{headers, ""};
  size_t unnamed = headers.size();  // the first block whose header names no processor
  for (size_t i = 0; i < headers.size() && unnamed == headers.size(); ++i) {
    if (headers[i] < 0) unnamed = i;
  }
  // Where two blocks name one processor, the first such pair.
  size_t first = headers.size(), second = headers.size();
  for (size_t j = 0; j < headers.size() && second == headers.size(); ++j) {
    for (size_t i = 0; i < j && headers[j] >= 0; ++i) {
      if (headers[i] == headers[j]) {
        first = i;
        second = j;
        break;
      }
    }
  }
  const bool none_named = std::all_of(headers.begin(), headers.end(), [](int n) { return n < 0; });
  if (unnamed == headers.size() && second == headers.size()) return out;  // every one its own
  for (size_t i = 0; i < out.shown.size(); ++i) out.shown[i] = static_cast<int>(i);
  if (none_named) return out;  // "CPU:", or no headers: positions, as the headers imply
  const std::string by_position = "; the blocks are numbered by position";
  if (second != headers.size()) {
    out.doubt = "blocks " + std::to_string(first) + " and " + std::to_string(second) +
                " both name processor " + std::to_string(headers[second]) + by_position;
  } else {
    out.doubt =
        "block " + std::to_string(unnamed) + " names no processor where others do" + by_position;
  }
  return out;
}
