/*
 * Turns property values and objects into JSON text and holds the typed property setters.
 * PropertyValue is a variant whose index order (number, integer, text, text list, date-time,
 * boolean, object) is shared by the factories, the accessors and AppendJson. Each accessor answers
 * a neutral default when the value holds another kind. ObjectNode keeps one value per key and
 * writes them as a JSON object in the iteration order of values_, recursing into nested objects.
 * PutString passes through CheckTextValue first.
 */
#include "report/event_value.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "platform/clock/clock.h"
#include "report/event_checks.h"

namespace event_analytics {
namespace utils {

namespace {

// Static, so text() can return a reference even when the value holds no text.
const std::string kNoText;

template <typename T>
void AppendChars(std::string* out, T value) {
  // 32 bytes cover any int64, whose longest form (-9223372036854775808) takes 20.
  char buf[32];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out->append(buf, result.ptr);
}

// A stream's default output of a double is "%g" with precision 6 in the C
// locale; to_chars in general form with precision 6 is exactly that and
// ignores the process locale.
void AppendDouble(std::string* out, double value) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  out->append(buf, result.ptr);
}

// Writes a quoted local time with milliseconds zero-padded to three digits, so 5 ms becomes
// ".005".
void AppendDateTime(std::string* out, const DateTime& t) {
  std::tm local = platform::LocalTime(t.seconds);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02d %02d:%02d:%02d.%03d\"", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                        static_cast<int>(t.milliseconds));
  // snprintf returns the length it wanted, so the append is capped at what the buffer really
  // holds.
  if (n > 0) out->append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

}  // namespace

// Copies runs of plain bytes in one append each. Example: a"b becomes "a\"b". Only the seven
// listed bytes are escaped; all others, non-ASCII ones included, are copied as they are.
void AppendJsonString(std::string* out, std::string_view text) {
  out->push_back('"');
  size_t plain = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    char escaped;
    switch (text[i]) {
      case '\b': escaped = 'b'; break;
      case '\t': escaped = 't'; break;
      case '\n': escaped = 'n'; break;
      case '\f': escaped = 'f'; break;
      case '\r': escaped = 'r'; break;
      case '"': escaped = '"'; break;
      case '\\': escaped = '\\'; break;
      default: continue;
    }
    out->append(text.data() + plain, i - plain);
    out->push_back('\\');
    out->push_back(escaped);
    plain = i + 1;
  }
  out->append(text.data() + plain, text.size() - plain);
  out->push_back('"');
}

PropertyValue PropertyValue::Number(double value) { return PropertyValue(std::in_place_index<0>, value); }
PropertyValue PropertyValue::Integer(int64_t value) { return PropertyValue(std::in_place_index<1>, value); }
PropertyValue PropertyValue::Text(std::string value) {
  return PropertyValue(std::in_place_index<2>, std::move(value));
}
PropertyValue PropertyValue::TextList(std::vector<std::string> value) {
  return PropertyValue(std::in_place_index<3>, std::move(value));
}
PropertyValue PropertyValue::Time(DateTime value) { return PropertyValue(std::in_place_index<4>, value); }
PropertyValue PropertyValue::Boolean(bool value) { return PropertyValue(std::in_place_index<5>, value); }
PropertyValue PropertyValue::Object(const ObjectNode& value) {
  // The copy keeps only the object part of a derived node.
  auto copy = std::make_shared<ObjectNode>();
  for (const auto& [key, v] : value.values()) copy->Put(key, v);
  return PropertyValue(std::in_place_index<6>, std::shared_ptr<const ObjectNode>(std::move(copy)));
}

double PropertyValue::number() const {
  const double* v = std::get_if<0>(&value_);
  return v ? *v : 0.0;
}
int64_t PropertyValue::integer() const {
  const int64_t* v = std::get_if<1>(&value_);
  return v ? *v : 0;
}
const std::string& PropertyValue::text() const {
  const std::string* v = std::get_if<2>(&value_);
  return v ? *v : kNoText;
}
DateTime PropertyValue::date_time() const {
  const DateTime* v = std::get_if<4>(&value_);
  return v ? *v : DateTime();
}
bool PropertyValue::boolean() const {
  const bool* v = std::get_if<5>(&value_);
  return v ? *v : false;
}
const ObjectNode* PropertyValue::object() const {
  const auto* v = std::get_if<6>(&value_);
  return v ? v->get() : nullptr;
}

void PropertyValue::AppendJson(std::string* out) const {
  switch (kind()) {
    // Six significant digits: 3.14159265 is written "3.14159", and 1e20 is written "1e+20".
    case PropertyKind::kNumber: AppendDouble(out, std::get<0>(value_)); break;
    case PropertyKind::kInteger: AppendChars(out, std::get<1>(value_)); break;
    case PropertyKind::kText: AppendJsonString(out, std::get<2>(value_)); break;
    case PropertyKind::kTextList: {
      out->push_back('[');
      bool first = true;
      for (const std::string& item : std::get<3>(value_)) {
        if (!first) out->push_back(',');
        first = false;
        AppendJsonString(out, item);
      }
      out->push_back(']');
      break;
    }
    case PropertyKind::kDateTime: AppendDateTime(out, std::get<4>(value_)); break;
    case PropertyKind::kBoolean: out->append(std::get<5>(value_) ? "true" : "false"); break;
    case PropertyKind::kObject: std::get<6>(value_)->AppendJson(out); break;
  }
}

void ObjectNode::PutNumber(const std::string& key, double value) { Put(key, PropertyValue::Number(value)); }
void ObjectNode::PutInt(const std::string& key, int64_t value) { Put(key, PropertyValue::Integer(value)); }
bool ObjectNode::PutString(const std::string& key, const std::string& value) {
  // A refused value leaves any earlier value under `key` unchanged.
  if (!CheckTextValue(key, value)) return false;
  Put(key, PropertyValue::Text(value));
  return true;
}
void ObjectNode::PutBool(const std::string& key, bool value) { Put(key, PropertyValue::Boolean(value)); }
void ObjectNode::PutDateTime(const std::string& key, int64_t seconds, int32_t milliseconds) {
  Put(key, PropertyValue::Time(DateTime{seconds, milliseconds}));
}
void ObjectNode::PutStringList(const std::string& key, const std::vector<std::string>& value) {
  Put(key, PropertyValue::TextList(value));
}
void ObjectNode::PutObject(const std::string& key, const ObjectNode& value) {
  Put(key, PropertyValue::Object(value));
}

// Replaces an existing value, so a key holds one value of whatever kind was put last. Example:
// PutInt("a", 1) then PutBool("a", true) leaves a boolean.
void ObjectNode::Put(const std::string& key, PropertyValue value) {
  auto it = values_.find(key);
  if (it != values_.end()) {
    it->second = std::move(value);
  } else {
    values_.emplace(key, std::move(value));
  }
}

const PropertyValue* ObjectNode::Find(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

bool ObjectNode::Remove(const std::string& key) { return values_.erase(key) > 0; }

std::string ObjectNode::ToJson() const {
  std::string out;
  AppendJson(&out);
  return out;
}

// Keys are written as they are between quotes; only values pass through the escaping of
// AppendJsonString.
void ObjectNode::AppendJson(std::string* out) const {
  out->push_back('{');
  bool first = true;
  for (const auto& [key, value] : values_) {
    if (!first) out->push_back(',');
    first = false;
    out->push_back('"');
    out->append(key);
    out->append("\":");
    value.AppendJson(out);
  }
  out->push_back('}');
}

}  // namespace utils

void PropertiesNode::PutObject(const std::string&, const utils::ObjectNode&) {}

}  // namespace event_analytics
