// The -m flags are GCC's instruction sets as its driver hands them to the
// compiler for -march=native (gcc/config/i386/driver-i386.cc, GCC 11 to 15),
// with the CPUID bits and the XSAVE state by which GCC finds each
// (gcc/common/config/i386/cpuinfo.h, get_available_features), and after them
// clang's own (llvm/lib/TargetParser/Host.cpp, getHostCPUFeatures, release
// 14 to 22). Both compilers test the same bits; both count the AVX family only
// where XCR0 enables the YMM state, AVX-512 and AVX10 only with the opmask and
// ZMM state, AMX with the two tile states and APX with its register state.
// The release ranges are those of the compilers' option tables
// (gcc/config/i386/i386.opt; clang's include/clang/Driver/Options.td), checked
// against the compilers Debian has where it has them. Where Debian lacks the
// release: GCC 13's follow the PTA sets of its branch's i386.h
// (iains/gcc-13-branch 4553a3c9), GCC 14's a GCC 14 i386.opt
// (eebssk1/m_gcc 01508db9, whose newest flags are -mavx10.1-256 and
// -mavx10.1-512), GCC 15's the option masks of GCC 15 development's
// i386-common.cc (gcc-mirror/gcc 74ae651b); clang 18's, 20's and 21's
// follow the features their X86TargetParser.cpp gives processors
// (llvm/llvm-project 0562f7c6, intel/llvm 2e7fa3d8,
// Better-Deepin-Repo/deepin-llvm-21 874f9a10), their Options.td unread. A
// flag no source dates for a release counts from the next release that shows
// it (clang 15's -mrdpru from 16; clang 17's -mamx-complex, -mavxvnniint16,
// -msha512, -msm3 and -msm4 from 18), and AVX10.2's spellings are left out
// for GCC (its GCC 15 development has -mavx10.2-256 and -mavx10.2-512, later
// development -mavx10.2 alone; which GCC 15.1 took no source here shows): a
// flag left out is never printed, where one the release refuses fails the
// build. GCC 14.3 and 15.1 warn on every -mavx10.1-256 and -mavx10.1-512,
// which they still take. AMX-TRANSPOSE (GCC 15's and clang 20's and 21's
// diamondrapids bring it) has no flag: no compiler here takes -mamx-transpose,
// and a program reaches it only by intrinsics.
//
// --cflags has always printed three flags before the one above them in the
// table (usermsr before apxf, amx-fp8 before amx-tf32, amx-movrs before
// movrs); those rows say so, and the flags keep that order.
#include "ask/isa.h"

#include <cstring>

#include "feature_table.h"

namespace {

// One of the library's names from the library's own table (src/feature_table.h,
// the rows ombrix_has_feature tests) through the shared leaves: a list of
// every name then asks leaf 1 and leaf 7 once, not once a name, and under a
// hypervisor each CPUID is an exit of some microseconds. The ranges are the
// library's: leaf 7 only where leaf 0 counts it, long mode only where
// 0x80000000 counts 0x80000001.
bool library_row_present(const char *name, cpuid_leaves &leaves) {
  if (strcmp(name, "x64") == 0) return leaves.bit_set({0x80000001, 0, EDX, 29});
  for (const feat_def &f : FEATS) {
    if (strcmp(f.name, name) != 0) continue;
    const cpuid_regs &r = leaves.get(f.leaf, f.subleaf);
    const uint32_t value = f.reg == 0 ? r.eax : f.reg == 1 ? r.ebx : f.reg == 2 ? r.ecx : r.edx;
    return (value & f.mask) != 0;
  }
  return false;
}

// As a compiler's -march=native counts a set: its state enabled (a dump's
// taken as enabled), its bits, and for AVX10 the version, at least the row's,
// and where the flag wants them the 512-bit vectors (leaf 0x24 ebx[7:0] and
// ebx[18]).
bool has_row(const isa_def &row, cpuid_leaves &leaves, uint64_t xcr0, bool recorded) {
  const uint64_t state = row.xstate | row.native_xstate;
  if (!recorded && (xcr0 & state) != state) return false;
  if (!isa_bits_set(row, leaves)) return false;
  if (row.avx10 == 0) return true;
  if (leaves.max_basic() < 0x24) return false;
  const uint32_t ebx = leaves.get(0x24, 0).ebx;
  return (ebx & 0xff) >= row.avx10 && (!row.avx10_512 || ((ebx >> 18) & 1) != 0);
}

bool has_flag(const isa_def &row) {
  return row.gcc_from != 0 || row.clang_from != 0;
}

}  // namespace

bool isa_bits_set(const isa_def &row, cpuid_leaves &leaves) {
  if (row.bit_count == 0) return library_row_present(row.names[0].text, leaves);
  for (uint8_t i = 0; i < row.bit_count; ++i) {
    if (!leaves.bit_set(row.bits[i])) return false;
  }
  return true;
}

int isa_index(const char *name) {
  return isa_index(name, strlen(name));
}

int isa_index(const char *name, size_t length) {
  for (size_t i = 0; i < ISA_ROWS; ++i) {
    if (strncmp(ISAS[i].name, name, length) == 0 && ISAS[i].name[length] == '\0')
      return static_cast<int>(i);
  }
  return -1;
}

const std::vector<size_t> &isa_flag_rows() {
  static const std::vector<size_t> rows = [] {
    std::vector<size_t> order;
    for (size_t i = 0; i < ISA_ROWS; ++i) {
      if (!has_flag(ISAS[i]) && ISAS[i].macro == nullptr) continue;
      if (ISAS[i].printed_before_previous && !order.empty()) {
        order.insert(order.end() - 1, i);
      } else {
        order.push_back(i);
      }
    }
    return order;
  }();
  return rows;
}

isa_set processor_isas_for(compiler_family family, int version, cpuid_leaves &leaves, uint64_t xcr0,
                           bool recorded) {
  isa_set set = processor_isas(leaves, xcr0, recorded);
  if (family != compiler_family::clang) return set;
  for (size_t i = 0; i < ISA_ROWS; ++i) {
    const isa_def &row = ISAS[i];
    if (row.clang_or.leaf == 0 || version < row.clang_or_from || set[i]) continue;
    const uint64_t state = row.xstate | row.native_xstate;
    if (!recorded && (xcr0 & state) != state) continue;
    if (leaves.bit_set(row.clang_or)) set.set(i);
  }
  return set;
}

isa_set deciding_isas() {
  isa_set set;
  for (size_t i = 0; i < ISA_ROWS; ++i) set.set(i, ISAS[i].decides);
  return set;
}

bool isa_known(const isa_def &row, compiler_family family, int version) {
  const int from = family == compiler_family::gcc ? row.gcc_from : row.clang_from;
  const int to = family == compiler_family::gcc ? row.gcc_to : row.clang_to;
  return from != 0 && version >= from && version <= to;
}

isa_set processor_isas(uint64_t xcr0, bool recorded) {
  cpuid_leaves leaves;
  return processor_isas(leaves, xcr0, recorded);
}

isa_set processor_isas(cpuid_leaves &leaves, uint64_t xcr0, bool recorded) {
  isa_set set;
  for (size_t i = 0; i < ISA_ROWS; ++i) {
    if (has_row(ISAS[i], leaves, xcr0, recorded)) set.set(i);
  }
  return set;
}

bool processor_has(size_t row, cpuid_leaves &leaves, uint64_t xcr0, bool recorded) {
  return row < ISA_ROWS && has_row(ISAS[row], leaves, xcr0, recorded);
}
