// Renders a package to a stereo WAV file through the engine's exported
// functions, so that a package author can hear a package without a DAW.
//
// usage: oq-render <package.oq | folder> -o <out.wav> [options]
//   --notes 60,64,67   notes played one after another; "60+64+67" plays a chord
//   --step S           seconds from one step of --notes to the next (0.5)
//   --hold S           seconds each step is held (0.8 x step)
//   --velocity V       note-on velocity 1..127 (100)
//   --seconds S        length of the file (default: the notes plus 1 s)
//   --preset ID        a preset of the package to play (default: its default)
//   --rate HZ          sample rate (48000); --block N: block size (512)
//   --pcm24            24-bit integer samples instead of 32-bit float
// An effect package gets the notes as sine tones on its input.
//
// A package the engine refuses prints the engine's error text as it is, on
// its own line, and the tool exits with 1. The same arguments always write the
// same bytes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <numbers>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "oq_engine.h"
#include "package/package_reader.h"

namespace {

// Turns command-line arguments into a rendered stereo WAV file. parseArgs() fills Options, and
// render() reads the package, loads it into an engine, lays the notes out as events at absolute
// samples and then alternates between processing a block and writing it. Blocks are cut at event
// times, so notes land on their exact samples whatever the block size. The WAV header goes out
// first with its final sizes, which works because the length is fixed before rendering starts. Bad
// arguments throw UsageError and end with exit code 2; other failures end with 1.
struct Options {
    std::string package;
    std::string output;
    std::vector<std::vector<int>> steps{{60}};
    double step = 0.5;
    double hold = -1.0; // -1: 0.8 x step
    int velocity = 100;
    double seconds = -1.0; // -1: the notes plus a tail
    std::string preset;
    double rate = 48000.0;
    int block = 512;
    bool pcm24 = false;
};

// Not derived from std::exception, so main() can tell it apart and add the usage text.
struct UsageError {
    std::string text;
};

// Also keeps the WAV sizes within 32 bits: 600 s at the highest rate of 384000 Hz is 230400000
// frames, or 1843200000 bytes of float samples.
constexpr double kMaxSeconds = 600.0;

double number(std::string_view text, const char* what, double lo, double hi) {
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be consumed, so "1.5x" fails. The range test is written as a negation
    // because from_chars accepts "nan", for which every comparison is false; this form rejects it.
    if (ec != std::errc() || end != text.data() + text.size() || !(v >= lo && v <= hi)) {
        throw UsageError{std::string(what) + " must be a number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not '" + std::string(text) + "'"};
    }
    return v;
}

int integer(std::string_view text, const char* what, int lo, int hi) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // A value too large for int comes back as an error code, and "60.0" fails because parsing
    // stops at the point.
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) {
        throw UsageError{std::string(what) + " must be a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not '" + std::string(text) + "'"};
    }
    return v;
}

// "60,64+67,72": steps separated by commas, notes of one step by '+'.
std::vector<std::vector<int>> parseNotes(std::string_view text) {
    std::vector<std::vector<int>> steps(1);
    std::size_t start = 0;
    // Runs one past the last character so that the end of the text closes the last note like a
    // separator. "60,64+67" is cut at 2, 5 and 8 and gives the steps {60} and {64, 67}. An empty
    // piece, as in "60,,64" or after a trailing comma, is refused by integer().
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ',' && text[i] != '+') continue;
        steps.back().push_back(integer(text.substr(start, i - start), "a note", 0, 127));
        if (i < text.size() && text[i] == ',') steps.emplace_back();
        start = i + 1;
    }
    if (steps.size() > 256) throw UsageError{"at most 256 steps of notes"};
    return steps;
}

Options parseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Advances the i of the loop, so the value is not read again as an argument. It takes
        // whatever comes next, even a text that starts with '-'.
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) throw UsageError{std::string(arg) + " needs a value"};
            return argv[++i];
        };
        if (arg == "-o" || arg == "--output") {
            o.output = value();
        } else if (arg == "--notes") {
            o.steps = parseNotes(value());
        } else if (arg == "--step") {
            o.step = number(value(), "--step", 0.001, 60.0);
        } else if (arg == "--hold") {
            o.hold = number(value(), "--hold", 0.0, 60.0);
        } else if (arg == "--velocity") {
            o.velocity = integer(value(), "--velocity", 1, 127);
        } else if (arg == "--seconds") {
            o.seconds = number(value(), "--seconds", 0.0, kMaxSeconds);
        } else if (arg == "--preset") {
            o.preset = value();
        } else if (arg == "--rate") {
            o.rate = number(value(), "--rate", 8000.0, 384000.0);
        } else if (arg == "--block") {
            o.block = integer(value(), "--block", 1, 8192);
        } else if (arg == "--pcm24") {
            o.pcm24 = true;
        } else if (!arg.empty() && arg[0] == '-') {
            // Comes after all known options, so any other argument with a leading '-' is an error
            // and not a package path.
            throw UsageError{"unknown option " + std::string(arg)};
        } else if (o.package.empty()) {
            o.package = arg;
        } else {
            throw UsageError{"more than one package given"};
        }
    }
    if (o.package.empty() || o.output.empty()) throw UsageError{"a package and -o <out.wav> are needed"};
    // The defaults wait until all arguments are read, because they depend on --step and --notes,
    // which may come in any order.
    if (o.hold < 0.0) o.hold = 0.8 * o.step;
    if (o.seconds < 0.0) {
        // The last step starts at (steps - 1) x step. Three steps with the default 0.5 s and hold
        // 0.4 s give 1.0 + 0.4 + 1.0 = 2.4 s.
        o.seconds = std::min(kMaxSeconds, static_cast<double>(o.steps.size() - 1) * o.step + o.hold + 1.0);
    }
    return o;
}

// A note-on or note-off of one step, at an absolute sample.
struct NoteEvent {
    std::int64_t time;
    bool on;
    int note;
};

std::vector<NoteEvent> schedule(const Options& o) {
    std::vector<NoteEvent> events;
    for (std::size_t s = 0; s < o.steps.size(); ++s) {
        // Each start is computed from the step number, not added to the previous one, so rounding
        // errors do not pile up. At 48000 Hz and 0.5 s the steps start at 0, 24000, 48000.
        const auto on = static_cast<std::int64_t>(std::llround(static_cast<double>(s) * o.step * o.rate));
        // Even with --hold 0 the note-off comes one sample after its note-on.
        const auto off = on + std::max<std::int64_t>(1, std::llround(o.hold * o.rate));
        for (int note : o.steps[s]) {
            events.push_back({on, true, note});
            events.push_back({off, false, note});
        }
    }
    // The sort must be stable. With hold equal to step, a note's end and the next step's start
    // fall on one sample; the earlier step was added first, so its note-off stays ahead and cannot
    // cut off the same note struck again.
    std::stable_sort(events.begin(), events.end(),
                     [](const NoteEvent& a, const NoteEvent& b) { return a.time < b.time; });
    return events;
}

// ---- WAV writing (little-endian, by hand) ----

void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Copies four characters without a terminator, so a shorter tag needs padding, as in "fmt ".
void putTag(std::vector<std::uint8_t>& b, const char* tag) {
    b.insert(b.end(), tag, tag + 4);
}

// RIFF/WAVE header for `frames` stereo frames: IEEE float 32-bit (with the
// fact chunk non-PCM formats carry) or PCM 24-bit.
std::vector<std::uint8_t> wavHeader(std::uint32_t frames, std::uint32_t rate, bool pcm24) {
    const std::uint32_t bytesPerSample = pcm24 ? 3 : 4;
    // 6 or 8 bytes for a stereo frame, an even number either way, so the data chunk needs no
    // padding byte.
    const std::uint32_t blockAlign = 2 * bytesPerSample;
    const std::uint32_t dataBytes = frames * blockAlign;
    // The float format chunk is 2 bytes longer for its extension size field. The 12 bytes of the
    // fact chunk are 8 of tag and size plus the 4-byte frame count.
    const std::uint32_t fmtBytes = pcm24 ? 16 : 18;
    const std::uint32_t factBytes = pcm24 ? 0 : 12;
    std::vector<std::uint8_t> b;
    putTag(b, "RIFF");
    // Counts everything after this field. For 48000 float frames that is 4 + 26 + 12 + 8 + 384000
    // = 384050.
    put32(b, 4 + (8 + fmtBytes) + factBytes + (8 + dataBytes));
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    put32(b, fmtBytes);
    put16(b, pcm24 ? 1 : 3); // PCM, IEEE float
    put16(b, 2);
    put32(b, rate);
    put32(b, rate * blockAlign);
    put16(b, blockAlign);
    put16(b, bytesPerSample * 8);
    if (!pcm24) {
        put16(b, 0); // no extension
        putTag(b, "fact");
        put32(b, 4);
        put32(b, frames);
    }
    putTag(b, "data");
    put32(b, dataBytes);
    return b;
}

void putSample(std::vector<std::uint8_t>& b, float x, bool pcm24) {
    if (pcm24) {
        // Integer samples cannot go past full scale, so louder ones are clipped here; float
        // samples are written as they are.
        const double c = std::clamp(static_cast<double>(x), -1.0, 1.0);
        // Scales by 2^23 - 1, so 1.0 becomes 0x7FFFFF and -1.0 becomes -8388607, whose low three
        // bytes are 0x800001.
        const auto v = static_cast<std::int32_t>(std::lround(c * 8388607.0));
        const auto u = static_cast<std::uint32_t>(v);
        b.push_back(static_cast<std::uint8_t>(u & 0xFF));
        b.push_back(static_cast<std::uint8_t>((u >> 8) & 0xFF));
        b.push_back(static_cast<std::uint8_t>((u >> 16) & 0xFF));
    } else {
        std::uint32_t u = 0;
        static_assert(sizeof(float) == sizeof(u));
        std::memcpy(&u, &x, sizeof(u));
        put32(b, u);
    }
}

// ---- engine ----

struct EngineHandle {
    // Owned: the destructor releases the engine on every return from render(). A copy of the
    // handle would release it twice.
    oq_engine* e;
    ~EngineHandle() { oq_destroy(e); }
};

int presetIndex(oq_engine* e, const std::string& id) {
    for (int i = 0; i < oq_preset_count(e); ++i) {
        if (id == oq_preset_id(e, i)) return i;
    }
    return -1;
}

int render(const Options& o) {
    const oq::EntryMap entries = oqcli::readPackage(o.package);
    std::vector<oq_entry> list;
    list.reserve(entries.size());
    // The list only points into entries, which therefore has to stay alive and unchanged while the
    // list is in use.
    for (const auto& [name, bytes] : entries) list.push_back({name.c_str(), bytes.data(), bytes.size()});

    EngineHandle engine{oq_create(o.block, o.rate)};
    if (engine.e == nullptr) {
        std::fprintf(stderr, "the engine could not be created\n");
        return 1;
    }
    oq_engine* e = engine.e;
    if (oq_load(e, list.data(), static_cast<int>(list.size())) != 0) {
        std::fprintf(stderr, "%s\n", oq_last_error(e));
        return 1;
    }
    int preset = -1;
    // The preset is looked up only when one was named; otherwise the index stays -1 and no preset
    // is loaded further down.
    if (!o.preset.empty() && (preset = presetIndex(e, o.preset)) < 0) {
        std::fprintf(stderr, "the package has no preset '%s'\n", o.preset.c_str());
        return 1;
    }
    const bool instrument = oq_plugin_is_instrument(e) == 1;

    // Opened only after the package has loaded and the preset was found, so a refused package does
    // not wipe an existing output file.
    std::FILE* f = std::fopen(o.output.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", o.output.c_str());
        return 1;
    }
    const auto frames = static_cast<std::uint32_t>(std::llround(o.seconds * o.rate));
    // The header holds whole hertz, while the engine and the note times use the rate as given.
    const std::uint32_t rate = static_cast<std::uint32_t>(std::lround(o.rate));
    std::vector<std::uint8_t> bytes = wavHeader(frames, rate, o.pcm24);
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();

    const std::vector<NoteEvent> events = schedule(o);
    std::size_t next = 0;
    // Counts and not flags: with a hold longer than the step, one note can be held by two steps,
    // and the first note-off must not silence the second.
    std::vector<int> sounding(128, 0); // effects: notes on the input
    // Kept from block to block so that a tone runs on without a jump at the block edge.
    std::vector<double> phase(128, 0.0);
    const auto block = static_cast<std::size_t>(o.block);
    std::vector<float> inL(block), inR(block), outL(block), outR(block);
    const float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};

    oq_set_transport(e, 1, 0, 120.0, 0.0);
    if (preset >= 0) oq_load_preset(e, preset, 0);
    for (std::int64_t at = 0; at < frames; at += o.block) {
        // The last block may be short: 48000 frames in blocks of 512 end with one of 384.
        const int n = static_cast<int>(std::min<std::int64_t>(o.block, frames - at));
        std::fill(inL.begin(), inL.end(), 0.0f);
        std::fill(inR.begin(), inR.end(), 0.0f);
        int done = 0;
        // Instruments take the notes as MIDI at their samples; effects hear
        // them as sine tones, so the input changes at the same samples.
        while (done < n) {
            std::int64_t until = at + n;
            // Takes all events due at this position before any further sample. The step at sample
            // 24000 falls in the block that starts at 23552, so its note-on is sent with offset
            // 448. Events past the end of the file are never reached.
            while (next < events.size() && events[next].time <= at + done) {
                const NoteEvent& ev = events[next++];
                if (instrument) {
                    const std::uint8_t msg[3] = {static_cast<std::uint8_t>(ev.on ? 0x90 : 0x80),
                                                 static_cast<std::uint8_t>(ev.note),
                                                 static_cast<std::uint8_t>(ev.on ? o.velocity : 0)};
                    oq_midi(e, msg, 3, done);
                } else {
                    sounding[static_cast<std::size_t>(ev.note)] += ev.on ? 1 : -1;
                }
            }
            // The events due by now are used up, so the next one lies later and each round moves
            // on by at least one sample.
            if (next < events.size()) until = std::min(until, events[next].time);
            // For an instrument this loop only moves done forward to the next event.
            for (std::int64_t t = at + done; t < until; ++t, ++done) {
                if (instrument) continue;
                double x = 0.0;
                for (std::size_t k = 0; k < 128; ++k) {
                    if (sounding[k] <= 0) continue;
                    // Equal temperament around note 69 at 440 Hz; note 60 gives about 261.6 Hz.
                    const double hz = 440.0 * std::pow(2.0, (static_cast<double>(k) - 69.0) / 12.0);
                    // One note at the default velocity peaks near 0.2. The notes of a chord add up
                    // without a limit.
                    x += 0.25 * (static_cast<double>(o.velocity) / 127.0) * std::sin(phase[k]);
                    // Wrapping at a full turn leaves the sine unchanged and keeps the phase small,
                    // so it loses no precision in a long file.
                    phase[k] = std::fmod(phase[k] + 2.0 * std::numbers::pi * hz / o.rate, 2.0 * std::numbers::pi);
                }
                inL[static_cast<std::size_t>(done)] = inR[static_cast<std::size_t>(done)] = static_cast<float>(x);
            }
        }
        oq_process(e, instrument ? nullptr : in, out, n);
        bytes.clear();
        for (int i = 0; i < n; ++i) {
            putSample(bytes, outL[static_cast<std::size_t>(i)], o.pcm24);
            putSample(bytes, outR[static_cast<std::size_t>(i)], o.pcm24);
        }
        // After a failed write nothing more is written, and the failure is reported once, after
        // the loop.
        written = written && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        oq_collect(e);
    }
    // fclose() stands first so that it runs even after a failed write. It also flushes buffered
    // data, so its own failure counts as a failed write.
    written = std::fclose(f) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", o.output.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return render(parseArgs(argc, argv));
    } catch (const UsageError& u) {
        std::fprintf(stderr,
                     "%s\nusage: %s <package.oq | folder> -o <out.wav> [--notes 60,64,67] [--seconds S] "
                     "[--step S] [--hold S] [--velocity V] [--preset ID] [--rate HZ] [--block N] [--pcm24]\n",
                     u.text.c_str(), argc > 0 ? argv[0] : "oq-render");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
