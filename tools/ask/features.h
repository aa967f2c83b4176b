// Every feature name the compilers' __builtin_cpu_supports takes on x86-64,
// and what each one means as the compilers test it: one row a feature, with
// its spellings, its CPUID bits, the XSAVE state its instructions need and the
// kernel's /proc/cpuinfo flag for it.
//
// The rows are facts taken from two compilers' tables:
//   GCC 15    gcc/common/config/i386/i386-isas.h (the names) and
//             gcc/common/config/i386/cpuinfo.h, get_available_features (the
//             bits and the XCR0 state each one is tested under)
//   clang 22  llvm/include/llvm/TargetParser/X86TargetParser.def (the names
//             __builtin_cpu_supports accepts) and compiler-rt's
//             lib/builtins/cpu_model/x86.c (the bits)
// and the kernel's flag names from Linux 6.13's
// arch/x86/include/asm/cpufeatures.h (a flag whose comment there carries no
// quoted name is not shown in /proc/cpuinfo: such a feature has no flag here).
//
// The library's own twenty names and "x64" keep their spelling and are
// answered by the library (ombrix_has_feature, or its own table for a list of
// every name); their rows hold no bits, only the compilers' spellings of them (GCC's "sse4.1",
// "bmi", "rdrnd", "lm"), the state and the kernel's flag. Where the compilers disagree on what a
// name needs, the row follows GCC (its spelling is the one --list shows):
//   xsave, xsaveopt, xsavec, xsaves  clang also wants the AVX state enabled
//   kl, widekl      GCC also wants leaf 0x19 ebx[0] (AESKLE), clang does not
//   sm3, sha512, sm4  GCC tests them under the AVX state, clang without
//   avx10.2         GCC: the AVX10 version is exactly 2; clang: 2 or more
//   avx10.1         GCC: any version once leaf 0x24 is in range; clang: 1 or more
// --has answers from CPUID alone, as the library does; --usable adds the
// state, the kernel's flag and, for AMX, the kernel's offer of the tile state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

struct feature_def {
  spelling names[3];   // names[0] is the one --list prints; unused ones are {nullptr}
  cpuid_bit bits[2];   // every one must be set
  uint8_t bit_count;   // 0: one of the library's names, which ombrix_has_feature answers
  uint64_t xstate;     // the XCR0 bits its instructions need; 0 for none
  const char *kernel;  // its /proc/cpuinfo flag; nullptr where Linux shows none
  uint8_t avx10;       // 1 or 2: the AVX10 version rule of leaf 0x24 (see features.cpp)
};

namespace feature_rows {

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

// One of the library's names: its spellings, state and flag.
constexpr feature_def lib(spelling a, spelling b, uint64_t state, const char *kernel) {
  return {{a, b, {nullptr, 0}}, {}, 0, state, kernel, 0};
}
// A feature of one bit.
constexpr feature_def one(spelling a, cpuid_bit bit, uint64_t state, const char *kernel) {
  return {{a, {nullptr, 0}, {nullptr, 0}}, {bit, {}}, 1, state, kernel, 0};
}
constexpr feature_def one(spelling a, spelling b, cpuid_bit bit, uint64_t state,
                          const char *kernel) {
  return {{a, b, {nullptr, 0}}, {bit, {}}, 1, state, kernel, 0};
}
// A feature of two bits, both needed.
constexpr feature_def two(spelling a, cpuid_bit b1, cpuid_bit b2, uint64_t state,
                          const char *kernel) {
  return {{a, {nullptr, 0}, {nullptr, 0}}, {b1, b2}, 2, state, kernel, 0};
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

// clang-format off
inline constexpr feature_def FEATURES[] = {  // one object for every user
    // The library's names, in its order (src/feature_table.h), then "x64".
    lib(BOTH("sse"), {nullptr, 0}, 0, "sse"),
    lib(BOTH("sse2"), {nullptr, 0}, 0, "sse2"),
    lib(OURS("htt"), {nullptr, 0}, 0, "ht"),
    lib(BOTH("sse3"), {nullptr, 0}, 0, "pni"),
    lib(BOTH("ssse3"), {nullptr, 0}, 0, "ssse3"),
    lib(BOTH("fma"), {nullptr, 0}, AVX, "fma"),
    lib(OURS("sse41"), BOTH("sse4.1"), 0, "sse4_1"),
    lib(OURS("sse42"), BOTH("sse4.2"), 0, "sse4_2"),
    lib(BOTH("popcnt"), {nullptr, 0}, 0, "popcnt"),
    lib(BOTH("aes"), {nullptr, 0}, 0, "aes"),
    lib(BOTH("avx"), {nullptr, 0}, AVX, "avx"),
    lib(BOTH("f16c"), {nullptr, 0}, AVX, "f16c"),
    lib(OURS("rdrand"), BOTH("rdrnd"), 0, "rdrand"),
    lib(OURS("hypervisor"), {nullptr, 0}, 0, "hypervisor"),
    lib(OURS("bmi1"), BOTH("bmi"), 0, "bmi1"),
    lib(BOTH("avx2"), {nullptr, 0}, AVX, "avx2"),
    lib(BOTH("bmi2"), {nullptr, 0}, 0, "bmi2"),
    lib(BOTH("rdseed"), {nullptr, 0}, 0, "rdseed"),
    lib(BOTH("sha"), {nullptr, 0}, 0, "sha_ni"),
    lib(BOTH("avx512f"), {nullptr, 0}, AVX512, "avx512f"),
    {{OURS("x64"), GCC("lm"), CLANG("64bit")}, {}, 0, 0, "lm", 0},

    // The rest in the order of GCC's i386-isas.h.
    one(BOTH("cmov"), L1(EDX, 15), 0, "cmov"),
    one(BOTH("mmx"), L1(EDX, 23), 0, "mmx"),
    one(BOTH("sse4a"), EXT1(ECX, 6), 0, "sse4a"),
    one(BOTH("fma4"), EXT1(ECX, 16), AVX, "fma4"),
    one(BOTH("xop"), EXT1(ECX, 11), AVX, "xop"),
    one(BOTH("pclmul"), L1(ECX, 1), 0, "pclmulqdq"),
    one(BOTH("avx512vl"), L7(EBX, 31), AVX512, "avx512vl"),
    one(BOTH("avx512bw"), L7(EBX, 30), AVX512, "avx512bw"),
    one(BOTH("avx512dq"), L7(EBX, 17), AVX512, "avx512dq"),
    one(BOTH("avx512cd"), L7(EBX, 28), AVX512, "avx512cd"),
    one(BOTH("avx512vbmi"), L7(ECX, 1), AVX512, "avx512vbmi"),
    one(BOTH("avx512ifma"), L7(EBX, 21), AVX512, "avx512ifma"),
    one(BOTH("avx512vpopcntdq"), L7(ECX, 14), AVX512, "avx512_vpopcntdq"),
    one(BOTH("avx512vbmi2"), L7(ECX, 6), AVX512, "avx512_vbmi2"),
    one(BOTH("gfni"), L7(ECX, 8), 0, "gfni"),
    one(BOTH("vpclmulqdq"), L7(ECX, 10), AVX, "vpclmulqdq"),
    one(BOTH("avx512vnni"), L7(ECX, 11), AVX512, "avx512_vnni"),
    one(BOTH("avx512bitalg"), L7(ECX, 12), AVX512, "avx512_bitalg"),
    one(BOTH("avx512bf16"), L7_1(EAX, 5), AVX512, "avx512_bf16"),
    one(BOTH("avx512vp2intersect"), L7(EDX, 8), AVX512, "avx512_vp2intersect"),
    one(GCC("3dnow"), EXT1(EDX, 31), 0, "3dnow"),
    one(GCC("3dnowp"), EXT1(EDX, 30), 0, "3dnowext"),
    one(BOTH("adx"), L7(EBX, 19), 0, "adx"),
    one(GCC("abm"), EXT1(ECX, 5), 0, "abm"),
    one(BOTH("cldemote"), L7(ECX, 25), 0, "cldemote"),
    one(BOTH("clflushopt"), L7(EBX, 23), 0, "clflushopt"),
    one(BOTH("clwb"), L7(EBX, 24), 0, "clwb"),
    one(BOTH("clzero"), EXT8(EBX, 0), 0, "clzero"),
    one(GCC("cmpxchg16b"), CLANG("cx16"), L1(ECX, 13), 0, "cx16"),
    one(GCC("cmpxchg8b"), L1(EDX, 8), 0, "cx8"),
    one(BOTH("enqcmd"), L7(ECX, 29), 0, "enqcmd"),
    one(BOTH("fsgsbase"), L7(EBX, 0), 0, "fsgsbase"),
    one(GCC("fxsave"), L1(EDX, 24), 0, "fxsr"),
    one(GCC("hle"), L7(EBX, 4), 0, "hle"),
    one(GCC("ibt"), L7(EDX, 20), 0, "ibt"),
    one(GCC("lahf_lm"), CLANG("sahf"), EXT1(ECX, 0), 0, "lahf_lm"),
    one(BOTH("lwp"), EXT1(ECX, 15), 0, "lwp"),
    one(BOTH("lzcnt"), EXT1(ECX, 5), 0, "abm"),  // the kernel names LZCNT's bit abm
    one(BOTH("movbe"), L1(ECX, 22), 0, "movbe"),
    one(BOTH("movdir64b"), L7(ECX, 28), 0, "movdir64b"),
    one(BOTH("movdiri"), L7(ECX, 27), 0, "movdiri"),
    one(BOTH("mwaitx"), EXT1(ECX, 29), 0, "mwaitx"),
    one(GCC("osxsave"), L1(ECX, 27), 0, nullptr),
    one(BOTH("pconfig"), L7(EDX, 18), 0, "pconfig"),
    // The compilers' pku is OSPKE, ecx[4]: the OS has enabled protection keys.
    one(BOTH("pku"), L7(ECX, 4), 0, "ospke"),
    one(BOTH("prfchw"), EXT1(ECX, 8), 0, "3dnowprefetch"),
    one(BOTH("ptwrite"), LEAF(0x14, 0, EBX, 4), 0, nullptr),
    one(BOTH("rdpid"), L7(ECX, 22), 0, "rdpid"),
    one(BOTH("rtm"), L7(EBX, 11), 0, "rtm"),
    one(BOTH("serialize"), L7(EDX, 14), 0, "serialize"),
    one(BOTH("sgx"), L7(EBX, 2), 0, "sgx"),
    // The kernel shows shadow stacks as user_shstk once it supports them for programs.
    one(BOTH("shstk"), L7(ECX, 7), 0, "user_shstk"),
    one(BOTH("tbm"), EXT1(ECX, 21), 0, "tbm"),
    one(BOTH("tsxldtrk"), L7(EDX, 16), 0, "tsxldtrk"),
    one(BOTH("vaes"), L7(ECX, 9), AVX, "vaes"),
    one(BOTH("waitpkg"), L7(ECX, 5), 0, "waitpkg"),
    one(BOTH("wbnoinvd"), EXT8(EBX, 9), 0, "wbnoinvd"),
    one(BOTH("xsave"), L1(ECX, 26), 0, "xsave"),
    one(BOTH("xsavec"), LEAF(0xd, 1, EAX, 1), 0, "xsavec"),
    one(BOTH("xsaveopt"), LEAF(0xd, 1, EAX, 0), 0, "xsaveopt"),
    one(BOTH("xsaves"), LEAF(0xd, 1, EAX, 3), 0, "xsaves"),
    one(BOTH("amx-tile"), L7(EDX, 24), AMX, "amx_tile"),
    one(BOTH("amx-int8"), L7(EDX, 25), AMX, "amx_int8"),
    one(BOTH("amx-bf16"), L7(EDX, 22), AMX, "amx_bf16"),
    one(BOTH("uintr"), L7(EDX, 5), 0, nullptr),
    one(BOTH("hreset"), L7_1(EAX, 22), 0, nullptr),
    // Key Locker: GCC wants the OS's AESKLE, leaf 0x19 ebx[0], beside the bits.
    two(BOTH("kl"), L7(ECX, 23), LEAF(0x19, 0, EBX, 0), 0, nullptr),
    one(GCC("aeskle"), LEAF(0x19, 0, EBX, 0), 0, nullptr),
    two(BOTH("widekl"), LEAF(0x19, 0, EBX, 0), LEAF(0x19, 0, EBX, 2), 0, nullptr),
    one(BOTH("avxvnni"), L7_1(EAX, 4), AVX, "avx_vnni"),
    one(BOTH("avx512fp16"), L7(EDX, 23), AVX512, "avx512_fp16"),
    one(BOTH("avxifma"), L7_1(EAX, 23), AVX, nullptr),
    one(BOTH("avxvnniint8"), L7_1(EDX, 4), AVX, nullptr),
    one(BOTH("avxneconvert"), L7_1(EDX, 5), AVX, nullptr),
    one(BOTH("cmpccxadd"), L7_1(EAX, 7), 0, nullptr),
    one(BOTH("amx-fp16"), L7_1(EAX, 21), AMX, nullptr),
    one(BOTH("prefetchi"), L7_1(EDX, 14), 0, nullptr),
    one(BOTH("raoint"), L7_1(EAX, 3), 0, nullptr),
    one(BOTH("amx-complex"), L7_1(EDX, 8), AMX, nullptr),
    one(BOTH("avxvnniint16"), L7_1(EDX, 10), AVX, nullptr),
    one(BOTH("sm3"), L7_1(EAX, 1), AVX, nullptr),
    one(BOTH("sha512"), L7_1(EAX, 0), AVX, nullptr),
    one(BOTH("sm4"), L7_1(EAX, 2), AVX, nullptr),
    one(BOTH("apxf"), L7_1(EDX, 21), APX, nullptr),  // Linux shows no flag for APX
    one(BOTH("usermsr"), L7_1(EDX, 15), 0, nullptr),
    // AVX10: GCC tests it under the AVX-512 state, as its vectors are those.
    {{BOTH("avx10.1"), GCC("avx10.1-256"), GCC("avx10.1-512")}, {AVX10_BIT, {}}, 1, AVX512, nullptr, 1},
    {{BOTH("avx10.2"), {nullptr, 0}, {nullptr, 0}}, {AVX10_BIT, {}}, 1, AVX512, nullptr, 2},
    one(BOTH("amx-avx512"), LEAF(0x1e, 1, EAX, 7), AMX, nullptr),
    one(BOTH("amx-tf32"), LEAF(0x1e, 1, EAX, 6), AMX, nullptr),
    one(GCC("amx-transpose"), LEAF(0x1e, 1, EAX, 5), AMX, nullptr),
    one(BOTH("amx-fp8"), LEAF(0x1e, 1, EAX, 4), AMX, nullptr),
    one(BOTH("movrs"), L7_1(EAX, 31), 0, nullptr),
    one(BOTH("amx-movrs"), LEAF(0x1e, 1, EAX, 8), AMX, nullptr),
};
// clang-format on

}  // namespace feature_rows

using feature_rows::FEATURES;
constexpr size_t FEATURE_COUNT = sizeof FEATURES / sizeof FEATURES[0];

// The row that takes this spelling (exactly, as the compilers compare); nullptr
// for any other text.
const feature_def *find_feature(const char *name);

// Whether the processor cpuid_query answers for has the feature, from CPUID
// alone, through leaves (one reader, each leaf asked once): the library's rows
// by the library's own table (src/feature_table.h), the others by their bits.
// For one name, feature_answer asks the library itself.
bool feature_present(const feature_def &f, cpuid_leaves &leaves);

// 1, 0, or -1 for a name no row takes: --has. The library's names are
// ombrix_has_feature's answers.
int feature_answer(const char *name);

// The names --list prints: each row's first spelling, in table order.
std::vector<std::string> feature_names();

// The names --has answers 1 for, in --list order: --features.
std::vector<std::string> present_features();

// Whether a name is one of the library's own (answered by ombrix_has_feature,
// and reported in its "features" list or as a field of its own).
bool library_feature(const std::string &name);
