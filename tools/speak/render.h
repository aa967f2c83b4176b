// Renderings of the library's report beside its own JSON line, shared by the
// tools: processor lists in the kernel's syntax, kinds of processor, and the
// Prometheus text exposition format. Each takes the report's values (the JSON
// line the library wrote, or that line parsed) and asks the processor nothing.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ask/caches.h"
#include "ask/topology.h"

// "0-7,16": ascending numbers, runs of three or more joined by a dash, as the
// kernel writes /sys/devices/system/cpu/online. The numbers must be ascending.
std::string cpu_list_text(const std::vector<int> &cpus);

// JSON Lines: record(item) a line for each item, headed by "dump":NAME where
// dump is not null (the name as given: the JSON writer escapes it).
template <typename Item, typename Record>
std::string json_lines(const std::vector<Item> &items, Record record, const char *dump) {
  std::string text;
  for (const Item &item : items) {
    nlohmann::ordered_json r;
    if (dump != nullptr) r["dump"] = dump;
    r.update(record(item));
    text += r.dump() + "\n";
  }
  return text;
}

// Rows as lscpu aligns its columns: each column as wide as its widest cell,
// one blank between two, column i left-aligned where left[i] is true and
// right-aligned otherwise; the last cell carries no trailing blanks.
std::string aligned_table(const std::vector<std::vector<std::string>> &rows,
                          const std::vector<bool> &left);

// Processors whose reports agree on every field but current_mhz.
struct processor_kind {
  std::vector<int> cpus;  // in the order given
  std::string report;     // the report of the kind's first processor
};

// Groups (processor, report line) pairs into kinds, in the order of each
// kind's first processor.
std::vector<processor_kind> group_kinds(const std::vector<std::pair<int, std::string>> &reports);

// The record of one kind: {"cpus":"0-7","count":8,"report":{...}}, with
// "dump":NAME first when dump is not null (NAME already escaped for JSON).
std::string kind_record(const processor_kind &kind, const char *dump_json);

// What a tool adds to the report's values in the exposition; each is left
// out where it is not given.
struct prometheus_extras {
  int level = -1;                    // the x86-64 level (level.h)
  const char *march = nullptr;       // --march's answer: a label of ombrix_cpu_info
  const char *hypervisor = nullptr;  // --hypervisor's answer: a label of ombrix_cpu_info
  // The names --has answers 1 for beyond the report's own features (the
  // compilers' names, ask/isa.h): ombrix_cpu_feature is 1 for them too.
  const std::vector<std::string> *present = nullptr;
  // The names --usable answers for here and its answer for each, in --list's
  // order (this machine's only: a dump holds no kernel): one
  // ombrix_cpu_feature_usable sample a name.
  const std::vector<std::pair<std::string, bool>> *usable = nullptr;
  // The machine's cache instances: one ombrix_cpu_cache_instances sample a
  // level of ombrix_cpu_cache_bytes.
  const std::vector<cache_instance> *caches = nullptr;
  // The machine's packages, dies, cores and threads (ask/topology.h): one
  // ombrix_cpu_topology sample each, and ombrix_cpu_topology_cores for each
  // kind of core where the leaves tell it.
  const topology_counts *topology = nullptr;
};

// The report as Prometheus text exposition (format 0.0.4): # HELP and # TYPE
// lines, base units (bytes, hertz), label values escaped. feature_names are the
// names of `ombrix --list`, in its order.
std::string prometheus_text(const nlohmann::ordered_json &report,
                            const std::vector<std::string> &feature_names,
                            const prometheus_extras &extras);
