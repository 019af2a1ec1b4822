#pragma once
// The one JSON module of the system. Parsing uses nlohmann-json; writing is our own, so every
// output follows the same rules: record fields in their declared order, service objects sorted
// by key, "<" ">" "&" as \u003c \u003e \u0026, integers plain, doubles in the shortest form
// that reads back (exponent only below 1e-6 or from 1e21), two-blank indentation, no line end
// after the final brace.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tether/errors/errors.h"

namespace tether::json {

// The generic form of one JSON value (objects keep their keys sorted bytewise).
using Value = nlohmann::json;

// Parses exactly one JSON value from the start of `body`; whatever follows it is not read.
// Empty input, malformed or truncated JSON and nesting deeper than kMaxDepth are errors.
Result<Value> ParseFirst(std::string_view body);
// Parses `body` as one JSON value with nothing but white space after it.
Result<Value> Parse(std::string_view body);
inline constexpr int kMaxDepth = 512;
// The texts of the elements of the array that `body` begins with (JSON null: none), each for
// Parse on its own, so that one element no reader takes need not cost the others. Only the
// framing is checked here: brackets, strings, commas, nesting depth.
Result<std::vector<std::string_view>> ArrayElements(std::string_view body);

// Receives one JSON value as events in document order, for reading a record without building
// the generic value. Returning false from any call stops the reading.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Null() = 0;
  virtual bool Bool(bool v) = 0;
  virtual bool Int(int64_t v) = 0;    // an integer written with a minus sign
  virtual bool Uint(uint64_t v) = 0;  // a non-negative integer
  virtual bool Double(double v) = 0;  // a number with a fraction or an exponent, or beyond 64 bits
  virtual bool String(std::string_view s) = 0;
  virtual bool BeginObject() = 0;
  virtual bool Key(std::string_view k) = 0;
  virtual bool EndObject() = 0;
  virtual bool BeginArray() = 0;
  virtual bool EndArray() = 0;
};

// Reads the first value of `body` into `h` in one pass, the way ParseFirst reads it, when that
// value is an object or an array. True only when the whole value was read and `h` never
// stopped: ParseFirst would then give that same value. False in every other case (another
// kind of value, bad syntax, invalid UTF-8 that ParseFirst would repair, nesting deeper than
// kMaxDepth, `h` stopping), and the events seen so far are to be dropped; ParseFirst is the
// judge of such input and gives the error text.
bool ScanFirst(std::string_view body, Handler& h);

// Streaming writer. Indented output uses two blanks per level; empty objects and arrays are
// written as {} and [].
class Writer {
 public:
  explicit Writer(bool indent = false);
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view key);
  Writer& String(std::string_view s);
  Writer& Int(int64_t v);
  // NaN and infinities have no JSON form; they are written as null.
  Writer& Double(double v);
  Writer& Bool(bool v);
  Writer& Null();
  // A generic value: objects with their keys sorted, numbers by their kind.
  Writer& Write(const Value& v);
  // Key then value helpers for records.
  Writer& Field(std::string_view key, std::string_view s) { return Key(key).String(s); }
  Writer& Field(std::string_view key, const char* s) { return Key(key).String(s); }
  Writer& Field(std::string_view key, const std::string& s) { return Key(key).String(s); }
  Writer& Field(std::string_view key, int64_t v) { return Key(key).Int(v); }
  Writer& Field(std::string_view key, int v) { return Key(key).Int(v); }
  Writer& Field(std::string_view key, double v) { return Key(key).Double(v); }
  Writer& Field(std::string_view key, bool v) { return Key(key).Bool(v); }
  Writer& Field(std::string_view key, const std::optional<std::string>& s);
  Writer& Field(std::string_view key, const std::vector<std::string>& list);  // empty -> []
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void Newline();
  bool indent_;
  std::string out_;
  // One entry per open container: true once it holds a member.
  std::vector<bool> has_member_;
  bool after_key_ = false;
};

// Compact and indented text of a generic value.
std::string Marshal(const Value& v);
std::string MarshalIndent(const Value& v);

// Number and string forms used by the writer.
std::string FormatNumber(double v);
std::string Quote(std::string_view s);

// The member of object `obj` for `key`: an exact match first, else the first key equal
// without regard to ASCII case; nullptr when absent or when `obj` is not an object.
const Value* Find(const Value& obj, std::string_view key);

// Name of a value's JSON type for error texts ("string", "number", "object", ...).
std::string TypeName(const Value& v);

// Record decoding with the reading rules: unknown keys ignored, absent keys and null leave the
// field as it is, keys matched without regard to case (exact match preferred), a value of the
// wrong type fails the whole decode. The first failure is kept; later calls do nothing.
//
//   json::Decoder d(value, "Activity");
//   d.Field("activityId", a.ActivityID).Field("activityName", a.ActivityName);
//   d.Custom("activityType", [&](const json::Value& v) { return Decode(v, a.ActivityType); });
//   return d.Finish();
class Decoder {
 public:
  // `record` names the record in error texts. A null `value` decodes as an empty object; any
  // other non-object fails.
  Decoder(const Value& value, std::string_view record);
  Decoder& Field(std::string_view key, std::string& out);
  Decoder& Field(std::string_view key, int64_t& out);  // JSON integers only
  Decoder& Field(std::string_view key, int& out);
  Decoder& Field(std::string_view key, double& out);
  Decoder& Field(std::string_view key, bool& out);
  Decoder& Field(std::string_view key, std::optional<std::string>& out);
  Decoder& Field(std::string_view key, std::optional<int64_t>& out);
  Decoder& Field(std::string_view key, std::optional<double>& out);
  Decoder& Field(std::string_view key, std::vector<std::string>& out);  // null -> empty
  Decoder& Field(std::string_view key, std::vector<double>& out);
  // Any other shape: `fn` is called with the member's value, also when it is null.
  Decoder& Custom(std::string_view key, const std::function<Status(const Value&)>& fn);
  bool ok() const { return !error_.has_value(); }
  Status Finish() const;

 private:
  const Value* Member(std::string_view key);
  // A field of one JSON type: `is` tells whether the member has it, `want` names it in errors.
  template <class T, class Slot>
  Decoder& Scalar(std::string_view key, Slot& out, bool (Value::*is)() const noexcept,
                  std::string_view want);
  void Mismatch(std::string_view key, const Value& got, std::string_view want);
  const Value* obj_ = nullptr;
  std::string record_;
  std::optional<Error> error_;
};

}  // namespace tether::json
