/*
 * Checks identities, names and text property values, and reports each refusal. IsVariableName and
 * IsValidUtf8Text decide validity byte by byte. CheckIdentity, CheckName and CheckTextValue add
 * length limits and a labelled message around those two predicates. Every message goes through
 * ReportError. No function keeps state, so any thread may call them in any order.
 */
#include "report/event_checks.h"

#include <cstdint>
#include <string>
#include <unistd.h>

namespace event_analytics {

namespace {

// ASCII only: any byte at or above 0x80 is not a letter, so a name with non-ASCII bytes fails
// IsVariableName.
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// A continuation byte has the bit pattern 10xxxxxx.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

void ReportError(std::string_view text) {
  // One write per message, retried on a short write, so that messages from
  // several threads do not interleave within a line.
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    // A failed or zero-byte write ends the attempt, and the rest of the message is dropped without
    // any sign to the caller.
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

bool IsVariableName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  auto first = static_cast<unsigned char>(name[0]);
  if (!IsLetter(first) && first != '$' && first != '_') return false;
  for (size_t i = 1; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (!IsLetter(c) && !(c >= '0' && c <= '9') && c != '$' && c != '_') return false;
  }
  return true;
}

bool IsValidUtf8Text(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
      ++i;
      continue;
    }
    size_t extra;
    uint32_t cp;
    // Each lead byte fixes how many continuation bytes follow and gives the top bits of the code
    // point. For example, C3 A9 gives cp = (0x03 << 6) | 0x29 = 0xE9.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;  // a continuation byte, an overlong two-byte lead, or above F4
    }
    // The lead byte needs `extra` bytes after it. With n = 5, i = 3 and extra = 2, n - i = 2
    // leaves only one byte after the lead, so the text is refused.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if (!IsContinuation(s[i + k])) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Refuses overlong and surrogate forms. E0 80 80 decodes to 0 (below 0x800), and ED A0 80
    // decodes to 0xD800; both are refused.
    if (extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool CheckIdentity(std::string_view id, std::string_view label) {
  if (id.empty()) {
    ReportError("The " + std::string(label) + " is empty.\n");
    return false;
  }
  if (id.size() > kMaxIdLength) {
    ReportError("The " + std::string(label) + " is too long, max length is 255.\n");
    return false;
  }
  return true;
}

bool CheckName(std::string_view name, std::string_view label) {
  if (name.empty() || name.size() > kMaxNameLength) {
    ReportError("The " + std::string(label) + " is empty or too long, max length is 100");
    return false;
  }
  if (!IsVariableName(name)) {
    ReportError("The " + std::string(label) + " need to be a valid variable name.");
    return false;
  }
  return true;
}

bool CheckTextValue(std::string_view key, std::string_view value) {
  const char* problem = nullptr;
  // Length is tested first, so a value that is both too long and invalid is reported as too long.
  // Both messages echo the whole value.
  if (value.size() > kMaxTextLength) {
    problem = "' is too long, value: ";
  } else if (!IsValidUtf8Text(value)) {
    problem = "' is not valid UTF-8 string, value: ";
  } else {
    return true;
  }
  std::string message = "String property '";
  message.append(key);
  message.append(problem);
  message.append(value);
  message.push_back('\n');
  ReportError(message);
  return false;
}

}  // namespace event_analytics
