#pragma once
// Reading the service's converted wellness answers into records: times in the several forms
// the service sends, and lists of lists.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tether/errors/errors.h"
#include "tether/types/time.h"
#include "tether/utils/json.h"

namespace tether::data {

// A time given as a date ("2024-03-05", midnight UTC), a zone-less date and time (taken as
// UTC), RFC 3339 text, or a number of milliseconds since 1970. Null and "" leave `out` as it is.
Status ReadTime(const json::Value& v, std::string_view field, types::Time& out);

// "json: cannot unmarshal <what> into field <field> of type <want>", texts quoted.
Error Mismatch(const json::Value& got, std::string_view field, std::string_view want);

// A list of lists of integers; a null list, row or cell stays absent (a missing reading is no
// reading, not 0).
using IntRows = std::optional<std::vector<std::optional<std::vector<std::optional<int64_t>>>>>;
Status ReadIntRows(const json::Value& v, std::string_view field, IntRows& out);

// A list of lists of any values; each element is kept as an array or null.
using AnyRows = std::optional<std::vector<json::Value>>;
Status ReadAnyRows(const json::Value& v, std::string_view field, AnyRows& out);

// Writers for the same shapes; an absent list is written as null.
void WriteIntRows(json::Writer& w, const IntRows& rows);
void WriteAnyRows(json::Writer& w, const AnyRows& rows);

// The member of the service's own object `sent` whose name converts to `snake`, or null: for
// members kept as the service sent them.
const json::Value* SentMember(const json::Value& sent, std::string_view snake);

// The converted answer in the plain number form it has when written and read back: whole
// numbers become integers whatever their form in the generic value.
Result<json::Value> Normalize(const json::Value& converted);

}  // namespace tether::data
