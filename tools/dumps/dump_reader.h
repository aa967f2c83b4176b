// Reads a recorded CPUID dump in any of the three layouts people share:
//
//   cpuid -r (Debian's cpuid tool; ombrix-dump writes it too):
//     CPU 0:
//        0x00000007 0x00: eax=0x00000000 ebx=0x219c01ab ecx=0x00400004 edx=0x88000000
//
//   AIDA64 / InstLatx64:
//     ------[ Logical CPU #0 ]------
//     CPUID 00000007: 00000000-219C91A9-00400004-00000000 [SL 00]
//
//   libcpuid (cpuid_tool --save):
//     _________________ Logical CPU #0 _________________
//     basic_cpuid[7]=00000000 219c91a9 00400004 00000000
//
// Each line is recognised on its own, so the layout needs no flag, and lines
// of no layout are comments. A dump holds one block per logical processor: a
// block starts at a line that names a processor ("CPU 1:", "CPU#001 AffMask:",
// "------[ Logical CPU #1 ]------", "CPUID Registers (CPU #1):", ...) and at a
// second leaf-0 line, since every processor's dump begins with leaf 0; so
// dumps concatenated without headers still come apart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dumps/fake_cpu.h"

using cpuid_block = std::vector<cpuid_entry>;

struct dump_error {
  int line = 0;  // 1-based; 0 when the fault is the file as a whole
  std::string message;
};

// Splits the dump into processor blocks, in the order they appear. False, with
// err set, for a malformed CPUID line, a (leaf, subleaf) given twice in one
// block with other registers, or a dump without any CPUID line.
bool parse_dump(std::string_view text, std::vector<cpuid_block> &blocks, dump_error &err);

// The same, and for each block the processor number its header gives ("CPU 2:",
// "CPU#002 AffMask: ...", "------[ Logical CPU #2 ]------"), or -1 where it
// gives none ("CPU:", no header, a block started by a second leaf 0).
bool parse_dump(std::string_view text, std::vector<cpuid_block> &blocks, std::vector<int> &numbers,
                dump_error &err);

// The numbers a tool shows for the blocks: the headers' processor numbers
// where every block has one and no two are the same, else each block's
// position from 0 (headers as parse_dump gives them). Where some blocks name
// a processor and the numbers still cannot be used (two blocks name one
// processor, or a block names none), doubt says so in a phrase for a warning;
// it is empty where the headers' numbers are shown or no header names one.
struct block_numbers {
  std::vector<int> shown;
  std::string doubt;
};
block_numbers processor_numbers(const std::vector<int> &headers);
