/*
 * Runs each row's pair of named Google Benchmark functions in one process and reduces their
 * samples to medians, a ratio and our side's peak memory. run() does one unrecorded pass over the
 * rows, then `runs` interleaved passes. Each side goes through runSide, which selects a single
 * benchmark by an anchored regex and lets a Collector keep per-iteration seconds and any error.
 * Samples accumulate in m_samples by benchmark name, so a name used by several rows pools samples
 * from all of them. report() reads m_samples with at() and must follow the sampling passes.
 */
#include "RowRunner.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace quenza::bench {

namespace {

// NaN marks a missing value: median() drops it, number() writes it as JSON null, and printf shows
// nan.
constexpr double NOT_MEASURED = std::numeric_limits<double>::quiet_NaN();

/// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long statusKiB(const std::string& key)
{
    // Matches only a line starting with the key and a colon; strtol skips the padding and stops at
    // kB. Returns -1 when the file or the field is missing.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

/// Brings the high-water mark of the resident set down to its current size.
bool resetPeak()
{
    // Writing 5 to clear_refs resets VmHWM on Linux. The stream turns false if the file cannot be
    // opened or written, and runSide then records the peak as not measured.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

double median(std::vector<double> values)
{
    // Taken by value, so sorting leaves the caller's run order intact. For example, {4, NaN, 1, 3,
    // 2} becomes 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
    if (values.empty()) {
        return NOT_MEASURED;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// Keeps the per-iteration time of every run of the call, and prints as the console does.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // Aggregate rows such as mean are skipped, so only raw runs are sampled. A failed run
            // records its message and adds no time.
            if (run.run_type != Run::RT_Iteration) {
                continue;
            }
            if (run.error_occurred) {
                error = run.error_message;
            } else if (run.iterations > 0) {
                // Manual time, when the benchmark sets it, is what real_accumulated_time holds.
                seconds.push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::vector<double> seconds;
    std::string error;
};

// Makes a name match literally: each regex metacharacter gets a backslash, so BM_a.b becomes
// BM_a\.b and no longer matches BM_aXb.
std::string escapeRegex(const std::string& name)
{
    std::string out;
    for (char c : name) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

nlohmann::json number(double v)
{
    return std::isnan(v) ? nlohmann::json() : nlohmann::json(v);
}

} // namespace

int runCount()
{
    const char* runs = std::getenv("QUENZA_BENCH_RUNS");
    // A zero, negative or unparsable value still gives one run.
    return std::max(1, runs ? std::atoi(runs) : 5);
}

RowRunner::RowRunner(std::vector<Row> rows)
    : m_rows(std::move(rows))
{
}

void RowRunner::addMeasured(MeasuredRow row)
{
    m_measured.push_back(std::move(row));
}

void RowRunner::runSide(const std::string& name, bool measurePeak)
{
    Collector collector;
    const long before = statusKiB("VmRSS");
    // Reset before the run, so VmHWM afterwards is this run's peak alone.
    const bool peakReset = measurePeak && resetPeak();
    // The name matches with or without the "/real_time" or "/manual_time" Google Benchmark appends.
    const size_t found =
        benchmark::RunSpecifiedBenchmarks(&collector, "^" + escapeRegex(name) + "(/real_time|/manual_time)?$");
    // Created even when nothing matched, so report()'s at() finds every row's names.
    Sample& sample = m_samples[name];
    if (found == 0) {
        sample.error = "no benchmark named " + name;
        return;
    }
    if (!collector.error.empty()) {
        sample.error = collector.error;
    }
    for (double s : collector.seconds) {
        sample.seconds.push_back(s);
    }
    if (measurePeak) {
        const long peak = statusKiB("VmHWM");
        // Before 300000 KiB and peak 365536 KiB give 65536 / 1024 = 64 MiB of growth.
        sample.peakMiB.push_back(peakReset && before >= 0 && peak >= 0 ? static_cast<double>(peak - before) / 1024.0
                                                                       : NOT_MEASURED);
    }
}

int RowRunner::run()
{
    // A filter other than the default . means benchmarks were picked by hand; they run once each,
    // with no table.
    if (benchmark::GetBenchmarkFilter() != "." && !benchmark::GetBenchmarkFilter().empty()) {
        benchmark::RunSpecifiedBenchmarks();
        return 0;
    }
    // One run of each side first, not recorded: neither side's first sample then pays
    // for what the other did not, such as the pages its output takes for the first time.
    for (const Row& row : m_rows) {
        runSide(row.ours, false);
        runSide(row.reference, false);
    }
    // Drops the warm-up samples so they stay out of the medians.
    m_samples.clear();
    const int runs = runCount();
    for (int i = 0; i < runs; ++i) {
        for (const Row& row : m_rows) {
            runSide(row.ours, true);
            runSide(row.reference, false);
        }
    }
    report();
    return 0;
}

void RowRunner::report() const
{
    nlohmann::json rows = nlohmann::json::array();
    std::printf("\n%-58s %12s %12s %8s %10s %s\n", "workload", "ours (ms)", "ref (ms)", "ratio", "peak MiB", "target");
    for (const Row& row : m_rows) {
        const Sample& ours = m_samples.at(row.ours);
        const Sample& reference = m_samples.at(row.reference);
        const double a = median(ours.seconds);
        const double b = median(reference.seconds);
        // Reference over ours, so 100 ms against 50 ms gives 2.0. A zero or NaN median fails the
        // comparison and yields NaN.
        const double ratio = a > 0 && b > 0 ? b / a : NOT_MEASURED;
        const double peak = median(ours.peakMiB);
        std::string error = ours.error.empty() ? reference.error : ours.error;
        std::printf("%-58s %12.1f %12.1f %8.3f %10.1f %s%s\n", row.workload.c_str(), a * 1e3, b * 1e3, ratio, peak,
                    row.target.c_str(), error.empty() ? "" : ("  (" + error + ")").c_str());
        rows.push_back({{"workload", row.workload},
                        {"kind", "time"},
                        {"ours", row.ours},
                        {"reference", row.reference},
                        {"ours_seconds", ours.seconds},
                        {"reference_seconds", reference.seconds},
                        {"ours_median_seconds", number(a)},
                        {"reference_median_seconds", number(b)},
                        {"ratio", number(ratio)},
                        {"peak_mib", number(peak)},
                        {"target", row.target},
                        {"error", error}});
    }
    for (const MeasuredRow& row : m_measured) {
        // Quantity rows divide the other way, so lower is better there.
        const double ratio = row.reference > 0 ? row.ours / row.reference : NOT_MEASURED;
        std::printf("%-58s %10.1f %s %10.1f %s %8.3f %10s %s\n", row.workload.c_str(), row.ours, row.unit.c_str(),
                    row.reference, row.unit.c_str(), ratio, "", row.target.c_str());
        rows.push_back({{"workload", row.workload},
                        {"kind", "quantity"},
                        {"unit", row.unit},
                        {"ours_value", row.ours},
                        {"reference_value", row.reference},
                        {"ratio", number(ratio)},
                        {"target", row.target}});
    }
    // Written only when the variable is set; a failed write is reported but leaves the exit status
    // alone.
    if (const char* path = std::getenv("QUENZA_BENCH_JSON")) {
        std::ofstream out(path);
        out << rows.dump(2) << '\n';
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path);
        }
    }
}

} // namespace quenza::bench
