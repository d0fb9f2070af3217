/*
 * Converts one parameter's value between its normalised, page and text forms, with the engine's
 * real value as the meeting point. Incoming values are first turned into a real number according
 * to the parameter's kind, then normalised by the engine. Outgoing ones take the reverse path: the
 * engine gives the real value, which is then shaped for the page or formatted as text. For a
 * choice, the real value is the option's index.
 */
#include "host/core/param_codec.h"

#include <cmath>

namespace oqhost {

float ParamCodec::normalisedOf(double real) const {
    return static_cast<float>(oq_param_to_normalized(engine_, param_.index, real));
}

float ParamCodec::fromPage(const juce::var& value) const {
    double real = 0.0;
    switch (param_.kind) {
    case ParamKind::toggle:
        real = static_cast<bool>(value) ? 1.0 : 0.0;
        break;
    case ParamKind::choice: {
        const juce::String wanted = value.toString();
        // The engine answers "" past the last option rather than null, so
        // the view's option count bounds the search.
        for (int option = 0; option < param_.options.size(); ++option) {
            const char* optionText = oq_param_option(engine_, param_.index, option);
            if (optionText == nullptr || *optionText == 0) break;
            if (juce::String::fromUTF8(optionText) == wanted) {
                real = option;
                break;
            }
        }
        break;
    }
    case ParamKind::integer:
    case ParamKind::continuous:
        real = static_cast<double>(value);
        break;
    }
    return normalisedOf(real);
}

juce::var ParamCodec::toPage(float normalised) const {
    const double real = oq_param_from_normalized(engine_, param_.index, normalised);
    switch (param_.kind) {
    case ParamKind::integer:
        // Rounding comes before the cast because the cast truncates: a real value of 6.9999 gives
        // 7 here, not 6.
        return static_cast<int>(std::nearbyint(real));
    case ParamKind::toggle:
        return real >= 0.5;
    case ParamKind::choice: {
        const char* option = oq_param_option(engine_, param_.index, static_cast<int>(std::nearbyint(real)));
        if (option == nullptr || *option == 0) return {};
        return juce::String::fromUTF8(option);
    }
    case ParamKind::continuous:
        break;
    }
    return real;
}

juce::String ParamCodec::toText(float normalised) const {
    // Zero-filled, so the text is empty if the formatter writes nothing.
    char buffer[64] = {};
    oq_param_format(engine_, param_.index, buffer, sizeof buffer,
                    oq_param_from_normalized(engine_, param_.index, normalised));
    return juce::String::fromUTF8(buffer);
}

float ParamCodec::fromText(const juce::String& text) const {
    const juce::String trimmed = text.trim();
    if (param_.kind == ParamKind::choice) {
        for (int option = 0; option < param_.options.size(); ++option)
            if (trimmed.equalsIgnoreCase(param_.options[option])) return normalisedOf(option);
    }
    // A choice whose label matched nothing also arrives here, so its text is read as an option
    // index; text without a leading number counts as 0.
    double number = trimmed.getDoubleValue();
    // "1.5 kHz" reads as 1.5 and becomes 1500.
    if (trimmed.containsIgnoreCase("khz")) number *= 1000.0;
    return normalisedOf(number);
}

int ParamCodec::steps() const {
    switch (param_.kind) {
    case ParamKind::integer: {
        oq_param_info info{};
        if (oq_param_get_info(engine_, param_.index, &info) != 0) return kContinuousSteps;
        // Both ends count, hence the added one: a range of -12 to 12 has 25 steps.
        return static_cast<int>(std::trunc(info.max - info.min)) + 1;
    }
    case ParamKind::toggle:
        return 2;
    case ParamKind::choice:
        return param_.options.size();
    case ParamKind::continuous:
        break;
    }
    return kContinuousSteps;
}

} // namespace oqhost
