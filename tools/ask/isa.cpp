// The rows are GCC's instruction sets as its driver hands them to the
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
// build. GCC 14.3 and 15.1 warn on
// every -mavx10.1-256 and -mavx10.1-512, which they still take. AMX-TRANSPOSE
// (GCC 15's and clang 20's and 21's diamondrapids bring it) has no row: no compiler
// here takes -mamx-transpose, and a program reaches it only by intrinsics.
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
#include "ask/isa.h"

#include <cstring>

namespace {

constexpr uint64_t AVX = (1u << 1) | (1u << 2);                       // SSE, YMM upper halves
constexpr uint64_t AVX512 = AVX | (1u << 5) | (1u << 6) | (1u << 7);  // opmask, ZMM
constexpr uint64_t AMX = (1u << 17) | (1u << 18);                     // XTILECFG, XTILEDATA
constexpr uint64_t APX = 1u << 19;                                    // the extended GPRs

constexpr bool D = true, N = false;
constexpr uint8_t ALL = 99;

// {name, macro, {leaf, subleaf, register, bit}, state, decides,
//  gcc from, gcc to, clang from, clang to}
const isa_row ROWS[] = {
    {"mmx", "__MMX__", {1, 0, EDX, 23}, 0, D, 1, ALL, 1, ALL},
    {"popcnt", "__POPCNT__", {1, 0, ECX, 23}, 0, D, 1, ALL, 1, ALL},
    {"sse", "__SSE__", {1, 0, EDX, 25}, 0, D, 1, ALL, 1, ALL},
    {"sse2", "__SSE2__", {1, 0, EDX, 26}, 0, D, 1, ALL, 1, ALL},
    {"sse3", "__SSE3__", {1, 0, ECX, 0}, 0, D, 1, ALL, 1, ALL},
    {"ssse3", "__SSSE3__", {1, 0, ECX, 9}, 0, D, 1, ALL, 1, ALL},
    {"sse4.1", "__SSE4_1__", {1, 0, ECX, 19}, 0, D, 1, ALL, 1, ALL},
    {"sse4.2", "__SSE4_2__", {1, 0, ECX, 20}, 0, D, 1, ALL, 1, ALL},
    {"avx", "__AVX__", {1, 0, ECX, 28}, AVX, D, 1, ALL, 1, ALL},
    {"avx2", "__AVX2__", {7, 0, EBX, 5}, AVX, D, 1, ALL, 1, ALL},
    {"sse4a", "__SSE4A__", {0x80000001, 0, ECX, 6}, 0, N, 1, ALL, 1, ALL},
    {"fma4", "__FMA4__", {0x80000001, 0, ECX, 16}, AVX, D, 1, ALL, 1, ALL},
    {"xop", "__XOP__", {0x80000001, 0, ECX, 11}, AVX, D, 1, ALL, 1, ALL},
    {"fma", "__FMA__", {1, 0, ECX, 12}, AVX, D, 1, ALL, 1, ALL},
    {"avx512f", "__AVX512F__", {7, 0, EBX, 16}, AVX512, D, 1, ALL, 1, ALL},
    {"bmi", "__BMI__", {7, 0, EBX, 3}, 0, D, 1, ALL, 1, ALL},
    {"bmi2", "__BMI2__", {7, 0, EBX, 8}, 0, D, 1, ALL, 1, ALL},
    {"aes", "__AES__", {1, 0, ECX, 25}, 0, N, 1, ALL, 1, ALL},
    {"pclmul", "__PCLMUL__", {1, 0, ECX, 1}, 0, D, 1, ALL, 1, ALL},
    {"avx512vl", "__AVX512VL__", {7, 0, EBX, 31}, AVX512, D, 1, ALL, 1, ALL},
    {"avx512bw", "__AVX512BW__", {7, 0, EBX, 30}, AVX512, D, 1, ALL, 1, ALL},
    {"avx512dq", "__AVX512DQ__", {7, 0, EBX, 17}, AVX512, D, 1, ALL, 1, ALL},
    {"avx512cd", "__AVX512CD__", {7, 0, EBX, 28}, AVX512, D, 1, ALL, 1, ALL},
    {"avx512er", "__AVX512ER__", {7, 0, EBX, 27}, AVX512, D, 1, 14, 1, 18},
    {"avx512pf", "__AVX512PF__", {7, 0, EBX, 26}, AVX512, D, 1, 14, 1, 18},
    {"avx512vbmi", "__AVX512VBMI__", {7, 0, ECX, 1}, AVX512, D, 1, ALL, 1, ALL},
    {"avx512ifma", "__AVX512IFMA__", {7, 0, EBX, 21}, AVX512, D, 1, ALL, 1, ALL},
    {"avx5124vnniw", "__AVX5124VNNIW__", {7, 0, EDX, 2}, AVX512, D, 1, 14, 0, 0},
    {"avx5124fmaps", "__AVX5124FMAPS__", {7, 0, EDX, 3}, AVX512, D, 1, 14, 0, 0},
    {"avx512vpopcntdq", "__AVX512VPOPCNTDQ__", {7, 0, ECX, 14}, AVX512, D, 1, ALL, 1, ALL},
    {"avx512vbmi2", "__AVX512VBMI2__", {7, 0, ECX, 6}, AVX512, D, 1, ALL, 1, ALL},
    {"gfni", "__GFNI__", {7, 0, ECX, 8}, 0, D, 1, ALL, 1, ALL},
    {"vpclmulqdq", "__VPCLMULQDQ__", {7, 0, ECX, 10}, AVX, N, 1, ALL, 1, ALL},
    {"avx512vnni", "__AVX512VNNI__", {7, 0, ECX, 11}, AVX512, D, 1, ALL, 1, ALL},
    {"avx512bitalg", "__AVX512BITALG__", {7, 0, ECX, 12}, AVX512, D, 1, ALL, 1, ALL},
    {"avx512bf16", "__AVX512BF16__", {7, 1, EAX, 5}, AVX512, D, 1, ALL, 1, ALL},
    {"avx512vp2intersect", "__AVX512VP2INTERSECT__", {7, 0, EDX, 8}, AVX512, D, 1, ALL, 1, ALL},
    {"3dnow", "__3dNOW__", {0x80000001, 0, EDX, 31}, 0, N, 1, ALL, 1, 18},
    {"3dnowa", "__3dNOW_A__", {0x80000001, 0, EDX, 30}, 0, N, 1, ALL, 1, 18},
    {"adx", "__ADX__", {7, 0, EBX, 19}, 0, N, 1, ALL, 1, ALL},
    {"abm", "__ABM__", {0x80000001, 0, ECX, 5}, 0, D, 1, ALL, 0, 0},
    {"cldemote", "__CLDEMOTE__", {7, 0, ECX, 25}, 0, N, 1, ALL, 1, ALL},
    {"clflushopt", "__CLFLUSHOPT__", {7, 0, EBX, 23}, 0, N, 1, ALL, 1, ALL},
    {"clwb", "__CLWB__", {7, 0, EBX, 24}, 0, N, 1, ALL, 1, ALL},
    {"clzero", "__CLZERO__", {0x80000008, 0, EBX, 0}, 0, N, 1, ALL, 1, ALL},
    {"cx16", "__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16", {1, 0, ECX, 13}, 0, D, 1, ALL, 1, ALL},
    {"enqcmd", "__ENQCMD__", {7, 0, ECX, 29}, 0, N, 1, ALL, 1, ALL},
    {"f16c", "__F16C__", {1, 0, ECX, 29}, AVX, D, 1, ALL, 1, ALL},
    {"fsgsbase", "__FSGSBASE__", {7, 0, EBX, 0}, 0, N, 1, ALL, 1, ALL},
    {"fxsr", "__FXSR__", {1, 0, EDX, 24}, 0, N, 1, ALL, 1, ALL},
    {"hle", nullptr, {7, 0, EBX, 4}, 0, N, 1, ALL, 0, 0},  // GCC predefines nothing for it
    {"sahf", "__LAHF_SAHF__", {0x80000001, 0, ECX, 0}, 0, D, 1, ALL, 1, ALL},
    {"lwp", "__LWP__", {0x80000001, 0, ECX, 15}, 0, N, 1, ALL, 1, ALL},
    {"lzcnt", "__LZCNT__", {0x80000001, 0, ECX, 5}, 0, D, 1, ALL, 1, ALL},
    {"movbe", "__MOVBE__", {1, 0, ECX, 22}, 0, D, 1, ALL, 1, ALL},
    {"movdir64b", "__MOVDIR64B__", {7, 0, ECX, 28}, 0, N, 1, ALL, 1, ALL},
    {"movdiri", "__MOVDIRI__", {7, 0, ECX, 27}, 0, N, 1, ALL, 1, ALL},
    {"mwaitx", "__MWAITX__", {0x80000001, 0, ECX, 29}, 0, N, 1, ALL, 1, ALL},
    {"pconfig", "__PCONFIG__", {7, 0, EDX, 18}, 0, N, 1, ALL, 1, ALL},
    {"pku", "__PKU__", {7, 0, ECX, 4}, 0, N, 1, ALL, 1, ALL},  // OSPKE: the OS enabled it
    {"prefetchwt1", "__PREFETCHWT1__", {7, 0, ECX, 0}, 0, N, 1, 14, 1, 18},
    {"prfchw", "__PRFCHW__", {0x80000001, 0, ECX, 8}, 0, N, 1, ALL, 1, ALL},
    {"ptwrite", "__PTWRITE__", {0x14, 0, EBX, 4}, 0, N, 1, ALL, 1, ALL},
    {"rdpid", "__RDPID__", {7, 0, ECX, 22}, 0, N, 1, ALL, 1, ALL},
    {"rdrnd", "__RDRND__", {1, 0, ECX, 30}, 0, N, 1, ALL, 1, ALL},
    {"rdseed", "__RDSEED__", {7, 0, EBX, 18}, 0, N, 1, ALL, 1, ALL},
    {"rtm", "__RTM__", {7, 0, EBX, 11}, 0, N, 1, ALL, 1, ALL},
    {"serialize", "__SERIALIZE__", {7, 0, EDX, 14}, 0, N, 1, ALL, 1, ALL},
    {"sgx", "__SGX__", {7, 0, EBX, 2}, 0, N, 1, ALL, 1, ALL},
    {"sha", "__SHA__", {7, 0, EBX, 29}, 0, N, 1, ALL, 1, ALL},
    {"shstk", "__SHSTK__", {7, 0, ECX, 7}, 0, N, 1, ALL, 1, ALL},
    {"tbm", "__TBM__", {0x80000001, 0, ECX, 21}, 0, D, 1, ALL, 1, ALL},
    {"tsxldtrk", "__TSXLDTRK__", {7, 0, EDX, 16}, 0, N, 1, ALL, 1, ALL},
    {"vaes", "__VAES__", {7, 0, ECX, 9}, AVX, N, 1, ALL, 1, ALL},
    {"waitpkg", "__WAITPKG__", {7, 0, ECX, 5}, 0, N, 1, ALL, 1, ALL},
    {"wbnoinvd", "__WBNOINVD__", {0x80000008, 0, EBX, 9}, 0, N, 1, ALL, 1, ALL},
    {"xsave", "__XSAVE__", {1, 0, ECX, 26}, 0, N, 1, ALL, 1, ALL},
    {"xsavec", "__XSAVEC__", {0xd, 1, EAX, 1}, 0, N, 1, ALL, 1, ALL},
    {"xsaveopt", "__XSAVEOPT__", {0xd, 1, EAX, 0}, 0, N, 1, ALL, 1, ALL},
    {"xsaves", "__XSAVES__", {0xd, 1, EAX, 3}, 0, N, 1, ALL, 1, ALL},
    {"amx-tile", "__AMX_TILE__", {7, 0, EDX, 24}, AMX, N, 1, ALL, 1, ALL},
    {"amx-int8", "__AMX_INT8__", {7, 0, EDX, 25}, AMX, N, 1, ALL, 1, ALL},
    {"amx-bf16", "__AMX_BF16__", {7, 0, EDX, 22}, AMX, N, 1, ALL, 1, ALL},
    {"uintr", "__UINTR__", {7, 0, EDX, 5}, 0, N, 1, ALL, 1, ALL},
    {"hreset", "__HRESET__", {7, 1, EAX, 22}, 0, N, 1, ALL, 1, ALL},
    {"kl", "__KL__", {7, 0, ECX, 23}, 0, N, 1, ALL, 1, ALL, 0, false, {0x19, 0, EBX, 0}},
    {"widekl", "__WIDEKL__", {0x19, 0, EBX, 2}, 0, N, 1, ALL, 1, ALL, 0, false, {0x19, 0, EBX, 0}},
    {"avxvnni", "__AVXVNNI__", {7, 1, EAX, 4}, AVX, D, 1, ALL, 1, ALL},
    {"avx512fp16", "__AVX512FP16__", {7, 0, EDX, 23}, AVX512, D, 12, ALL, 1, ALL},
    {"avxifma", "__AVXIFMA__", {7, 1, EAX, 23}, AVX, D, 13, ALL, 16, ALL},
    {"avxvnniint8", "__AVXVNNIINT8__", {7, 1, EDX, 4}, AVX, D, 13, ALL, 16, ALL},
    {"avxneconvert", "__AVXNECONVERT__", {7, 1, EDX, 5}, AVX, D, 13, ALL, 16, ALL},
    {"cmpccxadd", "__CMPCCXADD__", {7, 1, EAX, 7}, 0, N, 13, ALL, 16, ALL},
    {"amx-fp16", "__AMX_FP16__", {7, 1, EAX, 21}, AMX, N, 13, ALL, 16, ALL},
    // GCC reads Intel's bit alone; clang 22 also AMD's, leaf 0x80000021 eax[20]
    // (llvm/lib/TargetParser/Host.cpp, "AMD cpuid bit for prefetchi is different")
    {"prefetchi",
     "__PREFETCHI__",
     {7, 1, EDX, 14},
     0,
     N,
     13,
     ALL,
     16,
     ALL,
     0,
     false,
     {0, 0, EAX, 0},
     {0x80000021, 0, EAX, 20},
     22},
    {"raoint", "__RAOINT__", {7, 1, EAX, 3}, 0, N, 13, ALL, 16, ALL},
    {"amx-complex", "__AMX_COMPLEX__", {7, 1, EDX, 8}, AMX, N, 13, ALL, 18, ALL},
    {"avxvnniint16", "__AVXVNNIINT16__", {7, 1, EDX, 10}, AVX, D, 14, ALL, 18, ALL},
    {"sm3", "__SM3__", {7, 1, EAX, 1}, AVX, N, 14, ALL, 18, ALL},
    {"sha512", "__SHA512__", {7, 1, EAX, 0}, AVX, N, 14, ALL, 18, ALL},
    {"sm4", "__SM4__", {7, 1, EAX, 2}, AVX, N, 14, ALL, 18, ALL},
    {"usermsr", "__USERMSR__", {7, 1, EDX, 15}, 0, N, 14, ALL, 18, ALL},
    {"apxf", "__APX_F__", {7, 1, EDX, 21}, APX, D, 14, ALL, 19, ALL},
    {"avx10.1-256", "__AVX10_1_256__", {7, 1, EDX, 19}, AVX512, D, 14, 15, 0, 0, 1},
    {"avx10.1-512", "__AVX10_1_512__", {7, 1, EDX, 19}, AVX512, D, 14, 15, 18, 20, 1, true},
    {"avx10.2-256", "__AVX10_2_256__", {7, 1, EDX, 19}, AVX512, D, 0, 0, 0, 0, 2},
    {"avx10.2-512", "__AVX10_2_512__", {7, 1, EDX, 19}, AVX512, D, 0, 0, 20, 20, 2, true},
    // clang's -mavx10.1 predefines __AVX10_1__ whatever the width (256 bits
    // before release 21, 512 from it)
    {"avx10.1", "__AVX10_1__", {7, 1, EDX, 19}, AVX512, D, 0, 0, 19, ALL, 1},
    {"avx10.2", "__AVX10_2__", {7, 1, EDX, 19}, AVX512, D, 0, 0, 21, ALL, 2, true},
    {"amx-avx512", "__AMX_AVX512__", {0x1e, 1, EAX, 7}, AMX | AVX512, N, 15, ALL, 20, ALL},
    {"amx-fp8", "__AMX_FP8__", {0x1e, 1, EAX, 4}, AMX, N, 15, ALL, 20, ALL},
    {"amx-tf32", "__AMX_TF32__", {0x1e, 1, EAX, 6}, AMX, N, 15, ALL, 20, ALL},
    {"amx-movrs", "__AMX_MOVRS__", {0x1e, 1, EAX, 8}, AMX, N, 15, ALL, 20, ALL},
    {"movrs", "__MOVRS__", {7, 1, EAX, 31}, 0, N, 15, ALL, 20, ALL},
    {"crc32", "__CRC32__", {1, 0, ECX, 20}, 0, N, 1, ALL, 1, ALL},  // SSE4.2's bit
    // clang's alone
    {"invpcid", "__INVPCID__", {7, 0, EBX, 10}, 0, N, 0, 0, 1, ALL},
    {"rdpru", "__RDPRU__", {0x80000008, 0, EBX, 4}, 0, N, 0, 0, 16, ALL},
};

static_assert(sizeof ROWS / sizeof ROWS[0] <= ISA_COUNT, "isa_set holds every row");

bool has_row(const isa_row &row, cpuid_leaves &leaves, uint64_t xcr0, bool recorded) {
  if (!recorded && (xcr0 & row.xcr0) != row.xcr0) return false;
  if (!leaves.bit_set(row.bit)) return false;
  if (row.also.leaf != 0 && !leaves.bit_set(row.also)) return false;
  if (row.avx10 == 0) return true;
  // leaf 0x24 ebx[7:0]: the AVX10 version; ebx[18]: 512-bit vectors
  if (leaves.max_basic() < 0x24) return false;
  const uint32_t ebx = leaves.get(0x24, 0).ebx;
  return (ebx & 0xff) >= row.avx10 && (!row.avx10_512 || ((ebx >> 18) & 1) != 0);
}

}  // namespace

const isa_row *isa_rows(size_t &count) {
  count = sizeof ROWS / sizeof ROWS[0];
  return ROWS;
}

int isa_index(const char *name) {
  return isa_index(name, strlen(name));
}

int isa_index(const char *name, size_t length) {
  for (size_t i = 0; i < sizeof ROWS / sizeof ROWS[0]; ++i) {
    if (strncmp(ROWS[i].name, name, length) == 0 && ROWS[i].name[length] == '\0')
      return static_cast<int>(i);
  }
  return -1;
}

isa_set processor_isas_for(compiler_family family, int version, cpuid_leaves &leaves, uint64_t xcr0,
                           bool recorded) {
  isa_set set = processor_isas(leaves, xcr0, recorded);
  if (family != compiler_family::clang) return set;
  for (size_t i = 0; i < sizeof ROWS / sizeof ROWS[0]; ++i) {
    const isa_row &row = ROWS[i];
    if (row.clang_or.leaf == 0 || version < row.clang_or_from || set[i]) continue;
    if (!recorded && (xcr0 & row.xcr0) != row.xcr0) continue;
    if (leaves.bit_set(row.clang_or)) set.set(i);
  }
  return set;
}

isa_set deciding_isas() {
  isa_set set;
  for (size_t i = 0; i < sizeof ROWS / sizeof ROWS[0]; ++i) set.set(i, ROWS[i].decides);
  return set;
}

bool isa_known(const isa_row &row, compiler_family family, int version) {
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
  for (size_t i = 0; i < sizeof ROWS / sizeof ROWS[0]; ++i) {
    if (has_row(ROWS[i], leaves, xcr0, recorded)) set.set(i);
  }
  return set;
}
