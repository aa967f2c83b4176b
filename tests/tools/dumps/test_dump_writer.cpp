// The dump writer over a fake processor, read back by the dump reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cpus.h"
#include "dumps/dump_reader.h"
#include "dumps/dump_writer.h"
#include "dumps/fake_cpu.h"
#include "tools/dumps/cut_dumps.h"

namespace {

std::string written_leaves() {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  write_processor_leaves(out);
  fclose(out);
  std::string s(text, size);
  free(text);
  return s;
}

std::set<uint32_t> leaves_of(const std::string &dump) {
  std::set<uint32_t> leaves;
  std::vector<cpuid_block> blocks;
  dump_error err;
  EXPECT_TRUE(parse_dump(dump, blocks, err)) << err.message;
  for (const cpuid_block &b : blocks)
    for (const cpuid_entry &e : b) leaves.insert(e.leaf);
  return leaves;
}

// Every basic leaf up to the one leaf 0 names and every extended leaf up to
// the one 0x80000000 names, the last of each included, with the subleaves of
// the walked leaves; and what was written reads back as the same registers.
TEST(DumpWriter, EveryLeafOfBothRanges) {
  FakeCpu cpu(std::vector<cpuid_entry>{
                  {0x0, 0, vendor_leaf("GenuineIntel", 0x16)},
                  {0x1, 0, {0x000906ea, 0x00100800, 0x7ffafbbf, 0xbfebfbff}},  // no hypervisor
                  {0x7, 0, {0x1, 0x029c6fbf, 0, 0}},
                  {0x7, 1, {0x00000010, 0, 0, 0}},
                  {0xb, 0, {1, 2, 0x100, 0}},
                  {0xb, 1, {4, 8, 0x201, 0}},
                  {0xd, 0, {0x7, 0x340, 0x340, 0}},
                  {0xd, 2, {0x100, 0x240, 0, 0}},
                  {0x16, 0, {3600, 5000, 100, 0}},
                  {0x80000000, 0, {0x80000008, 0, 0, 0}},
                  {0x80000008, 0, {0x3027, 0, 0, 0}},
              } +
              subleaves(4, {cache_desc(DATA, 1, 8, 64, 64), cache_desc(UNIFIED, 2, 4, 64, 1024)}));
  const std::string dump = written_leaves();
  std::set<uint32_t> want;
  for (uint32_t leaf = 0; leaf <= 0x16; ++leaf) want.insert(leaf);
  for (uint32_t leaf = 0x80000000; leaf <= 0x80000008; ++leaf) want.insert(leaf);
  EXPECT_EQ(leaves_of(dump), want);
  for (const char *line :
       {"   0x00000016 0x00: eax=0x00000e10 ebx=0x00001388", "   0x80000008 0x00: eax=0x00003027",
        "   0x00000004 0x02: eax=0x00000000", "   0x00000007 0x01: eax=0x00000010",
        "   0x0000000b 0x02: eax=0x00000000", "   0x0000000d 0x02: eax=0x00000100"}) {
    EXPECT_NE(dump.find(line), std::string::npos) << line;
  }
  EXPECT_FALSE(cpu.was_asked(0x40000000));  // no hypervisor bit, no hypervisor range
  EXPECT_FALSE(cpu.was_asked(0x17));
  EXPECT_FALSE(cpu.was_asked(0x80000009));
}

// What `ombrix-dump --all` writes on each processor of a recorded machine,
// headed "CPU N:" as it heads them: its own order of leaves (no 0x20000000,
// 0x80860000 or 0xC0000000 as `cpuid -r` writes; the hypervisor's range
// only under one), cut at every line of its last block, is refused.
TEST(DumpWriter, ACutOfADumpOfEveryProcessorIsRefused) {
  for (const char *recorded : {"epyc-kvm-15.cpuid-r.txt", "alder-lake-all.cpuid-r.txt"}) {
    std::ifstream in(std::string(OMBRIX_FIXTURES) + "/cpuid/" + recorded);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<cpuid_block> blocks;
    std::vector<int> numbers;
    dump_error err;
    ASSERT_TRUE(parse_dump(text.str(), blocks, numbers, err)) << recorded << ": " << err.message;
    std::string dump;
    for (size_t i = 0; i < blocks.size(); ++i) {
      FakeCpu processor(blocks[i]);
      dump += "CPU " + std::to_string(numbers[i]) + ":\n" + written_leaves();
    }
    const std::string last = "CPU " + std::to_string(numbers.back()) + ":";
    expect_every_cut_refused(dump, last, numbers.back(), std::string("ombrix-dump of ") + recorded);
  }
}

}  // namespace
