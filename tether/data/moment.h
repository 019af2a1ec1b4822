#pragma once
// A time of a wellness answer as what it is: an instant, a local wall-clock reading, a
// calendar date, or nothing the service sent. Each is written in its own form, so a reader can
// tell a local time from UTC and a date from midnight.

#include <optional>
#include <string_view>

#include "tether/errors/errors.h"
#include "tether/types/time.h"
#include "tether/utils/json.h"

namespace tether::data {

class Moment {
 public:
  enum class Form { Absent, Instant, Wall, Date };

  Moment() = default;
  static Moment Instant(const types::Time& t) { return Moment(Form::Instant, t); }
  // Civil fields held as if they were UTC.
  static Moment Wall(const types::Time& wallAsUTC) { return Moment(Form::Wall, wallAsUTC); }
  static Moment Date(const types::Time& midnightUTC) { return Moment(Form::Date, midnightUTC); }

  Form form() const { return form_; }
  bool absent() const { return form_ == Form::Absent; }
  const types::Time& time() const { return time_; }

  // A wall-clock reading takes the offset its GMT twin gives and becomes that instant; a
  // reading with no usable twin stays as it is.
  Moment WithTwin(const Moment& gmt) const;

  // null; RFC 3339 in the instant's own offset; "2026-09-04T00:00:00" without a zone;
  // "2026-09-04".
  void Write(json::Writer& w) const;

 private:
  Moment(Form f, const types::Time& t) : form_(f), time_(t) {}
  Form form_ = Form::Absent;
  types::Time time_;
};

// Readers of the service's forms; null, "" and an absent member leave `out` absent. `field`
// names the member in error texts.
// A bare "YYYY-MM-DD" in either is kept as a date.
// An instant: RFC 3339, a zone-less text taken as GMT, or milliseconds since 1970.
Status ReadInstant(const json::Value& v, std::string_view field, Moment& out);
// A wall-clock reading: a zone-less text, or milliseconds of the wall clock since 1970; RFC
// 3339 with a zone is an instant already.
Status ReadWall(const json::Value& v, std::string_view field, Moment& out);
// A calendar date "YYYY-MM-DD" that exists; a date with a time of day keeps only its date.
Status ReadDate(const json::Value& v, std::string_view field, Moment& out);

}  // namespace tether::data
