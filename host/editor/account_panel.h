// What the account panel shows for a sign-in state, the sync service's
// running flag and its last report, and what the editor does when the
// sign-in manager or the sync service reports something.
//
// Pure functions of the values read at one refresh (the sign-in manager's
// state object, the sync's running flag and last report, the audio index's
// row count), plus the gate that keeps an unchanged account object from
// reaching the page twice. Message thread in the editor; any thread in tests.
#pragma once

#include "host/library/sync_report.h"

#include <juce_core/juce_core.h>

namespace oqhost {

inline constexpr const char* kAccountSignedOutLine = "Sign in to get the plugins you build on Orquilo.";

// The signed-in user's e-mail address, else the user's name; "" when the
// state has no user.
juce::String accountWho(const juce::var& authState);

// Where the audio line is shown: the native label and the page's `audioLine`
// word it differently on purpose.
enum class AccountSurface { native, page };

// The report's audio line when it is not empty, else the audio index's row
// count and a hint at what the rows do.
juce::String accountAudioLine(const SyncReport& report, int audioCount, AccountSurface surface);

struct AccountPanelView {
    juce::String buttonText;
    bool buttonEnabled = true;
    juce::String label;

    bool operator==(const AccountPanelView&) const = default;
};

// The button and label of the native panel. In audio mode a signed-in label
// ends with the audio line, otherwise with the report's summary; "Syncing..."
// replaces either while a sync runs, and the button is disabled then.
AccountPanelView accountPanelView(const juce::var& authState, bool syncRunning, const SyncReport& report,
                                  bool audioMode, int audioCount);

// Remembers the one-line JSON text of the account object last handed to the
// page; `changed` answers true (and remembers the new text) only when the
// object differs from it, whether or not the page is visible to receive it.
class AccountPushGate {
  public:
    bool changed(const juce::var& account);
    const juce::String& lastSent() const { return sent_; }

  private:
    juce::String sent_;
};

// What the editor does with a finished sync's report.
struct SyncReportActions {
    bool emitLibraryChanged = false; // tell the page to search its lists again
    bool refilterAudio = false;      // the native audio list re-reads the index
    bool rescanPackages = false;     // the native package list re-reads the library
};
SyncReportActions syncReportActions(const SyncReport& report, bool hasFace, bool browsing, bool audioMode);

// Whether a new sign-in state from the sign-in manager starts a sync (one
// that did not end in the last 30 s).
bool authStateStartsSync(const juce::var& authState);
inline constexpr int kSignedInSyncIntervalMs = 30000;

} // namespace oqhost
