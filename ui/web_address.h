// Web addresses compared as a web engine hands them back. The engine
// reports a completed page under the address it parsed, not the text it
// was given: "HTTP://Banner.Test?x=1" completes as
// "http://banner.test/?x=1", "a b.html" as "a%20b.html". Comparing the
// normalised forms of both tells whether a completed page is the one asked
// for.
#pragma once

#include <string>
#include <string_view>

// The normalised form of `address`:
//  - tabs and line breaks anywhere, and blanks and controls at either end,
//    are dropped;
//  - scheme and host in lower case, the scheme's default port dropped
//    (http 80, https 443, ws 80, wss 443, ftp 21), a port without its
//    leading zeros;
//  - for http, https, ws, wss, ftp and file: a backslash before the query
//    is a slash, a missing path is "/", "." and ".." path segments are
//    resolved;
//  - blanks, double quotes, angle brackets, backquotes, braces (in the
//    path), controls and every character beyond ASCII are escaped as
//    UTF-8 ("%20", "%C3%BC"); escapes already there keep their meaning,
//    written with upper-case digits ("%2f" becomes "%2F").
// A text without "scheme://" is only escaped as above.
std::wstring NormalisedAddress(std::wstring_view address);

// Whether a page completed at `completed` is the page asked for at
// `requested` (both non-empty and equal once normalised).
bool SameAddress(std::wstring_view requested, std::wstring_view completed);
