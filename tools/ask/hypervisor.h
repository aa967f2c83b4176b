// The hypervisor the processor runs under, as systemd-detect-virt --vm words
// it. Read from CPUID alone, so a recorded dump is named as the live machine.
#pragma once

// "kvm", "microsoft", "vmware", "xen", "qemu", ...: the hypervisor whose
// signature leaf 0x40000000 holds, "vm-other" for a signature not in the
// table, "none" where leaf 1 ecx[31] says no hypervisor is there.
const char *hypervisor_name();
