// Addresses normalised as a web engine hands them back, so that a banner
// completed under the engine's form of its address still counts.
#include "ui/web_address.h"

#include <gtest/gtest.h>

#include "platform/text/text.h"

namespace {

// Converts the normalised result to UTF-8, so the expectations below are plain narrow literals and
// failure messages print readably.
std::string N(const std::wstring& address) { return platform::WideToUtf8String(NormalisedAddress(address)); }

// Each row is checked twice: the first normalisation must give the expected text, and normalising
// that text again must return it unchanged. For example, port 80 is dropped for http but kept for
// https, where only 443 is dropped; "08080" loses its leading zero; dot segments fold in the path
// but not in the query; backslashes become slashes only before the query.
TEST(WebAddress, NormalisedAsTheEngineReportsIt) {
  struct Row {
    const wchar_t* address;
    const char* normalised;
  } rows[] = {
      {L"HTTP://Banner.Test/b.html?_t=5", "http://banner.test/b.html?_t=5"},
      {L"http://banner.test?_t=5", "http://banner.test/?_t=5"},
      {L"http://banner.test", "http://banner.test/"},
      {L"http://banner.test:80/b", "http://banner.test/b"},
      {L"https://banner.test:443/b", "https://banner.test/b"},
      {L"https://banner.test:80/b", "https://banner.test:80/b"},
      {L"http://banner.test:08080/b", "http://banner.test:8080/b"},
      {L"http://banner.test:/b", "http://banner.test/b"},
      {L"http://[::1]:80/x", "http://[::1]/x"},
      {L"http://User@B.test/", "http://User@b.test/"},
      {L"http://b.test/a b.html?x=a b#c d", "http://b.test/a%20b.html?x=a%20b#c%20d"},
      {L"http://b.test/\"<{x}>`?q=\"<{x}>`", "http://b.test/%22%3C%7Bx%7D%3E%60?q=%22%3C{x}%3E`"},
      {L"http://b.test/%7euser?a=%2f", "http://b.test/%7Euser?a=%2F"},
      {L"http://b.test/100%?x=%zz", "http://b.test/100%?x=%zz"},
      {L"http://b.test/\u00fc?\u65e5", "http://b.test/%C3%BC?%E6%97%A5"},
      {L"http://b.test/a/./c/../d", "http://b.test/a/d"},
      {L"http://b.test/a/..", "http://b.test/"},
      {L"http://b.test/a/b/.?x=/../", "http://b.test/a/b/?x=/../"},
      {L"http://b.test\\a\\b?x=\\", "http://b.test/a/b?x=\\"},
      {L"  http://b.test/x\t\ny \r\n", "http://b.test/xy"},
      {L"about:blank", "about:blank"},
      {L"?_t=5 6", "?_t=5%206"},
      {L"", ""},
  };
  // The idempotence check feeds the UTF-8 result back as wide text, so already escaped forms such
  // as %20 or %C3%BC must pass through as they are.
  for (const Row& row : rows) {
    const std::string once = N(row.address);
    EXPECT_EQ(once, row.normalised) << platform::WideToUtf8String(row.address);
    // Normalising again changes nothing.
    EXPECT_EQ(N(platform::Utf8ToWideString(once)), once) << once;
  }
}

// The rows compare a requested address with the one reported on completion. Only differences in
// case or escaping are forgiven: a different _t value, path, path case or scheme means another
// address. An empty requested address matches nothing here, not even another empty one.
TEST(WebAddress, TheSameAddressOnlyOnceNormalised) {
  struct Row {
    const wchar_t *requested, *completed;
    bool same;
  } rows[] = {
      {L"HTTP://Banner.Test?_t=1", L"http://banner.test/?_t=1", true},
      {L"http://b.test/x?_t=1 2", L"http://b.test/x?_t=1%202", true},
      {L"http://b.test/x?_t=1", L"http://b.test/x?_t=2", false},    // another time
      {L"http://b.test/x?_t=1", L"http://b.test/y?_t=1", false},    // another page (a redirect)
      {L"http://b.test/X?_t=1", L"http://b.test/x?_t=1", false},    // the path keeps its case
      {L"http://b.test/x?_t=1", L"https://b.test/x?_t=1", false},   // another scheme
      {L"", L"", false},
      {L"", L"http://b.test/", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SameAddress(row.requested, row.completed), row.same)
        << platform::WideToUtf8String(row.requested) << " / " << platform::WideToUtf8String(row.completed);
  }
}

}  // namespace
