// The one URL reader of the download engine, shared by the segment worker,
// the small HTTP client and the address registry.
//
// The text is trimmed and every "\" becomes "/". Without "://" the URL is
// taken as "http://" + text. The scheme and the host are lower-cased; the
// host ends at the first "/", "?" or "#" after "://" and may carry a port
// after its first ":" (1 to 5 digits naming 1..65535). The path runs from
// the first "/" after the host to the end (query included), in its own
// case, with every blank written as "%20" and every "+" as "%2B".
#pragma once

#include <cstdint>
#include <string>

struct UrlParts {
  std::wstring scheme;  // lower case; "http" when the text names none
  std::wstring host;    // lower case, never empty
  uint16_t port = 0;    // as named in the URL; 0 when none is named
  std::wstring path;    // "/..." (query included); empty when there is none

  // The named port, or `fallback` when none is named.
  uint16_t PortOr(uint16_t fallback) const { return port != 0 ? port : fallback; }
  // The named port, or the scheme's own (443 for https, 80 otherwise).
  uint16_t SchemePort() const { return PortOr(scheme == L"https" ? 443 : 80); }
  // The path without its query and fragment; "/" when that is empty.
  std::wstring PathOnly() const;
};

enum class UrlPath { kRequired, kOptional };

// False when there is no host, the port is not valid, or (kRequired) no
// "/" follows the host.
bool ReadUrl(const std::wstring& text, UrlParts* parts, UrlPath need_path = UrlPath::kRequired);
