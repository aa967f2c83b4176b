// The instruction sets the compilers take -m flags for (-mavx2, -mavx512vl,
// -mgfni, ...), each with the CPUID bits and the register state by which a
// compiler's -march=native finds it, the macro the compiler predefines for it,
// and whether it decides a -march= name: whether a compiler emits it from plain
// code on its own, so that a program built for a name that brings it dies of
// SIGILL on a processor without it.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

#include "ask/leaves.h"

constexpr size_t ISA_COUNT = 128;
using isa_set = std::bitset<ISA_COUNT>;

enum class compiler_family { gcc, clang };

struct isa_row {
  const char *name;   // the -m flag without "-m", as GCC spells it (clang's for clang's own)
  const char *macro;  // what -mNAME predefines; nullptr: nothing
  cpuid_bit bit;      // the processor's bit
  uint64_t xcr0;      // the XCR0 state a compiler checks besides the bit; 0: none
  // A compiler emits it from plain code (vectorised loops, bit tricks, CRC
  // loops, the wider register file): a -march= name bringing it is only safe
  // where the processor has it.
  bool decides;
  // The first and last release of each compiler that takes -mNAME (0: none;
  // 99: still taken by the newest).
  uint8_t gcc_from, gcc_to, clang_from, clang_to;
  // AVX10's version in leaf 0x24 ebx[7:0] (1 or 2), and 512 where ebx[18] must
  // say the 512-bit vectors are there; bit is then leaf 7.1 edx[19].
  uint8_t avx10 = 0;
  bool avx10_512 = false;
  // A second bit that must be set too (Key Locker's: leaf 0x19 ebx[0], AESKLE,
  // the OS's word that it set the feature up, as GCC's driver wants it);
  // leaf 0 for none.
  cpuid_bit also = {0, 0, EAX, 0};
  // Another bit by which clang, from release clang_or_from, also finds the
  // set (AMD's own bit for one Intel named first); leaf 0 for none.
  cpuid_bit clang_or = {0, 0, EAX, 0};
  uint8_t clang_or_from = 0;
};

// Every row, in the order of GCC's -march=native flags.
const isa_row *isa_rows(size_t &count);

// The index of a row by its name (of length bytes); -1 where none has it.
int isa_index(const char *name);
int isa_index(const char *name, size_t length);

// The rows whose decides is true.
isa_set deciding_isas();

// The sets as a release's -march=native counts them: processor_isas, and the
// bits only that release reads besides.
isa_set processor_isas_for(compiler_family family, int version, cpuid_leaves &leaves, uint64_t xcr0,
                           bool recorded);

// Whether the compiler's release takes -mNAME.
bool isa_known(const isa_row &row, compiler_family family, int version);

// The sets the processor cpuid_query answers for has, as the compilers'
// -march=native counts them: its bits, and where a set needs register state
// the state enabled in xcr0. With recorded true (a dump) every state is taken
// as enabled.
isa_set processor_isas(uint64_t xcr0, bool recorded);
isa_set processor_isas(cpuid_leaves &leaves, uint64_t xcr0, bool recorded);
