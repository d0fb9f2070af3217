/*
 * Moves normalised values between the slot parameters and the engine through arrays that share one
 * index per slot: the parameter, its engine index and the value last exchanged. Going towards the
 * DAW, bind and syncFromEngine each decide a list of updates under the lock and publish applies
 * it; going towards the engine, sendChanged works from the atomics alone. The name, text, step and
 * page queries look up the bound parameter and leave conversion to ParamCodec.
 */
#include "host/core/slot_bank.h"

#include <charconv>
#include <cmath>

#include "host/core/param_codec.h"
#include "host/core/slot_parameter.h"

namespace oqhost {
namespace {

bool inRange(int slot) noexcept {
    return slot >= 1 && slot <= kSlotCount;
}

// Needs a slot that passed inRange: slot 0 would wrap round to a huge index.
std::size_t indexOf(int slot) noexcept {
    return static_cast<std::size_t>(slot - 1);
}

// std::to_chars ignores the locale, so the decimal sign is a point on every system. The longest
// finite float needs 50 characters here, so the buffer suffices; 0.5 gives "0.500000000".
juce::String ninePlaces(float value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed, 9);
    return juce::String(buffer, static_cast<size_t>(result.ptr - buffer));
}

} // namespace

SlotBank::SlotBank(juce::CriticalSection& lock, oq_engine* engine) : lock_(lock), engine_(engine) {
    // −1 marks a free slot because 0 is a valid engine index.
    for (auto& b : binding_) b.store(-1);
    for (auto& v : exchanged_) v.store(0.0f);
}

void SlotBank::attach(SlotParameter& parameter) {
    if (inRange(parameter.slotNumber())) parameters_[indexOf(parameter.slotNumber())] = &parameter;
}

SlotParameter* SlotBank::parameter(int slot) const noexcept {
    return inRange(slot) ? parameters_[indexOf(slot)] : nullptr;
}

int SlotBank::binding(int slot) const noexcept {
    return inRange(slot) ? binding_[indexOf(slot)].load() : -1;
}

SlotBank::Updates SlotBank::bind(const std::vector<ParamView>& params) {
    const juce::ScopedLock guard(lock_);
    Updates updates;
    // Taken before the bindings change: see publish.
    for (std::size_t n = 0; n < kSlotCount; ++n) updates[n].snapshot = exchanged_[n].load();
    // Clearing first unbinds the slots the new package doesn't claim; sendChanged skips a slot
    // while it reads −1.
    for (auto& b : binding_) b.store(-1);
    bound_.clear();
    for (const ParamView& p : params) {
        if (!inRange(p.slot)) continue;
        binding_[indexOf(p.slot)].store(p.index);
        bound_.push_back(p);
    }
    for (std::size_t n = 0; n < kSlotCount; ++n) {
        const int index = binding_[n].load();
        // Every slot gets a value here, so publish also resets unbound parameters to 0 and nothing
        // of the previous package stays visible in them.
        updates[n].value =
            index < 0 ? 0.0f : static_cast<float>(oq_param_to_normalized(engine_, index, oq_param_get(engine_, index)));
    }
    return updates;
}

void SlotBank::publish(const Updates& updates) {
    for (std::size_t n = 0; n < kSlotCount; ++n) {
        SlotParameter* param = parameters_[n];
        if (param == nullptr || !updates[n].value) continue;
        param->setValueNotifyingHost(*updates[n].value);
        // Recorded only when no block touched the slot since the snapshot; if
        // one did, the next block sends the parameter's new value.
        float expected = updates[n].snapshot;
        // Say the snapshot is 0.2 and the new value 0.7. Untouched, the record becomes 0.7 and the
        // next block finds nothing to send. If a block stored 0.4 meanwhile, the exchange fails,
        // 0.4 stays, and the next block sends the parameter's 0.7.
        exchanged_[n].compare_exchange_strong(expected, *updates[n].value);
    }
}

void SlotBank::syncFromEngine() {
    // A block sending now, or during the reads below: the next tick decides.
    const std::uint32_t sends = sending_.load();
    if (sends % 2 != 0) return;
    Updates changed;
    {
        const juce::ScopedLock guard(lock_);
        for (std::size_t n = 0; n < kSlotCount; ++n) {
            changed[n].snapshot = exchanged_[n].load();
            const int index = binding_[n].load();
            const SlotParameter* param = parameters_[n];
            if (index < 0 || param == nullptr) continue;
            // Example: with 0.3 last exchanged and the DAW's 0.8 not yet sent, the engine still
            // reads 0.3, so nothing is published. If a preset moves the engine to 0.6, both
            // differences exceed the tolerance and 0.6 goes out.
            const auto value = static_cast<float>(oq_param_to_normalized(engine_, index, oq_param_get(engine_, index)));
            // Only a value that moved away from the one last exchanged was
            // changed by the engine itself (see the header).
            if (std::abs(value - changed[n].snapshot) > 0.000001f && std::abs(value - param->get()) > 0.000001f)
                changed[n].value = value;
        }
    }
    // A send that started and finished during the reads leaves the counter even but two higher,
    // say 6 then 8, so evenness alone would miss it. The whole list is dropped, since any pair in
    // it may be mixed.
    if (sending_.load() != sends) return;
    publish(changed);
}

void SlotBank::sendChanged() noexcept {
    for (std::size_t n = 0; n < kSlotCount; ++n) {
        const int index = binding_[n].load(std::memory_order_acquire);
        SlotParameter* param = parameters_[n];
        if (index < 0 || param == nullptr) continue;
        // Read once, so that the value compared, recorded and sent is the same one even if the DAW
        // moves the parameter meanwhile.
        const float value = param->get();
        // Exact comparison; a NaN always differs.
        if (value == exchanged_[n].load()) continue;
        sending_.fetch_add(1);
        exchanged_[n].store(value);
        oq_set_param_normalized(engine_, index, 0, value);
        sending_.fetch_add(1);
    }
}

// The guard ends on return, so a caller that uses the pointer must hold the lock around the call
// as well; the methods below do, which works because the lock is recursive.
const ParamView* SlotBank::bound(int slot) const {
    const juce::ScopedLock guard(lock_);
    for (const ParamView& p : bound_)
        if (p.slot == slot) return &p;
    return nullptr;
}

const ParamView* SlotBank::boundWithId(const juce::String& id) const {
    const juce::ScopedLock guard(lock_);
    for (const ParamView& p : bound_)
        if (p.id == id) return &p;
    return nullptr;
}

juce::String SlotBank::name(int slot) const {
    const juce::ScopedLock guard(lock_);
    if (const ParamView* p = bound(slot)) return p->name;
    return "P" + juce::String(slot);
}

juce::String SlotBank::text(int slot, float normalised) const {
    const juce::ScopedLock guard(lock_);
    if (const ParamView* p = bound(slot)) return ParamCodec(engine_, *p).toText(normalised);
    return juce::String(normalised, 3);
}

// For an unbound slot, text that doesn't start with a number reads as 0.
float SlotBank::valueForText(int slot, const juce::String& text) const {
    const juce::ScopedLock guard(lock_);
    if (const ParamView* p = bound(slot)) return ParamCodec(engine_, *p).fromText(text);
    return static_cast<float>(text.getDoubleValue());
}

int SlotBank::steps(int slot) const {
    const juce::ScopedLock guard(lock_);
    if (const ParamView* p = bound(slot)) return ParamCodec(engine_, *p).steps();
    return kContinuousSteps;
}

bool SlotBank::isBoolean(int slot) const {
    const juce::ScopedLock guard(lock_);
    const ParamView* p = bound(slot);
    return p != nullptr && p->kind == ParamKind::toggle;
}

juce::var SlotBank::pageValues() const {
    const juce::ScopedLock guard(lock_);
    auto* values = new juce::DynamicObject();
    // The var takes shared ownership of the object, so the raw pointer stays usable for as long as
    // result lives.
    juce::var result(values);
    for (const ParamView& p : bound_) {
        const SlotParameter* param = parameter(p.slot);
        // An empty id is skipped because a juce::Identifier must have a name.
        if (param == nullptr || p.id.isEmpty()) continue;
        if (juce::var value = ParamCodec(engine_, p).toPage(param->get()); !value.isVoid())
            values->setProperty(juce::Identifier(p.id), std::move(value));
    }
    return result;
}

// Takes the values from the parameters, not the engine, so a DAW change that no block has sent yet
// is saved too. Slots 1 at 0.5 and 3 at 1 give "1=0.500000000;3=1.000000000".
juce::String SlotBank::stateText() const {
    const juce::ScopedLock guard(lock_);
    juce::StringArray entries;
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        if (!isBound(slot)) continue;
        const SlotParameter* param = parameter(slot);
        entries.add(juce::String(slot) + "=" + ninePlaces(param != nullptr ? param->get() : 0.0f));
    }
    return entries.joinIntoString(";");
}

// Needs the slots bound first, since entries are matched against the current bindings. Only the
// parameters are set here; the engine gets the values when sendChanged next runs.
void SlotBank::restoreStateText(const juce::String& text) {
    for (const juce::String& entry : juce::StringArray::fromTokens(text, ";", "")) {
        // Text without a leading number reads as slot 0, which has no parameter, so the entry is
        // skipped.
        const int slot = entry.upToFirstOccurrenceOf("=", false, false).getIntValue();
        SlotParameter* param = parameter(slot);
        if (param == nullptr || !isBound(slot)) continue;
        param->setValueNotifyingHost(entry.fromFirstOccurrenceOf("=", false, false).getFloatValue());
    }
}

} // namespace oqhost
