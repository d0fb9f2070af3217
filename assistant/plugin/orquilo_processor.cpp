/*
 * Passes the input through, records stretches of it to a file, lets the preview engine render into
 * the same buffer, and saves the page's state with the project. The audio thread shares its data
 * through atomics: armCapture or endCapture posts a command, runCapture takes it, drives the
 * clock, feeds the writer and finally raises a flag. A 30 Hz timer turns that flag into a
 * FinishedCapture, which is queued until takeFinishedCapture collects it; the same timer decides
 * where previews play. Track details and page state are guarded by locks instead.
 */
#include "orquilo_processor.h"

#include "files/settings.h"
#include "net/json_limits.h"
#include "net/json_text.h"

#include <algorithm>
#include <cmath>

namespace oq {

namespace {

// The bridge's writer, not JUCE's: JUCE writes "\a" (which no other JSON
// reader takes) and reads a character beyond the basic plane back as two
// broken halves; the page's state must come back exactly as it was saved.
juce::String oneLineJson(const juce::var& v) {
    return juce::String::fromUTF8(oq::net::toJsonText(v).c_str());
}

} // namespace

// The name must stand for exactly one folder below its parent, hence no separators, dot names or
// leading tilde. Length is counted in UTF-8 bytes, not characters: 128 two-byte characters make
// 256 bytes and are refused.
bool isSafeFolderName(const juce::String& name) {
    if (name.isEmpty() || name == "." || name == ".." || name.startsWithChar('~')) return false;
    if (name.getNumBytesAsUTF8() > 255) return false;
    return !name.containsAnyOf("/\\");
}

juce::AudioProcessor::BusesProperties OrquiloProcessor::defaultBuses() {
    return BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

// Members initialise in declaration order, so now_ has to be declared before previewFallback_,
// whose lambda reads it. The fallback is handed the same clock that stamps the audio callbacks, so
// both measure time alike. The bridge is made after the bypass parameter exists, and the timer
// starts last.
OrquiloProcessor::OrquiloProcessor(ProcessorServices services)
    : OneProgramProcessor(defaultBuses()), instanceId_(juce::Uuid().toString()), settings_(services.settings),
      now_(services.fallback.clock != nullptr ? services.fallback.clock : monotonicMilliseconds),
      previewFallback_(previewEngine_, fallbackActive_, [&] {
          auto f = std::move(services.fallback);
          f.clock = now_;
          return f;
      }()) {
    auto param = std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"bypass", 1}, "Bypass", false);
    // addParameter takes ownership; bypass_ is only a borrowed pointer that lives as long as the
    // processor.
    bypass_ = param.get();
    addParameter(param.release());

    if (services.makeBridge) bridge_ = services.makeBridge(*this);
    startTimerHz(30);
}

juce::AudioProcessorEditor* OrquiloProcessor::createEditor() {
    return bridge_ != nullptr ? bridge_->createEditor() : nullptr;
}

OrquiloProcessor::~OrquiloProcessor() {
    // The timer goes first, so that no tick reaches the bridge or the fallback while they are
    // being taken down.
    stopTimer();
    bridge_.reset();
    // The device stops calling the engine before anything it renders goes.
    previewFallback_.shutDown();
    // A capture still armed or recording is abandoned with its file; the file
    // of a finished capture belongs to the page and stays.
    const int cmd = captureCommand_.load();
    // A pending arm counts as well as a published state: armCapture has started the writer by
    // then, although the audio thread has not yet reported anything.
    const int state = publishedState_.load();
    if (cmd == armBars || cmd == armSeconds || state == CaptureClock::armed || state == CaptureClock::recording)
        captureWriter_.abandon();
}

// A new rate stored here while a capture is armed or recording makes the next runCapture cancel
// it, because the file was started at the old rate.
void OrquiloProcessor::prepareToPlay(double sampleRate, int maximumBlockSize) {
    projectSampleRate_.store(sampleRate);
    previewEngine_.prepare(sampleRate, maximumBlockSize, getTotalNumOutputChannels());
    setLatencySamples(0);
}

// Stereo into mono is the one mono/stereo pairing refused. Mono into stereo works because both
// process methods copy channel 0 to channel 1.
bool OrquiloProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (in.isDisabled() || out.isDisabled()) return false;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    return (in == mono && out == mono) || (in == mono && out == stereo) || (in == stereo && out == stereo);
}

// Keeps the colour as "#rrggbb" without its alpha: red 147, green 211, blue 251 becomes "#93d3fb".
// An empty name or colour is stored as it is, and HostContext::toVar puts its default in place.
// The lock pairs with the one in context().
void OrquiloProcessor::updateTrackProperties(const TrackProperties& properties) {
    const juce::ScopedLock lock(trackLock_);
    // JUCE 7 marks "not given" with an empty name and a transparent black colour.
    trackName_ = properties.name;
    if (properties.colour == juce::Colours::transparentBlack)
        trackColour_ = {};
    else
        trackColour_ = juce::String::formatted("#%02x%02x%02x", properties.colour.getRed(),
                                               properties.colour.getGreen(), properties.colour.getBlue());
}

// Runs on the audio thread, and the order matters: the play head is read first because capture and
// preview both use its values, and the capture takes its samples before the preview is rendered,
// so a preview never ends up in a recording.
void OrquiloProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    const juce::ScopedNoDenormals noDenormals;
    midi.clear();
    lastCallbackMs_.store(now_());

    const int n = buffer.getNumSamples();
    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();
    // With mono in and stereo out the second channel carries no input of its own, so it gets a
    // copy of the first. A buffer marked as cleared is silent in every channel already and needs
    // no copy.
    if (ins == 1 && outs >= 2 && buffer.getNumChannels() >= 2 && !buffer.hasBeenCleared())
        buffer.copyFrom(1, 0, buffer, 0, 0, n);

    readPlayHead();

    if (ins > 0 && !buffer.hasBeenCleared()) {
        float peak = 0.0f;
        for (int c = 0; c < std::min(ins, buffer.getNumChannels()); ++c) {
            const auto range = juce::FloatVectorOperations::findMinAndMax(buffer.getReadPointer(c), n);
            // The lowest sample is negated so that negative swings count too: a range of -0.8 to
            // 0.5 gives a peak of 0.8.
            peak = std::max({peak, -range.getStart(), range.getEnd()});
        }
        float stored = inputPeak_.load();
        // Only ever raises the shared peak. A failed exchange reloads stored, so a value another
        // thread wrote in between is compared again instead of being overwritten.
        while (peak > stored && !inputPeak_.compare_exchange_weak(stored, peak)) {
        }
    }

    runCapture(buffer, n);

    // Offline renders skip the preview so that it does not land in an exported file. While
    // fallbackActive_ is set the fallback's device renders the engine, and it must not be advanced
    // from here as well.
    if (!isNonRealtime() && !fallbackActive_.load() && previewEngine_.active.load())
        previewEngine_.render(buffer, n, previewHostInfo());
}

// A value whose known flag is down is left at the default of PreviewHostInfo; passing on the last
// stored number would present a stale position or tempo as current.
PreviewHostInfo OrquiloProcessor::previewHostInfo() const noexcept {
    const auto& p = playHead_;
    PreviewHostInfo info;
    info.playing = p.playing.load();
    if (p.positionKnown.load()) info.ppq = p.position.load();
    if (p.tempoKnown.load()) info.bpm = p.tempo.load();
    info.timeSignature = p.timeSignature();
    if (p.barStartKnown.load()) info.barStartPpq = p.lastBarStart.load();
    return info;
}

// Bypass keeps the pass-through, the play head and any capture going, but leaves the input peak
// alone and renders no preview. The time stamp is still needed: without it a bypassed plug-in
// would look like a host that has stopped calling.
void OrquiloProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    midi.clear();
    lastCallbackMs_.store(now_());
    const int n = buffer.getNumSamples();
    if (getTotalNumInputChannels() == 1 && getTotalNumOutputChannels() >= 2 && buffer.getNumChannels() >= 2 &&
        !buffer.hasBeenCleared())
        buffer.copyFrom(1, 0, buffer, 0, 0, n);
    readPlayHead();
    runCapture(buffer, n);
}

// Must run inside the process callback, the only place where JUCE's play head may be queried. Each
// value is stored before its known flag is raised, so a reader that sees a flag go up finds a
// value behind it.
void OrquiloProcessor::readPlayHead() noexcept {
    auto& p = playHead_;
    auto* head = getPlayHead();
    const auto pos = head != nullptr ? head->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    if (!pos.hasValue()) {
        // Nothing the DAW reported is current any more, including the bar values.
        p.playing.store(false);
        p.positionKnown.store(false);
        p.tempoKnown.store(false);
        p.barStartKnown.store(false);
        p.barCountKnown.store(false);
        return;
    }

    p.playing.store(pos->getIsPlaying());
    const auto bpm = pos->getBpm();
    // A tempo of 0 or less counts as not reported, which keeps it out of later divisions by the
    // tempo.
    if (bpm.hasValue() && *bpm > 0.0) {
        p.tempo.store(*bpm);
        p.tempoKnown.store(true);
    } else {
        p.tempoKnown.store(false);
    }
    // There is no known flag for the signature: when the DAW reports none, the last one stays, and
    // before any report it is 4/4.
    if (const auto sig = pos->getTimeSignature(); sig.hasValue()) {
        p.sigNumerator.store(sig->numerator);
        p.sigDenominator.store(sig->denominator);
    }
    const auto ppq = pos->getPpqPosition();
    if (ppq.hasValue()) p.position.store(*ppq);
    p.positionKnown.store(ppq.hasValue());
    const auto barStart = pos->getPpqPositionOfLastBarStart();
    if (barStart.hasValue()) p.lastBarStart.store(*barStart);
    p.barStartKnown.store(barStart.hasValue());
    const auto barCount = pos->getBarCount();
    if (barCount.hasValue()) p.barCount.store(*barCount);
    p.barCountKnown.store(barCount.hasValue());

    if (const auto secs = pos->getTimeInSeconds(); secs.hasValue()) {
        p.seconds.store(*secs);
    } else if (const auto samples = pos->getTimeInSamples(); samples.hasValue()) {
        // Some hosts give only a sample count; 96000 samples at a rate of 48000 become 2.0
        // seconds.
        const double rate = projectSampleRate_.load();
        if (rate > 0.0) p.seconds.store(static_cast<double>(*samples) / rate);
    }
    p.looping.store(pos->getIsLooping());
    if (const auto loop = pos->getLoopPoints(); loop.hasValue()) {
        p.loopStart.store(loop->ppqStart);
        p.loopEnd.store(loop->ppqEnd);
    }
    if (const auto fps = pos->getFrameRate(); fps.hasValue()) {
        double rate = fps->getBaseRate();
        // Pull-down rates run slower than their base by a factor of 1.001, so a base of 30 becomes
        // about 29.97.
        if (fps->isPullDown()) rate /= 1.001;
        p.frameRate.store(rate);
    } else {
        // Zero stands for "no frame rate", which toVar shows as null and which rules out a
        // timecode label.
        p.frameRate.store(0.0);
    }
}

// Loads each atomic separately, so the snapshot may mix values of neighbouring blocks. The known
// flags travel along with the values, and whoever uses the snapshot has to check them.
HostContext OrquiloProcessor::context() const {
    HostContext c;
    const juce::PluginHostType hostType;
    const juce::String description = hostType.getHostDescription();
    if (description.isEmpty() || description == "Unknown")
        c.host = wrapperType == wrapperType_Standalone ? "Standalone" : "Your host";
    else
        c.host = description;
    c.format = juce::AudioProcessor::getWrapperTypeDescription(wrapperType);
    c.sampleRate = projectSampleRate_.load();
    c.channels = getTotalNumInputChannels();

    const auto& p = playHead_;
    c.tempoKnown = p.tempoKnown.load();
    c.tempo = p.tempo.load();
    c.timeSignature = p.timeSignature();
    c.playing = p.playing.load();
    c.positionKnown = p.positionKnown.load();
    c.position = p.position.load();
    c.barStartKnown = p.barStartKnown.load();
    c.lastBarStart = p.lastBarStart.load();
    c.barCountKnown = p.barCountKnown.load();
    c.barCount = p.barCount.load();
    c.seconds = p.seconds.load();
    c.looping = p.looping.load();
    c.loopStart = p.loopStart.load();
    c.loopEnd = p.loopEnd.load();
    c.frameRate = p.frameRate.load();
    {
        // Held just long enough to copy the two strings, which updateTrackProperties may be
        // replacing on another thread.
        const juce::ScopedLock lock(trackLock_);
        c.trackName = trackName_;
        c.trackColour = trackColour_;
    }
    c.followSupported = false;
    c.videoHost =
        hostType.isAdobeAudition() || hostType.isPremiere() || hostType.isDaVinciResolve() || hostType.isFinalCut();
    return c;
}

// The audio thread's half of a capture: it takes a waiting command, drops a capture whose sample
// rate no longer fits, asks the clock which part of the block to keep, and publishes the outcome.
// Only this method touches the clock in this file; other threads see the published atomics.
void OrquiloProcessor::runCapture(juce::AudioBuffer<float>& buffer, int numSamples) noexcept {
    // The exchange takes and clears the command in one step, so each one acts once. There is a
    // single slot: a command posted before the last was taken replaces it.
    switch (captureCommand_.exchange(none)) {
    case armBars:
        // Cleared on arming so that a capture without a tempo reports 0 and not the tempo of the
        // one before.
        captureStartTempo_.store(0.0);
        clock_.armBars(requestedBars_.load());
        break;
    case armSeconds:
        captureStartTempo_.store(0.0);
        clock_.armSeconds(requestedSeconds_.load());
        break;
    case stop:
        clock_.requestStop();
        break;
    case cancel:
        clock_.cancel();
        break;
    default:
        break;
    }

    const auto active = [this] {
        return clock_.state() == CaptureClock::armed || clock_.state() == CaptureClock::recording;
    };
    // The file and the reported length both rest on the rate at arming. A change from 48000 to
    // 44100 cancels the capture, while a difference of up to half a hertz is let through as
    // rounding.
    if (active() && std::abs(projectSampleRate_.load() - captureSampleRate_.load()) > 0.5) clock_.cancel();

    if (active()) {
        const auto& p = playHead_;
        CaptureBlockInfo info;
        info.numSamples = numSamples;
        info.sampleRate = projectSampleRate_.load();
        info.playing = p.playing.load();
        info.offline = isNonRealtime();
        if (p.positionKnown.load()) info.position = p.position.load();
        if (p.tempoKnown.load()) info.tempo = p.tempo.load();
        info.timeSignature = p.timeSignature();
        if (p.barStartKnown.load()) info.lastBarStart = p.lastBarStart.load();

        const auto result = clock_.process(info);
        if (result.started) captureStartTempo_.store(clock_.startTempo());
        // A capture may begin or end in the middle of a block, so only count samples from offset
        // go to the writer.
        if (result.count > 0) captureWriter_.push(buffer, result.offset, result.count);
        if (result.finished) {
            finishedLength_.store(result.total);
            finishedDiscard_.store(result.discard);
            finishedBarsMode_.store(clock_.barsMode());
            finishedWholeBars_.store(result.discard ? 0 : clock_.wholeBars());
            finishedSigNumerator_.store(clock_.timeSignature().numerator);
            finishedSigDenominator_.store(clock_.timeSignature().denominator);
            // Raised after all the result values, because finaliseCapture reads them as soon as it
            // sees the flag. The clock is reset only after its bars and signature have been copied
            // out.
            finishedFlag_.store(true);
            clock_.reset();
        }
    }

    // Published after finishedFlag_, so when armCapture sees this capture as no longer running,
    // its result is already there to be collected.
    publishedState_.store(clock_.state());
    publishedRecording_.store(clock_.state() == CaptureClock::recording);
    publishedBarsMode_.store(clock_.barsMode());
    publishedBars_.store(clock_.bars());
    publishedProgress_.store(clock_.progress());
}

// Called from the timer and from armCapture. The exchange lets one call take a given result; later
// calls return at once until the next capture finishes.
void OrquiloProcessor::finaliseCapture() {
    if (!finishedFlag_.exchange(false)) return;
    const long long length = finishedLength_.load();
    const bool discard = finishedDiscard_.load();
    const long long dropped = captureWriter_.dropped();
    const int channels = captureWriter_.channels();
    const juce::String path = captureWriter_.finish(length, discard);

    FinishedCapture record;
    record.path = path;
    record.name = lastRequest_.name;
    // A capture meant to be kept also counts as discarded when the writer returns no path, so a
    // record that is not discarded always has a file.
    record.discarded = discard || path.isEmpty();
    record.overflowed = dropped > 0;
    record.bpm = captureStartTempo_.load();
    record.sig = {finishedSigNumerator_.load(), finishedSigDenominator_.load()};
    record.sampleRate = captureSampleRate_.load();
    record.channels = std::max(1, channels);
    // Length is in samples at the arming rate: 96000 at 48000 gives 2.0 seconds.
    record.seconds = record.sampleRate > 0.0 ? static_cast<double>(length) / record.sampleRate : 0.0;
    record.bars = finishedBarsMode_.load() ? finishedWholeBars_.load() : 0;
    queueFinished(std::move(record));
}

// The queue is bounded: when it is full the oldest record is dropped to make room, though its file
// is not deleted here. No lock guards the queue, so callers must stay on the thread that runs the
// timer.
void OrquiloProcessor::queueFinished(FinishedCapture record) {
    while (finishedCaptures_.size() >= kMaxFinishedCaptures) finishedCaptures_.pop_front();
    finishedCaptures_.push_back(std::move(record));
}

OrquiloProcessor::CaptureStatus OrquiloProcessor::captureStatus() const {
    CaptureStatus s;
    // The published number is the clock's own state, so these cases must keep step with the order
    // of CaptureClock's states.
    switch (publishedState_.load()) {
    case 0:
        s.state = "idle";
        break;
    case 1:
        s.state = "armed";
        break;
    case 2:
        s.state = "recording";
        break;
    case 3:
        s.state = "done";
        break;
    default:
        break;
    }
    // A pending arm overrides the published state, since the audio thread may not run for a while
    // and the page should still see the capture as armed.
    const int cmd = captureCommand_.load();
    if (cmd == armBars || cmd == armSeconds) s.state = "armed";
    s.bars = publishedBars_.load();
    s.barsMode = publishedBarsMode_.load();
    s.progress = publishedProgress_.load();
    return s;
}

// The writer is started before the command is posted, because the audio thread may push samples in
// the very next block. Bars win over seconds: a request with bars of 1 or more ignores its
// seconds.
OrquiloProcessor::ArmResult OrquiloProcessor::armCapture(const CaptureRequest& request) {
    const auto status = captureStatus().state;
    if (status == "armed" || status == "recording") return ArmResult::alreadyRunning;
    // A finished capture that the timer has not reached yet is collected now; starting the writer
    // and replacing lastRequest_ would otherwise lose its file and name.
    finaliseCapture();

    // Fixes the rate for the whole capture, used for the file, the rate check in runCapture and
    // the length in seconds.
    captureSampleRate_.store(projectSampleRate_.load());
    if (!captureWriter_.start(request.file, captureSampleRate_.load(), getTotalNumInputChannels(), request.metadata))
        return ArmResult::noFile;
    lastRequest_ = request;
    // The values first, then the word the audio thread takes.
    if (request.bars >= 1) {
        requestedBars_.store(request.bars);
        captureCommand_.store(armBars);
    } else {
        requestedSeconds_.store(request.seconds);
        captureCommand_.store(armSeconds);
    }
    return ArmResult::armed;
}

// An arm that the audio thread has not taken is withdrawn on the spot, whether the command is stop
// or cancel, as nothing has been recorded yet. Otherwise the audio thread carries the command out
// in its next block.
void OrquiloProcessor::endCapture(CaptureCommand command) {
    jassert(command == stop || command == cancel);
    if (!withdrawPendingArm()) captureCommand_.store(command);
}

std::optional<FinishedCapture> OrquiloProcessor::takeFinishedCapture() {
    if (finishedCaptures_.empty()) return std::nullopt;
    FinishedCapture record = std::move(finishedCaptures_.front());
    finishedCaptures_.pop_front();
    return record;
}

// The compare-exchange settles the race with runCapture: if the audio thread takes the arm first,
// cmd reloads as none and the method returns false without touching the writer. Once it succeeds,
// the arm can no longer reach the clock and the file can be abandoned. A discarded record without
// a path is queued so the page still learns how its request ended.
bool OrquiloProcessor::withdrawPendingArm() {
    int cmd = captureCommand_.load();
    do {
        if (cmd != armBars && cmd != armSeconds) return false;
    } while (!captureCommand_.compare_exchange_weak(cmd, none));

    captureWriter_.abandon();
    FinishedCapture record;
    record.name = lastRequest_.name;
    record.sampleRate = captureSampleRate_.load();
    record.discarded = true;
    queueFinished(std::move(record));
    return true;
}

juce::var OrquiloProcessor::uiState() const {
    const juce::ScopedLock lock(uiLock_);
    return uiState_;
}

// The id comes from the page's saved state, so it is used only when it passes as a single folder
// name; a missing or refused one gives way to this instance's own id.
juce::String OrquiloProcessor::sessionId() const {
    juce::String id;
    {
        const juce::ScopedLock lock(uiLock_);
        id = uiState_.getProperty("localSessionId", juce::var()).toString();
    }
    return isSafeFolderName(id) ? id : instanceId_;
}

// Leaves out "ui" when none is given and "bypass" when it is off, so both readers must cope with
// missing keys.
juce::String OrquiloProcessor::stateText(const std::optional<juce::var>& ui, bool bypassed) {
    auto* o = new juce::DynamicObject();
    juce::var state(o);
    o->setProperty("schema", 1);
    if (ui) o->setProperty("ui", *ui);
    if (bypassed) o->setProperty("bypass", true);
    return oneLineJson(state);
}

std::optional<juce::var> OrquiloProcessor::stateOf(const juce::String& text) {
    // Project state is outside input: bounded before JUCE's recursive parser sees it.
    juce::var parsed = oq::net::parseBoundedJson(oq::net::joinSurrogateEscapes(text));
    // JUCE counts arrays as objects too; only a JSON object is a state.
    if (parsed.isArray() || parsed.getDynamicObject() == nullptr) return std::nullopt;
    return parsed;
}

void OrquiloProcessor::getStateInformation(juce::MemoryBlock& destData) {
    // The bypass goes in only when on, so an active plug-in's state reads as
    // it always has. It does not count against kMaxStateBytes, which bounds
    // the page's state: a state keepUiState took is saved whatever the bypass.
    const bool bypassed = bypass_ != nullptr && bypass_->get();
    juce::String text;
    {
        const juce::ScopedLock lock(uiLock_);
        // Measured without the bypass. A page state over the limit is left out whole, since a
        // truncated one could not be parsed again.
        text = stateText(uiState_);
        if (text.getNumBytesAsUTF8() > static_cast<std::size_t>(kMaxStateBytes))
            text = stateText(std::nullopt, bypassed);
        else if (bypassed)
            text = stateText(uiState_, true);
    }
    destData.reset();
    // The terminating zero is not included, which is why setStateInformation relies on the size it
    // is given.
    destData.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// Data that does not parse to an object changes nothing. A readable state without "ui" clears the
// page's state. The bypass is set before the lock is taken, because notifying the host may call
// back into this object.
void OrquiloProcessor::setStateInformation(const void* data, int sizeInBytes) {
    if (data == nullptr || sizeInBytes <= 0) return;
    const auto restored = stateOf(juce::String::fromUTF8(static_cast<const char*>(data), sizeInBytes));
    if (!restored) return;
    // A project saved bypassed reopens bypassed, any other active.
    const juce::var bypassed = restored->getProperty("bypass", juce::var());
    if (bypass_ != nullptr) bypass_->setValueNotifyingHost(bypassed.isBool() && bool(bypassed) ? 1.0f : 0.0f);
    const juce::ScopedLock lock(uiLock_);
    uiState_ = restored->getProperty("ui", juce::var());
}

// Stores what a reload would give back rather than the object passed in: the state is written to
// text and parsed again, so one that would not survive saving is refused now. An equal text
// returns early, which spares the DAW a needless "project changed".
OrquiloProcessor::UiStateChange OrquiloProcessor::keepUiState(const juce::var& state) {
    const juce::String text = stateText(state);
    if (text.getNumBytesAsUTF8() > static_cast<std::size_t>(kMaxStateBytes)) return UiStateChange::tooLarge;
    const auto restored = stateOf(text);
    if (!restored) return UiStateChange::unreadable;
    {
        const juce::ScopedLock lock(uiLock_);
        if (stateText(uiState_) == text) return UiStateChange::unchanged;
        uiState_ = restored->getProperty("ui", juce::var());
    }
    // Outside the lock: a DAW may save the state from its listener.
    updateHostDisplay(ChangeDetails().withNonParameterStateChanged(true));
    return UiStateChange::stored;
}

Settings& OrquiloProcessor::settings() const {
    return settings_ != nullptr ? *settings_ : Settings::get();
}

// With the last callback at 1000 ms this turns true at 1200, not at 1199.
bool OrquiloProcessor::hostAudioStopped() const noexcept {
    return hostCallbacksStopped(lastCallbackMs_.load(), now_());
}

// Previews leave the host's output when the user chose the system output or the host has gone
// silent. The standalone program is excluded. update is called on every tick, wanted or not, so
// that the fallback also learns when to stop.
void OrquiloProcessor::applyPreviewFallback() {
    // The engine renders at the project rate, 48000 when the host gave none.
    const double rate = projectSampleRate_.load();
    const double engineRate = rate > 0.0 ? rate : 48000.0;
    bool wanted = false;
    if (previewEngine_.active.load() && wrapperType != wrapperType_Standalone)
        wanted = settings().getString("previewOutput", "host") == "system" || hostAudioStopped();
    previewFallback_.update(wanted, engineRate);
}

OrquiloProcessor::PreviewStatus OrquiloProcessor::previewStatus() const {
    PreviewStatus s;
    s.playing = previewEngine_.playing.load();
    s.id = previewEngine_.currentId();
    s.position = previewEngine_.position.load();
    s.duration = previewEngine_.duration.load();
    s.systemOutput = hostAudioStopped();
    return s;
}

// Runs on JUCE's message thread, where a file can be finished without holding up the audio.
void OrquiloProcessor::timerCallback() {
    finaliseCapture();
    applyPreviewFallback();
}

} // namespace oq
