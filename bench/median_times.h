// A console reporter that also keeps each benchmark's median real time and CPU time per iteration
// and its median counters, for the ratio lines that benchmarks print after the report: the median
// aggregate when the benchmark has repetitions, else the median of its runs, so that a benchmark
// registered once per round (register_rounds, sides taking turns) gets the median of its rounds.
// The CPU time is the main thread's, or the whole process's when the benchmark is registered with
// MeasureProcessCPUTime(). Used on the benchmark's main thread only.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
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
      Sample sample{
          run.real_accumulated_time / iterations, run.cpu_accumulated_time / iterations, {}};
      for (const auto& [key, counter] : run.counters) sample.counters[key] = counter.value;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = std::move(sample);
      } else {
        runs_[name].push_back(std::move(sample));
      }
    }
  }

  // The median seconds per iteration of the benchmark `name` (its function name, then "/" and
  // its arguments when it has any), or 0 when it did not run.
  double seconds(const std::string& name) const {
    return median_of(name, [](const Sample& s) { return s.seconds; });
  }

  // The median CPU seconds per iteration of `name`, or 0 when it did not run.
  double cpu_seconds(const std::string& name) const {
    return median_of(name, [](const Sample& s) { return s.cpu_seconds; });
  }

  // The median of the counter `key` of `name`, or 0 when it did not run or has no such counter.
  double counter(const std::string& name, const std::string& key) const {
    return median_of(name, [&](const Sample& s) {
      auto value = s.counters.find(key);
      return value == s.counters.end() ? 0.0 : value->second;
    });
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
  struct Sample {
    double seconds = 0;
    double cpu_seconds = 0;
    std::map<std::string, double> counters;
  };

  double median_of(const std::string& name,
                   const std::function<double(const Sample&)>& value) const {
    if (auto it = medians_.find(name); it != medians_.end()) return value(it->second);
    auto it = runs_.find(name);
    if (it == runs_.end() || it->second.empty()) return 0.0;
    std::vector<double> values;
    for (const Sample& s : it->second) values.push_back(value(s));
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  std::map<std::string, Sample> medians_;            // the median aggregates
  std::map<std::string, std::vector<Sample>> runs_;  // every other run, in order
};

// Registers each of `sides` (a name and its benchmark body, set up by `configure`) once per
// round, so that the sides take turns rather than one running all its repetitions before the
// next: a change of the machine's load then falls on every side alike. The order turns around on
// every other round, so that no side always runs first. MedianTimes takes the medians over the
// rounds.
inline void register_rounds(
    int rounds,
    const std::vector<std::pair<std::string, std::function<void(benchmark::State&)>>>& sides,
    const std::function<void(benchmark::internal::Benchmark*)>& configure) {
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < sides.size(); ++k) {
      const auto& [name, body] = sides[round % 2 == 0 ? k : sides.size() - 1 - k];
      configure(benchmark::RegisterBenchmark(name.c_str(), body));
    }
  }
}

}  // namespace lumetra::bench
