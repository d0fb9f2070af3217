// The render tool: the example package through the exported functions to a
// WAV file that other software reads, the same bytes on every run, and the
// engine's error text passed on as it is.
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/package_fixture.h"

namespace oqtest {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, not an error, so callers check the tool's
// exit code or the size first.
std::vector<std::uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const fs::path& path) {
    const std::vector<std::uint8_t> b = readAll(path);
    return {b.begin(), b.end()};
}

// The top byte is widened before the shift, since shifting a value of 128 or more by 24 does not
// fit a signed int. There is no bounds check; the caller must know the size. The bytes 80 32 02 00
// (hex) read as 144000.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8);
}
// The four characters of a chunk name, including the trailing space of "fmt ".
std::string tag(const std::vector<std::uint8_t>& b, std::size_t at) {
    return {b.begin() + at, b.begin() + at + 4};
}

// Runs the real tool as a separate process and looks only at its exit code, its stderr and the
// files it writes.
class RenderTool : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        dir = fs::path(::testing::TempDir()) / ("oq_render_wav_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool with `args`; stderr goes to dir/stderr.txt.
    int run(const std::string& args) {
        // The arguments go to the shell as given, so paths in them need their own quotes, which
        // example() and out() add. The redirection empties stderr.txt at each run, so it holds the
        // last run's text only.
        const std::string command =
            std::string("'") + OQ_RENDER_WAV + "' " + args + " 2>'" + (dir / "stderr.txt").string() + "'";
        const int status = std::system(command.c_str());
        // std::system returns a wait status, not the exit code. A process ended by a signal gives
        // -1, or the shell's code above 128, and so never matches the 0, 1 or 2 the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string example() const { return std::string("'") + OQ_EXAMPLES_DIR + "/init-saw'"; }
    std::string out(const char* name) const { return "'" + (dir / name).string() + "'"; }

    fs::path dir;
};

// Interleaved frames as libsndfile reads them (an independent reader).
std::vector<float> readWithSndfile(const fs::path& path, SF_INFO& info) {
    // libsndfile wants the format field to be zero when it opens a file for reading.
    info = SF_INFO{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    // EXPECT does not stop the function, so the null handle has to be caught here before it is
    // used.
    if (f == nullptr) return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    // This call counts in frames, while the vector is sized in single samples, frames times
    // channels.
    EXPECT_EQ(sf_readf_float(f, samples.data(), info.frames), info.frames);
    sf_close(f);
    return samples;
}

double rms(const std::vector<float>& x) {
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * static_cast<double>(v);
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

TEST_F(RenderTool, RendersTheExampleToAFloatWavFile) {
    ASSERT_EQ(run(example() + " -o " + out("a.wav") + " --notes 60,64,67 --seconds 3"), 0)
        << readText(dir / "stderr.txt");
    const std::vector<std::uint8_t> b = readAll(dir / "a.wav");
    const std::uint32_t frames = 3 * 48000;
    // The header is 12 bytes of RIFF, 26 of "fmt ", 12 of "fact" and 8 of "data", 58 in all; a
    // frame is two 4-byte floats. An ASSERT, because the reads below index into these bytes.
    ASSERT_EQ(b.size(), 58u + frames * 8u);
    EXPECT_EQ(tag(b, 0), "RIFF");
    // The RIFF size leaves out the tag and the size field itself, 8 bytes.
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(tag(b, 8), "WAVE");
    EXPECT_EQ(tag(b, 12), "fmt ");
    EXPECT_EQ(le32(b, 16), 18u);
    EXPECT_EQ(le16(b, 20), 3u); // IEEE float
    EXPECT_EQ(le16(b, 22), 2u);
    EXPECT_EQ(le32(b, 24), 48000u);
    EXPECT_EQ(le32(b, 28), 48000u * 8u);
    EXPECT_EQ(le16(b, 32), 8u);
    EXPECT_EQ(le16(b, 34), 32u);
    EXPECT_EQ(tag(b, 38), "fact");
    EXPECT_EQ(le32(b, 46), frames);
    EXPECT_EQ(tag(b, 50), "data");
    EXPECT_EQ(le32(b, 54), frames * 8u);

    SF_INFO info;
    const std::vector<float> samples = readWithSndfile(dir / "a.wav", info);
    EXPECT_EQ(info.frames, frames);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_GT(rms(samples), 0.02);
    // The notes end after 1.4 s and the release is 0.3 s: the last second is
    // close to silence, so the file is the notes, not noise throughout.
    const std::vector<float> tail(samples.end() - 2 * 48000 / 2, samples.end());
    // The tail's 48000 interleaved values are 24000 stereo frames, so it covers 2.5 s to 3 s,
    // after the release has ended at 1.7 s.
    EXPECT_LT(rms(tail), 1e-3);
    // ASSERT stops at the first sample over the limit instead of reporting thousands.
    for (float v : samples) ASSERT_LE(std::fabs(v), 0.9885531f);
}

TEST_F(RenderTool, TheSameArgumentsWriteTheSameBytes) {
    const std::string args = " --notes 48,55+60,63 --step 0.3 --seconds 2 --block 100";
    ASSERT_EQ(run(example() + " -o " + out("a.wav") + args), 0) << readText(dir / "stderr.txt");
    ASSERT_EQ(run(example() + " -o " + out("b.wav") + args), 0) << readText(dir / "stderr.txt");
    // Compares whole files, header included, so a time stamp or any other varying field would fail
    // too.
    EXPECT_EQ(readAll(dir / "a.wav"), readAll(dir / "b.wav"));
    // Another block size renders the same audio (the engine ticks in 32s).
    ASSERT_EQ(run(example() + " -o " + out("c.wav") + " --notes 48,55+60,63 --step 0.3 --seconds 2 --block 37"), 0);
    // Neither 100 nor 37 is a multiple of 32, so both runs split the engine's ticks across blocks,
    // at different places.
    EXPECT_EQ(readAll(dir / "a.wav"), readAll(dir / "c.wav"));
}

TEST_F(RenderTool, Writes24BitPcmOnRequest) {
    ASSERT_EQ(run(example() + " -o " + out("f.wav") + " --notes 57 --seconds 1"), 0);
    ASSERT_EQ(run(example() + " -o " + out("i.wav") + " --notes 57 --seconds 1 --pcm24"), 0);
    SF_INFO floatInfo;
    SF_INFO intInfo;
    const std::vector<float> f = readWithSndfile(dir / "f.wav", floatInfo);
    const std::vector<float> i = readWithSndfile(dir / "i.wav", intInfo);
    EXPECT_EQ(intInfo.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    ASSERT_EQ(f.size(), i.size());
    ASSERT_EQ(f.size(), 2u * 48000u);
    // The tolerance is one step of a 24-bit sample, the most that rounding or cutting to PCM may
    // change.
    for (std::size_t k = 0; k < f.size(); ++k) ASSERT_NEAR(f[k], i[k], 1.0 / 8388607.0) << k;
    // Two silent files would also agree, so this makes sure there is sound to compare.
    EXPECT_GT(rms(i), 0.02);
}

TEST_F(RenderTool, PrintsTheEnginesErrorAsItIs) {
    PackageFixture broken = PackageFixture::instrument();
    // 99 lies outside the allowed slots 1 to 64, so the package fails while it is being parsed.
    broken.set("manifest.json", "/parameters/0/slot", 99);
    const fs::path folder = dir / "broken";
    for (const auto& [name, bytes] : broken.entries()) {
        // Entry names can contain folders, as in presets/init.json, and an ofstream does not
        // create them.
        fs::create_directories((folder / name).parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // the tool runs.
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(run("'" + folder.string() + "' -o " + out("x.wav")), 1);
    EXPECT_EQ(readText(dir / "stderr.txt"), parseError(broken) + "\n");
    // Pins the text itself; the line above only shows that the tool and the parser agree.
    EXPECT_EQ(parseError(broken), "manifest.parameters[0]: slot must be 1..64");
    EXPECT_FALSE(fs::exists(dir / "x.wav"));

    EXPECT_EQ(run("'" + (dir / "nothing-here").string() + "' -o " + out("x.wav")), 1);
    // Exit code 2 is for bad arguments, such as note 200 where MIDI ends at 127; 1 is for a
    // package or preset that cannot be used.
    EXPECT_EQ(run(example()), 2); // no output named
    EXPECT_EQ(run(example() + " -o " + out("x.wav") + " --notes 60,200"), 2);
    EXPECT_EQ(run(example() + " -o " + out("x.wav") + " --preset nope"), 1);
    EXPECT_EQ(readText(dir / "stderr.txt"), "the package has no preset 'nope'\n");
}

} // namespace
} // namespace oqtest
