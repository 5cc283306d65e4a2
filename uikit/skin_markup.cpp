/*
 * Parses skin markup text into a flat vector of elements and gives out lightweight node handles
 * over it. The Load methods reset state, turn their input into wide text_, and call Parse. Parse
 * reserves slot 0 as the empty sentinel and lets ParseElement recurse from the root at slot 1,
 * linking each element to its parent, first child and next sibling by index. ParseAttributes and
 * ParseData read names, quoted values and character data, decoding the five entities. Any failure
 * goes through Fail, which records the message and location and empties the vector, so the
 * document reads as invalid.
 */
#include "uikit/skin_markup.h"

#include <cwctype>

#include "platform/text/text.h"
#include "uikit/attribute_text.h"
#include "uikit/resource_manager.h"

namespace UiKit {

// ---- nodes -------------------------------------------------------------------------

std::wstring_view CSkinMarkupNode::GetName() const {
  // Every accessor checks IsValid first, so a default node, or one reached through a zero link,
  // yields empty or null results instead of touching elements_.
  return IsValid() ? std::wstring_view(doc_->elements_[index_].name) : std::wstring_view();
}

std::wstring_view CSkinMarkupNode::GetValue() const {
  return IsValid() ? std::wstring_view(doc_->elements_[index_].data) : std::wstring_view();
}

CSkinMarkupNode CSkinMarkupNode::GetParent() const {
  return IsValid() ? CSkinMarkupNode(doc_, doc_->elements_[index_].parent) : CSkinMarkupNode();
}

CSkinMarkupNode CSkinMarkupNode::GetChild() const {
  return IsValid() ? CSkinMarkupNode(doc_, doc_->elements_[index_].child) : CSkinMarkupNode();
}

CSkinMarkupNode CSkinMarkupNode::GetSibling() const {
  return IsValid() ? CSkinMarkupNode(doc_, doc_->elements_[index_].sibling) : CSkinMarkupNode();
}

// A zero child index points at the sentinel slot, meaning there are no children.
bool CSkinMarkupNode::HasChildren() const { return IsValid() && doc_->elements_[index_].child != 0; }

int CSkinMarkupNode::GetAttributeCount() const {
  return IsValid() ? static_cast<int>(doc_->elements_[index_].attributes.size()) : 0;
}

std::wstring_view CSkinMarkupNode::GetAttributeName(int index) const {
  // GetAttributeCount is 0 for an invalid node, so this range check also covers a node with no
  // document.
  if (index < 0 || index >= GetAttributeCount()) return {};
  return doc_->elements_[index_].attributes[static_cast<size_t>(index)].first;
}

std::wstring_view CSkinMarkupNode::GetAttributeValue(int index) const {
  if (index < 0 || index >= GetAttributeCount()) return {};
  return doc_->elements_[index_].attributes[static_cast<size_t>(index)].second;
}

std::optional<std::wstring_view> CSkinMarkupNode::GetAttributeValue(std::wstring_view name) const {
  if (!IsValid()) return std::nullopt;
  // Matching ignores case and the first match in document order wins, so a repeated attribute name
  // only ever returns its first value.
  for (const auto& [n, v] : doc_->elements_[index_].attributes) {
    if (EqualsNoCase(n, name)) return std::wstring_view(v);
  }
  return std::nullopt;
}

// ---- loading -------------------------------------------------------------------------

namespace {

// Decodes UTF-16 bytes into wide characters, combining each surrogate pair into one code point;
// for example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A trailing odd byte is
// dropped by the i + 1 < size bound.
std::wstring FromUtf16(const uint8_t* p, size_t size, bool big_endian) {
  std::wstring out;
  out.reserve(size / 2);
  for (size_t i = 0; i + 1 < size; i += 2) {
    uint32_t u = big_endian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < size) {
      uint32_t lo = big_endian ? (p[i + 2] << 8 | p[i + 3]) : (p[i + 3] << 8 | p[i + 2]);
      if (lo >= 0xDC00 && lo < 0xE000) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
        i += 2;
        continue;
      }
    }
    // A high surrogate without a following low one, or a lone low surrogate, becomes '?'.
    if (u >= 0xD800 && u < 0xE000) u = '?';
    out.push_back(static_cast<wchar_t>(u));
  }
  return out;
}

bool IsNameChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
         c == L':';
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

}  // namespace

void CSkinMarkup::Release() {
  text_.clear();
  elements_.clear();
}

bool CSkinMarkup::Load(std::wstring_view text) {
  Release();
  error_message_.clear();
  error_location_.clear();
  // text_ is set before failing so that the error location shows the start of the rejected text.
  if (text.empty() || text[0] != L'<') {
    text_ = text;
    return Fail("Expected start tag", 0);
  }
  text_ = text;
  return Parse();
}

bool CSkinMarkup::LoadFromMem(const uint8_t* bytes, size_t size, Encoding encoding) {
  Release();
  error_message_.clear();
  error_location_.clear();
  // A byte-order mark takes precedence over the requested encoding.
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    text_ = FromUtf16(bytes + 2, size - 2, false);
  } else if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    text_ = FromUtf16(bytes + 2, size - 2, true);
  } else if (encoding == Encoding::kUtf16) {
    // text_ is still empty here, so the error location is empty.
    return Fail("Expected start tag", 0);  // UTF-16 needs its byte-order mark
  } else if (encoding == Encoding::kAnsi) {
    text_ = platform::AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes), size));
  } else {
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
      bytes += 3;
      size -= 3;
    }
    // The first decode, without an output buffer, sizes the string; the second one fills it.
    std::wstring wide(platform::DecodeUtf8(reinterpret_cast<const char*>(bytes), size, nullptr), L'\0');
    platform::DecodeUtf8(reinterpret_cast<const char*>(bytes), size, wide.data());
    text_ = std::move(wide);
  }
  return Parse();
}

bool CSkinMarkup::LoadFromFile(std::wstring_view name, Encoding encoding) {
  Release();
  error_message_.clear();
  error_location_.clear();
  std::vector<uint8_t> bytes;
  std::string error;
  // On a read failure the reader's message is kept and error_location_ stays empty.
  if (!ReadSkinDocument(name, &bytes, &error)) {
    error_message_ = error;
    return false;
  }
  return LoadFromMem(bytes.data(), bytes.size(), encoding);
}

// Parse always places the root at index 1, right after the sentinel.
CSkinMarkupNode CSkinMarkup::GetRoot() const { return IsValid() ? CSkinMarkupNode(this, 1) : CSkinMarkupNode(); }

// ---- parsing --------------------------------------------------------------------------
//
// Messages:
//   "Expected start tag"                 the document does not begin with an element
//   "Error parsing element name"         "<" not followed by a name
//   "Expected start-tag closing"         a start tag not ended by ">" or "/>"
//   "Expected end-tag start"             the text ended inside an element
//   "Unmatched closing tag"              "</name>" names another element
//   "Error while parsing attributes"     an attribute name without "="
//   "Expected attribute value"           "=" not followed by a double quote
//   "Error while parsing attribute string"  the closing double quote is missing
//   "Elements nested too deeply"         more than kMaxDepth levels

bool CSkinMarkup::Fail(const char* message, size_t pos) {
  // Clearing elements_ makes IsValid false after any failure, even one raised deep inside the
  // recursion.
  error_message_ = std::string(message).substr(0, 99);
  // A position at or past the end gives an empty location.
  error_location_ = pos < text_.size() ? text_.substr(pos, 49) : std::wstring();
  elements_.clear();
  return false;
}

void CSkinMarkup::SkipBlanks(size_t* pos) const {
  while (*pos < text_.size() && IsBlank(text_[*pos])) ++*pos;
}

bool CSkinMarkup::SkipDeclarations(size_t* pos) {
  for (;;) {
    SkipBlanks(pos);
    // Declarations and comments may repeat, with blanks between them; an unterminated one consumes
    // the rest of the text.
    if (text_.compare(*pos, 2, L"<!") == 0) {
      size_t end = text_.find(L"->", *pos + 2);
      *pos = end == std::wstring::npos ? text_.size() : end + 2;
    } else if (text_.compare(*pos, 2, L"<?") == 0) {
      size_t end = text_.find(L"?>", *pos + 2);
      *pos = end == std::wstring::npos ? text_.size() : end + 2;
    } else {
      return true;
    }
  }
}

bool CSkinMarkup::Parse() {
  elements_.clear();
  elements_.emplace_back();  // index 0 is "none"
  size_t pos = 0;
  SkipDeclarations(&pos);
  if (pos >= text_.size() || text_[pos] != L'<') return Fail("Expected start tag", pos);
  uint32_t last = 0;
  // The root has no parent and no previous sibling, so no link is written for it; depth starts at
  // 1.
  if (!ParseElement(&pos, 0, &last, 1)) return false;
  return true;
}

// Decodes character data or an attribute value up to `end_char` (or the
// next "<" for data), leaving *pos on it.
bool CSkinMarkup::ParseData(size_t* pos, std::wstring* out, wchar_t end_char) {
  // Entities are matched literally and with their case; an '&' that starts none of them, as in
  // &nbsp;, is copied as it is.
  static const struct {
    std::wstring_view entity;
    wchar_t ch;
  } kEntities[] = {{L"&amp;", L'&'}, {L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&quot;", L'"'}, {L"&apos;", L'\''}};
  bool last_blank = false;
  while (*pos < text_.size() && text_[*pos] != end_char) {
    wchar_t c = text_[*pos];
    if (c == L'&') {
      bool decoded = false;
      for (const auto& e : kEntities) {
        if (text_.compare(*pos, e.entity.size(), e.entity) == 0) {
          out->push_back(e.ch);
          *pos += e.entity.size();
          decoded = true;
          break;
        }
      }
      last_blank = false;
      if (decoded) continue;
    }
    // With whitespace preservation off, a run such as "a \n\t b" becomes "a b", in attribute
    // values as well as in character data. last_blank resets on each call, so data split by a
    // child element can keep one space on each side of it.
    if (!preserve_whitespace_ && IsBlank(c)) {
      if (!last_blank) out->push_back(L' ');
      last_blank = true;
      ++*pos;
      continue;
    }
    last_blank = false;
    out->push_back(c);
    ++*pos;
  }
  // False means the text ended before end_char was found.
  return *pos < text_.size();
}

bool CSkinMarkup::ParseAttributes(size_t* pos, Element* element) {
  for (;;) {
    SkipBlanks(pos);
    // Stops without error at the first character that cannot be part of a name, normally '>' or
    // '/', and leaves it for ParseElement.
    if (*pos >= text_.size() || !IsNameChar(text_[*pos])) return true;
    size_t start = *pos;
    while (*pos < text_.size() && IsNameChar(text_[*pos])) ++*pos;
    std::wstring name = text_.substr(start, *pos - start);
    SkipBlanks(pos);
    if (*pos >= text_.size() || text_[*pos] != L'=') return Fail("Error while parsing attributes", *pos);
    ++*pos;
    SkipBlanks(pos);
    if (*pos >= text_.size() || text_[*pos] != L'"') return Fail("Expected attribute value", *pos);
    ++*pos;
    std::wstring value;
    // The reported location is the start of the attribute name, not the point where the text ran
    // out.
    if (!ParseData(pos, &value, L'"')) return Fail("Error while parsing attribute string", start);
    ++*pos;  // the closing quote
    // Attributes past kMaxAttributes are still parsed, so a syntax error in one fails the
    // document, but they are not stored.
    if (element->attributes.size() < static_cast<size_t>(kMaxAttributes)) {
      element->attributes.emplace_back(std::move(name), std::move(value));
    }
  }
}

bool CSkinMarkup::ParseElement(size_t* pos, uint32_t parent, uint32_t* last_child, int depth) {
  // The root is depth 1, so with kMaxDepth at 200 the 201st nested level fails.
  if (depth > kMaxDepth) return Fail("Elements nested too deeply", *pos);
  // At "<".
  ++*pos;
  size_t name_start = *pos;
  while (*pos < text_.size() && IsNameChar(text_[*pos])) ++*pos;
  if (*pos == name_start) return Fail("Error parsing element name", name_start);
  uint32_t index = static_cast<uint32_t>(elements_.size());
  {
    Element e;
    e.name = text_.substr(name_start, *pos - name_start);
    e.parent = parent;
    elements_.push_back(std::move(e));
  }
  // The caller's last_child links siblings in order: the first child is attached through the
  // parent's child field, and each later one through the previous sibling's sibling field.
  if (*last_child) elements_[*last_child].sibling = index;
  else if (parent) elements_[parent].child = index;
  *last_child = index;

  // The pointer into elements_ stays valid because no element is appended while attributes are
  // read.
  if (!ParseAttributes(pos, &elements_[index])) return false;
  SkipBlanks(pos);
  if (text_.compare(*pos, 2, L"/>") == 0) {
    *pos += 2;
    return true;
  }
  if (*pos >= text_.size() || text_[*pos] != L'>') return Fail("Expected start-tag closing", *pos);
  ++*pos;

  uint32_t last = 0;
  for (;;) {
    std::wstring data;
    ParseData(pos, &data, L'<');
    // Character data from all segments between children is joined, so <a>x<b/>y</a> gives a the
    // data "xy".
    if (!data.empty()) elements_[index].data += data;
    if (*pos >= text_.size()) return Fail("Expected end-tag start", *pos);
    if (text_.compare(*pos, 2, L"</") == 0) {
      *pos += 2;
      size_t end_start = *pos;
      while (*pos < text_.size() && IsNameChar(text_[*pos])) ++*pos;
      // Both the compared text and its length must match, so </box> cannot close <boxes>.
      if (text_.compare(end_start, *pos - end_start, elements_[index].name) != 0 ||
          *pos - end_start != elements_[index].name.size()) {
        return Fail("Unmatched closing tag", end_start);
      }
      SkipBlanks(pos);
      if (*pos >= text_.size() || text_[*pos] != L'>') return Fail("Expected end-tag start", *pos);
      ++*pos;
      return true;
    }
    if (text_.compare(*pos, 2, L"<!") == 0 || text_.compare(*pos, 2, L"<?") == 0) {
      SkipDeclarations(pos);
      continue;
    }
    // A failing child has already called Fail, so its false result is passed up unchanged.
    if (!ParseElement(pos, index, &last, depth + 1)) return false;
  }
}

}  // namespace UiKit
