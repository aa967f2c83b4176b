// Reads a recorded CPUID dump in either of the two layouts people share:
//
//   cpuid -r (Debian's cpuid tool):
//     CPU 0:
//        0x00000007 0x00: eax=0x00000000 ebx=0x219c01ab ecx=0x00400004 edx=0x88000000
//
//   AIDA64 / InstLatx64:
//     CPU#000 AffMask: 0x0000000000000001
//     CPUID 00000007: 00000000-219C91A9-00400004-00000000 [SL 00]
//
// Each line is recognised on its own, so the layout needs no flag. A leaf
// written without a subleaf is subleaf 0, except that an AIDA leaf repeated on
// several lines without "[SL nn]" (older dumps write leaves 4, 0xD and
// 0x8000001D so) numbers its lines 0, 1, 2, ... Text after the four AIDA
// registers other than "[SL nn]" is a comment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fake_cpu.h"

using cpuid_block = std::vector<cpuid_entry>;

struct dump_error {
  int line = 0;  // 1-based; 0 when the fault is the file as a whole
  std::string message;
};

// Splits the dump into processor blocks, in the order they appear. False, with
// err set, for a malformed CPUID line or a dump without any CPUID line.
bool parse_dump(std::string_view text, std::vector<cpuid_block> &blocks, dump_error &err);
