// Markup texts: the small tag language of control texts with "showhtml".
//
// A tag is "{" or "<", one lowercase letter, then a blank, "}" or ">"; its
// argument runs to the next "}" or ">" (either closes either opener). A
// closing tag is "{/" or "</", the letter, and the rest up to "}" or ">".
// Three-character escapes: "<{>" and "<}>" stand for the braces, "{<}" and
// "{>}" for the angle brackets. A newline ends the line; a "{" or "<" that
// starts no tag is text.
//
//   {a text}   a link (underlined; link colour, hover colour while the mouse
//              is over a link of the same text); {/a} ends it
//   {b} {i} {u} bold, italic, underlined variant of the current font
//   {c #AARRGGBB}  text colour ("#" optional)
//   {f 3}      registered font 3;  {f Face 12 bold italic underline}
//   {i name [frames [frame]]}  inline image (or key='value' pairs)
//   {n}        line end (ignored in single-line text)
//   {p [n]}    paragraph: ends the line, adds n to the following lines' height
//   {r}...{/r} raw text, tags drawn as they are
//   {s}        selected: drawn on the window's selected colour
//   {x n}      pen n pixels to the right;  {y n} this line's height
// Other letters are skipped. Closing b, f, i, u and a remove the most
// recent font. Fonts that markup makes are kept by the paint manager for
// its whole life, so a font an open tag uses never goes away under it.
//
// Text is laid out line by line: runs are measured by Pango (so Arabic runs
// right to left inside their run and CJK falls back to the CJK fonts), cut
// where they pass the right edge (at a line-break opportunity with
// DT_WORDBREAK, with "..." with DT_END_ELLIPSIS), and placed so that mixed
// fonts share the line's bottom. Nothing here reports errors to the caller:
// what cannot be drawn (an unknown font id, a colour that is not one, an
// image that does not load) is logged once per window and skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi.h"
#include "uikit/ui_base.h"

namespace UiKit {

struct FontRecord;
struct ImageRecord;

// One link found in a markup text: a link that wraps takes one slot per line.
struct MarkupLink {
  UiRect rect;
  std::wstring text;
};

enum class MarkupItemKind { kText, kEllipsis, kImage };

// One thing to draw.
struct MarkupItem {
  MarkupItemKind kind = MarkupItemKind::kText;
  int line = 0;             // 0-based
  UiRect box;               // text: the run's cell (font height high); image: the frame's box
  std::wstring text;        // kText, kEllipsis
  const FontRecord* font = nullptr;
  Color color = 0;          // red, green and blue are used
  bool selected = false;    // drawn on the window's selected colour
  const ImageRecord* image = nullptr;  // kImage
  UiRect source;                       // kImage: the frame inside the image
};

struct MarkupLayout {
  std::vector<MarkupItem> items;
  std::vector<MarkupLink> links;
  UiRect extent;  // what DT_CALCRECT answers
  int lines = 0;  // lines laid out
  bool overflowed = false;  // drawing stopped below the rectangle with text left
};

// Lays `text` out in `rect` as DrawMarkupText draws it (style without
// DT_CALCRECT) or measures it (with DT_CALCRECT). `color` 0 draws in the
// window's default text colour and links in the window's link colour.
// `hover_links` are the links of the previous paint: the first that holds
// the window's last mouse position makes links of its text hover-coloured.
// At most `link_capacity` links are recorded.
MarkupLayout LayoutMarkupText(CPaintManagerUI* manager, const UiRect& rect, std::wstring_view text, Color color,
                              int font_id, uint32_t style, const std::vector<MarkupLink>* hover_links = nullptr,
                              size_t link_capacity = 0);

// Draws markup text clipped to *rect, or with DT_CALCRECT measures it into
// *rect. `links` (may be null) holds the previous paint's links on entry
// and this paint's on return.
void DrawMarkupText(platform::gdi::DC& dc, CPaintManagerUI* manager, UiRect* rect, std::wstring_view text,
                    Color color, std::vector<MarkupLink>* links, size_t link_capacity, int font_id, uint32_t style);

// The index of the link holding `pt`, or -1.
int MarkupLinkAt(const std::vector<MarkupLink>& links, UiPoint pt);

}  // namespace UiKit
