#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dumps/dump_reader.h"
#include "tools/dumps/cut_dumps.h"

namespace {

// Everything one call of parse_dump gives back. The tests read err when ok is false, and on
// success only to print it in a failed assertion.
struct Parsed {
  bool ok;
  std::vector<cpuid_block> blocks;
  dump_error err;
};

// Starts from an empty Parsed on each call, so blocks from one case can't leak into the next when
// a test loops over many texts.
Parsed parse(const std::string &text) {
  Parsed p;
  p.ok = parse_dump(text, p.blocks, p.err);
  return p;
}

std::string fixture(const std::string &name) {
  std::ifstream in(std::string(OMBRIX_FIXTURES) + "/cpuid/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when some entry matches the leaf, the subleaf and all four registers. It ignores the order
// of entries and stops at the first match, so it can't show that a block holds something extra or
// twice. Tests that care about that also compare the block's size.
bool has(const cpuid_block &b, uint32_t leaf, uint32_t subleaf, cpuid_regs r) {
  for (const cpuid_entry &e : b) {
    if (e.leaf == leaf && e.subleaf == subleaf && e.regs.eax == r.eax && e.regs.ebx == r.ebx &&
        e.regs.ecx == r.ecx && e.regs.edx == r.edx)
      return true;
  }
  return false;
}

// Covers an indented layout with a subleaf column, one line that ends in CRLF, one without a
// subleaf, and registers written short, as in ecx=0x0. Each "CPU n:" line starts a new block.
TEST(DumpReader, CpuidRawLayout) {
  Parsed p = parse(
      "CPU 0:\n"
      "   0x00000000 0x00: eax=0x00000010 ebx=0x68747541 ecx=0x444d4163 edx=0x69746e65\n"
      "   0x00000007 0x00: eax=0x00000000 ebx=0x219c01ab ecx=0x00400004 edx=0x88000000\n"
      "   0x8000001d 0x03: eax=0x00038163 ebx=0x03c0003f ecx=0x00007fff edx=0x00000001\r\n"
      "   0x80000008: eax=0x00003030 ebx=0x00000000 ecx=0x0 edx=0x0\n"  // no subleaf: subleaf 0
      "CPU 1:\n"
      "   0x00000001 0x00: eax=0x00a00f11 ebx=0x01100800 ecx=0xfffa3203 edx=0x178bfbff\n");
  ASSERT_TRUE(p.ok) << p.err.message;
  // ASSERT rather than EXPECT, because the lines below index blocks and would read past its end if
  // the split had failed.
  ASSERT_EQ(p.blocks.size(), 2u);
  EXPECT_TRUE(has(p.blocks[0], 0, 0, {0x10, 0x68747541, 0x444d4163, 0x69746e65}));
  EXPECT_TRUE(has(p.blocks[0], 7, 0, {0, 0x219c01ab, 0x00400004, 0x88000000}));
  EXPECT_TRUE(has(p.blocks[0], 0x8000001d, 3, {0x00038163, 0x03c0003f, 0x7fff, 1}));
  EXPECT_TRUE(has(p.blocks[0], 0x80000008, 0, {0x3030, 0, 0, 0}));
  // The record after "CPU 1:" lands in the second block and nothing from the first is carried
  // over.
  EXPECT_EQ(p.blocks[1].size(), 1u);
}

// Three header styles in one text give three blocks. The bracketed notes after the registers don't
// matter, except for [SL nn], which gives the subleaf.
TEST(DumpReader, AidaLayout) {
  Parsed p = parse(
      "InstLatX64 dump\n"
      "CPU#000 AffMask: 0x0000000000000001\n"
      "CPUID 00000000: 00000016-756E6547-6C65746E-49656E69 [GenuineIntel]\n"
      "CPUID 00000004: 1C004121-01C0003F-0000003F-00000000\n"  // leaf 4 on several lines:
      "CPUID 00000004: 1C004122-01C0003F-0000003F-00000000\n"  // subleaves 0, 1, 2
      "CPUID 00000004: 1C004143-00C0003F-000003FF-00000000\n"
      "CPUID 00000007: 00000000-219C91A9-00400004-00000000 [SL 00]\n"
      "CPUID 00000007: 00000000-00000000-00000000-00000000 [SL 01]\n"
      "CPUID 80000006: 48006400-68006400-02006140-00409140 [L2: 512 KB] / L3: 8192 KB]\n"
      "CPUID 8000001D: 00004121-01C0003F-0000003F-00000000 [SL 00] [L1d]\n"
      "CPUID 8000001D: 00004122-01C0003F-0000003F-00000000 [L1i] [SL 01]\n"
      "\n"
      "------[ Logical CPU #1 ]------\n"
      "CPUID 00000004: 1C004121-01C0003F-0000003F-00000001\n"
      "CPUID Registers (CPU #2):\n"
      "CPUID 00000001: 000906EA-02100800-7FFAFBBF-BFEBFBFF\n");
  ASSERT_TRUE(p.ok) << p.err.line << ": " << p.err.message;
  ASSERT_EQ(p.blocks.size(), 3u);
  const cpuid_block &b = p.blocks[0];
  EXPECT_TRUE(has(b, 0, 0, {0x16, 0x756E6547, 0x6C65746E, 0x49656E69}));
  // These three lines carry no [SL] tag, so their subleaves come from counting: the first line of
  // leaf 4 is subleaf 0, the next 1, the third 2. Their order in the dump therefore matters.
  EXPECT_TRUE(has(b, 4, 0, {0x1C004121, 0x01C0003F, 0x3F, 0}));
  EXPECT_TRUE(has(b, 4, 1, {0x1C004122, 0x01C0003F, 0x3F, 0}));
  EXPECT_TRUE(has(b, 4, 2, {0x1C004143, 0x00C0003F, 0x3FF, 0}));
  EXPECT_TRUE(has(b, 7, 0, {0, 0x219C91A9, 0x00400004, 0}));
  EXPECT_TRUE(has(b, 7, 1, {0, 0, 0, 0}));
  EXPECT_TRUE(has(b, 0x80000006, 0, {0x48006400, 0x68006400, 0x02006140, 0x00409140}));
  // On this line [SL 01] comes after [L1i], so the tag has to be found behind another note and not
  // just directly after the registers.
  EXPECT_TRUE(has(b, 0x8000001d, 1, {0x4122, 0x01C0003F, 0x3F, 0}));
  // Each block numbers its own repeated leaves from 0.
  EXPECT_TRUE(has(p.blocks[1], 4, 0, {0x1C004121, 0x01C0003F, 0x3F, 1}));
  EXPECT_TRUE(has(p.blocks[2], 1, 0, {0x000906EA, 0x02100800, 0x7FFAFBBF, 0xBFEBFBFF}));
}

TEST(DumpReader, FaultsNameTheLine) {
  struct Case {
    const char *what;
    std::string text;
    int line;
    const char *message;
  } cases[] = {
      {"empty file", "", 0, "no CPUID line"},
      {"prose only", "hello\nCPUID Registers (CPU #1):\nCPU 0:\n", 0, "no CPUID line"},
      {"raw: bad register", "CPU:\n   0x00000000 0x00: eax=0x1 ebx=0xZZ ecx=0x0 edx=0x0\n", 2,
       "malformed CPUID line (cpuid -r layout)"},
      {"raw: missing edx", "\n\n   0x00000001 0x00: eax=0x1 ebx=0x2 ecx=0x3\n", 3,
       "malformed CPUID line (cpuid -r layout)"},
      {"raw: nine hex digits", "   0x000000001 0x00: eax=0x1 ebx=0x2 ecx=0x3 edx=0x4\n", 1,
       "malformed CPUID line (cpuid -r layout)"},
      {"raw: trailing junk", "   0x00000001 0x00: eax=0x1 ebx=0x2 ecx=0x3 edx=0x4 zzz\n", 1,
       "malformed CPUID line (cpuid -r layout)"},
      {"aida: three registers", "CPUID 00000001: 000906EA-02100800-7FFAFBBF\n", 1,
       "malformed CPUID line (AIDA64 layout)"},
      {"aida: bad digit", "CPUID 00000001: 000906EA-0210080G-7FFAFBBF-BFEBFBFF\n", 1,
       "malformed CPUID line (AIDA64 layout)"},
      // Anything stuck to the fourth register, or a fifth, in every layout.
      {"raw: stuck to edx", "   0x00000001 0x00: eax=0x1 ebx=0x2 ecx=0x3 edx=0x00000000x\n", 1,
       "malformed CPUID line (cpuid -r layout)"},
      {"raw: a fifth register", "   0x00000001 0x00: eax=0x1 ebx=0x2 ecx=0x3 edx=0x4 esi=0x5\n", 1,
       "malformed CPUID line (cpuid -r layout)"},
      {"aida: stuck to edx", "CPUID 00000001: 000906EA-02100800-7FFAFBBF-00000000x\n", 1,
       "malformed CPUID line (AIDA64 layout)"},
      {"aida: a fifth register by a dash",
       "CPUID 00000001: 000906EA-02100800-7FFAFBBF-00000000-12345678\n", 1,
       "malformed CPUID line (AIDA64 layout)"},
      {"aida: a fifth register by a blank",
       "CPUID 00000001: 000906EA 02100800 7FFAFBBF 00000000 12345678\n", 1,
       "malformed CPUID line (AIDA64 layout)"},
      {"libcpuid: stuck to the fourth word", "basic_cpuid[1]=000906ea 02100800 7ffafbbf 0x\n", 1,
       "malformed CPUID line (libcpuid layout)"},
      {"libcpuid: a fifth word", "basic_cpuid[1]=000906ea 02100800 7ffafbbf 0 12345678\n", 1,
       "malformed CPUID line (libcpuid layout)"},
      // A line that starts as a record is never a comment.
      {"aida: no registers after a bare leaf", "CPUID 00000001\n", 1,
       "malformed CPUID line (AIDA64 layout)"},
      {"aida: prose after a leaf", "CPUID 80000002: Intel(R) Core(TM)\n", 1,
       "malformed CPUID line (AIDA64 layout)"},
      {"aida: nine digits", "CPUID 000000001: 000906EA-02100800-7FFAFBBF-BFEBFBFF\n", 1,
       "malformed CPUID line (AIDA64 layout)"},
      {"raw: a leaf and nothing else", "\n  0x00000001\n", 2,
       "malformed CPUID line (cpuid -r layout)"},
      {"libcpuid: a known table without its equals sign", "ext_cpuid[3] 0 0 0 0\n", 1,
       "malformed CPUID line (libcpuid layout)"},
      {"libcpuid: three words", "basic_cpuid[1]=000906ea 02100800 7ffafbbf\n", 1,
       "malformed CPUID line (libcpuid layout)"},
      {"libcpuid: hex index", "\nintel_fn4[0x1]=00000000 00000000 00000000 00000000\n", 2,
       "malformed CPUID line (libcpuid layout)"},
      {"libcpuid: words joined by dashes", "ext_cpuid[0]=80000008-00000000-00000000-00000000\n", 1,
       "malformed CPUID line (libcpuid layout)"},
      {"conflicting repeat",
       "CPU 0:\n"
       "   0x00000004 0x00: eax=0x1c004121 ebx=0x01c0003f ecx=0x3f edx=0x0\n"
       "   0x00000004 0x01: eax=0x1c004122 ebx=0x01c0003f ecx=0x3f edx=0x0\n"
       "   0x00000004 0x00: eax=0x1c004121 ebx=0x01c0003f ecx=0x7f edx=0x0\n",
       4, "leaf 0x00000004 subleaf 0x00 given again with other registers (first at line 2)"},
      {"aida: a numbered line repeats an unnumbered one",
       "CPUID 00000004: 1C004121-02C0003F-0000003F-00000000\n"
       "CPUID 00000004: 1C004121-02C0003F-0000007F-00000000 [SL 00]\n",
       2, "leaf 0x00000004 subleaf 0x00 given again with other registers (first at line 1)"},
      // A cut between two lines: a block ends where the others of its
      // processor go on, or a header ends the dump.
      {"cut after a header",
       "CPU 0:\n"
       "   0x00000000 0x00: eax=0x00000001 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
       "   0x00000001 0x00: eax=0x000906ea ebx=0x00100800 ecx=0x7ffafbbf edx=0xbfebfbff\n"
       "CPU 1:\n",
       4, "processor 1 is cut short: no CPUID line follows its header"},
      {"cut inside the last block",
       "CPU 0:\n"
       "   0x00000000 0x00: eax=0x00000001 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
       "   0x00000001 0x00: eax=0x000906ea ebx=0x00100800 ecx=0x7ffafbbf edx=0xbfebfbff\n"
       "CPU 1:\n"
       "   0x00000000 0x00: eax=0x00000001 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n",
       5,
       "processor 1 is cut short: its block ends before leaf 0x00000001 subleaf 0x00, which the "
       "other blocks with its leaf 0 all record"},
      {"cut inside a block that a second leaf 0 started",
       "   0x00000000 0x00: eax=0x00000001 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
       "   0x00000001 0x00: eax=0x000906ea ebx=0x00100800 ecx=0x7ffafbbf edx=0xbfebfbff\n"
       "   0x00000000 0x00: eax=0x00000001 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n",
       3,
       "processor 1 is cut short: its block ends before leaf 0x00000001 subleaf 0x00, which the "
       "other blocks with its leaf 0 all record"},
      {"libcpuid: two rows of one table",
       "intel_fn4[1]=1c004122 01c0003f 0000003f 00000000\n"
       "intel_fn4[1]=1c004122 01c0003f 0000007f 00000000\n",
       2, "leaf 0x00000004 subleaf 0x01 given again with other registers (first at line 1)"},
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.text);
    EXPECT_FALSE(p.ok) << c.what;
    EXPECT_EQ(p.err.line, c.line) << c.what;
    EXPECT_EQ(p.err.message, c.message) << c.what;
  }
}

// A conflicting repeat is found whichever register differs, and names both
// lines, in every layout.
TEST(DumpReader, ConflictWhicheverRegisterDiffers) {
  // The reference record. Each line in again repeats leaf 1, subleaf 0 with one register changed.
  const char *first =
      "   0x00000001 0x00: eax=0x000906ea ebx=0x02100800 ecx=0x7ffafbbf edx=0xbfebfbff\n";
  // In order, eax ends in eb instead of ea, ebx starts with 031 instead of 021, ecx ends in bbe
  // instead of bbf, and edx ends in bfe instead of bff. A comparison that skipped a register would
  // let one of them through. The last three are in other layouts than first, so the comparison
  // must work on parsed values and not on text.
  const char *again[] = {
      "   0x00000001 0x00: eax=0x000906eb ebx=0x02100800 ecx=0x7ffafbbf edx=0xbfebfbff\n",
      "CPUID 00000001: 000906EA-03100800-7FFAFBBF-BFEBFBFF\n",
      "basic_cpuid[1]=000906ea 02100800 7ffafbbe bfebfbff\n",
      "CPUID 00000001 :000906EA 02100800 7FFAFBBF BFEBFBFE\n",
  };
  for (const char *line : again) {
    Parsed p = parse(std::string(first) + "\n" + line);
    EXPECT_FALSE(p.ok) << line;
    EXPECT_EQ(p.err.line, 3) << line;
    EXPECT_EQ(p.err.message,
              "leaf 0x00000001 subleaf 0x00 given again with other registers (first at line 1)")
        << line;
  }
}

// AIDA64 and InstLatx64 releases write one record in several ways; each reads
// as the plain form does.
TEST(DumpReader, AidaLineVariants) {
  // The reference for the variants: three records in one block, with both subleaves of leaf 4
  // tagged.
  const std::string plain =
      "CPUID 00000000: 0000000A-756E6547-6C65746E-49656E69\n"
      "CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL 00]\n"
      "CPUID 00000004: 1C004122-01C0003F-0000003F-00000000 [SL 01]\n";
  // Each element is a whole dump of the same three records; the commas, not the line ends,
  // separate them. Spellings are mixed within an element, so every line has to be read on its own
  // terms.
  const std::string variants[] = {
      // no colon: blanks, or blanks and a tab
      "CPUID 00000000  \t0000000A-756E6547-6C65746E-49656E69\n"
      "CPUID 00000004  1C004121-01C0003F-0000003F-00000000 [SL 00]\n"
      "CPUID 00000004\t1C004122-01C0003F-0000003F-00000000\t[SL 01]\n",
      // a blank before the colon, with or without one after it
      "CPUID 00000000 :0000000A-756E6547-6C65746E-49656E69\n"
      "CPUID 00000004 : 1C004121-01C0003F-0000003F-00000000 [SL 00]\n"
      "CPUID 00000004\t:1C004122-01C0003F-0000003F-00000000 [SL 01]\n",
      // registers joined by blanks or tabs
      "CPUID 00000000: 0000000A 756E6547 6C65746E 49656E69\n"
      "CPUID 00000004: 1C004121\t01C0003F\t0000003F\t00000000 [SL 00]\n"
      "CPUID 00000004:  1C004122  01C0003F 0000003F 00000000   [SL 01] [L1i]\n",
      // lower case, CRLF, and a comment after the registers
      "CPUID 00000000: 0000000a-756e6547-6c65746e-49656e69 [GenuineIntel]\r\n"
      "  CPUID 00000004: 1c004121-01c0003f-0000003f-00000000 [SL 00]\r\n"
      "CPUID 00000004: 1c004122-01c0003f-0000003f-00000000 [SL 01]\r\n",
  };
  const Parsed want = parse(plain);
  ASSERT_TRUE(want.ok) << want.err.message;
  for (const std::string &text : variants) {
    Parsed p = parse(text);
    ASSERT_TRUE(p.ok) << text << p.err.line << ": " << p.err.message;
    ASSERT_EQ(p.blocks.size(), 1u) << text;
    // Equal sizes together with the lookups below show that the two blocks hold the same records:
    // the lookups alone would miss an extra one.
    ASSERT_EQ(p.blocks[0].size(), want.blocks[0].size()) << text;
    for (const cpuid_entry &e : want.blocks[0])
      EXPECT_TRUE(has(p.blocks[0], e.leaf, e.subleaf, e.regs)) << text;
  }
  // The prose of the same reports is not a record.
  Parsed p = parse(plain +
                   "CPUID Manufacturer: GenuineIntel\n"
                   "CPUID Revision: 0001\n"
                   "CPUID Add-on : none\n"
                   "CPUID Registers (CPU #1):\n");
  // These lines start with "CPUID" but no hex leaf follows, so they must be skipped and not
  // reported as malformed. The last one is a header, yet no record comes after it, so the count
  // stays at one block.
  ASSERT_TRUE(p.ok) << p.err.line << ": " << p.err.message;
  EXPECT_EQ(p.blocks.size(), 1u);
}

// A dump saved as UTF-16 (AIDA64 on Windows can) reads as its UTF-8 text.
TEST(DumpReader, Utf16) {
  // The literal is split after \xb5 because a hex escape takes in as many hex digits as follow,
  // and the c of "code" would become part of it. The character sits behind the registers, where
  // text is only a comment.
  const std::string text =
      "CPUID 00000000: 0000000A-756E6547-6C65746E-49656E69\r\n"
      "CPUID 00000001: 000906EA-02100800-7FFAFBBF-BFEBFBFF \xc2\xb5"
      "code\r\n";
  // Encodes text as UTF-16 in either byte order, with or without a byte-order mark. It handles
  // ASCII and the one two-byte character in text, not UTF-8 in general.
  const auto utf16 = [&](bool big, bool bom) {
    std::string out = bom ? (big ? "\xfe\xff" : "\xff\xfe") : "";
    for (size_t i = 0; i < text.size(); ++i) {
      uint32_t c = static_cast<unsigned char>(text[i]);
      // The bytes c2 b5 become the single unit 00b5; the extra ++i skips the second byte, which
      // would otherwise be written as a unit of its own.
      if (c == 0xc2) c = 0xb5, ++i;  // the one non-ASCII character, U+00B5
      const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xff);
      // The braces build a string of exactly two chars, so the zero high byte of an ASCII
      // character is kept.
      out += big ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  const Parsed want = parse(text);
  ASSERT_TRUE(want.ok);
  // All four combinations must read alike. Without a mark, the bytes themselves are the only hint
  // of the encoding and its byte order.
  for (bool big : {false, true}) {
    for (bool bom : {false, true}) {
      Parsed p = parse(utf16(big, bom));
      ASSERT_TRUE(p.ok) << big << bom << ": " << p.err.message;
      ASSERT_EQ(p.blocks.size(), 1u);
      EXPECT_EQ(p.blocks[0].size(), 2u);
      EXPECT_TRUE(has(p.blocks[0], 1, 0, {0x000906EA, 0x02100800, 0x7FFAFBBF, 0xBFEBFBFF}));
    }
  }
}

// Every header that real dumps write opens a block; lines that merely
// mention a CPU do not.
TEST(DumpReader, BlockHeaders) {
  // The rows with splits false begin much like headers but go on with other text: "CPU %d:" opens
  // a block, "CPU %d: 3.7 GHz" doesn't.
  struct Case {
    const char *header;  // with %d for the processor number
    bool splits;
    bool numbers;  // the header gives the processor's number
  } cases[] = {
      {"CPU %d:", true, true},                                              // cpuid -r
      {"CPU:", true, false},                                                // cpuid -r -1
      {"CPU#%03d AffMask: 0x0000000000000002", true, true},                 // InstLatx64
      {"------[ Logical CPU #%d ]------", true, true},                      // AIDA64
      {"------[ CPUID Registers / Logical CPU #%d ]------", true, true},    // AIDA64, newer
      {"CPUID Registers (CPU #%d):", true, true},                           // AIDA64, older
      {"_________________ Logical CPU #%d _________________", true, true},  // libcpuid
      {"  CPU %d:\r", true, true},                                          // indented, CRLF
      {"CPU Type : QuadCore Intel Core i5-1135G7, 4200 MHz", false, false},
      {"CPUID CPU Name : 11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz", false, false},
      {"Logical CPU Count : %d", false, false},
      {"CPU %d: 3.7 GHz", false, false},
      {"CPUs: %d", false, false},
  };
  // Neither record is leaf 0, which would start a block by itself, so a split here can come only
  // from the header.
  for (const Case &c : cases) {
    char first[128], second[128];
    // The header is the format string: "CPU#%03d" with 2 gives "CPU#002". Rows without a %d leave
    // the argument unused, which printf allows.
    snprintf(first, sizeof first, c.header, 2);  // as taskset -c 2,5 gives them
    snprintf(second, sizeof second, c.header, 5);
    // Different leaves, so that a missed split is not also a conflict.
    const std::string text = std::string(first) +
                             "\nCPUID 00000001: 000806C1-00100800-7FFAFBBF-BFEBFBFF\n" + second +
                             "\nCPUID 00000002: 00FEFF01-000000F0-00000000-00000000\n";
    std::vector<cpuid_block> blocks;
    std::vector<int> numbers;
    dump_error err;
    ASSERT_TRUE(parse_dump(text, blocks, numbers, err)) << c.header << ": " << err.message;
    EXPECT_EQ(blocks.size(), c.splits ? 2u : 1u) << c.header;
    // One number per block, also where the header gives none, so the two vectors can be indexed
    // together.
    ASSERT_EQ(numbers.size(), blocks.size()) << c.header;
    if (c.splits) {
      // A header that splits without naming a processor, such as "CPU:", yields -1 for its block.
      EXPECT_EQ(numbers, c.numbers ? std::vector<int>({2, 5}) : std::vector<int>({-1, -1}))
          << c.header;
    }
  }
}

// The numbers the tools show: the headers' where every block has its own,
// else the blocks' positions; and a doubt to warn of where the headers named
// processors but could not be used.
TEST(DumpReader, ProcessorNumbers) {
  const std::string by_position = "; the blocks are numbered by position";
  const struct {
    std::vector<int> headers, shown;
    std::string doubt;
  } cases[] = {
      {{2, 3}, {2, 3}, ""},
      {{3, 1}, {3, 1}, ""},
      {{3, 0, 2, 1}, {3, 0, 2, 1}, ""},  // any order
      {{0}, {0}, ""},
      {{-1, -1}, {0, 1}, ""},  // "CPU:" headers, or none
      {{}, {}, ""},
      {{2, -1, 4}, {0, 1, 2}, "block 1 names no processor where others do" + by_position},
      {{-1, 5}, {0, 1}, "block 0 names no processor where others do" + by_position},
      {{1, 1}, {0, 1}, "blocks 0 and 1 both name processor 1" + by_position},
      {{0, 3, 2, 3, 2}, {0, 1, 2, 3, 4}, "blocks 1 and 3 both name processor 3" + by_position},
      {{3, -1, 3}, {0, 1, 2}, "blocks 0 and 2 both name processor 3" + by_position},
  };
  for (const auto &c : cases) {
    const block_numbers numbers = processor_numbers(c.headers);
    EXPECT_EQ(numbers.shown, c.shown) << c.doubt;
    EXPECT_EQ(numbers.doubt, c.doubt);
  }
}

// Every processor's dump begins with leaf 0, so a second leaf 0 is a second
// processor even without a header: dumps concatenated with cat come apart.
TEST(DumpReader, LeafZeroStartsABlock) {
  const std::string raw =
      "   0x00000000 0x00: eax=0x00000010 ebx=0x68747541 ecx=0x444d4163 edx=0x69746e65\n"
      "   0x00000001 0x00: eax=0x00a00f11 ebx=0x00100800 ecx=0xfffa3203 edx=0x178bfbff\n";
  const std::string aida =
      "CPUID 00000000: 00000020-756E6547-6C65746E-49656E69\n"  // no [SL]: subleaf 0, not 1
      "CPUID 00000004: 1C004121-02C0003F-0000003F-00000000\n";
  const std::string libcpuid =
      "version=0.6.4\n"
      "basic_cpuid[0]=0000000d 756e6547 6c65746e 49656e69\n"
      "basic_cpuid[1]=000306a9 00100800 7fbae3ff bfebfbff\n";
  // In the last case the leaf 0 right after each header belongs to the block that header opened,
  // so the result is 2 and not 4. "one of each" shows that the rule holds across layouts within
  // one text.
  struct Case {
    const char *what;
    std::string text;
    size_t blocks;
  } cases[] = {
      {"cpuid -r twice", raw + raw, 2},
      {"AIDA64 twice", aida + aida, 2},
      {"libcpuid twice", libcpuid + libcpuid, 2},
      {"one of each", raw + aida + libcpuid, 3},
      {"a header, then leaf 0", "CPU 0:\n" + raw + "CPU 1:\n" + raw, 2},
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.text);
    ASSERT_TRUE(p.ok) << c.what << ": " << p.err.line << ": " << p.err.message;
    EXPECT_EQ(p.blocks.size(), c.blocks) << c.what;
  }
  // A block that a second leaf 0 starts has no number; one after a header has.
  std::vector<cpuid_block> blocks;
  std::vector<int> numbers;
  dump_error err;
  // The first leaf 0 fills the block opened by "CPU 7:", and the second opens another that no
  // header numbered. The 7 must not carry over to it.
  ASSERT_TRUE(parse_dump("CPU 7:\n" + raw + raw, blocks, numbers, err)) << err.message;
  EXPECT_EQ(numbers, std::vector<int>({7, -1}));
}

// A UTF-8 byte-order mark, as editors on Windows write one, does not hide
// the first line.
TEST(DumpReader, ByteOrderMark) {
  // The mark stands in a literal of its own because the C of "CPUID" is a hex digit and would be
  // drawn into the \xbf escape.
  Parsed p = parse(
      "\xef\xbb\xbf"
      "CPUID 00000000: 00000020-756E6547-6C65746E-49656E69\r\n"
      "CPUID 00000001: 00090672-00800800-7FFAFBFF-BFEBFBFF\r\n");
  ASSERT_TRUE(p.ok) << p.err.message;
  ASSERT_EQ(p.blocks.size(), 1u);
  // Leaf 0 is on the line behind the mark. If that line were passed over as prose, the parse could
  // still succeed with leaf 1 alone, so this record has to be looked up.
  EXPECT_TRUE(has(p.blocks[0], 0, 0, {0x20, 0x756E6547, 0x6C65746E, 0x49656E69}));
}

// Four lines leave two entries: a repeat with equal registers is dropped, not stored again. The
// [SL 00] tags matter, because untagged repeats of leaf 4 would be counted as subleaves 0 and 1.
TEST(DumpReader, IdenticalRepeatIsHarmless) {
  Parsed p = parse(
      "   0x00000001 0x00: eax=0x00a00f11 ebx=0x00100800 ecx=0xfffa3203 edx=0x178bfbff\n"
      "   0x00000001 0x00: eax=0x00a00f11 ebx=0x00100800 ecx=0xfffa3203 edx=0x178bfbff\n"
      "CPUID 00000004: 1C004121-02C0003F-0000003F-00000000 [SL 00]\n"
      "CPUID 00000004: 1C004121-02C0003F-0000003F-00000000 [SL 00]\n");
  ASSERT_TRUE(p.ok) << p.err.message;
  ASSERT_EQ(p.blocks.size(), 1u);
  EXPECT_EQ(p.blocks[0].size(), 2u);
}

// The index in brackets is decimal. In basic_cpuid it is the leaf, in ext_cpuid it is added to
// 0x80000000, and in the other known tables the name gives the leaf and the index is the subleaf.
TEST(DumpReader, LibcpuidLayout) {
  Parsed p = parse(
      "version=0.6.4\n"
      "_________________ Logical CPU #0 _________________\n"
      "basic_cpuid[0]=0000000d 756e6547 6c65746e 49656e69\n"
      "basic_cpuid[4]=1c004143 01c0003f 000001ff 00000000\n"  // read with ecx unset
      "basic_cpuid[13]=00000007 00000340 00000340 00000000\n"
      "ext_cpuid[6]=00000000 00000000 01006040 00000000\n"
      "intel_fn4[0]=1c004121 01c0003f 0000003f 00000000\n"  // wins over basic_cpuid[4]
      "intel_fn4[2]=1c004143 01c0003f 000001ff 00000000\n"
      "intel_fn11[1]=00000004 00000008 00000201 00000000\n"
      "intel_fn12h[0]=00000000 00000000 00000000 00000000\n"
      "intel_fn14h[1]=02490002 003f3fff 00000000 00000000\n"
      "amd_fn8000001dh[3]=00038163 03c0003f 00007fff 00000001\n"
      "amd_fn80000026h[1]=00000000 00000000 00000201 00000002\n"
      "amd_fn80000099h[0]=11111111 11111111 11111111 11111111\n"  // a table this reader does not
                                                                  // know
      "_________________ Logical CPU #1 _________________\n"
      "intel_fn4[0]=1c004121 01c0003f 0000003f 00000000\n"
      "basic_cpuid[4]=1c004143 01c0003f 000001ff 00000000\n");  // the table came first
  ASSERT_TRUE(p.ok) << p.err.line << ": " << p.err.message;
  ASSERT_EQ(p.blocks.size(), 2u);
  const cpuid_block &b = p.blocks[0];
  EXPECT_TRUE(has(b, 0, 0, {0xd, 0x756e6547, 0x6c65746e, 0x49656e69}));
  // These registers come from intel_fn4[0]. basic_cpuid[4] also stands for leaf 4 subleaf 0 with
  // other values, yet it is replaced and not reported as a conflict.
  EXPECT_TRUE(has(b, 4, 0, {0x1c004121, 0x01c0003f, 0x3f, 0}));
  EXPECT_TRUE(has(b, 4, 2, {0x1c004143, 0x01c0003f, 0x1ff, 0}));
  // basic_cpuid[13] is leaf 0xd; read as hex, the index would have given leaf 0x13.
  EXPECT_TRUE(has(b, 0xd, 0, {7, 0x340, 0x340, 0}));
  EXPECT_TRUE(has(b, 0x80000006, 0, {0, 0, 0x01006040, 0}));
  EXPECT_TRUE(has(b, 0xb, 1, {4, 8, 0x201, 0}));
  EXPECT_TRUE(has(b, 0x12, 0, {0, 0, 0, 0}));
  EXPECT_TRUE(has(b, 0x14, 1, {0x02490002, 0x003f3fff, 0, 0}));
  EXPECT_TRUE(has(b, 0x8000001d, 3, {0x00038163, 0x03c0003f, 0x7fff, 1}));
  EXPECT_TRUE(has(b, 0x80000026, 1, {0, 0, 0x201, 2}));
  // Twelve rows less the unknown table and the replaced basic_cpuid[4] make ten. The count also
  // shows that the replaced row is gone, which has could not.
  EXPECT_EQ(b.size(), 10u);  // the unknown table is passed over
  EXPECT_TRUE(has(p.blocks[1], 4, 0, {0x1c004121, 0x01c0003f, 0x3f, 0}));
  // With the rows in the other order the table's row still wins, and the later basic_cpuid[4] is
  // dropped without a fault.
  EXPECT_EQ(p.blocks[1].size(), 1u);
}

// Every dump the tests know reads whole: the public collections' layouts and
// the hand-made dumps, some of one block that records some leaves only (a
// Phenom II without its extended leaves past 0x80000006), some whose blocks
// are not in the order of their leaves.
TEST(DumpReader, NoFixtureIsTakenForACutOne) {
  size_t read = 0;
  for (const auto &entry :
       std::filesystem::directory_iterator(std::string(OMBRIX_FIXTURES) + "/cpuid")) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".txt" || name.rfind("bad-", 0) == 0) continue;
    Parsed p = parse(fixture(name));
    EXPECT_TRUE(p.ok) << name << ":" << p.err.line << ": " << p.err.message;
    ++read;
  }
  EXPECT_GE(read, 13u);  // the folder's dumps were found
}

// `head -n N` of a dump of several processors ends inside a block, between
// two lines that each read well: at every line of the last block of each
// multi-block fixture, in each layout, the dump is refused.
TEST(DumpReader, ACutAtEveryLineOfTheLastBlockIsRefused) {
  const struct {
    const char *dump, *header;
    int processor;
  } cases[] = {
      {"epyc-kvm-15.cpuid-r.txt", "CPU 14:", 14},        // cpuid -r of a KVM guest
      {"alder-lake-all.cpuid-r.txt", "CPU 23:", 23},     // a hybrid part, not in leaf order
      {"alder-lake.aida.txt", "CPU#016", 16},            // InstLatx64, unnumbered subleaves
      {"laptop.aida.txt", "Logical CPU #1 ]", 1},        // AIDA64, an MSR block after it
      {"alder-lake.libcpuid.txt", "Logical CPU #1", 1},  // libcpuid: the tables after the leaves
      {"kinds-out-of-order.cpuid-r.txt", "CPU 1:", 1},   // blocks numbered 3, 0, 2, 5, 1
      {"numbers-partial.cpuid-r.txt", "CPU 5:", 2},      // numbered by position
  };
  for (const auto &c : cases)
    expect_every_cut_refused(fixture(c.dump), c.header, c.processor, c.dump);
}

// A last block that holds fewer pairs than the others and is whole: another
// processor's (another leaf 0, or another extended range), or a hybrid
// part's other kind of core, which lacks some subleaves before its last line.
TEST(DumpReader, AWholeBlockWithFewerLeavesIsRead) {
  const std::string intel =
      "   0x00000000 0x00: eax=0x0000000d ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
      "   0x00000001 0x00: eax=0x00090672 ebx=0x00800800 ecx=0x7ffafbff edx=0xbfebfbff\n";
  const std::string xsave_avx512 =
      "   0x0000000d 0x00: eax=0x000000e7 ebx=0x00000980 ecx=0x00000980 edx=0x00000000\n"
      "   0x0000000d 0x01: eax=0x0000000f ebx=0x000009a8 ecx=0x00001800 edx=0x00000000\n"
      "   0x0000000d 0x02: eax=0x00000100 ebx=0x00000240 ecx=0x00000000 edx=0x00000000\n"
      "   0x0000000d 0x05: eax=0x00000040 ebx=0x00000340 ecx=0x00000000 edx=0x00000000\n";
  const std::string xsave_avx =
      "   0x0000000d 0x00: eax=0x00000007 ebx=0x00000340 ecx=0x00000340 edx=0x00000000\n"
      "   0x0000000d 0x01: eax=0x0000000f ebx=0x00000340 ecx=0x00001800 edx=0x00000000\n"
      "   0x0000000d 0x02: eax=0x00000100 ebx=0x00000240 ecx=0x00000000 edx=0x00000000\n";
  const auto extended = [](uint32_t highest) {
    std::string text;
    for (uint32_t leaf = 0x80000000u; leaf <= highest; ++leaf) {
      char line[96];
      snprintf(line, sizeof line, "   0x%08x 0x00: eax=0x%08x ebx=0x0 ecx=0x0 edx=0x0\n", leaf,
               leaf == 0x80000000u ? highest : 0);
      text += line;
    }
    return text;
  };
  const struct {
    const char *what;
    std::string text;
    size_t blocks;
  } cases[] = {
      {"an EPYC, then a Phenom II",
       fixture("epyc-kvm.cpuid-r.txt") + fixture("phenom-ii.cpuid-r.txt"), 2},
      {"a Phenom II, then an EPYC",
       fixture("phenom-ii.cpuid-r.txt") + fixture("epyc-kvm.cpuid-r.txt"), 2},
      {"an extended range that ends sooner",
       "CPU 0:\n" + intel + extended(0x80000008) + "CPU 1:\n" + intel + extended(0x80000004), 2},
      {"a core without AVX-512's state, after two with it",
       "CPU 0:\n" + intel + xsave_avx512 + extended(0x80000008) + "CPU 1:\n" + intel +
           xsave_avx512 + extended(0x80000008) + "CPU 2:\n" + intel + xsave_avx +
           extended(0x80000008),
       3},
      {"a header of another form at the end",
       "CPU 0:\n" + intel + "CPU 1:\n" + intel + "------[ MSR Registers / CPU #1 ]------\n", 2},
  };
  for (const auto &c : cases) {
    Parsed p = parse(c.text);
    EXPECT_TRUE(p.ok) << c.what << ":" << p.err.line << ": " << p.err.message;
    EXPECT_EQ(p.blocks.size(), c.blocks) << c.what;
  }
  // The core without AVX-512's state, cut short: the others go on to
  // subleaf 5, which it lacks as a whole block too, and to their extended
  // leaves, which it lacks only because it was cut.
  const std::string cut = "CPU 0:\n" + intel + xsave_avx512 + extended(0x80000008) + "CPU 1:\n" +
                          intel + xsave_avx512 + extended(0x80000008) + "CPU 2:\n" + intel +
                          xsave_avx;
  Parsed p = parse(cut);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(
      p.err.message,
      "processor 2 is cut short: its block ends before leaf 0x0000000d subleaf 0x05, which the "
      "other blocks with its leaf 0 all record");
}

}  // namespace
