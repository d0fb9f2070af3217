/*
 * Builds the object the page reads from one HostContext snapshot. What the DAW did not report is
 * written as null or as a fallback label, so the page can tell "unknown" from a real zero.
 */
#include "host_context.h"

#include <optional>

namespace oq {

namespace {

juce::var text(const std::string& s) {
    return juce::String(s);
}

} // namespace

juce::var HostContext::toVar() const {
    auto* o = new juce::DynamicObject();
    // The var holds a counted reference to o from here on, so the raw pointer stays valid until
    // the function returns.
    juce::var result(o);
    const std::optional<double> barStart = barStartKnown ? std::optional<double>(lastBarStart) : std::nullopt;
    const std::optional<long long> bars = barCountKnown ? std::optional<long long>(barCount) : std::nullopt;

    o->setProperty("host", host);
    o->setProperty("format", format);
    o->setProperty("sampleRate", sampleRate);
    o->setProperty("channels", channels == 1 ? "Mono" : "Stereo");
    o->setProperty("tempo", tempoKnown ? juce::var(tempo) : juce::var());
    juce::Array<juce::var> sig{timeSignature.numerator, timeSignature.denominator};
    o->setProperty("sig", sig);
    o->setProperty("playing", playing);
    o->setProperty("hasPpq", positionKnown);
    // Written even when hasPpq is false, and then only a leftover value; a reader must check
    // hasPpq first.
    o->setProperty("ppq", position);
    if (positionKnown)
        o->setProperty("pos", text(positionLabel(position, timeSignature, barStart, bars)));
    else if (frameRate > 0.0)
        o->setProperty("pos", text(timecodeLabel(seconds, frameRate)));
    else
        o->setProperty("pos", text(secondsLabel(seconds)));
    o->setProperty("timecode", frameRate > 0.0 ? text(timecodeLabel(seconds, frameRate)) : juce::var());
    o->setProperty("seconds", seconds);
    o->setProperty("fps", frameRate > 0.0 ? juce::var(frameRate) : juce::var());
    // Loop points are in quarter notes, so they need a known position, and an empty or reversed
    // range becomes null. Their labels count bars from 0 rather than from the reported bar start:
    // in 4/4 a loopStart of 16 reads "5.1.1".
    if (looping && positionKnown && loopEnd > loopStart) {
        auto* loop = new juce::DynamicObject();
        loop->setProperty("from", text(positionLabel(loopStart, timeSignature)));
        loop->setProperty("to", text(positionLabel(loopEnd, timeSignature)));
        o->setProperty("loop", juce::var(loop));
    } else {
        o->setProperty("loop", juce::var());
    }
    auto* track = new juce::DynamicObject();
    track->setProperty("name", trackName.isEmpty() ? juce::String("This track") : trackName);
    track->setProperty("color", trackColour.isEmpty() ? juce::String("#93d3fb") : trackColour);
    track->setProperty("known", trackName.isNotEmpty());
    o->setProperty("track", juce::var(track));
    o->setProperty("araSupported", false);
    o->setProperty("videoHost", videoHost);
    return result;
}

} // namespace oq
