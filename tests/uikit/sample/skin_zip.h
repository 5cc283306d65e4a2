// Building skin packages in tests: PNG bytes of a bitmap, and a zip of
// named entries made by minizip, as the program carries its skin.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi/gdi.h"

namespace uikit_sample {

std::vector<uint8_t> PngBytes(const platform::gdi::Bitmap& bitmap);
// A zip holding the entries in order (deflated); empty on failure.
std::vector<uint8_t> MakeZip(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries);

}  // namespace uikit_sample
