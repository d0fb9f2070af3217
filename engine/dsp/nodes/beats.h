// Length in beats of a tempo division text of the catalogue ("1/4" is one
// beat, "4/1" sixteen, "1/8d" 0.75, "1/16t" one sixth; "off" is 0). A final
// "t" of the denominator means a triplet (x 2/3), a final "d" dotted (x 1.5).
// Meant for the catalogue's own option texts; any other text gives 0.
#pragma once

#include <string_view>

namespace oq::nodes {

double beatsForDivision(std::string_view text);

} // namespace oq::nodes
