/*
 * Turns a run's report into one line, where being signed out hides the message and a message hides
 * the counts.
 */
#include "host/library/sync_report.h"

namespace oqhost {

juce::String SyncReport::summary() const {
    if (signedOut) return "Sign in to get the plugins you build on Orquilo.";
    if (message.isNotEmpty()) return message;
    // Zero counts are left out: added 2 and failed 1 give "My plugins: 2 new, 1 couldn't
    // download."
    juce::StringArray parts;
    if (added > 0) parts.add(juce::String(added) + " new");
    if (updated > 0) parts.add(juce::String(updated) + " updated");
    if (removed > 0) parts.add(juce::String(removed) + " removed");
    if (failed > 0) parts.add(juce::String(failed) + " couldn't download");
    if (parts.isEmpty()) return "Your plugins are up to date.";
    return "My plugins: " + parts.joinIntoString(", ") + ".";
}

} // namespace oqhost
