// A console reporter that also keeps each benchmark's median real time per iteration (the median
// aggregate when the benchmark has repetitions, else its one run), for the ratio lines that
// benchmarks print after the report. Used on the benchmark's main thread only.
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
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name != "median") continue;
        seconds_[name] = seconds;
        has_median_[name] = true;
      } else if (!has_median_[name]) {
        seconds_[name] = seconds;
      }
    }
  }

  // The median seconds per iteration of the benchmark `name` (its function name, then "/" and
  // its arguments when it has any), or 0 when it did not run.
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

  // Prints "<label>: <theirs / ours>" when both ran; above 1.0 ours is faster.
  void print_ratio(const char* label, const std::string& ours, const std::string& theirs) const {
    const double a = seconds(ours), b = seconds(theirs);
    if (a > 0 && b > 0) std::printf("%s: %.2f\n", label, b / a);
  }

 private:
  std::map<std::string, double> seconds_;
  std::map<std::string, bool> has_median_;
};

}  // namespace lumetra::bench
