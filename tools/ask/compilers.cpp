// The names and their sets are the compilers' own tables:
//   GCC: gcc/config/i386/i386.h (the PTA_* sets) and processor_alias_table
//   (gcc/common/config/i386/i386-common.cc), releases/gcc-11 to gcc-15;
//   clang: llvm/lib/TargetParser/X86TargetParser.cpp (the Features* sets and
//   the Processors table; llvm/lib/Support/ before release 16), release/14.x
//   to release/22.x.
// A row is a name for a range of releases: "@parent" brings the parent's sets
// in the same release, a word its set, "-word" takes one away.
//
// How each release's rows are known (RELEASES says it per release):
//   checked: Debian has the release (gcc 11.3 and 12.2; clang 14, 16, 19 and
//     22); each row was compared with what the compiler itself predefines for
//     -march=NAME, and test_cflags.py compares them again.
//   source: read off a stored copy of the compiler's source, by commit:
//     GCC 13: i386.h of the GCC 13 branch (iains/gcc-13-branch 4553a3c9 and
//       146bede2), and a processor_alias_table derived from that branch
//       (abusse/gcc 431b0f0d, a fork: its own "knc" row is not GCC's).
//     GCC 15: processor_alias_table of GCC 15 development (gcc-mirror/gcc
//       74ae651b, knl and knm gone, diamondrapids, znver5 and shijidadao in),
//       i386.h of GCC 15 development before diamondrapids came
//       (Windows-on-ARM-Experiments/gcc-woarm64 59fe9046) and of later
//       development, after the AVX10 options were redone and before novalake
//       came (kees/gcc bb9f0467).
//     clang 18: X86TargetParser.cpp of release-18 development
//       (llvm/llvm-project d1f8a071 and 0562f7c6: pantherlake and
//       clearwaterforest in, znver5 not yet, 3DNow! still there).
//     clang 20: X86TargetParser.cpp of release-20 development as Intel's
//       SYCL fork carries it (intel/llvm 2e7fa3d8: diamondrapids in, 3DNow!
//       gone, alderlake still with CLDEMOTE).
//     clang 21: X86TargetParser.cpp of llvm 21 as Deepin packages it
//       (Better-Deepin-Repo/deepin-llvm-21 874f9a10).
//   bridged: no dated source was found (GCC 14; clang 15 and 17). Such a
//     release takes only the names of the release below it, and each name
//     brings every set the releases on either side give it. Names are only
//     ever added, save the few a release drops (knl and knm in GCC 15), so
//     the release below names nothing the bridged one refuses; a name's sets
//     grow, or shrink by a documented removal (AVX512-VP2INTERSECT from
//     sapphirerapids in GCC 13 and clang 16, CLDEMOTE from alderlake in clang
//     21, Key Locker from pantherlake), so the union of both sides holds
//     every set the bridged release enables. A name bringing too many sets is
//     safe: a deciding one the processor lacks rules the name out, any other
//     is taken away with -mno-; one bringing too few is not, since the
//     compiler would then use a set the processor lacks. The newer names the
//     bridged release may take (GCC 14's arrowlake, arrowlake-s, lunarlake,
//     pantherlake, clearwaterforest, graniterapids-d, gracemont, yongfeng and
//     emeraldrapids; clang 17's graniterapids-d) wait for the next release
//     that shows them: the processor then gets the nearest older name and the
//     -m flags for the rest.
// Within a major release the point releases differ (GCC 11.4 took
// AVX512-VP2INTERSECT from sapphirerapids, a GCC 13 branch i386.h drops
// RAO-INT from grandridge that an earlier one has, release-18 development
// dropped it from clang's grandridge too, clang 20's diamondrapids lacks
// AMX-COMPLEX and USER_MSR in development, clang 21's has them): a row holds
// every set any of them gives a name, and a name only where no point release
// may lack it (GCC 13's emeraldrapids, graniterapids-d, gracemont and znver5
// appear only in later GCC 13 trees, so they wait for GCC 15).
#include "ask/compilers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr compiler_family GCC = compiler_family::gcc, CLANG = compiler_family::clang;
constexpr name_vendor INTEL = name_vendor::INTEL, AMD = name_vendor::AMD,
                      ZHAOXIN = name_vendor::ZHAOXIN, LEVEL = name_vendor::LEVEL;
constexpr int ALL = 99;

// A row per release, with how its names and sets are known (see above) and
// where they come from, each family's in order.
const struct release_row {
  compiler_family family;
  int version;
  rows_known known;
  const char *source;
} RELEASES[] = {
    {GCC, 11, rows_known::checked, "gcc 11.3"},
    {GCC, 12, rows_known::checked, "gcc 12.2"},
    {GCC, 13, rows_known::source, "iains/gcc-13-branch 4553a3c9 146bede2, abusse/gcc 431b0f0d"},
    {GCC, 14, rows_known::bridged, "GCC 13 and GCC 15"},
    {GCC, 15, rows_known::source,
     "gcc-mirror/gcc 74ae651b, Windows-on-ARM-Experiments/gcc-woarm64 59fe9046, kees/gcc bb9f0467"},
    {CLANG, 14, rows_known::checked, "clang 14"},
    {CLANG, 15, rows_known::bridged, "clang 14 and clang 16"},
    {CLANG, 16, rows_known::checked, "clang 16"},
    {CLANG, 17, rows_known::bridged, "clang 16 and clang 18"},
    {CLANG, 18, rows_known::source, "llvm/llvm-project d1f8a071 0562f7c6"},
    {CLANG, 19, rows_known::checked, "clang 19"},
    {CLANG, 20, rows_known::source, "intel/llvm 2e7fa3d8"},
    {CLANG, 21, rows_known::source, "Better-Deepin-Repo/deepin-llvm-21 874f9a10"},
    {CLANG, 22, rows_known::checked, "clang 22"},
};

bool released(compiler_family family, long version) {
  for (const release_row &r : RELEASES) {
    if (r.family == family && r.version == version) return true;
  }
  return false;
}

const struct name_row {
  compiler_family family;
  int from, to;
  name_vendor vendor;
  const char *name;
  const char *sets;
} NAMES[] = {
    {GCC, 11, ALL, INTEL, "nocona", "cx16 fxsr mmx sse sse2 sse3"},
    {GCC, 11, ALL, INTEL, "core2", "@nocona sahf ssse3"},
    {GCC, 11, ALL, INTEL, "nehalem", "@core2 crc32 popcnt sse4.1 sse4.2"},
    {GCC, 11, ALL, INTEL, "corei7", "@nehalem"},
    {GCC, 11, ALL, INTEL, "westmere", "@nehalem pclmul"},
    {GCC, 11, ALL, INTEL, "sandybridge", "@westmere avx xsave xsaveopt"},
    {GCC, 11, ALL, INTEL, "corei7-avx", "@sandybridge"},
    {GCC, 11, ALL, INTEL, "ivybridge", "@sandybridge f16c fsgsbase rdrnd"},
    {GCC, 11, ALL, INTEL, "core-avx-i", "@ivybridge"},
    {GCC, 11, ALL, INTEL, "haswell", "@ivybridge avx2 bmi bmi2 fma lzcnt movbe"},
    {GCC, 11, ALL, INTEL, "core-avx2", "@haswell"},
    {GCC, 11, ALL, INTEL, "broadwell", "@haswell adx prfchw rdseed"},
    {GCC, 11, ALL, INTEL, "skylake", "@broadwell aes clflushopt sgx xsavec xsaves"},
    {GCC, 11, ALL, INTEL, "skylake-avx512",
     "@skylake avx512bw avx512cd avx512dq avx512f avx512vl clwb pku"},
    {GCC, 11, ALL, INTEL, "cannonlake", "@skylake-avx512 avx512ifma avx512vbmi sha -clwb"},
    {GCC, 11, ALL, INTEL, "icelake-client",
     "@cannonlake avx512bitalg avx512vbmi2 avx512vnni avx512vpopcntdq gfni rdpid vaes vpclmulqdq"},
    {GCC, 11, ALL, INTEL, "rocketlake", "@icelake-client -sgx"},
    {GCC, 11, ALL, INTEL, "icelake-server", "@icelake-client clwb pconfig wbnoinvd"},
    {GCC, 11, ALL, INTEL, "cascadelake", "@skylake-avx512 avx512vnni"},
    {GCC, 11, ALL, INTEL, "tigerlake",
     "@icelake-client avx512vp2intersect clwb kl movdir64b movdiri widekl"},
    {GCC, 11, ALL, INTEL, "cooperlake", "@cascadelake avx512bf16"},
    {GCC, 11, 11, INTEL, "sapphirerapids",
     "@icelake-server amx-bf16 amx-int8 amx-tile avx512bf16 avx512vp2intersect avxvnni cldemote "
     "enqcmd movdir64b movdiri ptwrite serialize tsxldtrk uintr waitpkg"},
    {GCC, 12, 12, INTEL, "sapphirerapids",
     "@icelake-server amx-bf16 amx-int8 amx-tile avx512bf16 avx512fp16 avx512vp2intersect avxvnni "
     "cldemote enqcmd movdir64b movdiri ptwrite serialize tsxldtrk uintr waitpkg"},
    {GCC, 13, ALL, INTEL, "sapphirerapids",
     "@icelake-server amx-bf16 amx-int8 amx-tile avx512bf16 avx512fp16 avxvnni cldemote enqcmd "
     "movdir64b movdiri ptwrite serialize tsxldtrk uintr waitpkg"},
    {GCC, 11, ALL, INTEL, "alderlake",
     "@skylake avxvnni cldemote clwb gfni hreset kl movdir64b movdiri pconfig pku ptwrite rdpid "
     "serialize sha vaes vpclmulqdq waitpkg widekl"},
    {GCC, 11, ALL, INTEL, "bonnell", "@core2 movbe"},
    {GCC, 11, ALL, INTEL, "atom", "@bonnell"},
    {GCC, 11, ALL, INTEL, "silvermont", "@westmere movbe prfchw rdrnd"},
    {GCC, 11, ALL, INTEL, "slm", "@silvermont"},
    {GCC, 11, ALL, INTEL, "goldmont",
     "@silvermont aes clflushopt fsgsbase rdseed sha xsave xsavec xsaveopt xsaves"},
    {GCC, 11, ALL, INTEL, "goldmont-plus", "@goldmont ptwrite rdpid sgx"},
    {GCC, 11, ALL, INTEL, "tremont", "@goldmont-plus cldemote clwb gfni movdir64b movdiri waitpkg"},
    {GCC, 11, 14, INTEL, "knl", "@broadwell avx512cd avx512er avx512f avx512pf prefetchwt1"},
    {GCC, 11, 14, INTEL, "knm", "@knl avx5124fmaps avx5124vnniw avx512vpopcntdq"},
    {GCC, 11, ALL, LEVEL, "x86-64", "@nocona -cx16 -sse3"},
    {GCC, 11, ALL, LEVEL, "x86-64-v2", "@nehalem"},
    {GCC, 11, ALL, LEVEL, "x86-64-v3", "@haswell -fsgsbase -pclmul -rdrnd -xsaveopt"},
    {GCC, 11, ALL, LEVEL, "x86-64-v4", "@x86-64-v3 avx512bw avx512cd avx512dq avx512f avx512vl"},
    {GCC, 11, ALL, ZHAOXIN, "eden-x2", "@nocona sahf -cx16"},
    {GCC, 11, ALL, ZHAOXIN, "nano", "@core2 -cx16"},
    {GCC, 11, ALL, ZHAOXIN, "nano-1000", "@nano"},
    {GCC, 11, ALL, ZHAOXIN, "nano-2000", "@nano"},
    {GCC, 11, ALL, ZHAOXIN, "nano-3000", "@nano sse4.1"},
    {GCC, 11, ALL, ZHAOXIN, "nano-x2", "@nano-3000"},
    {GCC, 11, ALL, ZHAOXIN, "eden-x4", "@nano-3000"},
    {GCC, 11, ALL, ZHAOXIN, "nano-x4", "@nano-3000"},
    {GCC, 11, ALL, AMD, "k8", "@x86-64 3dnow 3dnowa"},
    {GCC, 11, ALL, AMD, "k8-sse3", "@k8 sse3"},
    {GCC, 11, ALL, AMD, "opteron", "@k8"},
    {GCC, 11, ALL, AMD, "opteron-sse3", "@k8-sse3"},
    {GCC, 11, ALL, AMD, "athlon64", "@k8"},
    {GCC, 11, ALL, AMD, "athlon64-sse3", "@k8-sse3"},
    {GCC, 11, ALL, AMD, "athlon-fx", "@k8"},
    {GCC, 11, ALL, AMD, "amdfam10", "@k8-sse3 abm cx16 lzcnt popcnt prfchw sahf sse4a"},
    {GCC, 11, ALL, AMD, "barcelona", "@amdfam10"},
    {GCC, 11, ALL, AMD, "bdver1", "@sandybridge abm aes fma4 lwp lzcnt prfchw sse4a xop -xsaveopt"},
    {GCC, 11, ALL, AMD, "bdver2", "@bdver1 bmi f16c fma tbm"},
    {GCC, 11, ALL, AMD, "bdver3", "@bdver2 fsgsbase xsaveopt"},
    {GCC, 11, ALL, AMD, "bdver4", "@bdver3 avx2 bmi2 movbe mwaitx rdrnd"},
    {GCC, 11, ALL, AMD, "znver1", "@skylake abm clzero mwaitx sha sse4a -sgx"},
    {GCC, 11, ALL, AMD, "znver2", "@znver1 clwb rdpid wbnoinvd"},
    {GCC, 11, ALL, AMD, "znver3", "@znver2 pku vaes vpclmulqdq"},
    {GCC, 11, ALL, AMD, "btver1", "@amdfam10 ssse3 xsave -3dnow -3dnowa"},
    {GCC, 11, ALL, AMD, "btver2", "@bdver1 bmi f16c movbe xsaveopt -fma4 -lwp -xop"},
    {GCC, 13, ALL, AMD, "znver4", "@rocketlake abm avx512bf16 clwb clzero mwaitx sse4a wbnoinvd"},
    {GCC, 13, ALL, INTEL, "raptorlake", "@alderlake"},
    {GCC, 13, ALL, INTEL, "meteorlake", "@alderlake"},
    {GCC, 13, ALL, INTEL, "sierraforest",
     "@alderlake avxifma avxneconvert avxvnniint8 cmpccxadd enqcmd uintr"},
    {GCC, 13, 14, INTEL, "grandridge", "@sierraforest raoint"},
    {GCC, 15, ALL, INTEL, "grandridge", "@sierraforest"},
    {GCC, 13, 13, INTEL, "graniterapids", "@sapphirerapids amx-fp16 prefetchi"},
    {GCC, 14, ALL, INTEL, "graniterapids",
     "@sapphirerapids amx-fp16 avx10.1-256 avx10.1-512 prefetchi"},
    {GCC, 15, ALL, INTEL, "emeraldrapids", "@sapphirerapids"},
    {GCC, 15, ALL, INTEL, "graniterapids-d", "@graniterapids amx-complex"},
    {GCC, 15, ALL, INTEL, "arrowlake", "@sierraforest -enqcmd"},
    {GCC, 15, ALL, INTEL, "arrowlake-s", "@arrowlake avxvnniint16 sha512 sm3 sm4"},
    {GCC, 15, ALL, INTEL, "lunarlake", "@arrowlake-s"},
    {GCC, 15, ALL, INTEL, "pantherlake", "@arrowlake-s prefetchi"},
    {GCC, 15, ALL, INTEL, "clearwaterforest", "@pantherlake enqcmd usermsr"},
    {GCC, 15, ALL, INTEL, "gracemont", "@alderlake"},
    {GCC, 15, ALL, AMD, "znver5", "@znver4 avx512vp2intersect avxvnni movdir64b movdiri prefetchi"},
    {GCC, 15, ALL, INTEL, "diamondrapids",
     "@graniterapids-d amx-avx512 amx-fp8 amx-movrs amx-tf32 apxf avx10.1-256 avx10.1-512 "
     "avx10.2-256 avx10.2-512 avxifma avxneconvert avxvnniint16 avxvnniint8 cmpccxadd movrs sha512 "
     "sm3 sm4 usermsr"},
    {GCC, 13, ALL, ZHAOXIN, "lujiazui", "@broadwell abm aes -avx -avx2 -f16c -fma"},
    {GCC, 15, ALL, ZHAOXIN, "yongfeng", "@broadwell abm aes sha"},
    {GCC, 15, ALL, ZHAOXIN, "shijidadao", "@yongfeng"},
    {CLANG, 14, ALL, INTEL, "nocona", "cx16 fxsr mmx sse sse2 sse3"},
    {CLANG, 14, ALL, INTEL, "core2", "@nocona sahf ssse3"},
    {CLANG, 14, ALL, INTEL, "nehalem", "@core2 crc32 popcnt sse4.1 sse4.2"},
    {CLANG, 14, ALL, INTEL, "corei7", "@nehalem"},
    {CLANG, 14, ALL, INTEL, "westmere", "@nehalem pclmul"},
    {CLANG, 14, ALL, INTEL, "sandybridge", "@westmere avx xsave xsaveopt"},
    {CLANG, 14, ALL, INTEL, "corei7-avx", "@sandybridge"},
    {CLANG, 14, ALL, INTEL, "ivybridge", "@sandybridge f16c fsgsbase rdrnd"},
    {CLANG, 14, ALL, INTEL, "core-avx-i", "@ivybridge"},
    {CLANG, 14, ALL, INTEL, "haswell", "@ivybridge avx2 bmi bmi2 fma invpcid lzcnt movbe"},
    {CLANG, 14, ALL, INTEL, "core-avx2", "@haswell"},
    {CLANG, 14, ALL, INTEL, "broadwell", "@haswell adx prfchw rdseed"},
    {CLANG, 14, ALL, INTEL, "skylake", "@broadwell aes clflushopt sgx xsavec xsaves"},
    {CLANG, 14, ALL, INTEL, "skylake-avx512",
     "@skylake avx512bw avx512cd avx512dq avx512f avx512vl clwb pku -sgx"},
    {CLANG, 14, ALL, INTEL, "cannonlake", "@skylake-avx512 avx512ifma avx512vbmi sgx sha -clwb"},
    {CLANG, 14, ALL, INTEL, "icelake-client",
     "@cannonlake avx512bitalg avx512vbmi2 avx512vnni avx512vpopcntdq gfni rdpid vaes vpclmulqdq"},
    {CLANG, 14, ALL, INTEL, "rocketlake", "@icelake-client -sgx"},
    {CLANG, 14, ALL, INTEL, "icelake-server", "@icelake-client clwb pconfig wbnoinvd"},
    {CLANG, 14, ALL, INTEL, "cascadelake", "@skylake-avx512 avx512vnni"},
    {CLANG, 14, ALL, INTEL, "tigerlake",
     "@icelake-client avx512vp2intersect clwb kl movdir64b movdiri shstk widekl"},
    {CLANG, 14, ALL, INTEL, "cooperlake", "@cascadelake avx512bf16"},
    {CLANG, 14, 15, INTEL, "sapphirerapids",
     "@icelake-server amx-bf16 amx-int8 amx-tile avx512bf16 avx512fp16 avx512vp2intersect avxvnni "
     "cldemote enqcmd movdir64b movdiri ptwrite serialize shstk tsxldtrk uintr waitpkg"},
    {CLANG, 16, ALL, INTEL, "sapphirerapids",
     "@icelake-server amx-bf16 amx-int8 amx-tile avx512bf16 avx512fp16 avxvnni cldemote enqcmd "
     "movdir64b movdiri ptwrite serialize shstk tsxldtrk uintr waitpkg"},
    {CLANG, 14, 20, INTEL, "alderlake",
     "@skylake avxvnni cldemote clwb gfni hreset kl movdir64b movdiri pconfig pku ptwrite rdpid "
     "serialize sha shstk vaes vpclmulqdq waitpkg widekl"},
    {CLANG, 21, ALL, INTEL, "alderlake",
     "@skylake avxvnni clwb gfni hreset kl movdir64b movdiri pconfig pku ptwrite rdpid serialize "
     "sha shstk vaes vpclmulqdq waitpkg widekl"},
    {CLANG, 14, ALL, INTEL, "bonnell", "@core2 movbe"},
    {CLANG, 14, ALL, INTEL, "atom", "@bonnell"},
    {CLANG, 14, ALL, INTEL, "silvermont", "@westmere movbe prfchw rdrnd"},
    {CLANG, 14, ALL, INTEL, "slm", "@silvermont"},
    {CLANG, 14, ALL, INTEL, "goldmont",
     "@silvermont aes clflushopt fsgsbase rdseed sha xsave xsavec xsaveopt xsaves"},
    {CLANG, 14, ALL, INTEL, "goldmont-plus", "@goldmont ptwrite rdpid sgx"},
    {CLANG, 14, ALL, INTEL, "tremont", "@goldmont-plus clwb gfni"},
    {CLANG, 14, 18, INTEL, "knl", "@broadwell aes avx512cd avx512er avx512f avx512pf prefetchwt1"},
    {CLANG, 19, ALL, INTEL, "knl", "@broadwell aes avx512cd avx512f"},
    {CLANG, 14, 18, INTEL, "knm", "@knl avx512vpopcntdq"},
    {CLANG, 19, ALL, INTEL, "knm", "@knl avx512vpopcntdq"},
    {CLANG, 14, ALL, LEVEL, "x86-64", "@nocona -cx16 -sse3"},
    {CLANG, 14, ALL, LEVEL, "x86-64-v2", "@nehalem"},
    {CLANG, 14, ALL, LEVEL, "x86-64-v3", "@haswell -fsgsbase -invpcid -pclmul -rdrnd -xsaveopt"},
    {CLANG, 14, ALL, LEVEL, "x86-64-v4", "@x86-64-v3 avx512bw avx512cd avx512dq avx512f avx512vl"},
    {CLANG, 14, 18, AMD, "k8", "@x86-64 3dnow 3dnowa"},
    {CLANG, 19, ALL, AMD, "k8", "@x86-64 prfchw"},
    {CLANG, 14, 18, AMD, "k8-sse3", "@k8 sse3"},
    {CLANG, 19, ALL, AMD, "k8-sse3", "@k8 sse3"},
    {CLANG, 14, 18, AMD, "opteron", "@k8"},
    {CLANG, 19, ALL, AMD, "opteron", "@k8"},
    {CLANG, 14, 18, AMD, "opteron-sse3", "@k8-sse3"},
    {CLANG, 19, ALL, AMD, "opteron-sse3", "@k8-sse3"},
    {CLANG, 14, 18, AMD, "athlon64", "@k8"},
    {CLANG, 19, ALL, AMD, "athlon64", "@k8"},
    {CLANG, 14, 18, AMD, "athlon64-sse3", "@k8-sse3"},
    {CLANG, 19, ALL, AMD, "athlon64-sse3", "@k8-sse3"},
    {CLANG, 14, 18, AMD, "athlon-fx", "@k8"},
    {CLANG, 19, ALL, AMD, "athlon-fx", "@k8"},
    {CLANG, 14, 18, AMD, "amdfam10", "@k8-sse3 cx16 lzcnt popcnt prfchw sahf sse4a"},
    {CLANG, 19, ALL, AMD, "amdfam10", "@nocona lzcnt popcnt prfchw sahf sse4a"},
    {CLANG, 14, 18, AMD, "barcelona", "@amdfam10"},
    {CLANG, 19, ALL, AMD, "barcelona", "@amdfam10"},
    {CLANG, 14, ALL, AMD, "bdver1", "@sandybridge aes fma4 lwp lzcnt prfchw sse4a xop -xsaveopt"},
    {CLANG, 14, ALL, AMD, "bdver2", "@bdver1 bmi f16c fma tbm"},
    {CLANG, 14, ALL, AMD, "bdver3", "@bdver2 fsgsbase xsaveopt"},
    {CLANG, 14, ALL, AMD, "bdver4", "@bdver3 avx2 bmi2 movbe mwaitx rdrnd"},
    {CLANG, 14, ALL, AMD, "znver1", "@skylake clzero mwaitx sha sse4a -invpcid -sgx"},
    {CLANG, 14, 14, AMD, "znver2", "@znver1 clwb rdpid wbnoinvd"},
    {CLANG, 15, ALL, AMD, "znver2", "@znver1 clwb rdpid rdpru wbnoinvd"},
    {CLANG, 14, ALL, AMD, "znver3", "@znver2 invpcid pku vaes vpclmulqdq"},
    {CLANG, 14, ALL, AMD, "btver1", "@core2 lzcnt popcnt prfchw sse4a"},
    {CLANG, 14, ALL, AMD, "btver2", "@sandybridge aes bmi f16c lzcnt movbe prfchw sse4a"},
    {CLANG, 16, ALL, AMD, "znver4",
     "@rocketlake avx512bf16 clwb clzero mwaitx rdpru shstk sse4a wbnoinvd"},
    {CLANG, 16, 20, INTEL, "raptorlake", "@alderlake"},
    {CLANG, 21, ALL, INTEL, "raptorlake", "@alderlake"},
    {CLANG, 16, 20, INTEL, "meteorlake", "@alderlake"},
    {CLANG, 21, ALL, INTEL, "meteorlake", "@alderlake"},
    {CLANG, 16, 16, INTEL, "sierraforest", "@alderlake avxifma avxneconvert avxvnniint8 cmpccxadd"},
    {CLANG, 17, 17, INTEL, "sierraforest",
     "@alderlake avxifma avxneconvert avxvnniint8 cmpccxadd enqcmd uintr"},
    {CLANG, 18, ALL, INTEL, "sierraforest",
     "@skylake avxifma avxneconvert avxvnni avxvnniint8 cldemote clwb cmpccxadd enqcmd gfni hreset "
     "kl movdir64b movdiri pconfig pku ptwrite rdpid serialize sha shstk uintr vaes vpclmulqdq "
     "waitpkg widekl"},
    {CLANG, 16, 18, INTEL, "grandridge", "@sierraforest raoint"},
    {CLANG, 19, ALL, INTEL, "grandridge", "@sierraforest"},
    {CLANG, 16, ALL, INTEL, "graniterapids", "@sapphirerapids amx-fp16 prefetchi"},
    {CLANG, 16, ALL, INTEL, "emeraldrapids", "@sapphirerapids"},
    {CLANG, 18, ALL, INTEL, "graniterapids-d", "@graniterapids amx-complex"},
    {CLANG, 18, 20, INTEL, "arrowlake", "@sierraforest"},
    {CLANG, 21, ALL, INTEL, "arrowlake", "@sierraforest -cldemote"},
    {CLANG, 18, 20, INTEL, "arrowlake-s", "@sierraforest avxvnniint16 sha512 sm3 sm4"},
    {CLANG, 21, ALL, INTEL, "arrowlake-s", "@arrowlake avxvnniint16 sha512 sm3 sm4"},
    {CLANG, 18, 20, INTEL, "lunarlake", "@arrowlake-s"},
    {CLANG, 21, ALL, INTEL, "lunarlake", "@arrowlake-s"},
    {CLANG, 18, 20, INTEL, "pantherlake", "@arrowlake-s prefetchi"},
    {CLANG, 21, 21, INTEL, "pantherlake", "@arrowlake-s prefetchi -kl -widekl"},
    {CLANG, 22, ALL, INTEL, "pantherlake", "@arrowlake-s -kl -widekl"},
    {CLANG, 18, 20, INTEL, "clearwaterforest", "@pantherlake usermsr"},
    {CLANG, 21, ALL, INTEL, "clearwaterforest",
     "@sierraforest avxvnniint16 prefetchi sha512 sm3 sm4 usermsr -kl -widekl"},
    {CLANG, 18, 20, INTEL, "gracemont", "@alderlake"},
    {CLANG, 21, ALL, INTEL, "gracemont", "@alderlake"},
    {CLANG, 19, ALL, AMD, "znver5",
     "@znver4 avx512vp2intersect avxvnni movdir64b movdiri prefetchi"},
    {CLANG, 20, 21, INTEL, "diamondrapids",
     "@graniterapids-d amx-avx512 amx-fp8 amx-movrs amx-tf32 apxf avx10.1 avx10.1-512 avx10.2 "
     "avx10.2-512 avxifma avxneconvert avxvnniint16 avxvnniint8 cmpccxadd movrs sha512 sm3 sm4 "
     "usermsr"},
    {CLANG, 22, ALL, INTEL, "diamondrapids",
     "@graniterapids-d amx-avx512 amx-fp8 amx-movrs amx-tf32 apxf avx10.1 avx10.1-512 avx10.2 "
     "avx10.2-512 avxifma avxneconvert avxvnniint16 avxvnniint8 cmpccxadd movrs sha512 sm3 sm4"},
    {CLANG, 22, ALL, INTEL, "novalake",
     "@diamondrapids hreset -amx-avx512 -amx-bf16 -amx-complex -amx-fp16 -amx-fp8 -amx-int8 "
     "-amx-movrs -amx-tf32 -amx-tile -cldemote -tsxldtrk -wbnoinvd"},
    {CLANG, 14, ALL, INTEL, "penryn", "@core2 sse4.1"},
    {CLANG, 14, ALL, INTEL, "skx", "@skylake-avx512"},
    {CLANG, 22, ALL, INTEL, "wildcatlake", "@pantherlake"},
};

// The names of 32-bit processors that GCC's driver gives (march.cpp's
// FALLBACK_ROWS) and that take no 64-bit compile, with the sets each brings:
// processor_alias_table rows without PTA_64BIT (their PTA_* sets,
// gcc/common/config/i386/i386-common.cc), the Processors rows without
// FeatureX86_64 (their Features* sets, llvm's X86TargetParser.cpp). Two
// instructions come with the name rather than an -m flag, and the rows name
// them too: CMPXCHG8B from pentium on, CMOVcc from pentiumpro, athlon and,
// for GCC, geode on (GCC's gcc/config/i386/x86-tune.def, X86_ARCH_CMPXCHG8B
// and X86_ARCH_CMOV; clang's FeatureCMPXCHG8B and FeatureCMOV, which its
// geode lacks). clang 19 took 3DNow! away and gives PRFCHW to the names that
// had it. Both compilers have taken every one of the names with -m32 since
// long before the releases here, and test_cflags.py holds each row against
// each compiler installed.
const struct name32_row {
  compiler_family family;
  int from, to;
  const char *name;
  const char *sets;
} NAMES_32[] = {
    {GCC, 11, ALL, "i386", ""},
    {GCC, 11, ALL, "i486", ""},
    {GCC, 11, ALL, "pentium", "cmpxchg8b"},
    {GCC, 11, ALL, "pentium-mmx", "cmpxchg8b mmx"},
    {GCC, 11, ALL, "pentiumpro", "cmpxchg8b cmov"},
    {GCC, 11, ALL, "pentium2", "cmpxchg8b cmov mmx fxsr"},
    {GCC, 11, ALL, "pentium3", "cmpxchg8b cmov mmx sse fxsr"},
    {GCC, 11, ALL, "pentium-m", "cmpxchg8b cmov mmx sse sse2 fxsr"},
    {GCC, 11, ALL, "pentium4", "cmpxchg8b cmov mmx sse sse2 fxsr"},
    {GCC, 11, ALL, "prescott", "cmpxchg8b cmov mmx sse sse2 sse3 fxsr"},
    {GCC, 11, ALL, "k6", "cmpxchg8b mmx"},
    {GCC, 11, ALL, "k6-3", "cmpxchg8b mmx 3dnow"},
    {GCC, 11, ALL, "athlon", "cmpxchg8b cmov mmx 3dnow 3dnowa"},
    {GCC, 11, ALL, "athlon-4", "cmpxchg8b cmov mmx 3dnow 3dnowa sse fxsr"},
    {GCC, 11, ALL, "geode", "cmpxchg8b cmov mmx 3dnow 3dnowa"},
    {CLANG, 14, ALL, "i386", ""},
    {CLANG, 14, ALL, "i486", ""},
    {CLANG, 14, ALL, "pentium", "cmpxchg8b"},
    {CLANG, 14, ALL, "pentium-mmx", "cmpxchg8b mmx"},
    {CLANG, 14, ALL, "pentiumpro", "cmpxchg8b cmov"},
    {CLANG, 14, ALL, "pentium2", "cmpxchg8b cmov mmx fxsr"},
    {CLANG, 14, ALL, "pentium3", "cmpxchg8b cmov mmx sse fxsr"},
    {CLANG, 14, ALL, "pentium-m", "cmpxchg8b cmov mmx sse sse2 fxsr"},
    {CLANG, 14, ALL, "pentium4", "cmpxchg8b cmov mmx sse sse2 fxsr"},
    {CLANG, 14, ALL, "prescott", "cmpxchg8b cmov mmx sse sse2 sse3 fxsr"},
    {CLANG, 14, ALL, "k6", "cmpxchg8b mmx"},
    {CLANG, 14, 18, "k6-3", "cmpxchg8b mmx 3dnow"},
    {CLANG, 19, ALL, "k6-3", "cmpxchg8b mmx prfchw"},
    {CLANG, 14, 18, "athlon", "cmpxchg8b cmov mmx 3dnow 3dnowa"},
    {CLANG, 19, ALL, "athlon", "cmpxchg8b cmov mmx prfchw"},
    {CLANG, 14, 18, "athlon-4", "cmpxchg8b cmov mmx 3dnow 3dnowa sse fxsr"},
    {CLANG, 19, ALL, "athlon-4", "cmpxchg8b cmov mmx prfchw sse fxsr"},
    {CLANG, 14, 18, "geode", "cmpxchg8b mmx 3dnow 3dnowa"},
    {CLANG, 19, ALL, "geode", "cmpxchg8b mmx prfchw"},
};

// A word of a row's sets into set: "word" its set, "-word" takes it away.
void apply_set_word(const char *word, size_t length, isa_set &set) {
  const bool take = *word == '-';
  if (take) {
    ++word;
    --length;
  }
  const int i = isa_index(word, length);
  if (i >= 0) set.set(static_cast<size_t>(i), !take);
}

const name32_row *find_32bit_row(const compiler &c, const char *name) {
  for (const name32_row &row : NAMES_32) {
    if (row.family == c.family && c.version >= row.from && c.version <= row.to &&
        strcmp(row.name, name) == 0)
      return &row;
  }
  return nullptr;
}

const char *family_name(compiler_family f) {
  return f == GCC ? "gcc" : "clang";
}

const name_row *find_row(const compiler &c, const char *name, size_t length) {
  for (const name_row &row : NAMES) {
    if (row.family == c.family && c.version >= row.from && c.version <= row.to &&
        strlen(row.name) == length && strncmp(row.name, name, length) == 0)
      return &row;
  }
  return nullptr;
}

constexpr size_t NAME_COUNT = sizeof NAMES / sizeof NAMES[0];

// The sets of one release's rows, each worked out once: a parent is resolved
// in the same release, and is always an earlier row, so the rows form no
// cycle; a row being worked out counts as empty should one name itself.
class resolver {
 public:
  explicit resolver(const compiler &c) : c_(c) {}

  const isa_set &sets(size_t row) {
    if (state_[row] == DONE || state_[row] == BUSY) return sets_[row];
    state_[row] = BUSY;
    isa_set set;
    for (const char *p = NAMES[row].sets; *p != '\0';) {
      while (*p == ' ') ++p;
      const char *end = p;
      while (*end != '\0' && *end != ' ') ++end;
      if (end == p) break;
      if (*p == '@') {
        const name_row *parent = find_row(c_, p + 1, static_cast<size_t>(end - p - 1));
        if (parent != nullptr) set |= sets(static_cast<size_t>(parent - NAMES));
      } else {
        apply_set_word(p, static_cast<size_t>(end - p), set);
      }
      p = end;
    }
    sets_[row] = set;
    state_[row] = DONE;
    return sets_[row];
  }

 private:
  enum : uint8_t { TODO, BUSY, DONE };
  const compiler &c_;
  isa_set sets_[NAME_COUNT];
  uint8_t state_[NAME_COUNT] = {};
};

}  // namespace

bool parse_compiler(const char *text, compiler &out) {
  for (const compiler_family family : {GCC, CLANG}) {
    const char *name = family_name(family);
    const size_t n = strlen(name);
    if (strncmp(text, name, n) != 0 || text[n] != '-') continue;
    const char *digits = text + n + 1;
    // The major release, then nothing or dot-separated numbers (12.2.0).
    if (*digits < '1' || *digits > '9') return false;
    char *end = nullptr;
    const long major = strtol(digits, &end, 10);
    const char *p = end;
    while (*p == '.') {
      if (p[1] < '0' || p[1] > '9') return false;
      for (++p; *p >= '0' && *p <= '9';) ++p;
    }
    if (*p != '\0' || !released(family, major)) return false;
    out = {family, static_cast<int>(major)};
    return true;
  }
  return false;
}

std::string known_compilers() {
  // Each family's releases as runs: "gcc-11 to gcc-15".
  std::string text;
  for (size_t i = 0; i < sizeof RELEASES / sizeof RELEASES[0];) {
    size_t last = i;
    while (last + 1 < sizeof RELEASES / sizeof RELEASES[0] &&
           RELEASES[last + 1].family == RELEASES[i].family &&
           RELEASES[last + 1].version == RELEASES[last].version + 1)
      ++last;
    const char *f = family_name(RELEASES[i].family);
    char run[64];
    if (last == i) {
      snprintf(run, sizeof run, "%s%s-%d", text.empty() ? "" : ", ", f, RELEASES[i].version);
    } else {
      snprintf(run, sizeof run, "%s%s-%d to %s-%d", text.empty() ? "" : ", ", f,
               RELEASES[i].version, f, RELEASES[last].version);
    }
    text += run;
    i = last + 1;
  }
  return text;
}

rows_known release_rows_known(const compiler &c) {
  for (const release_row &r : RELEASES) {
    if (r.family == c.family && r.version == c.version) return r.known;
  }
  return rows_known::bridged;  // no release of the table: trust nothing of it
}

compiler newest_gcc() {
  int newest = 0;
  for (const release_row &r : RELEASES) {
    if (r.family == GCC && r.version > newest) newest = r.version;
  }
  return {GCC, newest};
}

std::vector<march_name> march_names(const compiler &c) {
  std::vector<march_name> names;
  resolver r(c);
  for (size_t i = 0; i < NAME_COUNT; ++i) {
    const name_row &row = NAMES[i];
    if (row.family != c.family || c.version < row.from || c.version > row.to) continue;
    names.push_back({row.name, row.vendor, r.sets(i)});
  }
  return names;
}

bool name_features(const compiler &c, const char *name, isa_set &features) {
  const name_row *row = find_row(c, name, strlen(name));
  if (row == nullptr) return false;
  resolver r(c);
  features = r.sets(static_cast<size_t>(row - NAMES));
  return true;
}

bool takes_32bit_name(const compiler &c, const char *name) {
  return find_32bit_row(c, name) != nullptr;
}

bool name32_features(const compiler &c, const char *name, isa_set &features) {
  const name32_row *row = find_32bit_row(c, name);
  if (row == nullptr) return false;
  features.reset();
  for (const char *p = row->sets; *p != '\0';) {
    while (*p == ' ') ++p;
    const char *end = p;
    while (*end != '\0' && *end != ' ') ++end;
    if (end != p) apply_set_word(p, static_cast<size_t>(end - p), features);
    p = end;
  }
  return true;
}

std::vector<const char *> names_32bit(const compiler &c) {
  std::vector<const char *> names;
  for (const name32_row &row : NAMES_32) {
    if (row.family == c.family && c.version >= row.from && c.version <= row.to)
      names.push_back(row.name);
  }
  return names;
}
