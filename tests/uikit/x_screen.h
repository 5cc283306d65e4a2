// The X server under the display tests: settling GTK, reading the screen
// back, synthetic input through the XTEST extension (real device events:
// the server routes them as it routes the user's), and comparing pictures
// with the reference images in tests/uikit/reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace uikit_test {

// Handles every pending GTK event and waits until the X server has done
// everything asked of it.
void SettleDisplay();
// The screen's pixels in the rectangle as 0xFFRRGGBB; false without X.
bool GrabScreen(int x, int y, int w, int h, std::vector<uint32_t>* out);
// The screen rectangle as a bitmap (invalid without X).
platform::gdi::Bitmap GrabBitmap(const platform::gdi::Rect& screen_rect);

// Input at screen coordinates. Keys are X key names ("Return", "Tab",
// "Down", "a"); `modifiers` holds "Shift_L" or "Control_L" pressed around it.
void MovePointer(int x, int y);
void ClickAt(int x, int y, int button = 1);
void WheelAt(int x, int y, bool down);
// Presses the left button at one point, moves the pointer to another in
// steps and releases it there.
void DragPointer(int from_x, int from_y, int to_x, int to_y);
void PressKey(const char* key, const char* modifier = nullptr);
// Types ASCII letters, digits, blanks and punctuation that the server's
// keymap has (upper case through Shift).
void TypeText(const std::string& text);

// A steady caret in native entries (screenshots do not catch it blinking).
void DisableCaretBlinking();
// Puts text on the clipboard, owned by this process.
void SetClipboardText(const std::string& utf8);

// How a picture compares with the reference "<name>.png" in
// tests/uikit/reference. A pixel differs when a channel lies outside what
// the other picture shows in that pixel's 3 x 3 neighbourhood (slack 24),
// looked at both ways: an anti-aliased edge softened or a pixel aside
// passes, a label missing, changed or moved two pixels fails. The picture
// matches when no 16 x 16 tile holds more than 8 differing pixels and at
// most 0.1 % of all differ (reference_compare.cpp says why).
struct ReferenceComparison {
  bool matches = false;
  int differing = 0;   // pixels
  int worst_tile = 0;  // differing pixels in the worst 16 x 16 tile
  std::string why;     // where it does not match
  platform::gdi::Bitmap diff;  // differing pixels red over the dimmed actual
};
ReferenceComparison CompareWithReference(const platform::gdi::Bitmap& actual, const std::string& name);

// Expects a match with the reference "<name>.png". On a mismatch the actual
// picture and the diff picture are written next to the test binary.
// QIV_UPDATE_REFERENCES=1 writes the reference instead
// (scripts/regen-ui-references) and skips the test.
void ExpectMatchesReference(const platform::gdi::Bitmap& actual, const std::string& name);

}  // namespace uikit_test
