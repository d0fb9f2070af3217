// Reading an unpacked package folder of 20,000 small files: the package
// reader (its walk in name order, link checks and limits, then the reads)
// against a plain directory walk that reads the same files into the same
// map. Prints the time of each, their ratio (above 1 = the reader is slower
// than the plain walk), and the peak memory each added while reading.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "package/package_reader.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 20000;
constexpr std::size_t kFileBytes = 200;

// The folder, written once per run: 20,000 files of 200 bytes in 100 folders.
const fs::path& folder() {
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / ("oq-bench-folder-" + std::to_string(::getpid()));
        fs::remove_all(p);
        const std::string text(kFileBytes, 'x');
        for (int i = 0; i < kFiles; ++i) {
            const fs::path file = p / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i) + ".bin");
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << text;
        }
        return p;
    }();
    return path;
}

// The plain way: every regular file as the directory lists it, each read
// whole into a buffer of its size.
oq::EntryMap plainWalk(const fs::path& root) {
    oq::EntryMap map;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        oq::Bytes bytes(static_cast<std::size_t>(entry.file_size()));
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const auto got = ::read(fd, bytes.data(), bytes.size());
        ::close(fd);
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        map.emplace(entry.path().lexically_relative(root).generic_string(), std::move(bytes));
    }
    return map;
}

void packageReader(benchmark::State& state) {
    for (auto _ : state) {
        auto map = oqcli::readPackage(folder().string());
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles);
}

void plainDirectoryWalk(benchmark::State& state) {
    for (auto _ : state) {
        auto map = plainWalk(folder());
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles);
}

// The process's peak resident memory so far, in bytes, after the kernel's
// peak was set back to the current figure.
long peakResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
    return -1;
}

bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

// Peak memory a read adds above what the process held before it, measured
// in a child process of its own, so that neither read finds the heap the
// other (or a benchmark run) left behind.
template <typename Read> long peakAdded(Read read) {
    int channel[2];
    if (::pipe(channel) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        long added = -1;
        if (resetPeak()) {
            const long before = peakResident();
            auto map = read();
            benchmark::DoNotOptimize(map.size());
            added = peakResident() - before;
        }
        (void)!::write(channel[1], &added, sizeof added);
        ::_exit(0);
    }
    long added = -1;
    if (child > 0 && ::read(channel[0], &added, sizeof added) != sizeof added) added = -1;
    ::close(channel[0]);
    ::close(channel[1]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return added;
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    std::map<std::string, double> seconds;
};

} // namespace

BENCHMARK(packageReader)->Unit(benchmark::kMillisecond);
BENCHMARK(plainDirectoryWalk)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    (void)folder();
    const long readerPeak = peakAdded([] { return oqcli::readPackage(folder().string()); });
    const long plainPeak = peakAdded([] { return plainWalk(folder()); });
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.seconds["packageReader"];
    const double plain = reporter.seconds["plainDirectoryWalk"];
    std::printf("\npackage folder of %d files of %zu bytes: reader %.1f ms, plain walk %.1f ms", kFiles, kFileBytes,
                ours, plain);
    if (plain > 0.0) std::printf(", ratio %.2f", ours / plain);
    std::printf("\npeak memory added: reader %.1f MB, plain walk %.1f MB (the files hold %.1f MB)\n",
                static_cast<double>(readerPeak) / 1e6, static_cast<double>(plainPeak) / 1e6,
                static_cast<double>(kFiles) * kFileBytes / 1e6);
    fs::remove_all(folder());
    benchmark::Shutdown();
    return 0;
}
