#include "cmd/tether/options.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "buildinfo/buildinfo.h"
#include "tether/types/time.h"

namespace tether::cli {
namespace {

enum class Type { Bool, String, Int };

struct OptionDef {
  std::string_view name;
  Type type;
  std::string_view help;
  std::string_view default_text;  // shown in the usage when not empty
};

// Kept in alphabetical order: the usage lists them as they stand here.
constexpr OptionDef kOptions[] = {
    {"data", Type::String, "Data type to fetch (bodybattery, sleep, hrv, weight)", ""},
    {"date", Type::String, "Date in YYYY-MM-DD format (default: yesterday)", ""},
    {"days", Type::Int, "Number of days to fetch", "1"},
    {"output", Type::String, "Output file for JSON results", ""},
    {"q", Type::Bool, "Quiet: print only the result, no progress lines", ""},
    {"raw", Type::Bool, "With -data or -stats: print the service's answers exactly as received",
     ""},
    {"stats", Type::String, "Stats type to fetch (steps, stress, hydration, intensity, sleep, hrv)",
     ""},
    {"ticket", Type::String,
     "Sign in with a service ticket from a browser: ST-... or the address that holds it", ""},
    {"tokens", Type::Bool, "Output OAuth tokens in JSON format", ""},
    {"version", Type::Bool, "Print the version and exit", ""},
};

// The kinds the -data and -stats help texts name; requests.cpp serves exactly these.
constexpr std::string_view kDataKinds[] = {"bodybattery", "sleep", "hrv", "weight"};
constexpr std::string_view kStatsKinds[] = {"steps",     "stress", "hydration",
                                            "intensity", "sleep",  "hrv"};

template <size_t N>
bool oneOf(const std::string_view (&kinds)[N], std::string_view v) {
  return std::find(std::begin(kinds), std::end(kinds), v) != std::end(kinds);
}

const OptionDef* findOption(std::string_view name) {
  for (const auto& s : kOptions) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// A double-quoted rendering of a user's value for error lines, control bytes escaped.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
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
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::optional<bool> parseBool(std::string_view v) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), v) != std::end(kTrue)) return true;
  if (std::find(std::begin(kFalse), std::end(kFalse), v) != std::end(kFalse)) return false;
  return std::nullopt;
}

// Decimal with an optional sign; the reason text on failure.
std::optional<std::string> parseInt(std::string_view v, int64_t& out) {
  std::string text(v);
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  if (text.empty() || text.front() == '+' || (v.front() == '+' && text.front() == '-')) {
    return "parse error";
  }
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (ec == std::errc::result_out_of_range) return "value out of range";
  if (ec != std::errc() || ptr != end) return "parse error";
  return std::nullopt;
}

ParseResult fail(std::string line) {
  ParseResult r;
  r.exit_status = 2;
  r.message = std::move(line) + "\n" + Usage();
  return r;
}

}  // namespace

std::string Usage() {
  std::string out = "Usage of tether:\n";
  for (const auto& s : kOptions) {
    out += fmt::format("  -{}", s.name);
    if (s.type == Type::String) out += " string";
    if (s.type == Type::Int) out += " int";
    out += fmt::format("\n    \t{}", s.help);
    if (!s.default_text.empty()) out += fmt::format(" (default {})", s.default_text);
    out += "\n";
  }
  return out;
}

completion::Command CompletionTree() {
  completion::Command root{.name = "tether",
                           .help = "Garmin Connect activities, wellness data and statistics",
                           .options = {},
                           .subcommands = {}};
  for (const auto& s : kOptions) {
    completion::Option o{.names = {"-" + std::string(s.name)},
                         .help = std::string(s.help),
                         .takes_value = s.type != Type::Bool,
                         .file_value = s.name == "output",
                         .choices = {}};
    if (s.name == "data") o.choices.assign(std::begin(kDataKinds), std::end(kDataKinds));
    if (s.name == "stats") o.choices.assign(std::begin(kStatsKinds), std::end(kStatsKinds));
    root.options.push_back(std::move(o));
  }
  root.options.push_back({.names = {"-help"},
                          .help = "Print the usage and exit",
                          .takes_value = false,
                          .file_value = false,
                          .choices = {}});
  return root;
}

completion::ManInfo ManInfo() {
  return {
      .version = "tether " + std::string(buildinfo::Version()),
      .description =
          {"tether signs in to Garmin Connect and prints the newest activities; with -data or "
           "-stats it prints one kind of wellness data or of daily statistics as JSON instead, "
           "with -tokens the session's tokens.",
           "It works in the current directory: the credentials come from GARMIN_EMAIL and "
           "GARMIN_PASSWORD, or from a file .env there; the first run signs in and saves "
           "garmin_session.json (mode 0600), which later runs reuse."},
      .seeAlso = {"pacedeck(1)"},
  };
}

ParseResult ParseOptions(const std::vector<std::string>& args) {
  Options o;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-option ends the options
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) {  // "--"
      ++i;
      break;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(fmt::format("bad flag syntax: {}", arg));
    }
    std::optional<std::string_view> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionDef* def = findOption(name);
    if (def == nullptr) {
      if (name == "h" || name == "help") return ParseResult{std::nullopt, 0, Usage()};
      return fail(fmt::format("flag provided but not defined: -{}", name));
    }
    if (def->type == Type::Bool) {
      bool on = true;
      if (value) {
        auto b = parseBool(*value);
        if (!b)
          return fail(
              fmt::format("invalid boolean value {} for -{}: parse error", quote(*value), name));
        on = *b;
      }
      if (name == "tokens") o.tokens = on;
      if (name == "q") o.quiet = on;
      if (name == "raw") o.raw = on;
      if (name == "version") o.version = on;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail(fmt::format("flag needs an argument: -{}", name));
      value = args[++i];
    }
    if (def->type == Type::Int) {
      int64_t n = 0;
      if (auto why = parseInt(*value, n)) {
        return fail(fmt::format("invalid value {} for flag -{}: {}", quote(*value), name, *why));
      }
      // A larger count walks back centuries one request at a time.
      if (n < kMinDays || n > kMaxDays) {
        return fail(fmt::format("invalid value {} for flag -{}: must be between {} and {}",
                                quote(*value), name, kMinDays, kMaxDays));
      }
      o.days = n;
    } else if (name == "data") {
      o.data = *value;
    } else if (name == "date") {
      o.date = *value;
    } else if (name == "output") {
      o.output = *value;
    } else if (name == "stats") {
      o.stats = *value;
    } else if (name == "ticket") {
      o.ticket = *value;
    }
  }
  if (o.version) return ParseResult{o, 0, {}};
  if (i < args.size()) return fail(fmt::format("unexpected argument: {}", quote(args[i])));
  if (o.raw && o.data.empty() && o.stats.empty()) {
    return fail("flag -raw needs -data or -stats");
  }
  if (!o.data.empty() && !oneOf(kDataKinds, o.data)) {
    return fail(fmt::format("invalid value {} for flag -data: unknown data type", quote(o.data)));
  }
  if (!o.stats.empty() && !oneOf(kStatsKinds, o.stats)) {
    return fail(
        fmt::format("invalid value {} for flag -stats: unknown stats type", quote(o.stats)));
  }
  if (!o.date.empty()) {
    if (auto day = types::ParseDate(o.date); !day) {
      return fail(fmt::format("invalid value {} for flag -date: {}", quote(o.date),
                              day.error().Text()));
    }
  }
  return ParseResult{o, 0, {}};
}

}  // namespace tether::cli
