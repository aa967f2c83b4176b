/*
 * Parses dump texts in two layouts, one with named registers and one with four values joined by
 * dashes, and checks the blocks, entries and errors that come out. A CPU header starts a new
 * block, and each CPUID line adds an entry to the current one. The helpers wrap the parser's
 * output arguments in one value and search a block for an exact entry. The last test covers texts
 * that must be refused and the line number each refusal reports.
 */
#include <gtest/gtest.h>

#include <string>

#include "dump_reader.h"

namespace {

struct Parsed {
  bool ok;
  std::vector<cpuid_block> blocks;
  // The line counts from 1; 0 means that the fault lies with the whole text and not with one line.
  // The tests read it only after a failed parse or as part of a failure message.
  dump_error err;
};

Parsed parse(const std::string &text) {
  Parsed p;
  p.ok = parse_dump(text, p.blocks, p.err);
  return p;
}

// Finds the entry at any position and compares all six values, so a pass says nothing about the
// order of entries or about extra ones.
bool has(const cpuid_block &b, uint32_t leaf, uint32_t subleaf, cpuid_regs r) {
  for (const cpuid_entry &e : b) {
    if (e.leaf == leaf && e.subleaf == subleaf && e.regs.eax == r.eax && e.regs.ebx == r.ebx &&
        e.regs.ecx == r.ecx && e.regs.edx == r.edx)
      return true;
  }
  return false;
}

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
  // This and the check before it are ASSERTs because the lines below index the blocks and would
  // read past the end if one were missing.
  ASSERT_EQ(p.blocks.size(), 2u);
  EXPECT_TRUE(has(p.blocks[0], 0, 0, {0x10, 0x68747541, 0x444d4163, 0x69746e65}));
  EXPECT_TRUE(has(p.blocks[0], 7, 0, {0, 0x219c01ab, 0x00400004, 0x88000000}));
  // This line ends in "\r\n", so the carriage return must not count as trailing junk.
  EXPECT_TRUE(has(p.blocks[0], 0x8000001d, 3, {0x00038163, 0x03c0003f, 0x7fff, 1}));
  EXPECT_TRUE(has(p.blocks[0], 0x80000008, 0, {0x3030, 0, 0, 0}));
  EXPECT_EQ(p.blocks[1].size(), 1u);
}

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
  // Three header styles each open a block: "CPU#000", "Logical CPU #1" and "CPUID Registers (CPU
  // #2):". The last also starts with "CPUID" but must not be taken for a data line.
  ASSERT_EQ(p.blocks.size(), 3u);
  const cpuid_block &b = p.blocks[0];
  EXPECT_TRUE(has(b, 0, 0, {0x16, 0x756E6547, 0x6C65746E, 0x49656E69}));
  EXPECT_TRUE(has(b, 4, 0, {0x1C004121, 0x01C0003F, 0x3F, 0}));
  // The repeated leaf 4 lines carry no subleaf, so their position among the lines of that leaf
  // supplies it: the second is subleaf 1.
  EXPECT_TRUE(has(b, 4, 1, {0x1C004122, 0x01C0003F, 0x3F, 0}));
  EXPECT_TRUE(has(b, 4, 2, {0x1C004143, 0x00C0003F, 0x3FF, 0}));
  EXPECT_TRUE(has(b, 7, 0, {0, 0x219C91A9, 0x00400004, 0}));
  EXPECT_TRUE(has(b, 7, 1, {0, 0, 0, 0}));
  EXPECT_TRUE(has(b, 0x80000006, 0, {0x48006400, 0x68006400, 0x02006140, 0x00409140}));
  // An [SL nn] tag sets the subleaf wherever it stands among the trailing notes; here it follows
  // [L1i].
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
       "malformed CPUID line"},
      {"raw: missing edx", "\n\n   0x00000001 0x00: eax=0x1 ebx=0x2 ecx=0x3\n", 3,
       "malformed CPUID line"},
      {"raw: nine hex digits", "   0x000000001 0x00: eax=0x1 ebx=0x2 ecx=0x3 edx=0x4\n", 1,
       "malformed CPUID line"},
      {"raw: trailing junk", "   0x00000001 0x00: eax=0x1 ebx=0x2 ecx=0x3 edx=0x4 zzz\n", 1,
       "malformed CPUID line"},
      {"aida: three registers", "CPUID 00000001: 000906EA-02100800-7FFAFBBF\n", 1,
       "malformed CPUID line"},
      {"aida: bad digit", "CPUID 00000001: 000906EA-0210080G-7FFAFBBF-BFEBFBFF\n", 1,
       "malformed CPUID line"},
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.text);
    EXPECT_FALSE(p.ok) << c.what;
    EXPECT_EQ(p.err.line, c.line) << c.what;
    EXPECT_EQ(p.err.message, c.message) << c.what;
  }
}

}  // namespace
