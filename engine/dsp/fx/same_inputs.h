// The inputs of the last call of a setter whose results depend on nothing
// else: a call with the same bits again can keep the results it computed
// then (settings mostly stand still from tick to tick).
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

namespace oq::dsp {

template <std::size_t N> class SameInputs {
  public:
    // Whether `inputs` holds the bits of the last call; remembers them.
    bool operator()(const std::array<double, N>& inputs) noexcept {
        if (known_ && std::memcmp(inputs.data(), last_.data(), sizeof last_) == 0) return true;
        last_ = inputs;
        known_ = true;
        return false;
    }
    // The next call computes afresh (something else the results depend on
    // changed).
    void forget() noexcept { known_ = false; }

  private:
    std::array<double, N> last_{};
    bool known_ = false;
};

} // namespace oq::dsp
