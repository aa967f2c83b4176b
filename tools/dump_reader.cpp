#include "dump_reader.h"

#include <map>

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

bool take_digits(std::string_view &s) {
  size_t n = 0;
  while (n < s.size() && is_digit(s[n])) ++n;
  s.remove_prefix(n);
  return n > 0;
}

// "CPU:" or "CPU 3:" (cpuid -r); "CPU#001 ...", "------[ Logical CPU #1 ]------"
// and "CPUID Registers (CPU #1):" (AIDA64 / InstLatx64).
bool is_block_header(std::string_view line) {
  std::string_view s = line;
  skip_blanks(s);
  std::string_view t = s;
  if (take(t, "CPU")) {
    std::string_view u = t;
    if (take(u, ":") || (take(u, " ") && take_digits(u) && take(u, ":"))) {
      skip_blanks(u);
      if (u.empty()) return true;
    }
    u = t;
    if (take(u, "#") && take_digits(u)) return true;
  }
  if (take(t = s, "CPUID Registers (CPU #")) return true;
  return s.find("[ Logical CPU #") != std::string_view::npos;
}

// "   0x00000007 0x00: eax=0x... ebx=0x... ecx=0x... edx=0x..."
// Returns false for a line that is not of this kind; sets bad for one that
// starts like it but does not parse.
bool parse_raw_entry(std::string_view s, cpuid_entry &e, bool &bad) {
  skip_blanks(s);
  if (!take(s, "0x")) return false;
  bad = true;
  e.subleaf = 0;
  if (!take_hex(s, e.leaf)) return true;
  skip_blanks(s);
  if (take(s, "0x") && !take_hex(s, e.subleaf)) return true;
  skip_blanks(s);
  if (!take(s, ":")) return true;
  uint32_t *regs[] = {&e.regs.eax, &e.regs.ebx, &e.regs.ecx, &e.regs.edx};
  const char *names[] = {"eax=0x", "ebx=0x", "ecx=0x", "edx=0x"};
  for (int i = 0; i < 4; ++i) {
    skip_blanks(s);
    if (!take(s, names[i]) || !take_hex(s, *regs[i])) return true;
  }
  skip_blanks(s);
  bad = !s.empty();
  return true;
}

// "CPUID 00000007: 00000000-219C91A9-00400004-00000000 [SL 00]". has_subleaf
// tells whether the line carried "[SL nn]".
bool parse_aida_entry(std::string_view s, cpuid_entry &e, bool &has_subleaf, bool &bad) {
  skip_blanks(s);
  if (!take(s, "CPUID") || s.empty() || !is_blank(s.front())) return false;
  skip_blanks(s);
  size_t n = 0;
  while (n < s.size() && is_hex(s[n])) ++n;
  if (n == 0 || n >= s.size() || s[n] != ':') return false;  // "CPUID Registers ..."
  bad = true;
  if (!take_hex(s, e.leaf) || !take(s, ":")) return true;
  uint32_t *regs[] = {&e.regs.eax, &e.regs.ebx, &e.regs.ecx, &e.regs.edx};
  skip_blanks(s);
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && !take(s, "-")) return true;
    if (!take_hex(s, *regs[i])) return true;
  }
  if (!s.empty() && !is_blank(s.front())) return true;
  bad = false;
  e.subleaf = 0;
  has_subleaf = false;
  // Whatever follows is a comment, balanced or not, unless it is "[SL nn]".
  for (size_t at = s.find("[SL"); at != std::string_view::npos; at = s.find("[SL", at + 1)) {
    std::string_view t = s.substr(at + 3);
    skip_blanks(t);
    uint32_t sub;
    if (take_hex(t, sub)) {
      skip_blanks(t);
      if (take(t, "]")) {
        e.subleaf = sub;
        has_subleaf = true;
        break;
      }
    }
  }
  return true;
}

}  // namespace

bool parse_dump(std::string_view text, std::vector<cpuid_block> &blocks, dump_error &err) {
  blocks.assign(1, cpuid_block{});
  std::map<uint32_t, uint32_t> unnumbered;  // AIDA lines so far per leaf without "[SL nn]"
  int line_no = 0;
  bool any = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    cpuid_entry e{};
    bool bad = false, has_subleaf = true;
    if (parse_raw_entry(line, e, bad) || parse_aida_entry(line, e, has_subleaf, bad)) {
      if (bad) {
        err.line = line_no;
        err.message = "malformed CPUID line";
        return false;
      }
      if (!has_subleaf) e.subleaf = unnumbered[e.leaf]++;
      blocks.back().push_back(e);
      any = true;
    } else if (is_block_header(line) && !blocks.back().empty()) {
      blocks.emplace_back();
      unnumbered.clear();
    }
  }
  if (blocks.back().empty() && blocks.size() > 1) blocks.pop_back();
  if (!any) {
    err.line = 0;
    err.message = "no CPUID line";
    return false;
  }
  return true;
}
