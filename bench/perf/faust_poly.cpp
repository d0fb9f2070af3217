// Faust's own polyphony for the benchmark: mydsp_poly (its voice allocator,
// one compute per voice, mixed) over a one-voice patch, with the 16 notes of
// sub16 held from initialisation on.
#include <faust/dsp/poly-dsp.h>
#include <faust/gui/MapUI.h>

#include "faust_dsps.h"

// GUI's statics, defined once per program that includes the header.
std::list<GUI*> GUI::fGuiList;
ztimedmap GUI::gTimedZoneMap;

namespace oqbench {
namespace {

class HeldNotes : public decorator_dsp {
  public:
    HeldNotes(mydsp_poly* poly, std::vector<int> notes) : decorator_dsp(poly), poly_(poly), notes_(std::move(notes)) {}

    void init(int rate) override {
        decorator_dsp::init(rate);
        play();
    }
    void instanceInit(int rate) override {
        decorator_dsp::instanceInit(rate);
        play();
    }

    void release() {
        for (int n : notes_) poly_->keyOff(0, n, 0);
    }

  private:
    void play() {
        for (int n : notes_) poly_->keyOn(0, n, 100);
    }

    mydsp_poly* poly_;
    std::vector<int> notes_;
};

} // namespace

std::unique_ptr<dsp> makeFaustPoly(std::unique_ptr<dsp> voice, const std::vector<int>& notes) {
    auto* poly = new mydsp_poly(voice.release(), static_cast<int>(notes.size()), true, true);
    return std::make_unique<HeldNotes>(poly, notes);
}

void releaseNotes(dsp& d) {
    if (auto* held = dynamic_cast<HeldNotes*>(&d)) {
        held->release();
        return;
    }
    MapUI ui;
    d.buildUserInterface(&ui);
    for (int i = 0; i < ui.getParamsCount(); ++i) {
        const std::string path = ui.getParamAddress(i);
        if (path.substr(path.rfind('/') + 1).rfind("gate", 0) == 0) ui.setParamValue(path, 0.0f);
    }
}

} // namespace oqbench
