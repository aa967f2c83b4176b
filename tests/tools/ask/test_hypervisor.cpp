// The hypervisor's name over fake processors.
#include <gtest/gtest.h>

#include <cstring>

#include "ask/hypervisor.h"
#include "cpus.h"
#include "dumps/fake_cpu.h"

namespace {

// The hypervisor from leaf 0x40000000's signature, in systemd-detect-virt's
// words; asked only where leaf 1 says a hypervisor is there.
TEST(Hypervisor, SignaturesInSystemdsWords) {
  const struct {
    const char signature[13];
    bool bit;
    const char *name;
  } cases[] = {
      {"KVMKVMKVM\0\0\0", true, "kvm"},      {"Linux KVM Hv", true, "kvm"},
      {"Microsoft Hv", true, "microsoft"},   {"VMwareVMware", true, "vmware"},
      {"XenVMMXenVMM", true, "xen"},         {"TCGTCGTCGTCG", true, "qemu"},
      {"VBoxVBoxVBox", true, "oracle"},      {" lrpepyh  vr", true, "parallels"},
      {"prl hyperv  ", true, "parallels"},   {"bhyve bhyve ", true, "bhyve"},
      {"ACRNACRNACRN", true, "acrn"},        {"QNXQVMBSQG\0\0", true, "qnx"},
      {"Apple VZ\0\0\0\0", true, "apple"},   {"SRESRESRESRE", true, "sre"},
      {"KVMKVMKVM   ", true, "vm-other"},  // blanks where KVM writes NULs
      {"kvmkvmkvm\0\0\0", true, "vm-other"}, {"\0\0\0\0\0\0\0\0\0\0\0\0", true, "vm-other"},
      {"KVMKVMKVM\0\0\0", false, "none"},
  };
  for (const auto &c : cases) {
    uint32_t regs[3];
    memcpy(regs, c.signature, sizeof regs);
    FakeCpu cpu({{0x0, 0, vendor_leaf("AuthenticAMD", 0x10)},
                 {0x1, 0, {0x00b00f21, 0, c.bit ? 1u << 31 : 0, 0}},
                 {0x40000000, 0, {0x40000001, regs[0], regs[1], regs[2]}}});
    EXPECT_STREQ(hypervisor_name(), c.name) << c.name;
    EXPECT_EQ(cpu.was_asked(0x40000000), c.bit) << c.name;
  }
}

}  // namespace
