// The instruction sets ombrix knows, one row a set, and every consumer reads
// this one table: --has, --usable, --why, --list and --features (features.h,
// usable.h), the safe --march (march.h), --cflags (cflags.h, and the
// releases' -march= rows of compilers.cpp), the levels (level.cpp),
// Prometheus, the fact and Python (through those answers). A new set is one
// row.
//
// The columns, and whose table each comes from:
//   name      the set's name here: its -m flag without "-m" where a compiler
//             takes one (GCC's spelling; clang's for clang's own), else its
//             first compiler name. The releases' rows, the levels' and the
//             names' tests name sets by it.
//   names     what __builtin_cpu_supports takes for it, and which compiler
//             takes each spelling: GCC 15's gcc/common/config/i386/i386-isas.h
//             and clang 22's llvm/include/llvm/TargetParser/X86TargetParser.def;
//             names[0] is what --list prints. A set without one (a flag alone,
//             or fpu) is no name --has takes.
//   bits      the CPUID bits, every one needed: GCC 15's
//             gcc/common/config/i386/cpuinfo.h, get_available_features, and
//             compiler-rt's lib/builtins/cpu_model/x86.c; for the flags clang
//             alone takes, llvm/lib/TargetParser/Host.cpp. The library's own
//             twenty names and "x64" hold none: the library answers them
//             (ombrix_has_feature, or its own table, src/feature_table.h, for
//             a list of every name), never a copy of its bits.
//   state     the XCR0 state its instructions need, as cpuinfo.h tests each
//             set (and clang's Host.cpp, which counts the same).
//   kernel    its /proc/cpuinfo flag: Linux 6.13's
//             arch/x86/include/asm/cpufeatures.h (a flag whose comment there
//             carries no quoted name is not shown: nullptr). Only a set with
//             a name has one here; --usable reads it.
//   m(...)    its -m flag: the macro -mNAME predefines (nullptr: nothing),
//             whether it decides a -march= name (below), and the first and
//             last release of each compiler that takes -mNAME (0: none; 99:
//             still taken by the newest). The flags are GCC's as its driver
//             hands them to the compiler for -march=native
//             (gcc/config/i386/driver-i386.cc, GCC 11 to 15), then clang's own
//             (llvm/lib/TargetParser/Host.cpp, getHostCPUFeatures, releases
//             14 to 22); the ranges are the compilers' option tables (see
//             isa.cpp for each release's source).
//   avx10     AVX10 is a version, not a bit (see isa.cpp): the version a row
//             is, and for a flag whether it wants the 512-bit vectors.
//   the rest  a few sets a compiler finds otherwise than the others: clang's
//             other bit, the state -march=native wants beside the set's own,
//             a flag --cflags prints before the one above it (isa.cpp).
//
// Where the compilers disagree on what a name needs, its row follows GCC (its
// spelling is the one --list shows):
//   xsave, xsaveopt, xsavec, xsaves  clang also wants the AVX state enabled
//   kl, widekl      GCC also wants leaf 0x19 ebx[0] (AESKLE), clang does not
//   sm3, sha512, sm4  GCC tests them under the AVX state, clang without
//   avx10.2         GCC: the AVX10 version is exactly 2; clang: 2 or more
//   avx10.1         GCC: any version once leaf 0x24 is in range; clang: 1 or more
// --has answers from CPUID alone, as the library does; --usable adds the
// state, the kernel's flag and, for AMX, the kernel's offer of the tile state.
//
// Deciding: a name that brings an instruction set a compiler reaches only
// through intrinsics or the operating system (pku, sgx, kl, widekl, cldemote,
// hle, rtm, prefetchi, movdiri, movdir64b, waitpkg, serialize, pconfig,
// wbnoinvd, aes, sha, sm3, sm4, AMX, xsave*, ...) still builds programs that
// run where the set is missing: they execute it only where their own code asks
// for it. Many real processors lack one (pku is the operating system's bit and
// a dump taken under Windows never shows it; GCC lists prefetchi for Zen 5 but
// reads only Intel's bit). What decides is what a compiler emits from plain
// code on its own: the x86-64 levels' sets, every AVX-512 and AVX10 set, the
// AVX-VNNI, AVX-IFMA, AVX-NE-CONVERT and AVX-VNNI-INT8/16 sets (dot products
// and multiply-adds from loops), FMA4, XOP, TBM, GFNI, PCLMUL (GCC 15 turns
// CRC loops into carry-less multiplies) and APX.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ask/leaves.h"

// XCR0's state components (Intel SDM vol. 1, 13.1).
constexpr uint64_t XSTATE_SSE = 1u << 1;
constexpr uint64_t XSTATE_YMM = 1u << 2;
constexpr uint64_t XSTATE_OPMASK = 1u << 5;
constexpr uint64_t XSTATE_ZMM_HI256 = 1u << 6;
constexpr uint64_t XSTATE_HI16_ZMM = 1u << 7;
constexpr uint64_t XSTATE_XTILECFG = 1u << 17;
constexpr uint64_t XSTATE_XTILEDATA = 1u << 18;
constexpr uint64_t XSTATE_APX = 1u << 19;

constexpr uint64_t STATE_AVX = XSTATE_SSE | XSTATE_YMM;
constexpr uint64_t STATE_AVX512 = STATE_AVX | XSTATE_OPMASK | XSTATE_ZMM_HI256 | XSTATE_HI16_ZMM;
constexpr uint64_t STATE_AMX = XSTATE_XTILECFG | XSTATE_XTILEDATA;
constexpr uint64_t STATE_APX = XSTATE_APX;

// Which compiler's __builtin_cpu_supports takes a spelling.
enum : uint8_t { BY_NONE = 0, BY_GCC = 1, BY_CLANG = 2, BY_BOTH = 3 };

struct spelling {
  const char *text;
  uint8_t by;  // BY_GCC, BY_CLANG, BY_BOTH, or BY_NONE for ombrix's own
};

enum class compiler_family { gcc, clang };

struct isa_def {
  const char *name;    // the -m flag without "-m", else the first compiler name
  spelling names[3];   // names[0] is the one --list prints; unused ones are {nullptr}
  cpuid_bit bits[2];   // every one must be set
  uint8_t bit_count;   // 0: one of the library's names, which the library answers
  uint64_t xstate;     // the XCR0 bits its instructions need; 0 for none
  const char *kernel;  // its /proc/cpuinfo flag; nullptr where Linux shows none
  const char *macro;   // what -mNAME predefines; nullptr: nothing
  // A compiler emits it from plain code (vectorised loops, bit tricks, CRC
  // loops, the wider register file): a -march= name bringing it is only safe
  // where the processor has it.
  bool decides;
  // The first and last release of each compiler that takes -mNAME (0: none;
  // 99: still taken by the newest).
  uint8_t gcc_from, gcc_to, clang_from, clang_to;
  // AVX10's version (1 or 2), in leaf 0x24 ebx[7:0]; the bit is then leaf 7.1
  // edx[19]. avx10_512: the flag also wants ebx[18], the 512-bit vectors.
  uint8_t avx10;
  bool avx10_512;
  // The state -march=native also counts the flag under, beside xstate.
  uint64_t native_xstate;
  // Another bit by which clang, from release clang_or_from, also finds the
  // set (AMD's own bit for one Intel named first); leaf 0 for none.
  cpuid_bit clang_or;
  uint8_t clang_or_from;
  // --cflags prints this flag before the one of the row above it that has a
  // flag: the order its -m flags have always come in.
  bool printed_before_previous;

  // The -m flag: macro, whether it decides, and the releases that take it.
  constexpr isa_def m(const char *macro_text, bool decides_name, uint8_t gcc_first,
                      uint8_t gcc_last, uint8_t clang_first, uint8_t clang_last) const {
    isa_def r = *this;
    r.macro = macro_text;
    r.decides = decides_name;
    r.gcc_from = gcc_first;
    r.gcc_to = gcc_last;
    r.clang_from = clang_first;
    r.clang_to = clang_last;
    return r;
  }
  // A second bit that must be set too.
  constexpr isa_def and_bit(cpuid_bit b) const {
    isa_def r = *this;
    r.bits[r.bit_count++] = b;
    return r;
  }
  constexpr isa_def version(uint8_t v, bool wide) const {
    isa_def r = *this;
    r.avx10 = v;
    r.avx10_512 = wide;
    return r;
  }
  constexpr isa_def native_state(uint64_t state) const {
    isa_def r = *this;
    r.native_xstate = state;
    return r;
  }
  constexpr isa_def clang_also(cpuid_bit b, uint8_t from) const {
    isa_def r = *this;
    r.clang_or = b;
    r.clang_or_from = from;
    return r;
  }
  constexpr isa_def before_previous() const {
    isa_def r = *this;
    r.printed_before_previous = true;
    return r;
  }
};

namespace isa_table {

constexpr spelling OURS(const char *t) {
  return {t, BY_NONE};
}
constexpr spelling GCC(const char *t) {
  return {t, BY_GCC};
}
constexpr spelling CLANG(const char *t) {
  return {t, BY_CLANG};
}
constexpr spelling BOTH(const char *t) {
  return {t, BY_BOTH};
}
constexpr spelling NONE = {nullptr, 0};

// Who takes the set's name as a compiler name: one of BY_*, or UNNAMED.
constexpr uint8_t UNNAMED = 0xff;

constexpr isa_def base(const char *name, spelling a, spelling b, spelling c, uint64_t state,
                       const char *kernel) {
  return {name, {a, b, c}, {}, 0, state, kernel, nullptr, false, 0,
          0,    0,         0,  0, false, 0,      {},      0,     false};
}
constexpr spelling named(const char *name, uint8_t by) {
  return by == UNNAMED ? NONE : spelling{name, by};
}

// A set of one bit, its name taken as is by `by` (UNNAMED: no compiler name).
constexpr isa_def S(const char *name, uint8_t by, cpuid_bit bit, uint64_t state,
                    const char *kernel) {
  return base(name, named(name, by), NONE, NONE, state, kernel).and_bit(bit);
}
// A set of one bit whose compilers spell it otherwise.
constexpr isa_def S(const char *name, spelling a, spelling b, cpuid_bit bit, uint64_t state,
                    const char *kernel) {
  return base(name, a, b, NONE, state, kernel).and_bit(bit);
}
constexpr isa_def S(const char *name, spelling a, spelling b, spelling c, cpuid_bit bit,
                    uint64_t state, const char *kernel) {
  return base(name, a, b, c, state, kernel).and_bit(bit);
}
// One of the library's names: no bits, the library answers it.
constexpr isa_def LIB(const char *name, uint8_t by, uint64_t state, const char *kernel) {
  return base(name, named(name, by), NONE, NONE, state, kernel);
}
constexpr isa_def LIB(const char *name, spelling a, spelling b, spelling c, uint64_t state,
                      const char *kernel) {
  return base(name, a, b, c, state, kernel);
}

constexpr cpuid_bit L1(cpuid_reg r, uint32_t bit) {
  return {1, 0, r, bit};
}
constexpr cpuid_bit L7(cpuid_reg r, uint32_t bit) {
  return {7, 0, r, bit};
}
constexpr cpuid_bit L7_1(cpuid_reg r, uint32_t bit) {
  return {7, 1, r, bit};
}
constexpr cpuid_bit EXT1(cpuid_reg r, uint32_t bit) {
  return {0x80000001, 0, r, bit};
}
constexpr cpuid_bit EXT8(cpuid_reg r, uint32_t bit) {
  return {0x80000008, 0, r, bit};
}
constexpr cpuid_bit LEAF(uint32_t leaf, uint32_t subleaf, cpuid_reg r, uint32_t bit) {
  return {leaf, subleaf, r, bit};
}

constexpr cpuid_bit AVX10_BIT = L7_1(EDX, 19);  // leaf 7.1 edx[19]: AVX10, version in leaf 0x24

constexpr uint64_t AVX = STATE_AVX, AVX512 = STATE_AVX512, AMX = STATE_AMX, APX = STATE_APX;
constexpr bool D = true, N = false;
constexpr uint8_t ALL = 99;
constexpr const char *NO_LINUX = nullptr;  // Linux shows no flag for it

// The rows in the order of GCC's i386-isas.h, which is also the order of its
// -march=native flags; the library's names among them where GCC has them.
// clang-format off
inline constexpr isa_def ISAS[] = {
    // The library's names GCC has no flag for, and what every x86-64 has.
    LIB("htt", OURS("htt"), NONE, NONE, 0, "ht"),
    LIB("hypervisor", OURS("hypervisor"), NONE, NONE, 0, "hypervisor"),
    LIB("x64", OURS("x64"), GCC("lm"), CLANG("64bit"), 0, "lm"),
    S("fpu", UNNAMED, L1(EDX, 0), 0, NO_LINUX),
    S("cmov", BY_BOTH, L1(EDX, 15), 0, "cmov"),
    // S(set, who takes its name, CPUID, state, Linux's flag), or LIB(...) for the library's:
    //   .m(macro, decides, GCC's first and last release, clang's first and last)
    S("mmx", BY_BOTH, L1(EDX, 23), 0, "mmx")                                                  .m("__MMX__", D, 1, ALL, 1, ALL),
    LIB("popcnt", BY_BOTH, 0, "popcnt")                                                        .m("__POPCNT__", D, 1, ALL, 1, ALL),
    LIB("sse", BY_BOTH, 0, "sse")                                                              .m("__SSE__", D, 1, ALL, 1, ALL),
    LIB("sse2", BY_BOTH, 0, "sse2")                                                            .m("__SSE2__", D, 1, ALL, 1, ALL),
    LIB("sse3", BY_BOTH, 0, "pni")                                                             .m("__SSE3__", D, 1, ALL, 1, ALL),
    LIB("ssse3", BY_BOTH, 0, "ssse3")                                                          .m("__SSSE3__", D, 1, ALL, 1, ALL),
    LIB("sse4.1", OURS("sse41"), BOTH("sse4.1"), NONE, 0, "sse4_1")                            .m("__SSE4_1__", D, 1, ALL, 1, ALL),
    LIB("sse4.2", OURS("sse42"), BOTH("sse4.2"), NONE, 0, "sse4_2")                            .m("__SSE4_2__", D, 1, ALL, 1, ALL),
    LIB("avx", BY_BOTH, AVX, "avx")                                                            .m("__AVX__", D, 1, ALL, 1, ALL),
    LIB("avx2", BY_BOTH, AVX, "avx2")                                                          .m("__AVX2__", D, 1, ALL, 1, ALL),
    S("sse4a", BY_BOTH, EXT1(ECX, 6), 0, "sse4a")                                              .m("__SSE4A__", N, 1, ALL, 1, ALL),
    S("fma4", BY_BOTH, EXT1(ECX, 16), AVX, "fma4")                                             .m("__FMA4__", D, 1, ALL, 1, ALL),
    S("xop", BY_BOTH, EXT1(ECX, 11), AVX, "xop")                                               .m("__XOP__", D, 1, ALL, 1, ALL),
    LIB("fma", BY_BOTH, AVX, "fma")                                                            .m("__FMA__", D, 1, ALL, 1, ALL),
    LIB("avx512f", BY_BOTH, AVX512, "avx512f")                                                 .m("__AVX512F__", D, 1, ALL, 1, ALL),
    LIB("bmi", OURS("bmi1"), BOTH("bmi"), NONE, 0, "bmi1")                                     .m("__BMI__", D, 1, ALL, 1, ALL),
    LIB("bmi2", BY_BOTH, 0, "bmi2")                                                            .m("__BMI2__", D, 1, ALL, 1, ALL),
    LIB("aes", BY_BOTH, 0, "aes")                                                              .m("__AES__", N, 1, ALL, 1, ALL),
    S("pclmul", BY_BOTH, L1(ECX, 1), 0, "pclmulqdq")                                           .m("__PCLMUL__", D, 1, ALL, 1, ALL),
    S("avx512vl", BY_BOTH, L7(EBX, 31), AVX512, "avx512vl")                                    .m("__AVX512VL__", D, 1, ALL, 1, ALL),
    S("avx512bw", BY_BOTH, L7(EBX, 30), AVX512, "avx512bw")                                    .m("__AVX512BW__", D, 1, ALL, 1, ALL),
    S("avx512dq", BY_BOTH, L7(EBX, 17), AVX512, "avx512dq")                                    .m("__AVX512DQ__", D, 1, ALL, 1, ALL),
    S("avx512cd", BY_BOTH, L7(EBX, 28), AVX512, "avx512cd")                                    .m("__AVX512CD__", D, 1, ALL, 1, ALL),
    S("avx512er", UNNAMED, L7(EBX, 27), AVX512, NO_LINUX)                                       .m("__AVX512ER__", D, 1, 14, 1, 18),
    S("avx512pf", UNNAMED, L7(EBX, 26), AVX512, NO_LINUX)                                       .m("__AVX512PF__", D, 1, 14, 1, 18),
    S("avx512vbmi", BY_BOTH, L7(ECX, 1), AVX512, "avx512vbmi")                                 .m("__AVX512VBMI__", D, 1, ALL, 1, ALL),
    S("avx512ifma", BY_BOTH, L7(EBX, 21), AVX512, "avx512ifma")                                .m("__AVX512IFMA__", D, 1, ALL, 1, ALL),
    S("avx5124vnniw", UNNAMED, L7(EDX, 2), AVX512, NO_LINUX)                                    .m("__AVX5124VNNIW__", D, 1, 14, 0, 0),
    S("avx5124fmaps", UNNAMED, L7(EDX, 3), AVX512, NO_LINUX)                                    .m("__AVX5124FMAPS__", D, 1, 14, 0, 0),
    S("avx512vpopcntdq", BY_BOTH, L7(ECX, 14), AVX512, "avx512_vpopcntdq")                     .m("__AVX512VPOPCNTDQ__", D, 1, ALL, 1, ALL),
    S("avx512vbmi2", BY_BOTH, L7(ECX, 6), AVX512, "avx512_vbmi2")                              .m("__AVX512VBMI2__", D, 1, ALL, 1, ALL),
    S("gfni", BY_BOTH, L7(ECX, 8), 0, "gfni")                                                  .m("__GFNI__", D, 1, ALL, 1, ALL),
    S("vpclmulqdq", BY_BOTH, L7(ECX, 10), AVX, "vpclmulqdq")                                   .m("__VPCLMULQDQ__", N, 1, ALL, 1, ALL),
    S("avx512vnni", BY_BOTH, L7(ECX, 11), AVX512, "avx512_vnni")                               .m("__AVX512VNNI__", D, 1, ALL, 1, ALL),
    S("avx512bitalg", BY_BOTH, L7(ECX, 12), AVX512, "avx512_bitalg")                           .m("__AVX512BITALG__", D, 1, ALL, 1, ALL),
    S("avx512bf16", BY_BOTH, L7_1(EAX, 5), AVX512, "avx512_bf16")                              .m("__AVX512BF16__", D, 1, ALL, 1, ALL),
    S("avx512vp2intersect", BY_BOTH, L7(EDX, 8), AVX512, "avx512_vp2intersect")                .m("__AVX512VP2INTERSECT__", D, 1, ALL, 1, ALL),
    S("3dnow", BY_GCC, EXT1(EDX, 31), 0, "3dnow")                                              .m("__3dNOW__", N, 1, ALL, 1, 18),
    S("3dnowa", GCC("3dnowp"), NONE, EXT1(EDX, 30), 0, "3dnowext")                             .m("__3dNOW_A__", N, 1, ALL, 1, 18),
    S("adx", BY_BOTH, L7(EBX, 19), 0, "adx")                                                   .m("__ADX__", N, 1, ALL, 1, ALL),
    S("abm", BY_GCC, EXT1(ECX, 5), 0, "abm")                                                   .m("__ABM__", D, 1, ALL, 0, 0),
    S("cldemote", BY_BOTH, L7(ECX, 25), 0, "cldemote")                                         .m("__CLDEMOTE__", N, 1, ALL, 1, ALL),
    S("clflushopt", BY_BOTH, L7(EBX, 23), 0, "clflushopt")                                     .m("__CLFLUSHOPT__", N, 1, ALL, 1, ALL),
    S("clwb", BY_BOTH, L7(EBX, 24), 0, "clwb")                                                 .m("__CLWB__", N, 1, ALL, 1, ALL),
    S("clzero", BY_BOTH, EXT8(EBX, 0), 0, "clzero")                                            .m("__CLZERO__", N, 1, ALL, 1, ALL),
    S("cx16", GCC("cmpxchg16b"), CLANG("cx16"), L1(ECX, 13), 0, "cx16")                        .m("__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16", D, 1, ALL, 1, ALL),
    S("cmpxchg8b", BY_GCC, L1(EDX, 8), 0, "cx8"),
    S("enqcmd", BY_BOTH, L7(ECX, 29), 0, "enqcmd")                                             .m("__ENQCMD__", N, 1, ALL, 1, ALL),
    LIB("f16c", BY_BOTH, AVX, "f16c")                                                          .m("__F16C__", D, 1, ALL, 1, ALL),
    S("fsgsbase", BY_BOTH, L7(EBX, 0), 0, "fsgsbase")                                          .m("__FSGSBASE__", N, 1, ALL, 1, ALL),
    S("fxsr", GCC("fxsave"), NONE, L1(EDX, 24), 0, "fxsr")                                     .m("__FXSR__", N, 1, ALL, 1, ALL),
    S("hle", BY_GCC, L7(EBX, 4), 0, "hle")                                                     .m(nullptr, N, 1, ALL, 0, 0),  // GCC predefines nothing for it
    S("ibt", BY_GCC, L7(EDX, 20), 0, "ibt"),
    S("sahf", GCC("lahf_lm"), CLANG("sahf"), EXT1(ECX, 0), 0, "lahf_lm")                       .m("__LAHF_SAHF__", D, 1, ALL, 1, ALL),
    S("lwp", BY_BOTH, EXT1(ECX, 15), 0, "lwp")                                                 .m("__LWP__", N, 1, ALL, 1, ALL),
    S("lzcnt", BY_BOTH, EXT1(ECX, 5), 0, "abm")  /* the kernel names LZCNT's bit abm */       .m("__LZCNT__", D, 1, ALL, 1, ALL),
    S("movbe", BY_BOTH, L1(ECX, 22), 0, "movbe")                                               .m("__MOVBE__", D, 1, ALL, 1, ALL),
    S("movdir64b", BY_BOTH, L7(ECX, 28), 0, "movdir64b")                                       .m("__MOVDIR64B__", N, 1, ALL, 1, ALL),
    S("movdiri", BY_BOTH, L7(ECX, 27), 0, "movdiri")                                           .m("__MOVDIRI__", N, 1, ALL, 1, ALL),
    S("mwaitx", BY_BOTH, EXT1(ECX, 29), 0, "mwaitx")                                           .m("__MWAITX__", N, 1, ALL, 1, ALL),
    S("osxsave", BY_GCC, L1(ECX, 27), 0, NO_LINUX),
    S("pconfig", BY_BOTH, L7(EDX, 18), 0, "pconfig")                                           .m("__PCONFIG__", N, 1, ALL, 1, ALL),
    // The compilers' pku is OSPKE, ecx[4]: the OS has enabled protection keys.
    S("pku", BY_BOTH, L7(ECX, 4), 0, "ospke")                                                  .m("__PKU__", N, 1, ALL, 1, ALL),
    S("prefetchwt1", UNNAMED, L7(ECX, 0), 0, NO_LINUX)                                          .m("__PREFETCHWT1__", N, 1, 14, 1, 18),
    S("prfchw", BY_BOTH, EXT1(ECX, 8), 0, "3dnowprefetch")                                     .m("__PRFCHW__", N, 1, ALL, 1, ALL),
    S("ptwrite", BY_BOTH, LEAF(0x14, 0, EBX, 4), 0, NO_LINUX)                                   .m("__PTWRITE__", N, 1, ALL, 1, ALL),
    S("rdpid", BY_BOTH, L7(ECX, 22), 0, "rdpid")                                               .m("__RDPID__", N, 1, ALL, 1, ALL),
    LIB("rdrnd", OURS("rdrand"), BOTH("rdrnd"), NONE, 0, "rdrand")                             .m("__RDRND__", N, 1, ALL, 1, ALL),
    LIB("rdseed", BY_BOTH, 0, "rdseed")                                                        .m("__RDSEED__", N, 1, ALL, 1, ALL),
    S("rtm", BY_BOTH, L7(EBX, 11), 0, "rtm")                                                   .m("__RTM__", N, 1, ALL, 1, ALL),
    S("serialize", BY_BOTH, L7(EDX, 14), 0, "serialize")                                       .m("__SERIALIZE__", N, 1, ALL, 1, ALL),
    S("sgx", BY_BOTH, L7(EBX, 2), 0, "sgx")                                                    .m("__SGX__", N, 1, ALL, 1, ALL),
    LIB("sha", BY_BOTH, 0, "sha_ni")                                                           .m("__SHA__", N, 1, ALL, 1, ALL),
    // The kernel shows shadow stacks as user_shstk once it supports them for programs.
    S("shstk", BY_BOTH, L7(ECX, 7), 0, "user_shstk")                                           .m("__SHSTK__", N, 1, ALL, 1, ALL),
    S("tbm", BY_BOTH, EXT1(ECX, 21), 0, "tbm")                                                 .m("__TBM__", D, 1, ALL, 1, ALL),
    S("tsxldtrk", BY_BOTH, L7(EDX, 16), 0, "tsxldtrk")                                         .m("__TSXLDTRK__", N, 1, ALL, 1, ALL),
    S("vaes", BY_BOTH, L7(ECX, 9), AVX, "vaes")                                                .m("__VAES__", N, 1, ALL, 1, ALL),
    S("waitpkg", BY_BOTH, L7(ECX, 5), 0, "waitpkg")                                            .m("__WAITPKG__", N, 1, ALL, 1, ALL),
    S("wbnoinvd", BY_BOTH, EXT8(EBX, 9), 0, "wbnoinvd")                                        .m("__WBNOINVD__", N, 1, ALL, 1, ALL),
    S("xsave", BY_BOTH, L1(ECX, 26), 0, "xsave")                                               .m("__XSAVE__", N, 1, ALL, 1, ALL),
    S("xsavec", BY_BOTH, LEAF(0xd, 1, EAX, 1), 0, "xsavec")                                    .m("__XSAVEC__", N, 1, ALL, 1, ALL),
    S("xsaveopt", BY_BOTH, LEAF(0xd, 1, EAX, 0), 0, "xsaveopt")                                .m("__XSAVEOPT__", N, 1, ALL, 1, ALL),
    S("xsaves", BY_BOTH, LEAF(0xd, 1, EAX, 3), 0, "xsaves")                                    .m("__XSAVES__", N, 1, ALL, 1, ALL),
    S("amx-tile", BY_BOTH, L7(EDX, 24), AMX, "amx_tile")                                       .m("__AMX_TILE__", N, 1, ALL, 1, ALL),
    S("amx-int8", BY_BOTH, L7(EDX, 25), AMX, "amx_int8")                                       .m("__AMX_INT8__", N, 1, ALL, 1, ALL),
    S("amx-bf16", BY_BOTH, L7(EDX, 22), AMX, "amx_bf16")                                       .m("__AMX_BF16__", N, 1, ALL, 1, ALL),
    S("uintr", BY_BOTH, L7(EDX, 5), 0, NO_LINUX)                                                .m("__UINTR__", N, 1, ALL, 1, ALL),
    S("hreset", BY_BOTH, L7_1(EAX, 22), 0, NO_LINUX)                                            .m("__HRESET__", N, 1, ALL, 1, ALL),
    // Key Locker: GCC wants the OS's AESKLE, leaf 0x19 ebx[0], beside the bits.
    S("kl", BY_BOTH, L7(ECX, 23), 0, NO_LINUX).and_bit(LEAF(0x19, 0, EBX, 0))                   .m("__KL__", N, 1, ALL, 1, ALL),
    S("aeskle", BY_GCC, LEAF(0x19, 0, EBX, 0), 0, NO_LINUX),
    S("widekl", BY_BOTH, LEAF(0x19, 0, EBX, 2), 0, NO_LINUX).and_bit(LEAF(0x19, 0, EBX, 0))     .m("__WIDEKL__", N, 1, ALL, 1, ALL),
    S("avxvnni", BY_BOTH, L7_1(EAX, 4), AVX, "avx_vnni")                                       .m("__AVXVNNI__", D, 1, ALL, 1, ALL),
    S("avx512fp16", BY_BOTH, L7(EDX, 23), AVX512, "avx512_fp16")                               .m("__AVX512FP16__", D, 12, ALL, 1, ALL),
    S("avxifma", BY_BOTH, L7_1(EAX, 23), AVX, NO_LINUX)                                         .m("__AVXIFMA__", D, 13, ALL, 16, ALL),
    S("avxvnniint8", BY_BOTH, L7_1(EDX, 4), AVX, NO_LINUX)                                      .m("__AVXVNNIINT8__", D, 13, ALL, 16, ALL),
    S("avxneconvert", BY_BOTH, L7_1(EDX, 5), AVX, NO_LINUX)                                     .m("__AVXNECONVERT__", D, 13, ALL, 16, ALL),
    S("cmpccxadd", BY_BOTH, L7_1(EAX, 7), 0, NO_LINUX)                                          .m("__CMPCCXADD__", N, 13, ALL, 16, ALL),
    S("amx-fp16", BY_BOTH, L7_1(EAX, 21), AMX, NO_LINUX)                                        .m("__AMX_FP16__", N, 13, ALL, 16, ALL),
    // GCC reads Intel's bit alone; clang 22 also AMD's, leaf 0x80000021 eax[20]
    // (llvm/lib/TargetParser/Host.cpp, "AMD cpuid bit for prefetchi is different")
    S("prefetchi", BY_BOTH, L7_1(EDX, 14), 0, NO_LINUX)                                         .m("__PREFETCHI__", N, 13, ALL, 16, ALL)
        .clang_also(LEAF(0x80000021, 0, EAX, 20), 22),
    S("raoint", BY_BOTH, L7_1(EAX, 3), 0, NO_LINUX)                                             .m("__RAOINT__", N, 13, ALL, 16, ALL),
    S("amx-complex", BY_BOTH, L7_1(EDX, 8), AMX, NO_LINUX)                                      .m("__AMX_COMPLEX__", N, 13, ALL, 18, ALL),
    S("avxvnniint16", BY_BOTH, L7_1(EDX, 10), AVX, NO_LINUX)                                    .m("__AVXVNNIINT16__", D, 14, ALL, 18, ALL),
    S("sm3", BY_BOTH, L7_1(EAX, 1), AVX, NO_LINUX)                                              .m("__SM3__", N, 14, ALL, 18, ALL),
    S("sha512", BY_BOTH, L7_1(EAX, 0), AVX, NO_LINUX)                                           .m("__SHA512__", N, 14, ALL, 18, ALL),
    S("sm4", BY_BOTH, L7_1(EAX, 2), AVX, NO_LINUX)                                              .m("__SM4__", N, 14, ALL, 18, ALL),
    S("apxf", BY_BOTH, L7_1(EDX, 21), APX, NO_LINUX)  /* Linux shows no flag for APX */        .m("__APX_F__", D, 14, ALL, 19, ALL),
    S("usermsr", BY_BOTH, L7_1(EDX, 15), 0, NO_LINUX)                                           .m("__USERMSR__", N, 14, ALL, 18, ALL).before_previous(),
    // AVX10, a version: GCC tests it under the AVX-512 state, as its vectors are those.
    S("avx10.1-256", UNNAMED, AVX10_BIT, AVX512, NO_LINUX).version(1, false)                    .m("__AVX10_1_256__", D, 14, 15, 0, 0),
    S("avx10.1-512", UNNAMED, AVX10_BIT, AVX512, NO_LINUX).version(1, true)                     .m("__AVX10_1_512__", D, 14, 15, 18, 20),
    S("avx10.2-256", UNNAMED, AVX10_BIT, AVX512, NO_LINUX).version(2, false)                    .m("__AVX10_2_256__", D, 0, 0, 0, 0),
    S("avx10.2-512", UNNAMED, AVX10_BIT, AVX512, NO_LINUX).version(2, true)                     .m("__AVX10_2_512__", D, 0, 0, 20, 20),
    // clang's -mavx10.1 predefines __AVX10_1__ whatever the width (256 bits
    // before release 21, 512 from it)
    S("avx10.1", BOTH("avx10.1"), GCC("avx10.1-256"), GCC("avx10.1-512"), AVX10_BIT, AVX512, NO_LINUX).version(1, false)
                                                                                               .m("__AVX10_1__", D, 0, 0, 19, ALL),
    S("avx10.2", BY_BOTH, AVX10_BIT, AVX512, NO_LINUX).version(2, true)                         .m("__AVX10_2__", D, 0, 0, 21, ALL),
    // GCC's driver counts AMX-AVX512 under AVX-512's state as well as the tiles'.
    S("amx-avx512", BY_BOTH, LEAF(0x1e, 1, EAX, 7), AMX, NO_LINUX).native_state(AVX512)        .m("__AMX_AVX512__", N, 15, ALL, 20, ALL),
    S("amx-tf32", BY_BOTH, LEAF(0x1e, 1, EAX, 6), AMX, NO_LINUX)                                .m("__AMX_TF32__", N, 15, ALL, 20, ALL),
    // No compiler here takes -mamx-transpose: a program reaches it only by intrinsics.
    S("amx-transpose", BY_GCC, LEAF(0x1e, 1, EAX, 5), AMX, NO_LINUX),
    S("amx-fp8", BY_BOTH, LEAF(0x1e, 1, EAX, 4), AMX, NO_LINUX)                                 .m("__AMX_FP8__", N, 15, ALL, 20, ALL).before_previous(),
    S("movrs", BY_BOTH, L7_1(EAX, 31), 0, NO_LINUX)                                             .m("__MOVRS__", N, 15, ALL, 20, ALL),
    S("amx-movrs", BY_BOTH, LEAF(0x1e, 1, EAX, 8), AMX, NO_LINUX)                               .m("__AMX_MOVRS__", N, 15, ALL, 20, ALL).before_previous(),
    S("crc32", UNNAMED, L1(ECX, 20), 0, NO_LINUX)  /* SSE4.2's bit */                          .m("__CRC32__", N, 1, ALL, 1, ALL),
    // clang's alone
    S("invpcid", UNNAMED, L7(EBX, 10), 0, NO_LINUX)                                             .m("__INVPCID__", N, 0, 0, 1, ALL),
    S("rdpru", UNNAMED, EXT8(EBX, 4), 0, NO_LINUX)                                              .m("__RDPRU__", N, 0, 0, 16, ALL),
};
// clang-format on

}  // namespace isa_table

using isa_table::ISAS;
constexpr size_t ISA_ROWS = sizeof ISAS / sizeof ISAS[0];

constexpr size_t ISA_COUNT = 160;
static_assert(ISA_ROWS <= ISA_COUNT, "isa_set holds every row");
using isa_set = std::bitset<ISA_COUNT>;

namespace isa_table {
constexpr bool same_text(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}
}  // namespace isa_table

// The row of a set by its name, for the tables that name sets: a name no row
// has fails the build where the row is a constant.
constexpr size_t isa_at(const char *name) {
  for (size_t i = 0; i < ISA_ROWS; ++i) {
    if (isa_table::same_text(ISAS[i].name, name)) return i;
  }
  throw "no row of the instruction sets has this name";
}

// The index of a row by its name (of length bytes); -1 where none has it.
int isa_index(const char *name);
int isa_index(const char *name, size_t length);

// Whether the processor cpuid_query answers for sets the row's CPUID bits,
// through leaves: the library's rows by the library's own table
// (src/feature_table.h), the others by their bits. No state, no AVX10
// version.
bool isa_bits_set(const isa_def &row, cpuid_leaves &leaves);

// The rows that have a -m flag some release takes, in the order --cflags
// prints them.
const std::vector<size_t> &isa_flag_rows();

// The rows whose decides is true.
isa_set deciding_isas();

// The sets as a release's -march=native counts them: processor_isas, and the
// bits only that release reads besides.
isa_set processor_isas_for(compiler_family family, int version, cpuid_leaves &leaves, uint64_t xcr0,
                           bool recorded);

// Whether the compiler's release takes -mNAME.
bool isa_known(const isa_def &row, compiler_family family, int version);

// The sets the processor cpuid_query answers for has, as the compilers'
// -march=native counts them: its bits, and where a set needs register state
// the state enabled in xcr0. With recorded true (a dump) every state is taken
// as enabled.
isa_set processor_isas(uint64_t xcr0, bool recorded);
isa_set processor_isas(cpuid_leaves &leaves, uint64_t xcr0, bool recorded);
// Whether the processor has one row's set so (the names' tests of march.cpp).
bool processor_has(size_t row, cpuid_leaves &leaves, uint64_t xcr0, bool recorded);
