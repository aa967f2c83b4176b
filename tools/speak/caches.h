// The caches of a machine and who shares each, rendered: JSON Lines, a table
// for a person (as `lscpu -C` prints one, a row per instance with its
// processors), and the records the fact carries. Each takes the instances
// (ask/caches.h) and asks nothing.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ask/caches.h"

// {"level":3,"type":"unified","size_kb":32768,"ways":16,"sets":32768,"line":64,"cpus":"0-7"}
nlohmann::ordered_json cache_record(const cache_instance &cache);

// One record a line, with "dump":NAME first when dump is not null.
std::string cache_lines(const std::vector<cache_instance> &caches, const char *dump);

// NAME ONE-SIZE WAYS TYPE LEVEL SETS COHERENCY-SIZE CPUS, a row per instance.
std::string cache_table(const std::vector<cache_instance> &caches);

// "L1d", "L1i", "L2", "L3": lscpu's names, which the Prometheus label spells
// in lower case.
std::string cache_name(const cache_instance &cache);
