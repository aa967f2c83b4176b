// Costs as ratios to their own physical floor, measured in the same run, so the
// figures hold on a noisy or virtual machine:
//   has_feature(leaf-1 name) / one CPUID query of leaf 1
//   has_feature(leaf-7 name) / CPUID of leaf 0 and leaf 7
//   count_physical_cores     / reading /proc/cpuinfo line by line, unparsed
//   the same count / read over generated /proc/cpuinfo-shaped files of 16,
//                    256, 1024 and 4096 logical processors (two packages, two
//                    threads per core), so the cost is seen to grow with the
//                    file and not with the file times the cores
//   ombrix_get_json          / ombrix_current_mhz alone (the 50 ms measurement)
//   ombrix_get_json          / ombrix_current_mhz and the bare read above
// and then the accuracy of ombrix_current_mhz against the kernel's TSC rate,
// idle and with every core busy.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core_count.h"
#include "cpuid.h"
#include "ombrix.h"

namespace {

// The floors and the costs alone, for their absolute times.
void BM_cpuid_leaf1(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(cpuid_query(1, 0));
}
void BM_has_feature_leaf1(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(ombrix_has_feature("sse2"));
}
void cpuid_leaf0_and_7() {
  benchmark::DoNotOptimize(cpuid_query(0, 0));
  benchmark::DoNotOptimize(cpuid_query(7, 0));
}
void BM_cpuid_leaf0_and_7(benchmark::State &state) {
  for (auto _ : state) cpuid_leaf0_and_7();
}
void BM_has_feature_leaf7(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(ombrix_has_feature("avx2"));
}
// The floor of the count: the same file read line by line into the same
// 256-byte buffer, unparsed.
void read_lines_of(const char *path) {
  FILE *in = fopen(path, "r");
  char line[256];
  int lines = 0;
  while (in != nullptr && fgets(line, sizeof line, in) != nullptr) ++lines;
  if (in != nullptr) fclose(in);
  benchmark::DoNotOptimize(lines);
}
void read_cpuinfo_lines() {
  read_lines_of("/proc/cpuinfo");
}
void BM_read_cpuinfo_lines(benchmark::State &state) {
  for (auto _ : state) read_cpuinfo_lines();
}
void BM_count_physical_cores(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(count_physical_cores());
}
void BM_current_mhz(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(ombrix_current_mhz());
}
void BM_get_json(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(ombrix_get_json());
}

BENCHMARK(BM_cpuid_leaf1);
BENCHMARK(BM_has_feature_leaf1);
BENCHMARK(BM_cpuid_leaf0_and_7);
BENCHMARK(BM_has_feature_leaf7);
BENCHMARK(BM_read_cpuinfo_lines);
BENCHMARK(BM_count_physical_cores);
BENCHMARK(BM_current_mhz)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_get_json)->Unit(benchmark::kMillisecond)->Iterations(10);

template <class F>
double timed(int batch, F f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < batch; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A cost against its floor, timed in alternating batches of `batch` calls so
// that both see the same moment of the machine: a hypervisor's CPUID cost
// drifts by tens of percent from one second to the next, which separate
// benchmarks would read as a difference between them. The "ratio" counter is
// the median of the batch ratios; each iteration times one batch of each,
// the order swapped every time.
template <class Floor, class Cost>
void paired(benchmark::State &state, int batch, Floor floor, Cost cost) {
  std::vector<double> ratios;
  bool floor_first = true;
  for (auto _ : state) {
    double t_floor, t_cost;
    if (floor_first) {
      t_floor = timed(batch, floor);
      t_cost = timed(batch, cost);
    } else {
      t_cost = timed(batch, cost);
      t_floor = timed(batch, floor);
    }
    floor_first = !floor_first;
    ratios.push_back(t_cost / t_floor);
  }
  if (ratios.empty()) return;
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  state.counters["ratio"] = ratios[ratios.size() / 2];
}

void BM_ratio_has_feature_leaf1(benchmark::State &state) {
  paired(
      state, 16, [] { benchmark::DoNotOptimize(cpuid_query(1, 0)); },
      [] { benchmark::DoNotOptimize(ombrix_has_feature("sse2")); });
}
void BM_ratio_has_feature_leaf7(benchmark::State &state) {
  paired(state, 16, cpuid_leaf0_and_7,
         [] { benchmark::DoNotOptimize(ombrix_has_feature("avx2")); });
}
void BM_ratio_count_physical_cores(benchmark::State &state) {
  paired(state, 1, read_cpuinfo_lines, [] { benchmark::DoNotOptimize(count_physical_cores()); });
}
// A /proc/cpuinfo-shaped file for n logical processors in two packages with
// two threads per core, numbered as Linux numbers them (the second threads
// after all the first ones); the lines of a real block, flags and all.
std::string generated_cpuinfo(int n) {
  static std::map<int, std::string> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  char path[] = "/tmp/ombrix-bench-cpuinfo-XXXXXX";
  const int fd = mkstemp(path);
  FILE *out = fdopen(fd, "w");
  const int half = n / 2, per_package = n / 4;
  std::string flags = "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov";
  while (flags.size() < 1400) flags += " avx512f avx512dq rdseed adx smap avx512ifma clflushopt";
  for (int cpu = 0; cpu < n; ++cpu) {
    const int rest = cpu % half;
    fprintf(out,
            "processor\t: %d\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 143\n"
            "model name\t: Intel(R) Xeon(R) Platinum 8480+\nstepping\t: 8\n"
            "microcode\t: 0x2b000461\ncpu MHz\t\t: 2000.000\ncache size\t: 107520 KB\n"
            "physical id\t: %d\nsiblings\t: %d\ncore id\t\t: %d\ncpu cores\t: %d\n"
            "apicid\t\t: %d\ninitial apicid\t: %d\nfpu\t\t: yes\nfpu_exception\t: yes\n"
            "cpuid level\t: 31\nwp\t\t: yes\n%s\nbugs\t\t: spectre_v1 spectre_v2\n"
            "bogomips\t: 4000.00\nclflush size\t: 64\ncache_alignment\t: 64\n"
            "address sizes\t: 46 bits physical, 57 bits virtual\npower management:\n\n",
            cpu, rest / per_package, n / 2, rest % per_package, per_package, 2 * cpu, 2 * cpu,
            flags.c_str());
  }
  fclose(out);
  return made[n] = path;
}

void BM_ratio_count_generated(benchmark::State &state) {
  const std::string path = generated_cpuinfo(static_cast<int>(state.range(0)));
  paired(
      state, 1, [&] { read_lines_of(path.c_str()); },
      [&] { benchmark::DoNotOptimize(count_physical_cores_at(path.c_str())); });
}

void BM_ratio_get_json(benchmark::State &state) {
  paired(
      state, 1, [] { benchmark::DoNotOptimize(ombrix_current_mhz()); },
      [] { benchmark::DoNotOptimize(ombrix_get_json()); });
}

// The same with the kernel's part taken out as well: /proc/cpuinfo costs tens
// of microseconds per logical processor to generate, which the report must pay.
void BM_ratio_get_json_beyond_cpuinfo(benchmark::State &state) {
  paired(
      state, 1,
      [] {
        benchmark::DoNotOptimize(ombrix_current_mhz());
        read_cpuinfo_lines();
      },
      [] { benchmark::DoNotOptimize(ombrix_get_json()); });
}

BENCHMARK(BM_ratio_has_feature_leaf1);
BENCHMARK(BM_ratio_has_feature_leaf7);
BENCHMARK(BM_ratio_count_physical_cores);
BENCHMARK(BM_ratio_count_generated)->Arg(16)->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(BM_ratio_get_json)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_ratio_get_json_beyond_cpuinfo)->Unit(benchmark::kMillisecond)->Iterations(8);

// Keeps the console output and remembers each paired benchmark's ratio (the
// median over the repetitions where a benchmark repeats).
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ratio;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      const auto it = r.counters.find("ratio");
      if (it == r.counters.end()) continue;
      const std::string name = r.benchmark_name();
      if (r.run_type == Run::RT_Iteration && r.repetitions <= 1) ratio[name] = it->second;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        ratio[name.substr(0, name.find("_median"))] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

double find(const std::map<std::string, double> &values, const std::string &prefix) {
  for (const auto &[name, t] : values) {
    if (name.rfind(prefix, 0) == 0) return t;
  }
  return NAN;
}

// The kernel's TSC rate in MHz: tsc_freq_khz where the kernel exports it, else
// "cpu MHz" when the flags say the TSC rate is known (tsc_known_freq).
double kernel_tsc_mhz(std::string &source) {
  std::ifstream khz("/sys/devices/system/cpu/cpu0/tsc_freq_khz");
  double v;
  if (khz >> v) {
    source = "tsc_freq_khz";
    return v / 1000;
  }
  std::ifstream in("/proc/cpuinfo");
  double mhz = NAN;
  bool known = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cpu MHz", 0) == 0 && std::isnan(mhz))
      mhz = std::stod(line.substr(line.find(':') + 1));
    if (line.rfind("flags", 0) == 0) {
      known = line.find(" tsc_known_freq") != std::string::npos;
      break;
    }
  }
  source = "cpu MHz with tsc_known_freq";
  return known ? mhz : NAN;
}

void accuracy(const char *label, int samples, double kernel) {
  std::vector<double> diff;
  for (int i = 0; i < samples; ++i) diff.push_back(ombrix_current_mhz() - kernel);
  std::sort(diff.begin(), diff.end());
  auto at = [&](double q) { return diff[static_cast<size_t>(q * (diff.size() - 1))]; };
  printf(
      "%-6s n=%d  min %+.1f  p5 %+.1f  median %+.1f  p95 %+.1f  max %+.1f  (MHz, measured - "
      "kernel)\n",
      label, samples, diff.front(), at(0.05), at(0.5), at(0.95), diff.back());
}

// Every core busy, from child processes that spin until killed by pid (and at
// most for a minute, should this process die first).
std::vector<pid_t> start_load() {
  std::vector<pid_t> pids;
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  for (long i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(60);
      volatile unsigned long x = 0;
      for (;;) x = x + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

void stop_load(const std::vector<pid_t> &pids) {
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char **argv) {
  int samples = 100;
  // Short repetitions in random order, compared by their medians: a noisy
  // neighbour then slows a cost and its floor alike.
  static char reps[] = "--benchmark_repetitions=12",
              interleave[] = "--benchmark_enable_random_interleaving=true",
              min_time[] = "--benchmark_min_time=0.05",
              aggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char *> args = {argv[0], reps, interleave, min_time, aggregates};
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--accuracy_samples=", 19) == 0) {
      samples = atoi(argv[i] + 19);
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  struct {
    const char *what, *benchmark;
    double goal;
  } ratios[] = {
      {"has_feature(\"sse2\") / cpuid leaf 1", "BM_ratio_has_feature_leaf1", 1.10},
      {"has_feature(\"avx2\") / cpuid leaves 0 and 7", "BM_ratio_has_feature_leaf7", 1.10},
      {"count_physical_cores / bare read of /proc/cpuinfo", "BM_ratio_count_physical_cores", 1.10},
      {"the same, generated file of 16 processors", "BM_ratio_count_generated/16", 1.10},
      {"the same, generated file of 256 processors", "BM_ratio_count_generated/256", 1.10},
      {"the same, generated file of 1024 processors", "BM_ratio_count_generated/1024", 1.10},
      {"the same, generated file of 4096 processors", "BM_ratio_count_generated/4096", 1.10},
      {"ombrix_get_json / ombrix_current_mhz", "BM_ratio_get_json", 1.01},
      {"ombrix_get_json / (ombrix_current_mhz + bare read)", "BM_ratio_get_json_beyond_cpuinfo",
       1.01},
  };
  printf("\n%-52s %8s %6s\n", "ratio", "value", "goal");
  for (const auto &r : ratios) {
    const double v = find(collector.ratio, r.benchmark);
    if (!std::isnan(v)) printf("%-52s %8.3f %6.2f\n", r.what, v, r.goal);
  }

  for (int n : {16, 256, 1024, 4096}) unlink(generated_cpuinfo(n).c_str());

  if (samples <= 0) return 0;
  std::string source;
  const double kernel = kernel_tsc_mhz(source);
  if (std::isnan(kernel)) {
    printf("\naccuracy: the kernel states no TSC rate here (no tsc_freq_khz, no tsc_known_freq)\n");
    return 0;
  }
  printf("\naccuracy of ombrix_current_mhz against the kernel's TSC rate, %.3f MHz (%s)\n", kernel,
         source.c_str());
  accuracy("idle", samples, kernel);
  const std::vector<pid_t> load = start_load();
  accuracy("loaded", samples, kernel);
  stop_load(load);
  return 0;
}
