// The checks on what goes into an event record. Each refusal writes its
// message to standard error (the checked record or property is refused; the
// caller carries on) and answers false.
//
//   identity (AnalyticsInit: "Distinct ID"; sign-up records: "Original ID"):
//     1 to 255 bytes.
//       "The <label> is empty.\n"
//       "The <label> is too long, max length is 255.\n"
//   name (TrackEvent: "Event Name" and, for each property, "Property Key"):
//     a variable name: 1 to 100 bytes, the first a letter A-Z a-z, "$" or
//     "_", the others letters, digits, "$" or "_". The message names the
//     label, not the refused name, and ends without a line break:
//       "The <label> is empty or too long, max length is 100"
//       "The <label> need to be a valid variable name."
//   text value (PutString): at most 8,192 bytes of valid UTF-8:
//       "String property '<key>' is too long, value: <value>\n"
//       "String property '<key>' is not valid UTF-8 string, value: <value>\n"
//
// Valid UTF-8 here: the sequences of RFC 3629 (shortest forms only, no
// surrogates, nothing above U+10FFFF), and of the ASCII control bytes only
// tab, line feed and carriage return (so NUL and DEL are refused too).
#pragma once

#include <cstddef>
#include <string_view>

namespace event_analytics {

constexpr size_t kMaxIdLength = 255;
constexpr size_t kMaxNameLength = 100;
constexpr size_t kMaxTextLength = 8192;

bool IsVariableName(std::string_view name);
bool IsValidUtf8Text(std::string_view text);

bool CheckIdentity(std::string_view id, std::string_view label);
bool CheckName(std::string_view name, std::string_view label);
bool CheckTextValue(std::string_view key, std::string_view value);

// Writes `text` to standard error as one write.
void ReportError(std::string_view text);

}  // namespace event_analytics
