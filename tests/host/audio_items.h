// Audio items of the account library for the host's tests, made with an id
// and a title and set field by field; an item made from another keeps that
// one's fields:
//   const AudioItem loop = audioItem("w", "Loop").blob("hw").mime("audio/wav");
//   const AudioItem song = audioItem("m", loop).title("Song").mime("audio/mpeg");
#pragma once

#include <utility>

#include "host/library/audio_item.h"

namespace oqhosttest {

class AudioItemBuilder {
  public:
    explicit AudioItemBuilder(oqhost::AudioItem start) : item_(std::move(start)) {}

    AudioItemBuilder& title(juce::String v) { return set(item_.title, std::move(v)); }
    AudioItemBuilder& prompt(juce::String v) { return set(item_.prompt, std::move(v)); }
    AudioItemBuilder& kind(juce::String v) { return set(item_.kind, std::move(v)); }
    AudioItemBuilder& tags(juce::String v) { return set(item_.tags, std::move(v)); }
    AudioItemBuilder& blob(juce::String v) { return set(item_.blobHash, std::move(v)); }
    AudioItemBuilder& mime(juce::String v) { return set(item_.mime, std::move(v)); }
    AudioItemBuilder& created(juce::String v) { return set(item_.created, std::move(v)); }
    AudioItemBuilder& local(juce::File v) { return set(item_.localFile, std::move(v)); }

    operator oqhost::AudioItem() const { return item_; }

  private:
    template <typename T> AudioItemBuilder& set(T& field, T value) {
        field = std::move(value);
        return *this;
    }

    oqhost::AudioItem item_;
};

inline AudioItemBuilder audioItem(const juce::String& id, const juce::String& title = {}) {
    oqhost::AudioItem item;
    item.id = id;
    item.title = title;
    return AudioItemBuilder(std::move(item));
}

inline AudioItemBuilder audioItem(const juce::String& id, oqhost::AudioItem like) {
    like.id = id;
    return AudioItemBuilder(std::move(like));
}

} // namespace oqhosttest
