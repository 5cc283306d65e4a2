// Typed event values and the objects that hold them, with their JSON form.
//
// An ObjectNode is an ordered map from key to PropertyValue; keys compare as
// bytes (std::string's ordering is memcmp's), so the JSON of an object always
// lists its keys in ascending byte order. The JSON form has no blanks:
//   object     {"key":value,"key":value}   keys copied as they are, no escaping
//   number     the default output of a double on a standard stream ("%g" with
//              6 significant digits, in the C locale): 1.5, 1e+06, 3.14159
//   integer    decimal, with "-" when negative
//   text       "..." with \b \t \n \f \r " and \ escaped by a backslash; every
//              other byte (other control bytes and non-ASCII bytes included)
//              is copied as it is
//   text list  ["a","b"]  each entry as a text
//   date-time  "YYYY-MM-DD HH:MM:SS.mmm" in local time
//   boolean    true / false
//
// Values are plain data: an object stored in another is copied (shared
// read-only), never referenced.
//
// Thread safety: none of their own; an object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace event_analytics {
namespace utils {

class ObjectNode;

enum class PropertyKind : uint8_t {
  kNumber = 0,
  kInteger = 1,
  kText = 2,
  kTextList = 3,
  kDateTime = 4,
  kBoolean = 5,
  kObject = 6,
};

struct DateTime {
  int64_t seconds = 0;       // since 1970
  int32_t milliseconds = 0;  // 0 to 999
};

class PropertyValue {
 public:
  static PropertyValue Number(double value);
  static PropertyValue Integer(int64_t value);
  static PropertyValue Text(std::string value);
  static PropertyValue TextList(std::vector<std::string> value);
  static PropertyValue Time(DateTime value);
  static PropertyValue Boolean(bool value);
  static PropertyValue Object(const ObjectNode& value);

  PropertyKind kind() const { return static_cast<PropertyKind>(value_.index()); }
  // The payload of the value's own kind; the other accessors answer a
  // neutral value (0, empty, false).
  double number() const;
  int64_t integer() const;
  const std::string& text() const;
  DateTime date_time() const;
  bool boolean() const;
  const ObjectNode* object() const;

  void AppendJson(std::string* out) const;

 private:
  using Payload = std::variant<double, int64_t, std::string, std::vector<std::string>, DateTime, bool,
                               std::shared_ptr<const ObjectNode>>;
  template <size_t I, typename... Args>
  explicit PropertyValue(std::in_place_index_t<I> index, Args&&... args)
      : value_(index, std::forward<Args>(args)...) {}
  Payload value_;
};

class ObjectNode {
 public:
  ObjectNode() = default;
  virtual ~ObjectNode() = default;
  ObjectNode(const ObjectNode&) = default;
  ObjectNode& operator=(const ObjectNode&) = default;

  // Each stores a value under `key`, replacing any value stored there.
  void PutNumber(const std::string& key, double value);
  void PutInt(const std::string& key, int64_t value);
  // Refused, with its message on standard error, when the value is longer
  // than 8,192 bytes or is not valid UTF-8 (see event_checks.h). True when
  // stored.
  bool PutString(const std::string& key, const std::string& value);
  void PutBool(const std::string& key, bool value);
  void PutDateTime(const std::string& key, int64_t seconds, int32_t milliseconds);
  void PutStringList(const std::string& key, const std::vector<std::string>& value);
  // Stores a copy of `value` as a nested object.
  virtual void PutObject(const std::string& key, const ObjectNode& value);
  // Stores any value unchecked (copies between objects).
  void Put(const std::string& key, PropertyValue value);

  const PropertyValue* Find(const std::string& key) const;
  bool Remove(const std::string& key);
  const std::map<std::string, PropertyValue>& values() const { return values_; }
  bool empty() const { return values_.empty(); }

  std::string ToJson() const;
  void AppendJson(std::string* out) const;

 protected:
  std::map<std::string, PropertyValue> values_;
};

// `text` as a JSON string, quotes included.
void AppendJsonString(std::string* out, std::string_view text);

}  // namespace utils

using utils::PropertyValue;

// The properties of one event: an object that cannot hold nested objects
// (PutObject stores nothing).
class PropertiesNode : public utils::ObjectNode {
 public:
  void PutObject(const std::string& key, const utils::ObjectNode& value) override;
};

}  // namespace event_analytics
