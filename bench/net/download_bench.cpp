// Download time and peak memory of oq::net::download for 10 and 100 MiB files
// from a loopback server that paces every connection, against curl (one
// stream) and aria2c (8 connections) fetching the same files in the same run.
// Each client runs as its own process, so its peak resident size (from
// wait4) is its own. Prints one line per client and size, and the ratios.
//
//   oq_download_bench [bytes-per-second-per-connection]   (default 8 MiB/s)
#include "fakes/download_faults.h"
#include "net/download.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The defaults describe a failed run: when fork fails, runProcess returns them untouched, so ok
// stays false.
struct Run {
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

// Runs args[0], looked up on PATH when it holds no slash, and blocks until it exits. The argv
// pointers borrow from args, which must outlive the exec.
Run runProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken before the fork, so process start-up counts towards every client's time alike.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    Run run;
    if (pid < 0) return run;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux gives ru_maxrss in KiB, so 20480 becomes 20.0 MiB.
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // A client that is not installed ends with the 127 above, and one killed by a signal fails
    // WIFEXITED; both count as failed.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Compares the length alone, not the contents. The file is deleted whatever the result, so the
// next client's check cannot pass on this one's output.
bool hasSize(const juce::File& f, int64_t size) {
    const bool ok = f.getSize() == size;
    f.deleteFile();
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    // Child mode, entered when the benchmark starts itself again as a client. It has to come
    // before the rate is parsed, since argv[1] is the flag here.
    if (argc == 4 && std::string(argv[1]) == "--fetch") {
        oq::net::DownloadOptions options;
        options.apiBase = "https://unused.invalid";
        juce::String error;
        const bool ok =
            oq::net::download(juce::URL(juce::String(argv[2])), juce::File(argv[3]), {}, nullptr, &error, options);
        if (!ok) std::fprintf(stderr, "download failed: %s\n", error.toRawUTF8());
        return ok ? 0 : 1;
    }
    const int64_t rate = argc > 1 ? std::atoll(argv[1]) : 8LL << 20;
    const std::string self =
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();

    oqtest::DownloadFaults server;
    server.setBytesPerSecond(rate);
    auto folder = juce::File::createTempFile("oq-bench");
    folder.createDirectory();

    std::printf("per-connection rate %.1f MiB/s\n", static_cast<double>(rate) / (1 << 20));
    std::printf("%-8s %-22s %9s %10s\n", "size", "client", "seconds", "peak MiB");
    bool allOk = true;
    // Sizes are in bytes: 10 << 20 is 10485760. At the default 8 MiB/s per connection, one stream
    // needs about 1.25 s for 10 MiB and 12.5 s for 100 MiB.
    for (const int64_t size : {int64_t{10} << 20, int64_t{100} << 20}) {
        const auto url = server.baseUrl() + "/file/" + std::to_string(size);
        const auto out = folder.getChildFile("out.bin");
        // The ratios below pick clients by index, so the order must stay ours, curl, aria2c.
        struct Client {
            const char* name;
            std::vector<std::string> args;
            Run run;
        } clients[] = {
            {"oq::net::download", {self, "--fetch", url, out.getFullPathName().toStdString()}, {}},
            {"curl (1 stream)", {"curl", "-s", "-f", "-o", out.getFullPathName().toStdString(), url}, {}},
            {"aria2c (8 conn.)",
             {"aria2c", "-q", "-x8", "-s8", "-k1M", "--allow-overwrite=true", "--file-allocation=none", "-d",
              folder.getFullPathName().toStdString(), "-o", "out.bin", url},
             {}},
        };
        for (auto& c : clients) {
            c.run = runProcess(c.args);
            c.run.ok = c.run.ok && hasSize(out, size);
            allOk = allOk && c.run.ok;
            std::printf("%4lld MiB %-22s %9.2f %10.1f%s\n", static_cast<long long>(size >> 20), c.name, c.run.seconds,
                        c.run.peakMiB, c.run.ok ? "" : "  FAILED");
        }
        // Below 1 means ours took less: 2 s against curl's 8 s prints 0.25.
        std::printf("%4lld MiB time ratio ours/curl %.2f, ours/aria2c %.2f; peak memory ratio ours/curl %.2f\n",
                    static_cast<long long>(size >> 20), clients[0].run.seconds / clients[1].run.seconds,
                    clients[0].run.seconds / clients[2].run.seconds, clients[0].run.peakMiB / clients[1].run.peakMiB);
    }
    folder.deleteRecursively();
    // One failed client at either size is enough for exit status 1.
    return allOk ? 0 : 1;
}
