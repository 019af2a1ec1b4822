#include "tether/data/weight.h"

#include <fmt/format.h>

#include "tether/client/client.h"
#include "tether/data/answer.h"
#include "tether/data/fetch.h"
#include "tether/types/date.h"

namespace tether::data {
namespace {

constexpr double kGramsPerKilogram = 1000;

std::optional<double> positive(const std::optional<double>& v, double scale = 1) {
  if (!v || !(*v > 0)) return std::nullopt;
  return *v / scale;
}

std::optional<double> percent(const std::optional<double>& v) {
  if (!v || !(*v > 0) || *v > 100) return std::nullopt;
  return v;
}

Status decodeFigures(json::Decoder& d, BodyComposition& out) {
  std::optional<double> grams, bmi, fat, water, bone, muscle;
  d.Field("weight", grams)
      .Field("bmi", bmi)
      .Field("body_fat", fat)
      .Field("body_water", water)
      .Field("bone_mass", bone)
      .Field("muscle_mass", muscle);
  if (auto st = d.Finish(); !st) return st;
  out.WeightKg = positive(grams, kGramsPerKilogram);
  out.BMI = positive(bmi);
  out.BodyFatPercent = percent(fat);
  out.BodyWaterPercent = percent(water);
  out.BoneMassKg = positive(bone, kGramsPerKilogram);
  out.MuscleMassKg = positive(muscle, kGramsPerKilogram);
  return {};
}

Status decodeEntry(const json::Value& v, WeightEntry& e) {
  json::Decoder d(v, "WeightEntry");
  d.Custom("calendar_date", [&](const json::Value& c) {
    return ReadDate(c, "WeightEntry.calendar_date", e.CalendarDate);
  });
  d.Custom("timestamp_gmt", [&](const json::Value& t) {
    return ReadInstant(t, "WeightEntry.timestamp_gmt", e.TimestampGMT);
  });
  d.Custom("date",
           [&](const json::Value& t) { return ReadWall(t, "WeightEntry.date", e.TimestampLocal); });
  d.Field("source_type", e.SourceType).Field("sample_pk", e.SamplePK);
  if (auto st = decodeFigures(d, e.Figures); !st) return st;
  e.TimestampLocal = e.TimestampLocal.WithTwin(e.TimestampGMT);
  return {};
}

// Where a weigh-in is named in an error: its date when that much could be read.
std::string entryName(const json::Value& v, size_t index) {
  if (const json::Value* c = json::Find(v, "calendar_date"); c != nullptr && c->is_string()) {
    if (auto day = types::ParseDate(c->get<std::string>())) {
      return fmt::format("weigh-in of {}", types::DateText(*day));
    }
  }
  return fmt::format("weigh-in {}", index + 1);
}

void writeNumber(json::Writer& w, const char* key, const std::optional<double>& v) {
  if (v) {
    w.Field(key, *v);
  } else {
    w.Key(key).Null();
  }
}

void writeFigures(json::Writer& w, const BodyComposition& f) {
  writeNumber(w, "weightKg", f.WeightKg);
  writeNumber(w, "bmi", f.BMI);
  writeNumber(w, "bodyFatPercent", f.BodyFatPercent);
  writeNumber(w, "bodyWaterPercent", f.BodyWaterPercent);
  writeNumber(w, "boneMassKg", f.BoneMassKg);
  writeNumber(w, "muscleMassKg", f.MuscleMassKg);
}

}  // namespace

Result<std::string> WeightPath(const types::Time& end, int64_t days) {
  auto start = types::AddDays(end, 1 - std::max<int64_t>(days, 1));
  if (!start) return Fail(start.error());
  return fmt::format("/weight-service/weight/dateRange?startDate={}&endDate={}",
                     types::DateText(*start), types::DateText(end));
}

Status Decode(const json::Value& converted, WeightData& out) {
  json::Decoder d(converted, "WeightData");
  d.Custom("date_weight_list", [&](const json::Value& v) -> Status {
    if (v.is_null()) return {};
    if (!v.is_array()) return Fail(Mismatch(v, "WeightData.date_weight_list", "list"));
    out.DateWeightList.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      WeightEntry e;
      if (auto st = decodeEntry(v[i], e); !st) {
        return Fail(Error::Wrap(entryName(v[i], i) + ": ", st.error()));
      }
      out.DateWeightList.push_back(std::move(e));
    }
    return {};
  });
  d.Custom("total_average", [&](const json::Value& v) -> Status {
    if (v.is_null()) return {};
    json::Decoder avg(v, "WeightAverage");
    BodyComposition f;
    if (auto st = decodeFigures(avg, f); !st) return st;
    out.TotalAverage = f;
    return {};
  });
  return d.Finish();
}

Result<std::optional<WeightData>> WeightData::Get(const types::Time& day,
                                                  const client::Client& c) const {
  return GetRange(day, 1, c);
}

Result<std::optional<WeightData>> WeightData::GetRange(const types::Time& end, int64_t days,
                                                       const client::Client& c) const {
  auto path = WeightPath(end, days);
  if (!path) return Fail(path.error());
  auto start = types::AddDays(end, 1 - std::max<int64_t>(days, 1));
  if (!start) return Fail(start.error());
  const std::string range =
      days > 1 ? fmt::format("{} to {}", types::DateText(*start), types::DateText(end))
               : types::DateText(end);
  auto answer = fetchConverted(c, *path);
  if (!answer) return Fail(answer.error());
  WeightData out;
  out.StartDate = Moment::Date(*types::ParseDate(types::DateText(*start)));
  out.EndDate = Moment::Date(*types::ParseDate(types::DateText(end)));
  // No content is a range without weigh-ins.
  if (*answer) {
    if (auto st = Decode(**answer, out); !st) return Fail(answerError("weight", range, st.error()));
  }
  return out;
}

void WriteJSON(json::Writer& w, const WeightData& v) {
  w.BeginObject();
  v.StartDate.Write(w.Key("startDate"));
  v.EndDate.Write(w.Key("endDate"));
  w.Key("dateWeightList").BeginArray();
  for (const auto& e : v.DateWeightList) {
    w.BeginObject();
    e.CalendarDate.Write(w.Key("calendarDate"));
    e.TimestampGMT.Write(w.Key("timestampGmt"));
    e.TimestampLocal.Write(w.Key("timestampLocal"));
    writeFigures(w, e.Figures);
    w.Field("sourceType", e.SourceType).Key("samplePk");
    if (e.SamplePK) {
      w.Int(*e.SamplePK);
    } else {
      w.Null();
    }
    w.EndObject();
  }
  w.EndArray().Key("totalAverage");
  if (v.TotalAverage) {
    w.BeginObject();
    writeFigures(w, *v.TotalAverage);
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
}

}  // namespace tether::data
