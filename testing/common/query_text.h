// Text helpers of the test servers (header only, so a server program needs
// no library): lower case, percent decoding, "a=1&b=2" queries, and the
// percent encoding of a control request's values.
#pragma once

#include <cctype>
#include <map>
#include <string>

namespace qiv::testing {

inline std::string LowerText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

inline std::string PercentEncode(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '*') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

inline std::map<std::string, std::string> ParseQuery(const std::string& q) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos <= q.size()) {
    size_t amp = q.find('&', pos);
    std::string part = q.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    size_t eq = part.find('=');
    if (!part.empty()) {
      out[PercentDecode(part.substr(0, eq))] = eq == std::string::npos ? "" : PercentDecode(part.substr(eq + 1));
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

// The value of header `name` (lower case, with its ":") in a request head,
// trimmed; empty when absent.
inline std::string RequestHeader(const std::string& head, const std::string& name) {
  std::string low = LowerText(head);
  size_t at = low.find("\r\n" + name);
  if (at == std::string::npos) return std::string();
  size_t v = at + 2 + name.size();
  size_t e = head.find("\r\n", v);
  std::string value = head.substr(v, e == std::string::npos ? std::string::npos : e - v);
  size_t b = value.find_first_not_of(" \t");
  size_t f = value.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : value.substr(b, f - b + 1);
}

}  // namespace qiv::testing
