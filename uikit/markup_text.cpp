/*
 * Lays out and draws markup text: plain text mixed with one-letter tags in braces or angle
 * brackets, for bold, underline, italic, colour, font, link, image, line break, paragraph, raw
 * text, selection and pen moves. LayoutMarkupText runs a Layouter over the text once. It walks
 * left to right, keeping stacks of fonts, colours and paragraph values, and produces positioned
 * text, ellipsis and image items plus link rectangles. It then shifts everything for single-line
 * horizontal alignment and for vertical alignment, unless it is only measuring. DrawMarkupText
 * draws the items inside a clip of the rectangle and gives the link rectangles back to the caller,
 * who passes them in again on the next paint to find the hovered link.
 */
#include "uikit/markup_text.h"

#include <algorithm>
#include <cwctype>

#include "platform/text/text.h"
#include "uikit/attribute_text.h"
#include "uikit/paint_manager.h"
#include "uikit/render.h"
#include "uikit/ui_log.h"

namespace UiKit {

namespace gdi = platform::gdi;

namespace {

constexpr size_t npos = std::wstring_view::npos;

bool IsTagLetter(wchar_t c) { return c >= L'a' && c <= L'z'; }
bool IsCloser(wchar_t c) { return c == L'}' || c == L'>'; }

// Returns the first '}' or '>' at or after `from`. Either closer ends either opener, so "{b>" and
// "<b}" are tags too.
size_t FindCloser(std::wstring_view t, size_t from) {
  for (size_t i = from; i < t.size(); ++i) {
    if (IsCloser(t[i])) return i;
  }
  return npos;
}

// What a "{" or "<" starts.
struct Token {
  enum Kind { kText, kEscape, kOpen, kClose } kind = kText;
  wchar_t letter = 0;  // the tag's letter, or the escaped character
  std::wstring_view arg;
  size_t end = 0;  // the index after the token
};

// Classifies the token at p from the next two characters, so a tag needs at least three characters
// from p. "<{>" and "<}>" escape a brace, and "{<}" and "{>}" escape an angle bracket. "{/b}"
// closes b, with anything before the closer as its argument. "{b}" opens b with no argument.
// Anything else, including capitals or longer names, is text.
Token ReadToken(std::wstring_view t, size_t p) {
  const wchar_t c = t[p];
  if (p + 2 < t.size()) {
    const wchar_t m = t[p + 1], e = t[p + 2];
    if (c == L'<' && e == L'>' && (m == L'{' || m == L'}')) return {Token::kEscape, m, {}, p + 3};
    if (c == L'{' && e == L'}' && (m == L'<' || m == L'>')) return {Token::kEscape, m, {}, p + 3};
    if (m == L'/' && IsTagLetter(e)) {
      size_t close = FindCloser(t, p + 3);
      if (close != npos) return {Token::kClose, e, t.substr(p + 3, close - p - 3), close + 1};
    }
    if (IsTagLetter(m) && (e == L' ' || IsCloser(e))) {
      // Example: "{c #FF0000}" has m 'c' and e ' ', so the argument runs from p + 3 to the closer
      // ("#FF0000"), and end is the index just after '}'.
      size_t close = IsCloser(e) ? p + 2 : FindCloser(t, p + 3);
      if (close != npos) {
        size_t arg = IsCloser(e) ? close : p + 3;
        return {Token::kOpen, m, t.substr(arg, close - arg), close + 1};
      }
    }
  }
  // The default token is text, and its end of 0 is never used.
  return {};
}

// Only spaces and tabs are trimmed.
std::wstring_view Trim(std::wstring_view s) {
  while (!s.empty() && (s.front() == L' ' || s.front() == L'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == L' ' || s.back() == L'\t')) s.remove_suffix(1);
  return s;
}

// The argument's blank-separated words.
std::vector<std::wstring_view> Words(std::wstring_view s) {
  // Splits on spaces only, so runs of spaces give no empty words and a tab stays inside a word.
  std::vector<std::wstring_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == L' ') ++i;
    size_t start = i;
    while (i < s.size() && s[i] != L' ') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// An optional sign followed by at least one decimal digit; a lone "-" is not a number.
bool IsNumber(std::wstring_view s) {
  if (!s.empty() && (s[0] == L'-' || s[0] == L'+')) s.remove_prefix(1);
  return !s.empty() && std::all_of(s.begin(), s.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// "#AARRGGBB", "RRGGBB", "0x...": hexadecimal digits after an optional "#" or "0x".
bool IsColorText(std::wstring_view s) {
  // Up to eight hex digits after an optional prefix. "#" alone gives no digits, and "0x" alone
  // keeps its 'x' (the prefix is removed only when something follows it), so both fail.
  s = Trim(s);
  if (!s.empty() && s[0] == L'#') s.remove_prefix(1);
  else if (s.size() > 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X')) s.remove_prefix(2);
  return !s.empty() && s.size() <= 8 && std::all_of(s.begin(), s.end(), [](wchar_t c) { return std::iswxdigit(c); });
}

// UTF-8 for Pango, with the byte offset of every character (and the end).
struct Utf8Run {
  std::string text;
  std::vector<size_t> offsets;
  // Counts the whole characters whose bytes end at or before `bytes`. For "aé" the offsets are {0,
  // 1, 3}: 2 bytes give 1 character and 3 bytes give 2.
  size_t CharsIn(size_t bytes) const {
    return static_cast<size_t>(std::upper_bound(offsets.begin(), offsets.end(), bytes) - offsets.begin()) - 1;
  }
};

// Each wchar_t is encoded on its own and has exactly one offset entry. Surrogate halves, NUL and
// values above 0x10FFFF become U+FFFD, so a surrogate pair becomes two replacement characters.
Utf8Run ToUtf8(std::wstring_view s) {
  Utf8Run r;
  r.text.reserve(s.size() * 2);
  r.offsets.reserve(s.size() + 1);
  for (wchar_t wc : s) {
    r.offsets.push_back(r.text.size());
    uint32_t c = static_cast<uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0) c = 0xFFFD;
    if (c < 0x80) {
      r.text.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      r.text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      r.text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      r.text.push_back(static_cast<char>(0xE0 | (c >> 12)));
      r.text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      r.text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      r.text.push_back(static_cast<char>(0xF0 | (c >> 18)));
      r.text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      r.text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      r.text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  r.offsets.push_back(r.text.size());
  return r;
}

// The first 80 characters of a text, for a log line.
std::string LogExcerpt(std::wstring_view s) { return platform::WideToAnsi(s.substr(0, 80)); }

// Used once: construct it, call Run once, and the result is moved out.
class Layouter {
 public:
  Layouter(CPaintManagerUI* manager, const UiRect& rect, std::wstring_view text, Color color, int font_id,
           uint32_t style, const std::vector<MarkupLink>* hover_links, size_t link_capacity)
      : m_(manager),
        rect_(rect),
        text_(text),
        given_color_(color),
        style_(style),
        capacity_(link_capacity),
        single_line_((style & gdi::DT_SINGLELINE) != 0),
        measuring_((style & gdi::DT_CALCRECT) != 0) {
    // An unknown font id falls back to the default font. This base font is the bottom of the font
    // stack and is never popped.
    const FontRecord* base = m_->GetFontInfo(font_id);
    fonts_.push_back(base ? base : &m_->GetDefaultFontInfo());
    // A colour of 0 means the manager's default font colour.
    base_color_ = color ? color : m_->GetDefaultFontColor();
    if (hover_links) {
      // The link under the mouse is looked up in the previous layout's links, and its text is
      // kept. Every new link with the same text takes the hover colour.
      int at = MarkupLinkAt(*hover_links, m_->GetMousePos());
      if (at >= 0) hover_text_ = (*hover_links)[static_cast<size_t>(at)].text;
    }
    pen_ = rect_.left;
    line_top_ = rect_.top;
    // The first line starts at the natural height of the base font.
    line_height_ = NaturalHeight();
  }

  MarkupLayout Run() {
    // A rectangle with no width gives an empty layout with no lines.
    if (rect_.right <= rect_.left) return std::move(out_);
    while (p_ < text_.size() && !stopped_) {
      // A line ends when the pen reaches the right edge or a step asked for it (newline, {n},
      // paragraph, cut run). When EndLine refuses, layout stops.
      if (pen_ >= rect_.right || end_line_) {
        end_line_ = false;
        if (!EndLine()) break;
        continue;
      }
      Step();
    }
    // When layout stopped, EndLine has already finished the last line.
    if (!stopped_) FinishLine();
    // The extent width is the widest line, capped at the rectangle width. The bottom is the lower
    // of the current line's bottom and the lowest image, kept within ±1e9.
    out_.extent = {rect_.left, rect_.top, rect_.left + std::min(widest_, rect_.right - rect_.left),
                   static_cast<int>(std::clamp<int64_t>(std::max<int64_t>(lowest_image_, line_top_ + line_height_),
                                                        -1000000000, 1000000000))};
    // After a stop, line_top_ may already lie past the last line, so the bottom comes from the
    // last finished line instead.
    if (stopped_) out_.extent.bottom = static_cast<int>(std::min<int64_t>(last_bottom_, 1000000000));
    out_.links = std::move(links_);
    return std::move(out_);
  }

 private:
  const FontRecord* Font() const { return fonts_.back(); }
  const gdi::FontMetrics& Metrics(const FontRecord* f) const { return f->font->metrics(); }
  // The innermost paragraph value is added to the height of each line, not to its left edge.
  int Indent() const { return indents_.empty() ? 0 : indents_.back(); }
  int NaturalHeight() const {
    const auto& mt = Metrics(Font());
    return mt.height + mt.external_leading + Indent();
  }
  // Only ever raises the line; {y} is the one way to lower it.
  void Raise(int need) { line_height_ = std::max<int64_t>(line_height_, need); }
  Color CurrentColor() const { return colors_.empty() ? base_color_ : colors_.back(); }
  bool AtLineStart() const { return pen_ <= rect_.left; }

  // Each key is logged only once, as the manager's FirstTime decides.
  void Warn(const std::wstring& key, const char* what, std::wstring_view arg) {
    if (m_->FirstTime(L"markup:" + key)) UILOG("[WARN] %d - markup text: %s [%s].", what, LogExcerpt(arg).c_str());
  }

  // ---- fonts ----
  void PushFont(const FontRecord* f) {
    fonts_.push_back(f);
    Raise(NaturalHeight());
  }
  // Styles can only be added to the current font, never removed. When the manager returns no font,
  // the current one is kept and a warning is logged.
  const FontRecord* Variant(bool bold, bool underline, bool italic) {
    const FontRecord* f = Font();
    const FontRecord* v = m_->GetMarkupFont(f->face, f->size, f->bold || bold, f->underline || underline,
                                            f->italic || italic);
    if (!v) {
      Warn(L"font limit", "too many markup fonts, the current font goes on for", f->face);
      return f;
    }
    return v;
  }
  void PopFont() {
    // Extra closers do nothing once only the base font is left.
    if (fonts_.size() <= 1) return;  // the base font stays
    const FontRecord* removed = fonts_.back();
    fonts_.pop_back();
    // When an italic font is left for an upright one, the pen moves on by half the overhang so the
    // next glyph does not run into the slanted one.
    if (removed->italic && !Font()->italic) pen_ += gdi::ItalicOverhang(*removed->font) / 2;
  }

  // ---- lines ----
  // Places the line's items on its bottom and closes its link rectangles.
  void FinishLine() {
    // Text items are placed so that the font's height plus leading ends at the line's bottom,
    // which lines up mixed fonts at the bottom. Example for an image: line height 20 and image
    // height 10 give y = top + 20 - 10 - 5 = top + 5.
    const int64_t top = line_top_, height = line_height_;
    int shift = 0;
    // Text past the right edge does not count toward the width.
    const int content = std::min(pen_, rect_.right) - rect_.left;
    if (!single_line_) {
      // Multi-line text is aligned line by line.
      if (style_ & gdi::DT_CENTER) shift = std::max(0, (rect_.width() - content) / 2);
      else if (style_ & gdi::DT_RIGHT) shift = std::max(0, rect_.width() - content);
    }
    for (size_t i = line_first_item_; i < out_.items.size(); ++i) {
      MarkupItem& item = out_.items[i];
      int h = item.box.height();
      int64_t y;
      if (item.kind == MarkupItemKind::kImage) {
        // On the line's bottom, raised by half the difference when lower than the line.
        y = top + height - h - (height - h) / 2;
        lowest_image_ = std::max<int64_t>(lowest_image_, y + h);
      } else {
        const auto& mt = Metrics(item.font);
        y = top + height - mt.height - mt.external_leading;
      }
      int yy = static_cast<int>(std::clamp<int64_t>(y, -1000000000, 1000000000));
      item.box = {item.box.left + shift, yy, item.box.right + shift, yy + h};
    }
    // A link still open at the end of the line stretches to the pen. All links on this line then
    // take the line's top and bottom and the same alignment shift.
    if (open_slot_ >= 0) links_[static_cast<size_t>(open_slot_)].rect.right = std::min(pen_, rect_.right);
    for (size_t i = line_first_link_; i < links_.size(); ++i) {
      UiRect& r = links_[i].rect;
      r.top = static_cast<int>(std::clamp<int64_t>(top, -1000000000, 1000000000));
      r.bottom = static_cast<int>(std::clamp<int64_t>(top + height, -1000000000, 1000000000));
      r.left += shift;
      r.right += shift;
    }
    // out_.lines is also the line number given to items.
    widest_ = std::max(widest_, content);
    last_bottom_ = std::max<int64_t>(top + height, lowest_image_);
    ++out_.lines;
  }

  // Ends the line; false when layout stops here.
  bool EndLine() {
    // Single-line text stops at its first line end, and the rest is neither drawn nor measured.
    FinishLine();
    if (single_line_) {
      stopped_ = true;
      return false;
    }
    pen_ = rect_.left;
    line_top_ += line_height_;
    // While measuring, lines go on past the rectangle's bottom so DT_CALCRECT gets the full
    // height. overflowed is set only when text is left over.
    if (!measuring_ && line_top_ >= rect_.bottom) {
      // Drawing stops below the rectangle.
      stopped_ = true;
      out_.overflowed = p_ < text_.size();
      return false;
    }
    // Per-line state is reset, and the new line's height comes from the current font and paragraph
    // value.
    line_height_ = NaturalHeight();
    line_first_item_ = out_.items.size();
    line_first_link_ = links_.size();
    last_space_ = false;
    // If capacity is used up, the continued link has no rectangle on the new line but keeps its
    // colour and font.
    if (link_open_) {
      // A link that goes on takes the next slot on the new line.
      open_slot_ = -1;
      if (links_.size() < capacity_) {
        links_.push_back({{pen_, 0, pen_, 0}, link_text_});
        open_slot_ = static_cast<int>(links_.size() - 1);
      }
    }
    return true;
  }

  // ---- steps ----
  void Step() {
    // Each step handles one unit: a newline, a skipped CR, one tag, or one text run.
    const wchar_t c = text_[p_];
    if (c == L'\n') {
      ++p_;
      end_line_ = true;
      return;
    }
    if (c == L'\r') {
      ++p_;
      return;
    }
    // In raw mode only a "{/r}" closer ends the mode; every other tag is drawn as text.
    if (raw_ && (c == L'{' || c == L'<')) {
      Token t = ReadToken(text_, p_);
      if (t.kind == Token::kClose && t.letter == L'r') {
        raw_ = false;
        p_ = t.end;
        return;
      }
    }
    if (!raw_ && (c == L'{' || c == L'<')) {
      Token t = ReadToken(text_, p_);
      switch (t.kind) {
        case Token::kEscape: {
          // The escaped character is measured and added as a one-character text item.
          wchar_t one[1] = {t.letter};
          Utf8Run u = ToUtf8(std::wstring_view(one, 1));
          gdi::TextFit fit = gdi::FitText(u.text, *Font()->font, 1 << 30);
          AddText(std::wstring_view(one, 1), fit.width);
          p_ = t.end;
          return;
        }
        case Token::kOpen: {
          size_t before = p_;
          p_ = t.end;
          // Only an inline image that does not fit refuses; rewinding p_ lets the same tag be read
          // again after the line ends.
          if (!Open(t.letter, t.arg)) p_ = before;  // read again on the next line
          return;
        }
        case Token::kClose:
          p_ = t.end;
          Close(t.letter);
          return;
        case Token::kText: break;
      }
    }
    TextRun();
  }

  // The end of the run that starts at p_.
  size_t RunEnd() const {
    size_t i = p_;
    if (raw_) {
      for (; i < text_.size(); ++i) {
        wchar_t c = text_[i];
        if (c == L'\n' || c == L'\r') break;
        if ((c == L'{' || c == L'<')) {
          Token t = ReadToken(text_, i);
          if (t.kind == Token::kClose && t.letter == L'r') break;
        }
      }
      return i;
    }
    ++i;  // the first character belongs to the run, also a "{" that starts no tag
    while (i < text_.size() && text_[i] != L'\n' && text_[i] != L'\r' && text_[i] != L'{' && text_[i] != L'<') ++i;
    return i;
  }

  void TextRun() {
    const size_t end = RunEnd();
    if (end == p_) return;  // an empty raw run before its closing tag
    const auto& mt = Metrics(Font());
    const int room = rect_.right - rect_.left;
    // Longer runs are taken in pieces; a piece holds more than a line.
    const size_t cap = static_cast<size_t>(2 * room / std::max(1, mt.ave_char_width) + 16);
    std::wstring_view chunk = text_.substr(p_, std::min(end - p_, cap));
    Utf8Run u = ToUtf8(chunk);
    const gdi::Font& font = *Font()->font;
    const int avail = rect_.right - pen_;
    gdi::TextFit fit = gdi::FitText(u.text, font, avail);
    // A piece that fits is added whole, and the line goes on.
    if (fit.all) {
      AddText(chunk, fit.width);
      p_ += chunk.size();
      return;
    }
    // The run passes the right edge: cut it, and the line ends after it.
    size_t bytes;
    int width;
    bool ellipsis = false;
    // No later line can follow here when the text is single line, when it does not wrap, or when
    // (while drawing) the next line would pass the bottom.
    const bool last_line = single_line_ || !(style_ & gdi::DT_WORDBREAK) ||
                           (!measuring_ && line_top_ + line_height_ + NaturalHeight() > rect_.bottom);
    // In this order: an ellipsis on the last line; a cut at the last break point; the whole run
    // moved to the next line when it has no break but the line already has text ending in a space;
    // or a hard cut at the bytes that fit.
    if ((style_ & gdi::DT_END_ELLIPSIS) && last_line) {
      int dots = EllipsisWidth();
      gdi::TextFit cut = gdi::FitText(u.text, font, avail - dots);
      bytes = cut.bytes;
      width = cut.width;
      ellipsis = true;
    } else if ((style_ & gdi::DT_WORDBREAK) && fit.break_bytes > 0) {
      bytes = fit.break_bytes;
      width = fit.break_width;
    } else if ((style_ & gdi::DT_WORDBREAK) && !AtLineStart() && last_space_) {
      bytes = 0;  // the word starts the next line
      width = 0;
    } else {
      bytes = fit.bytes;
      width = fit.width;
    }
    size_t chars = u.CharsIn(bytes);
    // Without this rule a character wider than the rectangle would end line after line without p_
    // moving on.
    if (chars == 0 && AtLineStart() && !ellipsis) {
      // Every line takes at least one character.
      chars = 1;
      width = gdi::FitText(u.text.substr(0, u.offsets[1]), font, 1 << 30).width;
    }
    if (chars > 0) AddText(chunk.substr(0, chars), width);
    if (ellipsis) {
      const bool at_start = AtLineStart();
      out_.items.push_back(TextItem(L"...", EllipsisWidth(), MarkupItemKind::kEllipsis));
      pen_ = rect_.right;
      if (chars == 0 && at_start) chars = 1;  // multi-line text goes on after a character that fits nowhere
    }
    p_ += chars;
    // A cut run always ends the line.
    end_line_ = true;
  }

  int EllipsisWidth() const { return gdi::FitText("...", *Font()->font, 1 << 30).width; }

  // The box's vertical place is set later in FinishLine. The item records the current font, colour
  // and selection flag.
  MarkupItem TextItem(std::wstring_view s, int width, MarkupItemKind kind) const {
    MarkupItem item;
    item.kind = kind;
    item.line = out_.lines;
    item.box = {pen_, 0, pen_ + width, Metrics(Font()).height};
    item.text = s;
    item.font = Font();
    item.color = CurrentColor();
    item.selected = selected_;
    return item;
  }

  void AddText(std::wstring_view s, int width) {
    if (s.empty()) return;
    out_.items.push_back(TextItem(s, width, MarkupItemKind::kText));
    // The pen is capped at 1e9 so very wide text cannot overflow int.
    pen_ = static_cast<int>(std::min<int64_t>(int64_t{pen_} + width, 1000000000));
    // Feeds the rule that moves a whole word to the next line.
    last_space_ = s.back() == L' ';
  }

  // ---- tags ----
  // False when the tag must be read again on the next line.
  bool Open(wchar_t letter, std::wstring_view arg) {
    switch (letter) {
      // Leading spaces are removed from the link text. A new link closes an open one, so links do
      // not nest. The link colour is the given colour or the manager's link colour, and the hover
      // colour wins when the text matches.
      case L'a': {
        while (!arg.empty() && arg.front() == L' ') arg.remove_prefix(1);
        if (link_open_) CloseLink();
        link_open_ = true;
        link_text_ = arg;
        Color c = given_color_ ? given_color_ : m_->GetDefaultLinkFontColor();
        if (!hover_text_.empty() && hover_text_ == link_text_) c = m_->GetDefaultLinkHoverFontColor();
        colors_.push_back(c);
        PushFont(Variant(false, true, false));
        open_slot_ = -1;
        // Links beyond capacity are still coloured and underlined but get no rectangle.
        if (links_.size() < capacity_) {
          links_.push_back({{pen_, 0, pen_, 0}, link_text_});
          open_slot_ = static_cast<int>(links_.size() - 1);
        }
        return true;
      }
      case L'b': PushFont(Variant(true, false, false)); return true;
      case L'u': PushFont(Variant(false, true, false)); return true;
      case L'c': {
        // An invalid colour still pushes an entry, so the matching "{/c}" pops this one and not an
        // outer colour.
        if (!IsColorText(arg)) {
          Warn(L"colour " + std::wstring(arg), "not a colour, the current colour goes on for", arg);
          colors_.push_back(CurrentColor());
        } else {
          colors_.push_back(ParseColor(arg));
        }
        return true;
      }
      case L'f': OpenFont(arg); return true;
      case L'i':
        if (Trim(arg).empty()) {
          PushFont(Variant(false, false, true));
          return true;
        }
        return InlineImage(arg);
      case L'n':
        // "{n}" is ignored in single-line text.
        if (!single_line_) end_line_ = true;
        return true;
      case L'p': {
        // A paragraph starts a new line unless the current one is still empty. Its number, held to
        // 0..100000, goes on the paragraph stack, and the line is raised right away when it does
        // not end.
        if (!AtLineStart() || LineHasItems()) end_line_ = true;
        int indent = std::clamp(ParseInt(Trim(arg)), 0, 100000);
        indents_.push_back(indent);
        if (!end_line_) Raise(NaturalHeight());
        return true;
      }
      case L'r': raw_ = true; return true;
      case L's': selected_ = !selected_; return true;
      case L'x': {
        // Moves the pen by a signed amount, kept within the rectangle.
        int64_t to = int64_t{pen_} + ParseInt(Trim(arg));
        pen_ = static_cast<int>(std::clamp<int64_t>(to, rect_.left, int64_t{rect_.right}));
        return true;
      }
      // Sets the current line's height outright, held to 0..100000. Later fonts or images can
      // still raise it.
      case L'y': line_height_ = std::clamp(ParseInt(Trim(arg)), 0, 100000); return true;
      default: return true;  // other letters are skipped ("{l}")
    }
  }

  void Close(wchar_t letter) {
    switch (letter) {
      case L'a':
        // A "{/a}" with no open link pops a font instead.
        if (link_open_) CloseLink();
        else PopFont();
        return;
      case L'b':
      case L'f':
      case L'i':
      case L'u': PopFont(); return;
      case L'c':
        if (!colors_.empty()) colors_.pop_back();
        return;
      case L'p':
        // Closing a paragraph ends the line when it has content, then drops the paragraph's value.
        if (!AtLineStart() || LineHasItems()) end_line_ = true;
        if (!indents_.empty()) indents_.pop_back();
        return;
      case L'r': raw_ = false; return;
      case L's': selected_ = !selected_; return;
      default: return;
    }
  }

  void CloseLink() {
    if (open_slot_ >= 0) links_[static_cast<size_t>(open_slot_)].rect.right = std::min(pen_, rect_.right);
    open_slot_ = -1;
    link_open_ = false;
    if (!colors_.empty()) colors_.pop_back();
    PopFont();
  }

  bool LineHasItems() const { return out_.items.size() > line_first_item_; }

  // An empty argument pushes the current font again, so the closer stays balanced. A number is a
  // registered font id. Otherwise the first word is a face, an optional second number is the size
  // (default 10), and bold, underline or italic are picked from the rest in lower case; for
  // example "Arial 12 bold" gives Arial at 12, bold.
  void OpenFont(std::wstring_view arg) {
    arg = Trim(arg);
    std::vector<std::wstring_view> words = Words(arg);
    if (words.empty()) {
      PushFont(Font());
      return;
    }
    if (IsNumber(words[0])) {
      const FontRecord* f = m_->GetFontInfo(ParseInt(words[0]));
      if (!f) {
        Warn(L"font " + std::wstring(words[0]), "font id not registered, the default font is used for", words[0]);
        f = &m_->GetDefaultFontInfo();
      }
      PushFont(f);
      return;
    }
    int size = 10;
    if (words.size() > 1 && IsNumber(words[1])) size = ParseInt(words[1]);
    std::wstring rest = ToLower(arg.substr(words[0].size()));
    const FontRecord* f = m_->GetMarkupFont(words[0], size, ContainsText(rest, L"bold"),
                                            ContainsText(rest, L"underline"), ContainsText(rest, L"italic"));
    if (!f) {
      Warn(L"font limit", "too many markup fonts, the current font goes on for", arg);
      f = Font();
    }
    PushFont(f);
  }

  bool InlineImage(std::wstring_view arg) {
    std::wstring name, restype;
    int frames = 1, frame = 0;
    // An image is given in one of two forms: one with file='...' or res='...', parsed as an image
    // spec and shown with one frame, or "name frames frame".
    if (ContainsText(arg, L"file='") || ContainsText(arg, L"res='")) {
      ImageSpec spec;
      ParseImageSpec(arg, {}, nullptr, &spec);
      name = spec.name;
      restype = spec.restype;
    } else {
      std::vector<std::wstring_view> words = Words(arg);
      name = words[0];
      if (words.size() > 1) frames = std::max(1, ParseInt(words[1]));
      if (words.size() > 2) frame = ParseInt(words[2]);
      // A frame out of range falls back to frame 0.
      if (frame < 0 || frame >= frames) frame = 0;
    }
    const ImageRecord* image = name.empty() ? nullptr : m_->GetOrLoadImage(name, restype);
    // An image that cannot be loaded skips the tag. Returning true means it is not read again.
    if (!image || image->width <= 0) {
      Warn(L"image " + name, "inline image not loaded, the tag is skipped:", name);
      return true;
    }
    // Example: width 90 with 3 frames gives 30 per frame, so frame 2 takes source x 60 to 90.
    const int fw = std::max(1, image->width / frames);
    // At the start of a line, or in single-line text, the image is placed even when it passes the
    // right edge.
    if (pen_ + fw > rect_.right && !AtLineStart() && !single_line_) {
      end_line_ = true;
      return false;
    }
    MarkupItem item;
    item.kind = MarkupItemKind::kImage;
    item.line = out_.lines;
    item.box = {pen_, 0, pen_ + fw, image->height};
    item.image = image;
    item.source = {frame * fw, 0, frame * fw + fw, image->height};
    out_.items.push_back(item);
    pen_ = static_cast<int>(std::min<int64_t>(int64_t{pen_} + fw, 1000000000));
    // The line is raised to hold the image.
    Raise(image->height);
    last_space_ = false;
    return true;
  }

  CPaintManagerUI* m_;
  const UiRect rect_;
  const std::wstring_view text_;
  const Color given_color_;
  const uint32_t style_;
  const size_t capacity_;
  const bool single_line_, measuring_;
  Color base_color_ = 0;
  std::wstring hover_text_;

  size_t p_ = 0;
  int pen_ = 0;
  // lowest_image_ starts at INT64_MIN so that, with no images, it never wins a max.
  int64_t line_top_ = 0, line_height_ = 0, lowest_image_ = INT64_MIN, last_bottom_ = 0;
  int widest_ = 0;
  bool end_line_ = false, stopped_ = false, raw_ = false, selected_ = false, last_space_ = false;
  std::vector<const FontRecord*> fonts_;
  std::vector<Color> colors_;
  std::vector<int> indents_;
  bool link_open_ = false;
  std::wstring link_text_;
  int open_slot_ = -1;
  std::vector<MarkupLink> links_;
  size_t line_first_item_ = 0, line_first_link_ = 0;
  MarkupLayout out_;
};

}  // namespace

// Returns the first link whose rectangle holds the point, or -1. Where links overlap, the earlier
// one wins.
int MarkupLinkAt(const std::vector<MarkupLink>& links, UiPoint pt) {
  for (size_t i = 0; i < links.size(); ++i) {
    if (links[i].rect.Contains(pt.x, pt.y)) return static_cast<int>(i);
  }
  return -1;
}

MarkupLayout LayoutMarkupText(CPaintManagerUI* manager, const UiRect& rect, std::wstring_view text, Color color,
                              int font_id, uint32_t style, const std::vector<MarkupLink>* hover_links,
                              size_t link_capacity) {
  // A null manager or empty text gives an empty layout.
  if (!manager || text.empty()) return {};
  MarkupLayout layout = Layouter(manager, rect, text, color, font_id, style, hover_links, link_capacity).Run();
  // Measuring returns the layout without any alignment shift.
  if (style & gdi::DT_CALCRECT) return layout;
  // Alignment of the whole text: across a single line, and up and down.
  int dx = 0, dy = 0;
  const UiRect& e = layout.extent;
  // Horizontal alignment is applied here only to single-line text; FinishLine aligns multi-line
  // text line by line.
  if (style & gdi::DT_SINGLELINE) {
    if (style & gdi::DT_CENTER) dx = (rect.width() - e.width()) / 2;
    else if (style & gdi::DT_RIGHT) dx = rect.width() - e.width();
  }
  // Text that runs out of the rectangle starts at its top.
  if (!layout.overflowed) {
    // Example: a rectangle 100 high with an extent 40 high gives dy = 30 for centring.
    if (style & gdi::DT_VCENTER) dy = (rect.height() - e.height()) / 2;
    else if (style & gdi::DT_BOTTOM) dy = rect.height() - e.height();
  }
  if (dx || dy) {
    for (MarkupItem& item : layout.items) item.box = item.box.Offset(dx, dy);
    for (MarkupLink& link : layout.links) link.rect = link.rect.Offset(dx, dy);
    layout.extent = layout.extent.Offset(dx, dy);
  }
  return layout;
}

void DrawMarkupText(gdi::DC& dc, CPaintManagerUI* manager, UiRect* rect, std::wstring_view text, Color color,
                    std::vector<MarkupLink>* links, size_t link_capacity, int font_id, uint32_t style) {
  if (!manager || text.empty() || !rect || rect->IsEmpty()) return;
  MarkupLayout layout = LayoutMarkupText(manager, *rect, text, color, font_id, style, links, link_capacity);
  // The links are copied back before drawing, and also when only measuring.
  if (links) *links = layout.links;
  // When measuring, the caller's rectangle is replaced by the extent and nothing is drawn.
  if (style & gdi::DT_CALCRECT) {
    *rect = layout.extent;
    return;
  }
  dc.PushClip(*rect);
  const uint32_t flags = gdi::DT_SINGLELINE | gdi::DT_NOPREFIX | gdi::DT_NOCLIP;
  // The manager's selection colour is made fully opaque.
  const Color selected_bk = 0xFF000000u | manager->GetDefaultSelectedBkColor();
  for (const MarkupItem& item : layout.items) {
    // Images and ellipses outside the rectangle are skipped. Text items are always drawn and the
    // clip trims them.
    if (!item.box.Intersects(*rect) && item.kind != MarkupItemKind::kText) continue;
    switch (item.kind) {
      case MarkupItemKind::kText:
      case MarkupItemKind::kEllipsis: {
        if (item.selected) dc.FillRect(item.box, selected_bk);
        UiRect box = item.box;
        // Each item is drawn as one single-line string with no prefix handling and no clipping of
        // its own; the pushed clip does the clipping.
        dc.DrawText(platform::WideToUtf8String(item.text), &box, *item.font->font, item.color, flags);
        break;
      }
      case MarkupItemKind::kImage:
        // The image is drawn from its frame's source rectangle, limited to the text rectangle, at
        // full opacity.
        DrawSlicedImage(dc, *item.image, item.box, *rect, item.source, {}, 255, false, false, false);
        break;
    }
  }
  dc.PopClip();
}

}  // namespace UiKit
