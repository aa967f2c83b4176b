// The report: every probe in a fixed order, formatted as one line of JSON.
// Written into the caller's buffer, so that the exported frame (g_json) and the
// tools (a buffer of their own, one processor at a time) share the same code.
#include "report.h"

#include <cstdio>
#include <cstring>

#include "core_count.h"
#include "cpu_probe.h"
#include "ombrix.h"
#include "utf8.h"

namespace {

// Worst case of json_escape: every byte becomes six ("\u00XX" or "\ufffd").
constexpr size_t escaped_size(size_t text_size) {
  // text_size counts the NUL, which does not grow: a 49-byte brand needs 48 * 6 + 1 = 289 bytes.
  return (text_size - 1) * 6 + 1;
}

}  // namespace

size_t json_escape(const char *s, char *out, size_t out_size) {
  if (out_size == 0) return 0;
  // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and pass the test
  // for control characters below.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  size_t len = 0;
  while (*p != 0) {
    char piece[8];
    size_t n;
    size_t consumed = 1;
    if (*p == '"' || *p == '\\') {
      piece[0] = '\\';
      piece[1] = static_cast<char>(*p);
      n = 2;
    } else if (*p < 0x20) {
      // Six characters and snprintf's NUL take 7 of the 8 bytes in piece; n leaves the NUL out.
      n = static_cast<size_t>(snprintf(piece, sizeof piece, "\\u%04x", *p));
    } else if ((consumed = utf8_sequence(p)) == 0) {
      memcpy(piece, "\\ufffd", 6);
      n = 6;
      // utf8_sequence has just set consumed to 0; without this reset the loop would never move
      // past the bad byte.
      consumed = 1;
    } else {
      memcpy(piece, p, consumed);
      n = consumed;
    }
    // The >= keeps one byte for the NUL: with out_size 8 and len 6, a two-byte piece is refused.
    // Pieces go in whole or not at all, so a cut never splits an escape or a UTF-8 sequence.
    if (len + n >= out_size) break;
    memcpy(out + len, piece, n);
    len += n;
    p += consumed;
  }
  out[len] = '\0';
  return len;
}

namespace {

// What CPUID alone decides.
struct cpu_fields {
  char vendor[VENDOR_SIZE];
  char brand[BRAND_SIZE];
  cpu_signature sig;
  cache_sizes caches;
  nominal_clocks nominal;
  char features[FEATURE_LIST_SIZE];
  int x64;
  int hypervisor;
};

void probe_identity(cpu_fields &c) {
  get_vendor(c.vendor);
  read_brand(c.brand);
  c.sig = decode_signature(cpuid_query(1, 0).eax);
  c.caches = probe_caches();
  c.nominal = probe_nominal_clocks();
}

void probe_features(cpu_fields &c) {
  feature_list_text(c.features);
  c.x64 = test_x64();
  // Only 1 counts as present, so the -1 of an unknown name would be reported as 0.
  c.hypervisor = ombrix_has_feature("hypervisor") == 1 ? 1 : 0;
}

void format_report(char *out, size_t out_size, const cpu_fields &c, const machine_values &m) {
  char vendor_json[escaped_size(VENDOR_SIZE)];
  json_escape(c.vendor, vendor_json, sizeof vendor_json);
  char brand_json[escaped_size(BRAND_SIZE)];
  json_escape(c.brand, brand_json, sizeof brand_json);

  // c.features goes in unescaped because it is already quoted and comma-separated; an empty list
  // gives []. The two escaped strings, the list and fourteen ints stay under 2 KB, so g_json holds
  // the whole line.
  snprintf(out, out_size,
           "{\"vendor\":\"%s\",\"brand\":\"%s\",\"family\":%d,\"model\":%d,\"stepping\":%d,"
           "\"physical_cores\":%d,\"logical_cores\":%d,\"l1d_kb\":%d,\"l1i_kb\":%d,"
           "\"l2_kb\":%d,\"l3_kb\":%d,\"base_mhz\":%d,\"max_mhz\":%d,\"current_mhz\":%d,"
           "\"features\":[%s],\"hypervisor\":%d,\"x64\":%d}",
           vendor_json, brand_json, c.sig.family, c.sig.model, c.sig.stepping, m.physical_cores,
           m.logical_cores, c.caches.l1d_kb, c.caches.l1i_kb, c.caches.l2_kb, c.caches.l3_kb,
           c.nominal.base_mhz, c.nominal.max_mhz, m.current_mhz, c.features, c.hypervisor, c.x64);
}

}  // namespace

void write_report(char *out, size_t out_size, const char *cpuinfo_path) {
  cpu_fields c;
  machine_values m;
  probe_identity(c);
  m.current_mhz = ombrix_current_mhz();  // sleeps 50 ms
  probe_features(c);
  m.logical_cores = logical_cores();
  m.physical_cores = count_physical_cores_at(cpuinfo_path);
  format_report(out, out_size, c, m);
}

// Fills the same cpu_fields as write_report, so both give identical output for equal CPUID answers
// and machine values.
void write_report_with(char *out, size_t out_size, const machine_values &machine) {
  cpu_fields c;
  probe_identity(c);
  probe_features(c);
  format_report(out, out_size, c, machine);
}
