// Writes one processor's CPUID leaves in the layout of `cpuid -r`:
//   "   0x00000007 0x00: eax=0x00000000 ebx=0x219c01ab ecx=0x00400004 edx=0x88000000"
//
// Every basic and extended leaf up to the highest that leaves 0 and 0x80000000
// state, with the subleaves of the leaves that have them:
//   4, 0x8000001D  cache descriptors, until type (eax[4:0]) 0
//   7              subleaves 0 .. eax of subleaf 0
//   0xB            topology levels, until level type (ecx[15:8]) 0
//   0xD            0 and 1, then each state component set in XCR0 or XSS
// and, under a hypervisor, its own range from 0x40000000. The walks are
// bounded, so a hypervisor that never ends a list cannot make the dump endless.
//
// The leaves come from cpuid_query: the instruction in ombrix-dump, a table in
// the tests.
#pragma once

#include <cstdio>

void write_processor_leaves(FILE *out);
