// The sample skin used by the screenshot tests and bench/ui: a 640 x 440
// window with about 40 controls, images and text (Latin, CJK, Arabic).
// Every image is drawn here with cairo, so the skin is the same on every
// machine; the skin document and its images are packed into a zip in
// memory, as the program carries its own skin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace uikit_sample {

// The skin zip: "skin.xml" and its PNG images.
std::vector<uint8_t> MakeSampleSkinZip();

}  // namespace uikit_sample
