// Header fields as the segment worker reads them: whole names at the start
// of a line, sizes that are all digits and fit 63 bits, exact ranges.
#include <gtest/gtest.h>

#include "support/http_text.h"

namespace {

// Names match case-insensitively and only at a line's start, values lose surrounding spaces, and
// lines after the blank line or without CRLF are not headers.
TEST(HttpFields, HeaderNamesMatchWholeAtTheStartOfALine) {
  const std::wstring response =
      L"HTTP/1.1 200 OK\r\nX-Original-Content-Length: 5\r\nCONTENT-LENGTH:  42 \r\nLocation: /a\r\n\r\n"
      L"content-length: 7\r\n";  // in the body: not a header
  EXPECT_EQ(L"42", HeaderValue(response, L"content-length:"));
  EXPECT_EQ((std::vector<std::wstring>{L"42"}), HeaderValues(response, L"content-length:"));
  EXPECT_EQ(L"/a", HeaderValue(response, L"location:"));
  // The name is found only inside the line's own name, not at the line's start, so nothing
  // matches.
  EXPECT_EQ(L"", HeaderValue(response, L"original-content-length:"));
  EXPECT_EQ(L"", HeaderValue(L"HTTP/1.1 200 OK\r\nContent-Length: 3", L"content-length:"));  // no line end
}

// ParseSize takes only plain digits within int64: INT64_MAX passes, one more fails, and signs,
// spaces, letters or an empty value all fail.
TEST(HttpFields, SizesAndContentLength) {
  struct Case {
    std::wstring value;
    std::optional<int64_t> size;
  } cases[] = {
      {L"0", 0},
      {L"123", 123},
      {L"9223372036854775807", INT64_MAX},
      {L"9223372036854775808", std::nullopt},
      {L"99999999999999999999", std::nullopt},
      {L"-5", std::nullopt},
      {L"+5", std::nullopt},
      {L"abc", std::nullopt},
      {L"12abc", std::nullopt},
      {L"1 000", std::nullopt},
      {L"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.size, ParseSize(c.value)) << std::string(c.value.begin(), c.value.end());

  auto length = [](const std::wstring& headers) { return ContentLength(L"HTTP/1.1 200 OK\r\n" + headers + L"\r\n"); };
  EXPECT_EQ(10, length(L"Content-Length: 10\r\n"));
  // Repeated Content-Length fields are accepted when they agree and rejected when they differ.
  EXPECT_EQ(10, length(L"Content-Length: 10\r\ncontent-length: 10\r\n"));
  EXPECT_EQ(std::nullopt, length(L"Content-Length: 10\r\nContent-Length: 11\r\n"));  // two that disagree
  EXPECT_EQ(std::nullopt, length(L"Content-Length: -5\r\n"));
  EXPECT_EQ(std::nullopt, length(L"X-Content-Length: 5\r\n"));
}

// A range needs the form "bytes first-last/total" with first not above last and last below total;
// a total of "*" gives -1.
TEST(HttpFields, ContentRange) {
  struct Case {
    std::wstring value;
    bool ok;
    int64_t first, last, total;
  } cases[] = {
      {L"bytes 0-1/100", true, 0, 1, 100},
      {L"bytes 10-99/100", true, 10, 99, 100},
      {L"bytes 5-9/*", true, 5, 9, -1},
      {L"bytes 10-100/100", false, 0, 0, 0},  // past the end
      {L"bytes 9-5/100", false, 0, 0, 0},
      {L"bytes -5-9/100", false, 0, 0, 0},
      {L"bytes */100", false, 0, 0, 0},
      {L"items 0-1/100", false, 0, 0, 0},
      {L"bytes 0-1", false, 0, 0, 0},
      {L"bytes 0-1/abc", false, 0, 0, 0},
      {L"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<ContentRange> r = ParseContentRange(c.value);
    ASSERT_EQ(c.ok, r.has_value()) << std::string(c.value.begin(), c.value.end());
    if (r) {
      EXPECT_EQ(c.first, r->first);
      EXPECT_EQ(c.last, r->last);
      EXPECT_EQ(c.total, r->total);
    }
  }
  // CR, LF and DEL count as control characters, while spaces and characters above ASCII do not.
  EXPECT_TRUE(HasControlCharacters(L"/a\r\nX-Injected: 1"));
  EXPECT_TRUE(HasControlCharacters(std::wstring(L"/a\x7F")));
  EXPECT_FALSE(HasControlCharacters(L"/a b/\x00e9t\x00e9.exe"));
}

}  // namespace
