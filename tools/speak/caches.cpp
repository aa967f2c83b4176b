#include "speak/caches.h"

#include <algorithm>

#include "speak/render.h"

std::string cache_name(const cache_instance &cache) {
  std::string name = "L" + std::to_string(cache.level);
  if (cache.type == cache_type::data) name += 'd';
  if (cache.type == cache_type::instruction) name += 'i';
  return name;
}

nlohmann::ordered_json cache_record(const cache_instance &cache) {
  nlohmann::ordered_json r;
  r["level"] = cache.level;
  r["type"] = cache_type_name(cache.type);
  r["size_kb"] = cache.size_kb;
  r["ways"] = cache.ways;
  r["sets"] = cache.sets;
  r["line"] = cache.line;
  r["cpus"] = cpu_list_text(cache.cpus);
  return r;
}

std::string cache_lines(const std::vector<cache_instance> &caches, const char *dump) {
  return json_lines(caches, cache_record, dump);
}

namespace {

// A size as lscpu writes one: whole KiB below a MiB, else MiB (or GiB) to one
// decimal, rounded half up, the decimal left out where it is 0 ("1.3M" for
// 1280 KiB, "32M").
std::string size_text(uint64_t kb) {
  if (kb < 1024) return std::to_string(kb) + "K";
  const bool gib = kb >= 1024 * 1024;
  const uint64_t unit = gib ? 1024 * 1024 : 1024;
  // Adding half a unit before dividing rounds to the nearest tenth: 1280 gives (12800 + 512) /
  // 1024 = 13, so "1.3M". The unit is chosen before rounding, so 1048575 becomes "1024M", not
  // "1G".
  const uint64_t tenths = (kb * 10 + unit / 2) / unit;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + (gib ? "G" : "M");
}

}  // namespace

std::string cache_table(const std::vector<cache_instance> &caches) {
  const char *type_names[] = {"", "Data", "Instruction", "Unified"};
  std::vector<std::vector<std::string>> rows = {
      {"NAME", "ONE-SIZE", "WAYS", "TYPE", "LEVEL", "SETS", "COHERENCY-SIZE", "CPUS"}};
  for (const cache_instance &c : caches) {
    rows.push_back({cache_name(c), size_text(c.size_kb), std::to_string(c.ways),
                    type_names[static_cast<int>(c.type)], std::to_string(c.level),
                    std::to_string(c.sets), std::to_string(c.line), cpu_list_text(c.cpus)});
  }
  // Numbers to the right, words to the left, as lscpu aligns them.
  return aligned_table(rows, {true, false, false, true, false, false, false, true});
}
