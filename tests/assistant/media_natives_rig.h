// What the preview and asset natives' tests share: the assistant with an
// open window (a recording page) and the loopback account service serving
// media files (the configured service, so the one origin on this machine
// downloads may reach), calls that wait for their answers, media fixtures made at
// test time, and a listing of every file under the test's home.
#pragma once

#include "bridge_rig.h"

#include "fakes/fake_service.h"
#include "files/paths.h"
#include "support/encoded_audio.h"

#include <set>
#include <string>

namespace oqtest {

// The "error" of a native's answer; empty when it succeeded.
inline juce::String errorOf(const juce::var& answer) {
    return answer.getProperty("error", {}).toString();
}

class MediaRig {
  public:
    MediaRig() {
        rig.open();
        rig.page->takeEvents();
    }
    ~MediaRig() {
        // Every job this test started has answered or been waited for; its
        // posted work runs before the rig goes.
        rig.messages.drain();
    }

    // Calls a native and waits for its answer (the guarded reply posts it
    // to the rig's message thread when it comes from a job).
    juce::var call(const juce::String& name, juce::Array<juce::var> args = {}) {
        rig.page->call(name, std::move(args));
        return nextAnswer();
    }
    // The next answer the page receives (one at a time).
    juce::var nextAnswer() {
        juce::var answer;
        const bool answered = rig.messages.runUntil([&] {
            if (pending_.empty())
                for (auto& a : rig.page->takeAnswers()) pending_.push_back(std::move(a));
            if (pending_.empty()) return false;
            answer = pending_.front();
            pending_.erase(pending_.begin());
            return true;
        });
        EXPECT_TRUE(answered) << "no answer came";
        return answer;
    }

    juce::var played(const juce::var& asset, const juce::var& options = {}) {
        return call("preview_play", {asset, options});
    }
    juce::var prepared(const juce::var& request) { return call("assets_prepare", {request}); }

    // An address of a file the fake serves.
    juce::String served(const std::string& name, const juce::File& file) {
        juce::MemoryBlock bytes;
        EXPECT_TRUE(file.loadFileAsData(bytes)) << file.getFullPathName();
        fake.serveFile(name, std::string(static_cast<const char*>(bytes.getData()), bytes.getSize()));
        return juce::String(fake.baseUrl() + "/served/" + name);
    }
    size_t requestsFor(const std::string& name) const { return fake.requestsTo("/served/" + name).size(); }

    // A stereo sine of `seconds` as a 16-bit WAV at `rate`.
    juce::File wav(const juce::String& name, double seconds, double rate = 48000.0, int channels = 2) {
        const auto file = rig.home.root().getChildFile("fixtures").getChildFile(name);
        file.getParentDirectory().createDirectory();
        juce::WavAudioFormat format;
        EXPECT_TRUE(writeAudio(format, file, sineBuffer(channels, static_cast<int>(seconds * rate), rate), rate));
        return file;
    }
    // The same encoded as MP3 at 320 kbit/s by the ffmpeg tool.
    juce::File mp3(const juce::String& name, double seconds) {
        const auto source = wav(name + ".wav", seconds, 44100.0);
        const auto file = source.getSiblingFile(name + ".mp3");
        EXPECT_TRUE(ffmpegEncode(source, file, {"-b:a", "320k"}));
        return file;
    }
    // A standard MIDI file of one note from 0 to `seconds` at 120 BPM.
    juce::File midi(const juce::String& name, double seconds) {
        juce::MidiMessageSequence track;
        track.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 0.0);
        track.addEvent(juce::MidiMessage::noteOff(1, 60), seconds * 2.0 * 960.0);
        juce::MidiFile midiFile;
        midiFile.setTicksPerQuarterNote(960);
        midiFile.addTrack(track);
        const auto file = rig.home.root().getChildFile("fixtures").getChildFile(name);
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out(file);
        EXPECT_TRUE(midiFile.writeTo(out));
        return file;
    }

    // Every file under the test's folder (home, data, cache, drag-out), but
    // the desktop's settings database: JUCE asks gsettings for the theme when
    // its desktop starts, and that child writes it whenever it gets to it.
    std::set<std::string> allFiles() const {
        std::set<std::string> out;
        const auto desktopSettings = rig.home.home().getChildFile(".cache/dconf");
        for (const auto& f :
             rig.home.root().findChildFiles(juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            if (!f.isAChildOf(desktopSettings)) out.insert(f.getFullPathName().toStdString());
        return out;
    }

    juce::File dragOut() const { return oq::paths::dragOutFor({}); }
    juce::File cache(const char* sub) const { return oq::paths::cache().getChildFile(sub); }

    FakeService fake;
    BridgeRig rig{nullptr, juce::String(fake.baseUrl())};

  private:
    std::vector<juce::var> pending_;
};

// A page object from name-value pairs.
inline juce::var object(std::initializer_list<std::pair<const char*, juce::var>> pairs) {
    return oq::obj(pairs);
}

} // namespace oqtest
