#include "speak/topology.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "speak/caches.h"

nlohmann::ordered_json place_record(const processor_place &place) {
  nlohmann::ordered_json r;
  r["cpu"] = place.cpu;
  r["apic_id"] = place.apic_id;
  r["package"] = place.package;
  r["die"] = place.die;
  r["core"] = place.core;
  r["thread"] = place.thread;
  if (place.module >= 0) r["module"] = place.module;
  if (place.tile >= 0) r["tile"] = place.tile;
  if (place.die_group >= 0) r["die_group"] = place.die_group;
  if (place.node >= 0) r["node"] = place.node;
  if (core_kind_name(place.kind) != nullptr) r["kind"] = core_kind_name(place.kind);
  return r;
}

std::string place_lines(const std::vector<processor_place> &places, const char *dump) {
  std::string text;
  for (const processor_place &p : places) {
    nlohmann::ordered_json r;
    if (dump != nullptr) r["dump"] = dump;
    r.update(place_record(p));
    text += r.dump() + "\n";
  }
  return text;
}

std::string place_table(const std::vector<processor_place> &places,
                        const std::vector<cache_instance> &caches) {
  // The cache columns, one a level and type, in the instances' order; each
  // processor's instance in each, numbered from 0 within the column.
  std::vector<std::string> names;
  std::map<std::pair<std::string, int>, int> instance_of;  // (column, cpu) -> number
  std::map<std::string, int> next;
  for (const cache_instance &c : caches) {
    const std::string name = cache_name(c);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    const int number = next[name]++;
    for (int cpu : c.cpus) instance_of[{name, cpu}] = number;
  }
  std::string cache_header;
  for (const std::string &n : names) cache_header += (cache_header.empty() ? "" : ":") + n;
  std::vector<std::vector<std::string>> rows = {{"CPU", "SOCKET", "DIE", "CORE"}};
  if (!names.empty()) rows[0].push_back(cache_header);
  rows[0].push_back("KIND");
  for (const processor_place &p : places) {
    std::vector<std::string> row = {std::to_string(p.cpu), std::to_string(p.package),
                                    std::to_string(p.die), std::to_string(p.core)};
    if (!names.empty()) {
      std::string cell;
      for (const std::string &n : names) {
        const auto at = instance_of.find({n, p.cpu});
        cell += (cell.empty() ? "" : ":") +
                (at == instance_of.end() ? std::string("-") : std::to_string(at->second));
      }
      row.push_back(cell);
    }
    const char *kind = core_kind_name(p.kind);
    row.push_back(kind != nullptr ? kind : "-");
    rows.push_back(row);
  }
  // Right-aligned as lscpu -e aligns its columns, the last one left.
  std::vector<size_t> width(rows[0].size(), 0);
  for (const auto &row : rows)
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  std::string text;
  for (const auto &row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += ' ';
      const std::string pad(width[i] - row[i].size(), ' ');
      line += i + 1 < row.size() ? pad + row[i] : row[i];
    }
    text += line + "\n";
  }
  return text;
}

nlohmann::ordered_json topology_counts_record(const topology_counts &counts) {
  nlohmann::ordered_json r;
  r["packages"] = counts.packages;
  r["dies"] = counts.dies;
  r["cores"] = counts.cores;
  r["threads"] = counts.threads;
  if (counts.kinds_known) {
    r["performance_cores"] = counts.performance_cores;
    r["efficiency_cores"] = counts.efficiency_cores;
  }
  return r;
}

std::vector<std::string> place_warnings(const std::vector<processor_place> &places,
                                        const std::string &prefix) {
  std::vector<std::string> lines;
  for (const processor_place &p : places) {
    for (const std::string &w : p.warnings) {
      const std::string line = "warning: " + prefix + w;
      if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    }
  }
  const std::vector<uint32_t> repeated = repeated_apic_ids(places);
  if (!repeated.empty()) {
    std::string ids;
    for (uint32_t id : repeated) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    std::vector<int> cpus;
    for (const processor_place &p : places)
      if (std::find(repeated.begin(), repeated.end(), p.apic_id) != repeated.end())
        cpus.push_back(p.cpu);
    std::string blocks;
    for (int c : cpus) blocks += (blocks.empty() ? "" : ", ") + std::to_string(c);
    lines.push_back("warning: " + prefix + "processors " + blocks + " repeat APIC ID" +
                    (repeated.size() > 1 ? "s " : " ") + ids +
                    ": one processor recorded more than once, or a hypervisor that gives two "
                    "the same ID");
  }
  return lines;
}
