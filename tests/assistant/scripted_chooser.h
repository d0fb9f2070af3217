// Answers the choosers natives open, in place of a dialog: it records each
// request and keeps the chooser open until the test answers it (or the
// bridge closes it, which the test can count).
#pragma once

#include "file_chooser.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace oqtest {

class ScriptedChooser {
  public:
    struct Open : oq::OpenChooser {
        Open(ScriptedChooser& owner, oq::ChooserDone d) : chooser(owner), done(std::move(d)) {}
        ~Open() override {
            ++chooser.closed;
            if (chooser.open == this) chooser.open = nullptr;
        }
        ScriptedChooser& chooser;
        oq::ChooserDone done;
    };

    oq::ChooserFactory factory() {
        return [this](const oq::ChooserRequest& request, oq::ChooserDone done) {
            requests.push_back(request);
            auto made = std::make_unique<Open>(*this, std::move(done));
            open = made.get();
            return made;
        };
    }
    // What the user chose, given to the chooser open now.
    void answer(juce::Array<juce::File> chosen) {
        ASSERT_NE(open, nullptr) << "a chooser is open";
        auto done = open->done;
        done(chosen);
    }

    std::vector<oq::ChooserRequest> requests;
    Open* open = nullptr;
    int closed = 0; // choosers destroyed
};

} // namespace oqtest
