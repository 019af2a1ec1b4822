#include "tether/utils/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "tether/utils/strings.h"

namespace tether::json {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not valid UTF-8.
size_t Utf8Len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// Invalid UTF-8 inside texts becomes U+FFFD, as lenient JSON readers do, instead of failing the
// whole document over one bad byte in a name.
std::string RepairUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8Len(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8Len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string CleanWhat(const char* what) {
  // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
  std::string_view w(what);
  if (!w.empty() && w[0] == '[') {
    auto close = w.find("] ");
    if (close != std::string_view::npos) w.remove_prefix(close + 2);
  }
  return "invalid JSON: " + std::string(w);
}

const Error kUnexpectedEnd = Error::New("unexpected end of JSON input");

// Finds the end of the first JSON value of `s` (after leading white space) without parsing it,
// and refuses nesting beyond kMaxDepth before any recursive work happens.
struct Extent {
  size_t begin, end;
  bool ascii;  // no byte above 0x7F: no UTF-8 check needed
};

Result<Extent> FirstValueExtent(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  if (i == s.size()) return Fail(kUnexpectedEnd);
  const size_t start = i;
  char c = s[i];
  unsigned char high = 0;
  if (c == '{' || c == '[') {
    int depth = 0;
    bool in_string = false;
    for (; i < s.size(); ++i) {
      char ch = s[i];
      high |= static_cast<unsigned char>(ch);
      if (in_string) {
        if (ch == '\\') {
          ++i;
        } else if (ch == '"') {
          in_string = false;
        }
        continue;
      }
      if (ch == '"') {
        in_string = true;
      } else if (ch == '{' || ch == '[') {
        if (++depth > kMaxDepth)
          return Fail(Error::New(fmt::format("invalid JSON: exceeded max depth of {}", kMaxDepth)));
      } else if (ch == '}' || ch == ']') {
        if (--depth == 0) return Extent{start, i + 1, high < 0x80};
      }
    }
    return Fail(kUnexpectedEnd);
  }
  if (c == '"') {
    for (++i; i < s.size(); ++i) {
      high |= static_cast<unsigned char>(s[i]);
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '"') {
        return Extent{start, i + 1, high < 0x80};
      }
    }
    return Fail(kUnexpectedEnd);
  }
  while (i < s.size() && !IsSpace(s[i]) && std::strchr(",]}:[{\"", s[i]) == nullptr) ++i;
  if (i == start)
    return Fail(Error::New(
        fmt::format("invalid JSON: invalid character '{}' looking for beginning of value", c)));
  return Extent{start, i, false};
}

Result<Value> ParseWhole(std::string_view text, bool ascii) {
  std::string repaired;
  if (!ascii && !ValidUtf8(text)) {
    repaired = RepairUtf8(text);
    text = repaired;
  }
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error::New(CleanWhat(e.what())));
  }
}

// nlohmann's events passed on to a Handler, nesting beyond kMaxDepth refused before it is read.
class EventAdapter {
 public:
  explicit EventAdapter(Handler& h) : h_(h) {}

  bool null() { return h_.Null(); }
  bool boolean(bool v) { return h_.Bool(v); }
  bool number_integer(Value::number_integer_t v) { return h_.Int(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return h_.Uint(v); }
  bool number_float(Value::number_float_t v, const Value::string_t&) { return h_.Double(v); }
  bool string(Value::string_t& v) { return h_.String(v); }
  bool binary(Value::binary_t&) { return false; }  // JSON text has none
  bool start_object(std::size_t) { return open() && h_.BeginObject(); }
  bool key(Value::string_t& k) { return h_.Key(k); }
  bool end_object() { return close() && h_.EndObject(); }
  bool start_array(std::size_t) { return open() && h_.BeginArray(); }
  bool end_array() { return close() && h_.EndArray(); }
  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  bool open() { return ++depth_ <= kMaxDepth; }
  bool close() {
    --depth_;
    return true;
  }
  Handler& h_;
  int depth_ = 0;
};

// Builds the generic value from events in the shapes nlohmann's own parse gives.
class DomBuilder final : public Handler {
 public:
  explicit DomBuilder(Value& root) : root_(root) {}

  bool Null() override { return put(nullptr) != nullptr; }
  bool Bool(bool v) override { return put(v) != nullptr; }
  bool Int(int64_t v) override { return put(v) != nullptr; }
  bool Uint(uint64_t v) override { return put(v) != nullptr; }
  bool Double(double v) override { return put(v) != nullptr; }
  bool String(std::string_view s) override { return put(s) != nullptr; }
  bool BeginObject() override { return open(Value::value_t::object); }
  bool Key(std::string_view k) override {
    // A repeated key: the last value wins, as in nlohmann's parse.
    slot_ = &(*stack_.back())[Value::object_t::key_type(k)];
    return true;
  }
  bool EndObject() override { return close(); }
  bool BeginArray() override { return open(Value::value_t::array); }
  bool EndArray() override { return close(); }

 private:
  template <typename T>
  Value* put(T&& v) {
    if (stack_.empty()) {
      root_ = Value(std::forward<T>(v));
      return &root_;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      top.emplace_back(std::forward<T>(v));
      return &top.back();
    }
    *slot_ = Value(std::forward<T>(v));
    return slot_;
  }
  bool open(Value::value_t kind) {
    stack_.push_back(put(kind));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Value& root_;
  std::vector<Value*> stack_;  // open containers; a child is always its parent's newest member
  Value* slot_ = nullptr;      // the member the next value of an object goes to
};

}  // namespace

// nlohmann's parser is told to stop after the first value, which it then reads exactly as it
// would read that value alone. Whatever fails here is left to ParseFirst's two-step path.
bool ScanFirst(std::string_view body, Handler& h) {
  size_t i = 0;
  while (i < body.size() && IsSpace(body[i])) ++i;
  if (i == body.size() || (body[i] != '{' && body[i] != '[')) return false;
  body.remove_prefix(i);  // error positions, had there been any, count from the value
  EventAdapter adapter(h);
  try {
    return Value::sax_parse(body.begin(), body.end(), &adapter,
                            nlohmann::json::input_format_t::json, /*strict=*/false);
  } catch (const std::exception&) {
    return false;
  }
}

// One pass when the first value is a container and reads cleanly. Otherwise the two-step path
// (extent scan, UTF-8 repair only when needed, strict parse of the extent) decides, so failures
// keep their texts; where the one pass succeeds, that path gives the same value, because the
// brackets the extent scan counts outside strings are those of the valid value, and a valid
// parse has seen only valid UTF-8. Parse keeps the two steps: nlohmann takes a NUL byte after
// the value for the end of input, where Parse refuses it.
Result<Value> ParseFirst(std::string_view body) {
  Value root;
  if (DomBuilder builder(root); ScanFirst(body, builder)) return root;
  auto extent = FirstValueExtent(body);
  if (!extent) return Fail(extent.error());
  return ParseWhole(body.substr(extent->begin, extent->end - extent->begin), extent->ascii);
}

Result<Value> Parse(std::string_view body) {
  auto extent = FirstValueExtent(body);
  if (!extent) return Fail(extent.error());
  for (size_t i = extent->end; i < body.size(); ++i) {
    if (!IsSpace(body[i]))
      return Fail(Error::New(
          fmt::format("invalid JSON: invalid character '{}' after top-level value", body[i])));
  }
  return ParseWhole(body.substr(extent->begin, extent->end - extent->begin), extent->ascii);
}

Result<std::vector<std::string_view>> ArrayElements(std::string_view body) {
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < body.size() && IsSpace(body[i])) ++i;
  };
  skipSpace();
  std::vector<std::string_view> out;
  if (body.substr(i, 4) == "null") return out;
  if (i == body.size()) return Fail(kUnexpectedEnd);
  if (body[i] != '[') {
    return Fail(Error::New(fmt::format("invalid JSON: expected an array, found '{}'", body[i])));
  }
  ++i;
  skipSpace();
  if (i < body.size() && body[i] == ']') return out;
  for (;;) {
    auto extent = FirstValueExtent(body.substr(i));
    if (!extent) return Fail(extent.error());
    out.push_back(body.substr(i + extent->begin, extent->end - extent->begin));
    i += extent->end;
    skipSpace();
    if (i == body.size()) return Fail(kUnexpectedEnd);
    if (body[i] == ']') return out;
    if (body[i] != ',') {
      return Fail(Error::New(
          fmt::format("invalid JSON: invalid character '{}' after array element", body[i])));
    }
    ++i;
  }
}

// ---- writing ----

std::string FormatNumber(double v) {
  if (std::isnan(v) || std::isinf(v)) return "null";
  if (v == 0) return "0";  // -0 too, as ECMAScript writes it
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  // sci is like "-1.2345e+20": split into sign, digits and exponent.
  bool neg = sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  size_t epos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, epos))
    if (ch != '.') digits += ch;
  int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  double a = std::fabs(v);
  std::string out;
  out.reserve(digits.size() + 24);
  if (neg) out.push_back('-');
  const size_t point = exp < 0 ? 0 : static_cast<size_t>(exp) + 1;
  if (a < 1e-6 || a >= 1e21) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.append(exp < 0 ? "e-" : "e+");
    out.append(std::to_string(exp < 0 ? -exp : exp));
  } else if (exp < 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits);
  } else if (point >= digits.size()) {
    out.append(digits);
    out.append(point - digits.size(), '0');
  } else {
    out.append(digits, 0, point);
    out.push_back('.');
    out.append(digits, point, std::string::npos);
  }
  return out;
}

std::string Quote(std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = Utf8Len(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 break JavaScript readers of the output.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

Writer::Writer(bool indent) : indent_(indent) {}

void Writer::Newline() {
  out_ += '\n';
  out_.append(has_member_.size() * 2, ' ');
}

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_member_.empty()) return;
  if (has_member_.back()) out_ += ',';
  has_member_.back() = true;
  if (indent_) Newline();
}

Writer& Writer::BeginObject() {
  BeforeValue();
  out_ += '{';
  has_member_.push_back(false);
  return *this;
}

Writer& Writer::EndObject() {
  bool had = has_member_.back();
  has_member_.pop_back();
  if (had && indent_) Newline();
  out_ += '}';
  return *this;
}

Writer& Writer::BeginArray() {
  BeforeValue();
  out_ += '[';
  has_member_.push_back(false);
  return *this;
}

Writer& Writer::EndArray() {
  EndObject();
  out_.back() = ']';
  return *this;
}

Writer& Writer::Key(std::string_view key) {
  if (has_member_.back()) out_ += ',';
  has_member_.back() = true;
  if (indent_) Newline();
  out_ += Quote(key);
  out_ += indent_ ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::String(std::string_view s) {
  BeforeValue();
  out_ += Quote(s);
  return *this;
}

Writer& Writer::Int(int64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
  return *this;
}

Writer& Writer::Double(double v) {
  BeforeValue();
  out_ += FormatNumber(v);
  return *this;
}

Writer& Writer::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

Writer& Writer::Field(std::string_view key, const std::optional<std::string>& s) {
  Key(key);
  return s ? String(*s) : Null();
}

Writer& Writer::Field(std::string_view key, const std::vector<std::string>& list) {
  Key(key).BeginArray();
  for (const auto& s : list) String(s);
  return EndArray();
}

Writer& Writer::Write(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object:
      BeginObject();
      for (const auto& [k, member] : v.items()) {
        Key(k);
        Write(member);
      }
      return EndObject();
    case Value::value_t::array:
      BeginArray();
      for (const auto& member : v) Write(member);
      return EndArray();
    case Value::value_t::string:
      return String(v.get_ref<const std::string&>());
    case Value::value_t::boolean:
      return Bool(v.get<bool>());
    case Value::value_t::number_integer:
      return Int(v.get<int64_t>());
    case Value::value_t::number_unsigned:
      BeforeValue();
      out_ += std::to_string(v.get<uint64_t>());
      return *this;
    case Value::value_t::number_float:
      return Double(v.get<double>());
    default:
      return Null();
  }
}

std::string Marshal(const Value& v) { return Writer(false).Write(v).Take(); }
std::string MarshalIndent(const Value& v) { return Writer(true).Write(v).Take(); }

// ---- reading ----

using utils::EqualFold;

const Value* Find(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i)
    if (EqualFold(i.key(), key)) return &*i;
  return nullptr;
}

std::string TypeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object:
      return "object";
    case Value::value_t::array:
      return "array";
    case Value::value_t::string:
      return "string";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::null:
      return "null";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

Decoder::Decoder(const Value& value, std::string_view record) : record_(record) {
  if (value.is_object()) {
    obj_ = &value;
  } else if (!value.is_null()) {
    error_ = Error::New(
        fmt::format("json: cannot unmarshal {} into a value of type {}", TypeName(value), record_));
  }
}

const Value* Decoder::Member(std::string_view key) {
  if (error_ || obj_ == nullptr) return nullptr;
  const Value* v = Find(*obj_, key);
  if (v == nullptr || v->is_null()) return nullptr;
  return v;
}

void Decoder::Mismatch(std::string_view key, const Value& got, std::string_view want) {
  std::string what = TypeName(got);
  if (got.is_number()) what = "number " + Marshal(got);
  error_ = Error::New(fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", what,
                                  record_, key, want));
}

template <class T, class Slot>
Decoder& Decoder::Scalar(std::string_view key, Slot& out, bool (Value::*is)() const noexcept,
                         std::string_view want) {
  if (const Value* v = Member(key)) {
    if ((v->*is)()) {
      out = v->get<T>();
    } else {
      Mismatch(key, *v, want);
    }
  }
  return *this;
}

Decoder& Decoder::Field(std::string_view key, std::string& out) {
  return Scalar<std::string>(key, out, &Value::is_string, "string");
}

Decoder& Decoder::Field(std::string_view key, int64_t& out) {
  if (const Value* v = Member(key)) {
    if (v->is_number_integer() &&
        !(v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
      out = v->get<int64_t>();
    } else {
      Mismatch(key, *v, "int64");
    }
  }
  return *this;
}

Decoder& Decoder::Field(std::string_view key, int& out) {
  int64_t wide = out;
  Field(key, wide);
  if (!error_) {
    if (wide < INT32_MIN || wide > INT32_MAX) {
      Mismatch(key, *Find(*obj_, key), "int");
    } else {
      out = static_cast<int>(wide);
    }
  }
  return *this;
}

Decoder& Decoder::Field(std::string_view key, double& out) {
  return Scalar<double>(key, out, &Value::is_number, "float64");
}

Decoder& Decoder::Field(std::string_view key, bool& out) {
  return Scalar<bool>(key, out, &Value::is_boolean, "bool");
}

Decoder& Decoder::Field(std::string_view key, std::optional<std::string>& out) {
  return Scalar<std::string>(key, out, &Value::is_string, "string");
}

Decoder& Decoder::Field(std::string_view key, std::optional<int64_t>& out) {
  if (Member(key) != nullptr) {
    int64_t v = 0;
    Field(key, v);
    if (!error_) out = v;
  }
  return *this;
}

Decoder& Decoder::Field(std::string_view key, std::optional<double>& out) {
  if (Member(key) != nullptr) {
    double v = 0;
    Field(key, v);
    if (!error_) out = v;
  }
  return *this;
}

Decoder& Decoder::Field(std::string_view key, std::vector<std::string>& out) {
  if (error_ || obj_ == nullptr) return *this;
  const Value* v = Find(*obj_, key);
  if (v == nullptr) return *this;
  if (v->is_null()) {
    out.clear();
    return *this;
  }
  if (!v->is_array()) {
    Mismatch(key, *v, "[]string");
    return *this;
  }
  std::vector<std::string> list;
  for (const auto& item : *v) {
    if (!item.is_string()) {
      Mismatch(key, item, "string");
      return *this;
    }
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return *this;
}

Decoder& Decoder::Field(std::string_view key, std::vector<double>& out) {
  if (error_ || obj_ == nullptr) return *this;
  const Value* v = Find(*obj_, key);
  if (v == nullptr) return *this;
  if (v->is_null()) {
    out.clear();
    return *this;
  }
  if (!v->is_array()) {
    Mismatch(key, *v, "[]float64");
    return *this;
  }
  std::vector<double> list;
  list.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_number()) {
      Mismatch(key, item, "float64");
      return *this;
    }
    list.push_back(item.get<double>());
  }
  out = std::move(list);
  return *this;
}

Decoder& Decoder::Custom(std::string_view key, const std::function<Status(const Value&)>& fn) {
  if (error_ || obj_ == nullptr) return *this;
  const Value* v = Find(*obj_, key);
  if (v == nullptr) return *this;
  if (auto st = fn(*v); !st) error_ = st.error();
  return *this;
}

Status Decoder::Finish() const {
  if (error_) return Fail(*error_);
  return {};
}

}  // namespace tether::json
