// A skin with the framework's text, edit and combo controls, for the
// display tests and bench/ui: markup labels and links, right-to-left and
// CJK labels, edits with their options, and a language combo of fifteen
// items (as the program's own skin has). "controls.xml" and its images are
// packed into one zip; every image is drawn here with cairo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace uikit_sample {

// The zip: "controls.xml" and the combo box images "dn_cb_normal.png",
// "dn_cb_hover.png" and "dn_cb_pressed.png".
std::vector<uint8_t> MakeControlsSkinZip();

// The fifteen language names of the program's language combo, in order.
const std::vector<std::wstring>& LanguageNames();

}  // namespace uikit_sample
