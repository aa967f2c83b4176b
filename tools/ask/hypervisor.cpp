// The hypervisor signatures are systemd's (src/basic/virt.c, detect_vm_cpuid),
// in its words; VirtualBox's and Parallels' signatures, which systemd finds
// through DMI instead, give its words for them too.
#include "ask/hypervisor.h"

#include <cstdint>
#include <cstring>

#include "cpuid.h"

namespace {

// The hypervisor signatures of leaf 0x40000000, 12 bytes each, NULs and
// blanks included.
const struct {
  char signature[13];
  const char *name;
} HYPERVISORS[] = {
    {"XenVMMXenVMM", "xen"},
    {"KVMKVMKVM\0\0\0", "kvm"},
    {"Linux KVM Hv", "kvm"},   // KVM with Hyper-V enlightenments
    {"TCGTCGTCGTCG", "qemu"},  // QEMU without KVM
    {"VMwareVMware", "vmware"},
    {"Microsoft Hv", "microsoft"},
    {"bhyve bhyve ", "bhyve"},
    {"QNXQVMBSQG\0\0", "qnx"},
    {"ACRNACRNACRN", "acrn"},
    {"SRESRESRESRE", "sre"},
    {"Apple VZ\0\0\0\0", "apple"},
    {"VBoxVBoxVBox", "oracle"},  // VirtualBox's minimal and KVM interfaces
    {"prl hyperv  ", "parallels"},
    {" lrpepyh  vr", "parallels"},  // the same, each register's bytes reversed (older releases)
};

void store_le(char *dst, uint32_t v) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

const char *hypervisor_name() {
  if (((cpuid_query(1, 0).ecx >> 31) & 1) == 0) return "none";  // leaf 1 ecx[31]
  const cpuid_regs r = cpuid_query(0x40000000, 0);
  char signature[12];
  store_le(signature + 0, r.ebx);
  store_le(signature + 4, r.ecx);
  store_le(signature + 8, r.edx);
  for (const auto &h : HYPERVISORS) {
    if (memcmp(signature, h.signature, sizeof signature) == 0) return h.name;
  }
  return "vm-other";
}
