// Every feature name the compilers' __builtin_cpu_supports takes on x86-64,
// and what each one means as the compilers test it: the rows of the table of
// instruction sets (isa.h) that have a name, with its spellings, its CPUID
// bits, the XSAVE state its instructions need and the kernel's /proc/cpuinfo
// flag for it.
//
// --list prints the library's own twenty names in the library's order
// (src/feature_table.h), then "x64", then the others in the table's order
// (GCC's i386-isas.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ask/isa.h"
#include "ask/leaves.h"

// The row that takes this spelling (exactly, as the compilers compare); nullptr
// for any other text.
const isa_def *find_feature(const char *name);

// Whether the processor cpuid_query answers for has the feature, from CPUID
// alone, through leaves (one reader, each leaf asked once): the library's rows
// by the library's own table (src/feature_table.h), the others by their bits.
// For one name, feature_answer asks the library itself.
bool feature_present(const isa_def &f, cpuid_leaves &leaves);

// 1, 0, or -1 for a name no row takes: --has. The library's names are
// ombrix_has_feature's answers.
int feature_answer(const char *name);

// The rows that have a name, in --list's order.
const std::vector<const isa_def *> &feature_rows();

// The names --list prints: each row's first spelling, in that order.
std::vector<std::string> feature_names();

// The names --has answers 1 for, in --list order: --features.
std::vector<std::string> present_features();

// Whether a name is one of the library's own (answered by ombrix_has_feature,
// and reported in its "features" list or as a field of its own).
bool library_feature(const std::string &name);
