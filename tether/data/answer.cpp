/*
 * Reads loosely typed JSON values into times and row lists, writes the row lists back, and brings
 * numbers to one form. The three readers share a contract: null succeeds and leaves the target
 * alone, and a wrong shape fails through Mismatch, which names the field. The row readers collect
 * into a local list and move it out at the end, so a failure halfway leaves the target unchanged.
 * Normalize has to come before reading, because ReadIntRows refuses a cell such as 51.0 until it
 * has become 51.
 */
#include "tether/data/answer.h"

#include <fmt/format.h>

#include <cmath>

#include "tether/types/custom_time.h"
#include "tether/utils/camel_to_snake.h"

namespace tether::data {

Error Mismatch(const json::Value& got, std::string_view field, std::string_view want) {
  std::string what = json::TypeName(got);
  // Numbers carry their value, since the type name alone would not explain why an integer field
  // refused 44.5.
  if (got.is_number()) what = "number " + json::Marshal(got);
  // A text is quoted (cut short), so a date that does not exist shows which one it was.
  if (got.is_string()) {
    std::string text = got.get<std::string>();
    if (text.size() > 40) text = text.substr(0, 40) + "...";
    what = "string " + json::Quote(text);
  }
  return Error::New(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", what, field, want));
}

Status ReadTime(const json::Value& v, std::string_view field, types::Time& out) {
  if (v.is_null()) return {};
  if (v.is_number()) {
    double ms = v.get<double>();
    // About ±292 million years: beyond that the seconds would not fit.
    if (!std::isfinite(ms) || std::fabs(ms) > 9e18) return Fail(Mismatch(v, field, "time"));
    // The range check above keeps this cast within int64_t; floor sends -0.5 ms to -1, not to 0.
    int64_t whole = v.is_number_float() ? static_cast<int64_t>(std::floor(ms)) : v.get<int64_t>();
    // Division truncates toward zero, so a negative remainder takes one second more and keeps the
    // rest between 0 and 999: -1500 ms gives -2 s and 500 ms, passed on as 500000000.
    int64_t sec = whole / 1000 - (whole % 1000 < 0 ? 1 : 0);
    int64_t rem = whole - sec * 1000;
    out = types::Time::FromUnix(sec, static_cast<int32_t>(rem * 1000000));
    return {};
  }
  if (!v.is_string()) return Fail(Mismatch(v, field, "time"));
  std::string s = types::TrimmedTimeText(v);
  if (s.empty() || s == "null") return {};
  // Plain dates go first; what ParseDate does not take falls through to CustomTime, whose own
  // error is replaced by Mismatch so that the message names the field.
  if (auto date = types::ParseDate(s)) {
    out = *date;
    return {};
  }
  types::CustomTime ct;
  if (auto st = types::UnmarshalJSON(v, ct); !st) return Fail(Mismatch(v, field, "time"));
  out = ct.time;
  return {};
}

Status ReadIntRows(const json::Value& v, std::string_view field, IntRows& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return Fail(Mismatch(v, field, "list of lists of integers"));
  std::vector<std::optional<std::vector<std::optional<int64_t>>>> rows;
  for (const auto& row : v) {
    if (row.is_null()) {
      rows.emplace_back();
      continue;
    }
    if (!row.is_array()) return Fail(Mismatch(row, field, "list of integers"));
    std::vector<std::optional<int64_t>> cells;
    // Unsigned numbers count as integers too, so one above INT64_MAX is refused here instead of
    // wrapping to a negative reading.
    for (const auto& cell : row) {
      if (cell.is_null()) {
        cells.emplace_back();
      } else if (cell.is_number_integer() &&
                 !(cell.is_number_unsigned() && cell.get<uint64_t>() > INT64_MAX)) {
        cells.push_back(cell.get<int64_t>());
      } else {
        return Fail(Mismatch(cell, field, "integer"));
      }
    }
    rows.emplace_back(std::move(cells));
  }
  out = std::move(rows);
  return {};
}

Status ReadAnyRows(const json::Value& v, std::string_view field, AnyRows& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return Fail(Mismatch(v, field, "list of lists"));
  std::vector<json::Value> rows;
  for (const auto& row : v) {
    if (!row.is_null() && !row.is_array()) return Fail(Mismatch(row, field, "list"));
    rows.push_back(row);
  }
  out = std::move(rows);
  return {};
}

void WriteIntRows(json::Writer& w, const IntRows& rows) {
  if (!rows) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& row : *rows) {
    if (!row) {
      w.Null();
      continue;
    }
    w.BeginArray();
    for (const auto& cell : *row) {
      if (cell) {
        w.Int(*cell);
      } else {
        w.Null();
      }
    }
    w.EndArray();
  }
  w.EndArray();
}

void WriteAnyRows(json::Writer& w, const AnyRows& rows) {
  if (!rows) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& row : *rows) w.Write(row);
  w.EndArray();
}

const json::Value* SentMember(const json::Value& sent, std::string_view snake) {
  if (!sent.is_object()) return nullptr;
  // The result points into `sent`, so it is valid only while that value lives and stays unchanged.
  const json::Value* found = nullptr;
  // Names that convert alike: the last bytewise wins, as in the converted object.
  for (auto it = sent.begin(); it != sent.end(); ++it) {
    if (utils::CamelToSnake(it.key()) == snake) found = &*it;
  }
  return found;
}

namespace {

// Below 2^53 a whole double is written with its exact digits, so it reads back as that
// integer; anything larger takes the written text's way.
constexpr double kExactWhole = 9007199254740992.0;

Status plain(json::Value& v) {
  if (v.is_structured()) {
    for (auto& item : v) {
      if (auto st = plain(item); !st) return st;
    }
    return {};
  }
  if (!v.is_number_float()) return {};
  const double d = v.get<double>();
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < kExactWhole) {
    // As the reader gives them: signed below zero, unsigned from zero on (-0 included).
    if (d < 0) {
      v = static_cast<int64_t>(d);
    } else {
      v = static_cast<uint64_t>(d);
    }
    return {};
  }
  // Fractions and whole values from 2^53 up get the kind the parser gives their written text, just
  // as a reader of the output would see them.
  auto back = json::Parse(json::FormatNumber(d));
  if (!back) return Fail(back.error());
  v = std::move(*back);
  return {};
}

}  // namespace

Result<json::Value> Normalize(const json::Value& converted) {
  json::Value out = converted;
  if (auto st = plain(out); !st) return Fail(st.error());
  return out;
}

}  // namespace tether::data
