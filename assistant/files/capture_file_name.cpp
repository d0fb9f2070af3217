#include "capture_file_name.h"

#include <set>

namespace oq {

static_assert(kCaptureStemBytes + 16 + 4 + kNameSuffixReserve <= kMaxNameBytes);

juce::File captureFile(const juce::File& folder, const juce::String& name, juce::Time when) {
    // JUCE's rule keeps ".", ".." and a leading "~" (which getChildFile reads
    // as the home folder) and counts characters, not bytes: ours comes after.
    const auto legal = juce::File::createLegalFileName(name.isEmpty() ? juce::String("capture") : name);
    const auto stem = safeChildName(legal.toStdString(), "capture", kCaptureStemBytes);
    const auto wanted = stem + " " + when.formatted("%Y%m%d-%H%M%S").toStdString() + ".wav";

    std::set<std::string> taken;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
        taken.insert(toLowerAscii(entry.getFile().getFileName().toStdString()));
    return folder.getChildFile(juce::String::fromUTF8(uniqueFileName(wanted, taken).c_str()));
}

} // namespace oq
