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

// Compares with the reference "<name>.png" in tests/uikit/reference: a pixel
// differs when a channel is off by more than 24; at most 0.3 % may differ
// (font rasterising on another machine). On a mismatch the actual picture
// and a diff picture (differing pixels red over the dimmed actual) are
// written next to the test binary. QIV_UPDATE_REFERENCES=1 writes the
// reference instead (scripts/regen-ui-references) and skips the test.
void ExpectMatchesReference(const platform::gdi::Bitmap& actual, const std::string& name);

}  // namespace uikit_test
