// The skin reader: a small XML reader of its own for skin documents.
//
// Accepted syntax
//   - Bytes: UTF-8 (a leading EF BB BF is skipped), the locale's charset
//     when asked for, or UTF-16 with a byte-order mark (FF FE little-endian,
//     FE FF big-endian). UTF-16 without a mark is not recognised: read as
//     UTF-8 its first zero byte ends the text, and the document fails.
//     Text handed over as wide text must begin with "<".
//   - Element and attribute names: letters, digits, "_" and ":".
//   - Attribute values in double quotes only; blanks around "=" are
//     allowed, and a closing quote may be followed directly by the next
//     name.
//   - The entities &amp; &lt; &gt; &quot; &apos; are decoded in values and
//     character data; any other "&" stays as it is.
//   - "<!" is skipped up to the next "->", "<?" up to the next "?>".
//   - Empty elements and start/end tag pairs; the end tag must match.
//   - Files and zip entries hold 1 to 4,194,304 bytes.
//   - Elements nest at most kMaxDepth levels: a deeper document fails with
//     "Elements nested too deeply" instead of exhausting the stack of the
//     reader, the builder and the layout.
//   - An element keeps its first 64 attributes; the rest are ignored.
//
// Errors: the last error is a message of at most 99 characters and the
// text at the error position (at most 49 characters); the messages are
// listed in skin_markup.cpp with the step that gives each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace UiKit {

class CSkinMarkup;

// A value handle on one element of a document (index 0: none).
class CSkinMarkupNode {
 public:
  CSkinMarkupNode() = default;
  CSkinMarkupNode(const CSkinMarkup* doc, uint32_t index) : doc_(doc), index_(index) {}

  bool IsValid() const { return doc_ && index_ != 0; }
  std::wstring_view GetName() const;
  std::wstring_view GetValue() const;  // character data
  CSkinMarkupNode GetParent() const;
  CSkinMarkupNode GetChild() const;    // first child
  CSkinMarkupNode GetSibling() const;  // next sibling
  bool HasChildren() const;
  int GetAttributeCount() const;
  std::wstring_view GetAttributeName(int index) const;
  std::wstring_view GetAttributeValue(int index) const;
  // The value of the attribute named `name` (any case); nullopt when absent.
  std::optional<std::wstring_view> GetAttributeValue(std::wstring_view name) const;
  bool HasAttribute(std::wstring_view name) const { return GetAttributeValue(name).has_value(); }

 private:
  const CSkinMarkup* doc_ = nullptr;
  uint32_t index_ = 0;
};

class CSkinMarkup {
 public:
  static constexpr int kMaxDepth = 200;
  static constexpr int kMaxAttributes = 64;
  static constexpr size_t kMaxFileBytes = 0x400000;

  enum class Encoding { kUtf8, kAnsi, kUtf16 };

  CSkinMarkup() = default;

  // Parses wide text that begins with "<".
  bool Load(std::wstring_view text);
  // Converts bytes (see the header comment) and parses them.
  bool LoadFromMem(const uint8_t* bytes, size_t size, Encoding encoding = Encoding::kUtf8);
  // Reads a skin file: from the skin zip when one is set, otherwise from the
  // skin folder (see resource_manager.h), then parses it.
  bool LoadFromFile(std::wstring_view name, Encoding encoding = Encoding::kUtf8);
  void Release();
  bool IsValid() const { return elements_.size() > 1; }

  // Preserve whitespace in character data (default on); off collapses
  // runs of blanks to one.
  void SetPreserveWhitespace(bool preserve) { preserve_whitespace_ = preserve; }

  CSkinMarkupNode GetRoot() const;

  // The last error message and the text where it happened.
  const std::string& GetLastErrorMessage() const { return error_message_; }
  const std::wstring& GetLastErrorLocation() const { return error_location_; }

 private:
  friend class CSkinMarkupNode;
  struct Element {
    std::wstring name;
    std::wstring data;
    uint32_t child = 0, sibling = 0, parent = 0;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
  };

  bool Parse();
  bool ParseElement(size_t* pos, uint32_t parent, uint32_t* last_child, int depth);
  bool ParseAttributes(size_t* pos, Element* element);
  bool ParseData(size_t* pos, std::wstring* out, wchar_t end_char);
  bool SkipDeclarations(size_t* pos);
  void SkipBlanks(size_t* pos) const;
  bool Fail(const char* message, size_t pos);

  std::wstring text_;
  std::vector<Element> elements_;
  bool preserve_whitespace_ = true;
  std::string error_message_;
  std::wstring error_location_;
};

}  // namespace UiKit
