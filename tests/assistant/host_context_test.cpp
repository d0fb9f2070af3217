// The context object the page receives: keys, order, nulls and labels.
#include "host_context.h"

#include <gtest/gtest.h>

namespace {

// The printer keeps the keys in the order toVar set them, so comparing the text checks the order
// as well as the values.
std::string json(const oq::HostContext& c) {
    return juce::JSON::toString(c.toVar(), true).toStdString();
}

// Everything else keeps the defaults of HostContext, which the expected texts show: 48,000 Hz,
// stereo, 4/4 and not playing.
oq::HostContext base() {
    oq::HostContext c;
    c.host = "Reaper";
    c.format = "VST3";
    return c;
}

TEST(HostContext, NoTempoNoPosition) {
    auto c = base();
    // Without a position the label comes from the seconds: 75.25 is 1 minute and 15.250 seconds.
    c.seconds = 75.25;
    c.looping = true; // without a position there is no loop to show
    c.loopStart = 0;
    c.loopEnd = 8;
    c.channels = 1;
    EXPECT_EQ(json(c),
              R"({"host": "Reaper", "format": "VST3", "sampleRate": 48000.0, "channels": "Mono", "tempo": null, )"
              R"("sig": [4, 4], "playing": false, "hasPpq": false, "ppq": 0.0, "pos": "1:15.250", "timecode": null, )"
              R"("seconds": 75.25, "fps": null, "loop": null, )"
              R"("track": {"name": "This track", "color": "#93d3fb", "known": false}, "araSupported": false, )"
              R"("videoHost": false})");
}

TEST(HostContext, VideoHostAt25FpsWithoutPosition) {
    auto c = base();
    c.host = "DaVinci Resolve";
    c.videoHost = true;
    c.frameRate = 25;
    // One hour, one minute and 1.5 seconds. Half a second at 25 frames per second is 12.5 frames,
    // shown as 12.
    c.seconds = 3661.5;
    c.tempoKnown = true;
    c.tempo = 97.5;
    c.timeSignature = {0, 0}; // shown as reported
    c.trackName = "";
    c.trackColour = "#ff8000";
    EXPECT_EQ(json(c),
              R"({"host": "DaVinci Resolve", "format": "VST3", "sampleRate": 48000.0, "channels": "Stereo", )"
              R"("tempo": 97.5, "sig": [0, 0], "playing": false, "hasPpq": false, "ppq": 0.0, )"
              R"("pos": "01:01:01:12", "timecode": "01:01:01:12", "seconds": 3661.5, "fps": 25.0, "loop": null, )"
              R"("track": {"name": "This track", "color": "#ff8000", "known": false}, "araSupported": false, )"
              R"("videoHost": true})");
}

TEST(HostContext, PositionAndLoops) {
    auto c = base();
    c.tempoKnown = true;
    c.tempo = 120;
    c.playing = true;
    c.positionKnown = true;
    // Counted in quarter notes from 0, four to the bar: 5.75 lies 1.75 into bar 2, so in beat 2,
    // and the remaining 0.75 is the fourth sixteenth, giving 2.2.4.
    c.position = 5.75;
    c.looping = true;
    c.loopStart = 4;
    c.loopEnd = 4; // equal points: no loop
    c.trackName = "Bass";
    c.trackColour = "#102030";
    EXPECT_EQ(json(c),
              R"({"host": "Reaper", "format": "VST3", "sampleRate": 48000.0, "channels": "Stereo", "tempo": 120.0, )"
              R"("sig": [4, 4], "playing": true, "hasPpq": true, "ppq": 5.75, "pos": "2.2.4", "timecode": null, )"
              R"("seconds": 0.0, "fps": null, "loop": null, )"
              R"("track": {"name": "Bass", "color": "#102030", "known": true}, "araSupported": false, )"
              R"("videoHost": false})");

    // A real loop, and a bar count with the bar start at the position.
    c.loopEnd = 12;
    c.position = 8;
    c.barStartKnown = true;
    c.lastBarStart = 8;
    c.barCountKnown = true;
    // The host's count starts from 0, so 12 is shown as bar 13.
    c.barCount = 12;
    const auto v = c.toVar();
    EXPECT_EQ(v["pos"].toString(), "13.1.1");
    // The loop is still counted from 0, not from the bar count: 4 / 4 + 1 = 2 and 12 / 4 + 1 = 4.
    EXPECT_EQ(juce::JSON::toString(v["loop"], true), R"({"from": "2.1.1", "to": "4.1.1"})");
}

} // namespace
