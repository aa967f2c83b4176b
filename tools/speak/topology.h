// Where each processor sits, rendered: JSON Lines, a table for a person (as
// `lscpu -e` prints one, a row a processor with the caches it is in), the
// counts the fact and Prometheus carry, and the warnings a tool prints. Each
// takes the places (ask/topology.h) and the cache instances and asks nothing.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ask/caches.h"
#include "ask/topology.h"

// {"cpu":3,"apic_id":6,"package":0,"die":0,"core":3,"thread":0,"kind":"performance"},
// with module, tile, die_group and node where the leaves give them and kind
// where they tell it.
nlohmann::ordered_json place_record(const processor_place &place);

// One record a line, with "dump":NAME first when dump is not null.
std::string place_lines(const std::vector<processor_place> &places, const char *dump);

// CPU SOCKET DIE CORE L1d:L1i:L2:L3 KIND, a row a processor: each cache
// column the number of the instance the processor is in, from 0 in the order
// of cache_instances ("-" where it is in none), KIND "-" where not known.
std::string place_table(const std::vector<processor_place> &places,
                        const std::vector<cache_instance> &caches);

// {"packages":1,"dies":1,"cores":8,"threads":16}, with "performance_cores"
// and "efficiency_cores" where a kind is known.
nlohmann::ordered_json topology_counts_record(const topology_counts &counts);

// The places' warnings, each once, as lines for standard error ("warning:
// ..."), and a line naming the APIC IDs that more than one place has.
std::vector<std::string> place_warnings(const std::vector<processor_place> &places,
                                        const std::string &prefix);

// The machine drawn as SVG, as lstopo draws it: packages holding dies, the
// caches shared by several cores holding those cores, cores (with their own
// caches in the label) holding their threads, each thread with its processor
// number and kind. Plain SVG 1.1: no script, no font or image to fetch. title
// heads the picture (XML-escaped here).
std::string place_svg(const std::vector<processor_place> &places,
                      const std::vector<cache_instance> &caches, const std::string &title);
