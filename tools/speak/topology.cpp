/*
 * Renders processor places and cache instances as JSON records, an aligned text table, warning
 * lines and an SVG picture. The text outputs are single passes over their input; the picture takes
 * several steps. place_svg first collects threads into cores and splits the caches into those of
 * one core and those shared by several, then group nests the cores inside the shared caches,
 * highest level outermost. The resulting tree of boxes is sized from the leaves up by measure, and
 * only then can draw place and write it, because it relies on the stored sizes.
 */
#include "speak/topology.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <tuple>

#include "speak/caches.h"
#include "speak/render.h"

nlohmann::ordered_json place_record(const processor_place &place) {
  nlohmann::ordered_json r;
  r["cpu"] = place.cpu;
  r["apic_id"] = place.apic_id;
  r["package"] = place.package;
  r["die"] = place.die;
  r["core"] = place.core;
  r["thread"] = place.thread;
  // A negative number means the level is not known, so its key is left out; 0 is a real number and
  // is written.
  if (place.module >= 0) r["module"] = place.module;
  if (place.tile >= 0) r["tile"] = place.tile;
  if (place.die_group >= 0) r["die_group"] = place.die_group;
  if (place.node >= 0) r["node"] = place.node;
  if (core_kind_name(place.kind) != nullptr) r["kind"] = core_kind_name(place.kind);
  return r;
}

std::string place_lines(const std::vector<processor_place> &places, const char *dump) {
  return json_lines(places, place_record, dump);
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
    // A new map entry starts at 0, so each column counts separately: L2 instances holding {0,1}
    // and {2,3} become 0 and 1, whatever L1d has reached.
    const int number = next[name]++;
    for (int cpu : c.cpus) instance_of[{name, cpu}] = number;
  }
  std::string cache_header;
  for (const std::string &n : names) cache_header += (cache_header.empty() ? "" : ":") + n;
  std::vector<std::vector<std::string>> rows = {{"CPU", "SOCKET", "DIE", "CORE"}};
  // Without caches the column is dropped from the heading here and from every row below; the two
  // tests must stay alike so that rows and heading have the same number of cells.
  if (!names.empty()) rows[0].push_back(cache_header);
  rows[0].push_back("KIND");
  for (const processor_place &p : places) {
    std::vector<std::string> row = {std::to_string(p.cpu), std::to_string(p.package),
                                    std::to_string(p.die), std::to_string(p.core)};
    if (!names.empty()) {
      std::string cell;
      for (const std::string &n : names) {
        const auto at = instance_of.find({n, p.cpu});
        // A missing instance still fills its position, so the numbers stay under the right names:
        // a processor in L1d 3 and L2 1 but in no L3 gives "3:1:-".
        cell += (cell.empty() ? "" : ":") +
                (at == instance_of.end() ? std::string("-") : std::to_string(at->second));
      }
      row.push_back(cell);
    }
    const char *kind = core_kind_name(p.kind);
    row.push_back(kind != nullptr ? kind : "-");
    rows.push_back(row);
  }
  // Right-aligned as lscpu -e aligns its columns, the last one (KIND) left.
  std::vector<bool> left(rows[0].size(), false);
  // KIND is the last column with or without the cache column, so back() finds it in both layouts.
  left.back() = true;
  return aligned_table(rows, left);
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
      // Compared as whole lines, so a warning shared by many processors is printed once, at the
      // place of its first appearance.
      if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    }
  }
  const std::vector<uint32_t> repeated = repeated_apic_ids(places);
  if (!repeated.empty()) {
    std::string ids;
    for (uint32_t id : repeated) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    std::vector<int> cpus;
    // Every processor with a repeated ID is listed, the first holder too: if 1 and 9 both have
    // APIC ID 4, the line reads "processors 1, 9 repeat APIC ID 4". Several repeated IDs share one
    // line.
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

namespace {

// A box of the picture: a label, a fill, and either boxes inside or none.
struct box {
  std::string label, fill;
  std::vector<box> inside;
  // Must be above 0: measure and draw step through the boxes by this number and would not advance
  // otherwise.
  int per_row = 8;  // boxes inside, at most this many a row
  // Filled in by measure; 0 until then.
  double w = 0, h = 0;
};

// In SVG units: the margin inside a box, the height of its label line, the estimated width of one
// label character at the picture's font size of 11, and the space between neighbouring boxes.
constexpr double PAD = 6, LABEL = 16, CHAR = 6.6, GAP = 6;

std::string xml(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

// Sizes the inner boxes first, then fits this one around its rows or its label, whichever is
// wider. A thread "PU 0 P" is 6 * 6.6 + 12 = 51.6 wide and 22 high; a core holding two of them
// needs 2 * 51.6 + 6 + 12 = 121.2 by 16 + 6 + 22 + 6 = 50, unless its label is longer.
void measure(box &b) {
  double rows_h = 0, widest = 0;
  for (size_t i = 0; i < b.inside.size(); i += b.per_row) {
    double row_w = 0, row_h = 0;
    for (size_t j = i; j < b.inside.size() && j < i + b.per_row; ++j) {
      measure(b.inside[j]);
      row_w += (j > i ? GAP : 0) + b.inside[j].w;
      row_h = std::max(row_h, b.inside[j].h);
    }
    widest = std::max(widest, row_w);
    rows_h += (i > 0 ? GAP : 0) + row_h;
  }
  b.w = std::max(widest + 2 * PAD, b.label.size() * CHAR + 2 * PAD);
  b.h = LABEL + PAD + rows_h + (b.inside.empty() ? 0 : PAD);
}

// Walks the rows exactly as measure does; a change to the spacing in one has to be made in the
// other, or boxes overflow their parent. A box is written before its contents because SVG paints
// later elements on top.
void draw(const box &b, double x, double y, std::string &out) {
  char head[256];
  snprintf(head, sizeof head,
           "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" rx=\"3\" fill=\"%s\" "
           "stroke=\"#555\"/>\n<text x=\"%.1f\" y=\"%.1f\">",
           x, y, b.w, b.h, b.fill.c_str(), x + PAD, y + LABEL - 3);
  // The label is appended outside the fixed buffer, so a long title is not cut short.
  out += head + xml(b.label) + "</text>\n";
  double row_y = y + LABEL + PAD;
  for (size_t i = 0; i < b.inside.size(); i += b.per_row) {
    double cx = x + PAD, row_h = 0;
    for (size_t j = i; j < b.inside.size() && j < i + b.per_row; ++j) {
      draw(b.inside[j], cx, row_y, out);
      cx += b.inside[j].w + GAP;
      row_h = std::max(row_h, b.inside[j].h);
    }
    row_y += row_h + GAP;
  }
}

// Whole mebibytes print without a fraction, other sizes from 1024 up with three significant
// digits, smaller ones in K: 512 gives "512K", 1280 gives "1.25M", 32768 gives "32M".
std::string size_label(uint64_t kb) {
  if (kb < 1024 || kb % 1024 != 0) {
    if (kb >= 1024) {
      char text[32];
      snprintf(text, sizeof text, "%.3gM", kb / 1024.0);
      return text;
    }
    return std::to_string(kb) + "K";
  }
  return std::to_string(kb / 1024) + "M";
}

bool contains(const std::vector<int> &cpus, int cpu) {
  return std::find(cpus.begin(), cpus.end(), cpu) != cpus.end();
}

// The threads point into the caller's places, which must outlive this. A core is created together
// with its first thread, so threads[0] can be read without a check.
struct core_of {
  uint32_t package, core;
  std::vector<const processor_place *> threads;
};

// The boxes of a group of cores: the shared caches of levels up to `level`
// that hold some of them, each a box around its cores, the rest as they are.
std::vector<box> group(const std::vector<const core_of *> &cores,
                       const std::vector<const cache_instance *> &shared, size_t from,
                       const std::function<box(const core_of &)> &core_box) {
  // No cache level is left to nest, so the cores themselves are the boxes.
  if (from == shared.size()) {
    std::vector<box> out;
    for (const core_of *c : cores) out.push_back(core_box(*c));
    return out;
  }
  const int level = shared[from]->level;
  // Finds the end of the run of caches at this level. This works only because place_svg sorted
  // shared by level; the recursion continues from next, at the level below.
  size_t next = from;
  while (next < shared.size() && shared[next]->level == level) ++next;
  std::vector<std::pair<int, box>> found;  // each by its first processor
  std::vector<const core_of *> loose;
  std::vector<bool> taken(cores.size(), false);
  for (size_t k = from; k < next; ++k) {
    std::vector<const core_of *> held;
    for (size_t i = 0; i < cores.size(); ++i) {
      // A core belongs to a cache if its first thread does, and the first cache of the level to
      // claim it keeps it, so it is drawn once.
      if (!taken[i] && contains(shared[k]->cpus, cores[i]->threads[0]->cpu)) {
        held.push_back(cores[i]);
        taken[i] = true;
      }
    }
    // A cache whose cores all lie elsewhere, such as in another die, gets no empty box here.
    if (held.empty()) continue;
    box b{cache_name(*shared[k]) + " " + size_label(shared[k]->size_kb), "#f6efd6", {}};
    b.inside = group(held, shared, next, core_box);
    found.emplace_back(held[0]->threads[0]->cpu, b);
  }
  for (size_t i = 0; i < cores.size(); ++i)
    if (!taken[i]) loose.push_back(cores[i]);
  // Each loose core (or its own group below) keeps its place among the others.
  for (const core_of *c : loose) {
    for (box &b : group({c}, shared, next, core_box)) found.emplace_back(c->threads[0]->cpu, b);
  }
  // Cache boxes were added before loose cores; sorting by first processor restores machine order.
  // A cache box starting at processor 16 followed by loose cores at 0 and 2 becomes 0, 2, 16.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<box> out;
  for (auto &f : found) out.push_back(std::move(f.second));
  return out;
}

}  // namespace

std::string place_svg(const std::vector<processor_place> &places,
                      const std::vector<cache_instance> &caches, const std::string &title) {
  // The cores, in the order of their first thread; each core's threads.
  std::vector<core_of> cores;
  for (const processor_place &p : places) {
    auto at = std::find_if(cores.begin(), cores.end(), [&](const core_of &c) {
      return c.package == p.package && c.core == p.core;
    });
    if (at == cores.end()) {
      cores.push_back({p.package, p.core, {}});
      // push_back may move the elements and invalidate at, so it is taken again.
      at = cores.end() - 1;
    }
    at->threads.push_back(&p);
  }
  // A cache is a core's own where every processor in it is of that core;
  // the others, shared by several cores, are boxes, the highest level outermost.
  const auto core_of_cpu = [&](int cpu) -> const core_of * {
    for (const core_of &c : cores)
      for (const processor_place *t : c.threads)
        if (t->cpu == cpu) return &c;
    return nullptr;
  };
  std::vector<const cache_instance *> shared;
  // Keyed by the address of an element of cores, as are the pointers handed to group, so cores
  // must not grow or be reordered from here on.
  std::map<const core_of *, std::vector<const cache_instance *>> own;
  for (const cache_instance &c : caches) {
    std::vector<const core_of *> in;
    for (int cpu : c.cpus) {
      const core_of *k = core_of_cpu(cpu);
      // Two threads of one core count once, so a cache holding just those two is still the core's
      // own. Processors without a place are passed over, and a cache with no others is not drawn.
      if (k != nullptr && std::find(in.begin(), in.end(), k) == in.end()) in.push_back(k);
    }
    if (in.size() == 1) own[in[0]].push_back(&c);
    if (in.size() > 1) shared.push_back(&c);
  }
  // group depends on this order to find its levels. Being stable, the sort keeps caches of one
  // level in the order given.
  std::stable_sort(
      shared.begin(), shared.end(),
      [](const cache_instance *a, const cache_instance *b) { return a->level > b->level; });
  // Takes the core by reference because own is looked up by its address; a copy would find no
  // caches.
  const auto core_box = [&](const core_of &c) {
    std::string label = "Core " + std::to_string(c.core);
    // Highest level first, as lstopo stacks them.
    std::vector<const cache_instance *> mine = own[&c];
    std::stable_sort(
        mine.begin(), mine.end(),
        [](const cache_instance *a, const cache_instance *b) { return a->level > b->level; });
    for (const cache_instance *k : mine)
      label += " " + cache_name(*k) + " " + size_label(k->size_kb);
    box b{label, "#d9ead3", {}};
    b.per_row = 4;
    for (const processor_place *t : c.threads) {
      const char *kind = core_kind_name(t->kind);
      box thread{"PU " + std::to_string(t->cpu) +
                     (kind == nullptr  ? ""
                      : kind[0] == 'p' ? " P"
                                       : " E"),
                 kind != nullptr && kind[0] == 'e' ? "#fde2c8" : "#ffffff",
                 {}};
      b.inside.push_back(thread);
    }
    return b;
  };
  box machine{title, "#f4f4f4", {}};
  machine.per_row = 1;
  std::vector<uint32_t> packages;
  for (const core_of &c : cores)
    if (std::find(packages.begin(), packages.end(), c.package) == packages.end())
      packages.push_back(c.package);
  for (uint32_t package : packages) {
    box pkg{"Package " + std::to_string(package), "#e3e3e3", {}};
    pkg.per_row = 1;
    std::vector<uint32_t> dies;
    for (const processor_place &p : places)
      if (p.package == package && std::find(dies.begin(), dies.end(), p.die) == dies.end())
        dies.push_back(p.die);
    for (uint32_t die : dies) {
      std::vector<const core_of *> in_die;
      // The first thread decides the die, so a core appears in one die only.
      for (const core_of &c : cores)
        if (c.package == package && c.threads[0]->die == die) in_die.push_back(&c);
      box d{"Die " + std::to_string(die), "#dce6f1", {}};
      d.per_row = 1;
      // Each die starts again from the outermost level, so a cache that spans two dies is drawn in
      // both, each time around that die's cores.
      d.inside = group(in_die, shared, 0, core_box);
      // Cores directly in a die are laid out in rows.
      if (!d.inside.empty() && d.inside[0].fill == "#d9ead3") d.per_row = 8;
      // A box carries no type, so its fill tells caches from cores; these colours must match the
      // ones set in group and core_box.
      for (box &b : d.inside) b.per_row = b.fill == "#f6efd6" ? 8 : b.per_row;
      pkg.inside.push_back(d);
    }
    machine.inside.push_back(pkg);
  }
  measure(machine);
  char head[256];
  // The canvas is 2 larger than the machine, which is drawn from (1, 1), leaving room for the
  // outer border on every side.
  snprintf(head, sizeof head,
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "version=\"1.1\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
           "font-family=\"sans-serif\" font-size=\"11\">\n",
           machine.w + 2, machine.h + 2, machine.w + 2, machine.h + 2);
  std::string out = head;
  draw(machine, 1, 1, out);
  return out + "</svg>\n";
}
