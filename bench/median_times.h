// A console reporter that also keeps each benchmark's median real time and CPU time per iteration
// and its median counters (the median aggregate when the benchmark has repetitions, else its one
// run), for the ratio lines that benchmarks print after the report. The CPU time is the main
// thread's, or the whole process's when the benchmark is registered with MeasureProcessCPUTime().
// Used on the benchmark's main thread only.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace lumetra::bench {

class MedianTimes : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  MedianTimes() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const double iterations = static_cast<double>(run.iterations);
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name != "median") continue;
        has_median_[name] = true;
      } else if (has_median_[name]) {
        continue;
      }
      seconds_[name] = run.real_accumulated_time / iterations;
      cpu_seconds_[name] = run.cpu_accumulated_time / iterations;
      for (const auto& [key, counter] : run.counters) counters_[name][key] = counter.value;
    }
  }

  // The median seconds per iteration of the benchmark `name` (its function name, then "/" and
  // its arguments when it has any), or 0 when it did not run.
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

  // The median CPU seconds per iteration of `name`, or 0 when it did not run.
  double cpu_seconds(const std::string& name) const {
    auto it = cpu_seconds_.find(name);
    return it == cpu_seconds_.end() ? 0.0 : it->second;
  }

  // The median of the counter `key` of `name`, or 0 when it did not run or has no such counter.
  double counter(const std::string& name, const std::string& key) const {
    auto it = counters_.find(name);
    if (it == counters_.end()) return 0.0;
    auto value = it->second.find(key);
    return value == it->second.end() ? 0.0 : value->second;
  }

  // Prints "<label>: wall <ms> ms, CPU <ms> ms (<cores> cores)" from the medians when `name` ran,
  // with `cpu` seconds when given (a counter, say) in place of the reported CPU time.
  void print_wall_and_cpu(const char* label, const std::string& name, double cpu = -1) const {
    const double wall = seconds(name);
    if (wall <= 0) return;
    if (cpu < 0) cpu = cpu_seconds(name);
    std::printf("%s: wall %.1f ms, CPU %.1f ms (%.2f cores)\n", label, 1e3 * wall, 1e3 * cpu,
                cpu / wall);
  }

  // Prints "<label>: <theirs / ours>" of the median CPU times when both ran: on a shared machine,
  // where the sides may get different numbers of cores, the work each did. Above 1.0 ours did
  // less.
  void print_cpu_ratio(const char* label, const std::string& ours,
                       const std::string& theirs) const {
    const double a = cpu_seconds(ours), b = cpu_seconds(theirs);
    if (a > 0 && b > 0) std::printf("%s: %.2f\n", label, b / a);
  }

  // Prints "<label>: <theirs / ours>" when both ran; above 1.0 ours is faster.
  void print_ratio(const char* label, const std::string& ours, const std::string& theirs) const {
    const double a = seconds(ours), b = seconds(theirs);
    if (a > 0 && b > 0) std::printf("%s: %.2f\n", label, b / a);
  }

 private:
  std::map<std::string, double> seconds_;
  std::map<std::string, double> cpu_seconds_;
  std::map<std::string, std::map<std::string, double>> counters_;
  std::map<std::string, bool> has_median_;
};

}  // namespace lumetra::bench
