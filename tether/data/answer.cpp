#include "tether/data/answer.h"

#include <fmt/format.h>

#include <cmath>

#include "tether/types/custom_time.h"

namespace tether::data {
namespace {

Error mismatch(const json::Value& got, std::string_view field, std::string_view want) {
  std::string what = json::TypeName(got);
  if (got.is_number()) what = "number " + json::Marshal(got);
  return Error::New(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", what, field, want));
}

}  // namespace

Status ReadTime(const json::Value& v, std::string_view field, types::Time& out) {
  if (v.is_null()) return {};
  if (v.is_number()) {
    double ms = v.get<double>();
    // About ±292 million years: beyond that the seconds would not fit.
    if (!std::isfinite(ms) || std::fabs(ms) > 9e18) return Fail(mismatch(v, field, "time"));
    int64_t whole = v.is_number_float() ? static_cast<int64_t>(std::floor(ms)) : v.get<int64_t>();
    int64_t sec = whole / 1000 - (whole % 1000 < 0 ? 1 : 0);
    int64_t rem = whole - sec * 1000;
    out = types::Time::FromUnix(sec, static_cast<int32_t>(rem * 1000000));
    return {};
  }
  if (!v.is_string()) return Fail(mismatch(v, field, "time"));
  std::string s = types::TrimmedTimeText(v);
  if (s.empty() || s == "null") return {};
  if (auto date = types::ParseDate(s)) {
    out = *date;
    return {};
  }
  types::CustomTime ct;
  if (auto st = types::UnmarshalJSON(v, ct); !st) return Fail(st.error());
  out = ct.time;
  return {};
}

Status ReadIntRows(const json::Value& v, std::string_view field, IntRows& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return Fail(mismatch(v, field, "list of lists of integers"));
  std::vector<std::optional<std::vector<int64_t>>> rows;
  for (const auto& row : v) {
    if (row.is_null()) {
      rows.emplace_back();
      continue;
    }
    if (!row.is_array()) return Fail(mismatch(row, field, "list of integers"));
    std::vector<int64_t> cells;
    for (const auto& cell : row) {
      if (cell.is_null()) {
        cells.push_back(0);
      } else if (cell.is_number_integer() &&
                 !(cell.is_number_unsigned() && cell.get<uint64_t>() > INT64_MAX)) {
        cells.push_back(cell.get<int64_t>());
      } else {
        return Fail(mismatch(cell, field, "integer"));
      }
    }
    rows.emplace_back(std::move(cells));
  }
  out = std::move(rows);
  return {};
}

Status ReadAnyRows(const json::Value& v, std::string_view field, AnyRows& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return Fail(mismatch(v, field, "list of lists"));
  std::vector<json::Value> rows;
  for (const auto& row : v) {
    if (!row.is_null() && !row.is_array()) return Fail(mismatch(row, field, "list"));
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
    for (int64_t cell : *row) w.Int(cell);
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

Result<json::Value> Normalize(const json::Value& converted) {
  return json::Parse(json::Marshal(converted));
}

}  // namespace tether::data
