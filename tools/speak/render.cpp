/*
 * Renders processor data as text: compact processor lists, one JSON record per distinct kind of
 * processor, Prometheus exposition text and aligned tables. Kinds are formed by comparing report
 * lines with the measured clock blanked out. For Prometheus, one family object collects the text
 * while a fixed sequence of series functions appends to it; they read the report through values
 * and take what else they need from the extras, where a null pointer or a negative level drops a
 * family or a label.
 */
#include "speak/render.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "speak/caches.h"

// Joins runs of consecutive numbers into ranges: {0, 1, 2, 5} gives "0-2,5" and an empty list
// gives "". Only neighbours in the vector are compared and nothing is sorted here, so {1, 0} comes
// out as "1,0"; a caller that wants ranges must pass ascending numbers.
std::string cpu_list_text(const std::vector<int> &cpus) {
  std::string text;
  for (size_t i = 0; i < cpus.size();) {
    size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += std::to_string(cpus[i]);
    if (j > i) text += '-' + std::to_string(cpus[j]);  // a run of two too, as the kernel writes it
    i = j + 1;
  }
  return text;
}

namespace {

// The report line with the digits of current_mhz removed: the one field that
// is measured rather than read from the processor.
std::string without_current_mhz(const std::string &report) {
  static const std::string key = "\"current_mhz\":";
  const size_t at = report.find(key);
  // Without the key the whole line serves for the comparison.
  if (at == std::string::npos) return report;
  // The value ends at the next comma or closing brace, so "current_mhz":4200,"a":1 becomes
  // "current_mhz":,"a":1. That is no longer JSON and is fit only for comparing.
  size_t end = at + key.size();
  while (end < report.size() && report[end] != ',' && report[end] != '}') ++end;
  return report.substr(0, at + key.size()) + report.substr(end);
}

}  // namespace

// keys runs parallel to kinds: keys[k] is the comparison text of kinds[k], so both must grow
// together. Kinds come out in order of first appearance, and each keeps the full report of its
// first processor, with that processor's own current_mhz.
std::vector<processor_kind> group_kinds(const std::vector<std::pair<int, std::string>> &reports) {
  std::vector<processor_kind> kinds;
  std::vector<std::string> keys;
  for (const auto &[cpu, report] : reports) {
    const std::string key = without_current_mhz(report);
    size_t k = 0;
    while (k < keys.size() && keys[k] != key) ++k;
    if (k == keys.size()) {
      keys.push_back(key);
      kinds.push_back(processor_kind{{}, report});
    }
    kinds[k].cpus.push_back(cpu);
  }
  return kinds;
}

// Builds the JSON by hand: dump_json goes between the quotes as it stands, so it must already be
// escaped, and kind.report must be a complete JSON value. Processors 2, 0, 1 give
// "cpus":"0-2","count":3.
std::string kind_record(const processor_kind &kind, const char *dump_json) {
  std::string record = "{";
  if (dump_json != nullptr) record += std::string("\"dump\":\"") + dump_json + "\",";
  // A copy is sorted because kind is const and cpu_list_text finds runs only among ascending
  // neighbours.
  std::vector<int> cpus = kind.cpus;
  std::sort(cpus.begin(), cpus.end());  // a dump may number its blocks in any order
  record += "\"cpus\":\"" + cpu_list_text(cpus) +
            "\",\"count\":" + std::to_string(kind.cpus.size()) + ",\"report\":" + kind.report + "}";
  return record;
}

namespace {

// A label value as the exposition format wants it: backslash, double quote and
// line feed escaped, everything else as it is (the report's text is UTF-8).
std::string label(const std::string &value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The output so far. A sample belongs to the header written last, so header has to be called
// before the samples of its family; nothing here enforces that.
struct family {
  std::string text;
  void header(const char *name, const char *help) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
  }
  void sample(const std::string &series, long long value) {
    text += series + " " + std::to_string(value) + "\n";
  }
};

// The report's values by key: 0 and "" where a key is missing or of another
// type.
struct values {
  // Held by reference, so the report must outlive this object.
  const nlohmann::ordered_json &report;
  long long number(const char *key) const {
    const auto it = report.find(key);
    // A floating-point or boolean value also gives 0, so callers cannot tell a missing key from a
    // real 0.
    return it != report.end() && it->is_number_integer() ? it->get<long long>() : 0;
  }
  std::string text(const char *key) const {
    const auto it = report.find(key);
    return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  bool has_feature(const std::string &name) const {
    // These two names are read as integer keys of the report itself, and the features array is not
    // consulted for them.
    if (name == "hypervisor" || name == "x64") return number(name.c_str()) != 0;
    const auto features = report.find("features");
    if (features == report.end() || !features->is_array()) return false;
    for (const auto &f : *features) {
      if (f.is_string() && f.get<std::string>() == name) return true;
    }
    return false;
  }
};

// A report's series, one function a family, in the order they are written.

void info_series(family &out, const values &v, const prometheus_extras &extras) {
  out.header("ombrix_cpu_info",
             "The processor's identity from CPUID, its -march= name and its hypervisor; always 1.");
  std::string info = "ombrix_cpu_info{vendor=\"" + label(v.text("vendor")) + "\",brand=\"" +
                     label(v.text("brand")) + "\",family=\"" + std::to_string(v.number("family")) +
                     "\",model=\"" + std::to_string(v.number("model")) + "\",stepping=\"" +
                     std::to_string(v.number("stepping")) + "\"";
  // A null extra leaves its label out altogether instead of writing it empty.
  if (extras.march != nullptr) info += ",march=\"" + label(extras.march) + "\"";
  if (extras.hypervisor != nullptr) info += ",hypervisor=\"" + label(extras.hypervisor) + "\"";
  out.sample(info + "}", 1);
}

// A null list counts as an empty one.
bool listed(const std::vector<std::string> *names, const std::string &name) {
  return names != nullptr && std::find(names->begin(), names->end(), name) != names->end();
}

void feature_series(family &out, const values &v, const std::vector<std::string> &names,
                    const prometheus_extras &extras) {
  out.header("ombrix_cpu_feature", "1 when the processor has the named feature, else 0.");
  for (const std::string &name : names) {
    // Either source is enough: the report or the extras' list of present names. A feature found in
    // neither still gets a sample, with value 0.
    out.sample("ombrix_cpu_feature{name=\"" + label(name) + "\"}",
               v.has_feature(name) || listed(extras.present, name));
  }
}

void usable_series(family &out, const prometheus_extras &extras) {
  if (extras.usable == nullptr) return;
  out.header("ombrix_cpu_feature_usable",
             "1 when a program may use the named feature here: the processor has it, the "
             "kernel enabled its register state and lists it; else 0.");
  for (const auto &[name, usable] : *extras.usable)
    out.sample("ombrix_cpu_feature_usable{name=\"" + label(name) + "\"}", usable);
}

// One family of samples from the report's keys, each scaled into its base
// unit; keys at 0 or below (unknown, or the measured -1) are left out, and the
// family with them when none is left.
struct scaled_key {
  const char *key, *label;
};
void scaled_series(family &out, const values &v, const char *name, const char *label_name,
                   const char *help, const std::vector<scaled_key> &keys, long long scale) {
  bool any = false;
  for (const scaled_key &k : keys) {
    // The header waits for the first key that passes this test, so a family without samples leaves
    // no header behind.
    if (v.number(k.key) <= 0) continue;
    if (!any) out.header(name, help);
    any = true;
    out.sample(std::string(name) + "{" + label_name + "=\"" + k.label + "\"}",
               v.number(k.key) * scale);
  }
}

// Sizes arrive in KiB: an l2_kb of 512 is written as 524288.
void cache_series(family &out, const values &v) {
  scaled_series(out, v, "ombrix_cpu_cache_bytes", "level",
                "The size of each cache level, in bytes.",
                {{"l1d_kb", "l1d"}, {"l1i_kb", "l1i"}, {"l2_kb", "l2"}, {"l3_kb", "l3"}}, 1024);
}

// "l1d", "l1i", "l2", "l3": the level label of the cache families.
std::string cache_label(const cache_instance &cache) {
  std::string name = cache_name(cache);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char &c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return name;
}

// How many instances of each level --caches lists, under the labels of the
// sizes; left out where the instances are not given or none has those labels.
void cache_instance_series(family &out, const prometheus_extras &extras) {
  if (extras.caches == nullptr) return;
  bool any = false;
  // This list fixes both the order and the labels that can appear: a unified level 1 cache ("l1")
  // or a level 4 one ("l4") matches none of them and is not counted.
  for (const char *level : {"l1d", "l1i", "l2", "l3"}) {
    long long count = 0;
    for (const cache_instance &c : *extras.caches) count += cache_label(c) == level;
    if (count == 0) continue;
    if (!any) {
      out.header("ombrix_cpu_cache_instances",
                 "How many caches of each level the machine has (an L3 per CCD, an L2 per "
                 "cluster), from the processors' leaves.");
    }
    any = true;
    out.sample(std::string("ombrix_cpu_cache_instances{level=\"") + level + "\"}", count);
  }
}

// A base_mhz of 3000 becomes 3000000000, more than a 32-bit int holds; the product is taken in
// long long.
void clock_series(family &out, const values &v) {
  scaled_series(out, v, "ombrix_cpu_frequency_hertz", "kind",
                "The nominal base and maximum rates from CPUID and the measured rate, in hertz.",
                {{"base_mhz", "base"}, {"max_mhz", "max"}, {"current_mhz", "current"}}, 1000000);
}

void level_series(family &out, const prometheus_extras &extras) {
  // A negative level drops the family, while 0 is a real value and is written.
  if (extras.level < 0) return;
  out.header("ombrix_cpu_x86_64_level",
             "The x86-64 microarchitecture level: 1 the baseline, 2 to 4 x86-64-v2 to v4, 0 none.");
  out.sample("ombrix_cpu_x86_64_level", extras.level);
}

// Unlike the scaled families, this one is always written, and a missing count shows as 0.
void core_series(family &out, const values &v) {
  out.header("ombrix_cpu_cores", "Online logical processors and physical cores.");
  out.sample("ombrix_cpu_cores{kind=\"logical\"}", v.number("logical_cores"));
  out.sample("ombrix_cpu_cores{kind=\"physical\"}", v.number("physical_cores"));
}

void topology_series(family &out, const prometheus_extras &extras) {
  if (extras.topology == nullptr) return;
  const topology_counts &t = *extras.topology;
  out.header("ombrix_cpu_topology",
             "How many packages, dies, cores and threads the processors are, from their "
             "topology leaves.");
  out.sample("ombrix_cpu_topology{level=\"package\"}", t.packages);
  out.sample("ombrix_cpu_topology{level=\"die\"}", t.dies);
  out.sample("ombrix_cpu_topology{level=\"core\"}", t.cores);
  out.sample("ombrix_cpu_topology{level=\"thread\"}", t.threads);
  // Where the kinds are not known the second family is left out, so that no zeros are mistaken for
  // counts.
  if (!t.kinds_known) return;
  out.header("ombrix_cpu_topology_cores",
             "The cores of each kind (performance, efficiency), where the leaves tell it.");
  out.sample("ombrix_cpu_topology_cores{core_kind=\"performance\"}", t.performance_cores);
  out.sample("ombrix_cpu_topology_cores{core_kind=\"efficiency\"}", t.efficiency_cores);
}

}  // namespace

// The order of the calls is the order of the output, and each function finishes its families
// before the next starts, which keeps a family's samples together under its header. feature_names
// decides which features get a sample, whether present or not.
std::string prometheus_text(const nlohmann::ordered_json &report,
                            const std::vector<std::string> &feature_names,
                            const prometheus_extras &extras) {
  const values v{report};
  family out;
  info_series(out, v, extras);
  feature_series(out, v, feature_names, extras);
  usable_series(out, extras);
  cache_series(out, v);
  cache_instance_series(out, extras);
  clock_series(out, v);
  level_series(out, extras);
  core_series(out, v);
  topology_series(out, extras);
  return out.text;
}

// Widths are measured over all rows first, then each cell is padded to its column. With left
// {true, false}, the rows {"A", "10"} and {"BBB", "5"} become "A   10" and "BBB  5". Width is
// counted in bytes, so text beyond ASCII may not line up.
std::string aligned_table(const std::vector<std::vector<std::string>> &rows,
                          const std::vector<bool> &left) {
  std::vector<size_t> width;
  for (const auto &row : rows) {
    // Rows may differ in length; the widest one sets the number of columns.
    if (width.size() < row.size()) width.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  std::string text;
  for (const auto &row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      const std::string pad(width[i] - row[i].size(), ' ');
      if (i > 0) line += ' ';
      // Columns beyond the end of left are aligned to the right. A left-aligned last cell gets no
      // padding, so it adds no trailing blanks to the line.
      line += i < left.size() && left[i] ? row[i] + (i + 1 < row.size() ? pad : "") : pad + row[i];
    }
    text += line + "\n";
  }
  return text;
}
