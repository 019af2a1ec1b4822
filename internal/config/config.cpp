#include "internal/config/config.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/fsys/fsys.h"
#include "tether/utils/strings.h"

namespace pacedeck::config {

using tether::Error;
using tether::Fail;
using tether::Result;
using tether::Status;

namespace {

// Base names tried in each search directory, in this order; any of them is read as YAML.
constexpr const char* kFileNames[] = {"config.yaml", "config.yml"};
// A settings file is a few hundred bytes; a link to it is the user's own choice.
constexpr tether::utils::ReadRules kConfigRead{.maxBytes = size_t{1} << 20, .followLinks = true};
// Bounds merge-key ("<<") chains, which aliases can make circular.
constexpr int kMaxMergeDepth = 8;
// Every key the program reads, dotted as in the file. A key of the file that is neither one
// of these nor a group above them is warned about.
constexpr std::string_view kKnownKeys[] = {
    "garmin.username",    "garmin.password", "openrouter.apikey", "openrouter.model",
    "openrouter.baseurl", "storagepath",     "tui.mouse"};

using tether::utils::EqualFold;

std::string absolute(const std::string& dir, const std::string& wd) {
  if (!dir.empty() && dir[0] == '/') return fsys::Clean(dir);
  if (wd.empty()) return fsys::Clean(dir);
  return fsys::Join(wd, dir);
}

std::vector<std::string> searchDirs(const std::string& homeConfigDir, const std::string& wd) {
  std::vector<std::string> dirs;
  for (const std::string& d : {std::string("."), homeConfigDir, fsys::Join(".", ".pacedeck")}) {
    std::string abs = absolute(d, wd);
    bool seen = false;
    for (const auto& x : dirs) seen = seen || x == abs;
    if (!seen) dirs.push_back(std::move(abs));
  }
  return dirs;
}

std::optional<std::string> findFile(const std::vector<std::string>& dirs) {
  for (const auto& dir : dirs) {
    for (const char* name : kFileNames) {
      std::string path = fsys::Join(dir, name);
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return path;
    }
  }
  return std::nullopt;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Edits (insert, delete, replace one character) from `a` to `b`.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// The known names one level below `prefix` ("" for the top): "garmin", "storagepath", ...
std::vector<std::string> namesBelow(const std::string& prefix) {
  std::vector<std::string> out;
  for (std::string_view k : kKnownKeys) {
    std::string_view rest = k;
    if (!prefix.empty()) {
      if (k.size() <= prefix.size() + 1 || k.substr(0, prefix.size()) != prefix ||
          k[prefix.size()] != '.') {
        continue;
      }
      rest = k.substr(prefix.size() + 1);
    }
    std::string name(rest.substr(0, rest.find('.')));
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

bool isGroup(const std::string& dotted) {
  for (std::string_view k : kKnownKeys) {
    if (k.size() > dotted.size() && k.substr(0, dotted.size()) == dotted && k[dotted.size()] == '.')
      return true;
  }
  return false;
}

// One warning per key of mapping `m` (at `prefix`) that the program does not read, with the
// nearest known name when one is close enough to be a typing slip.
void unknownKeys(const YAML::Node& m, const std::string& prefix, const std::string& file,
                 std::vector<std::string>& out) {
  const std::vector<std::string> known = namesBelow(prefix);
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (!it->first.IsScalar() || it->first.Scalar() == "<<") continue;
    const std::string key = lower(it->first.Scalar());
    const std::string dotted = prefix.empty() ? key : prefix + "." + key;
    if (std::find(known.begin(), known.end(), key) != known.end()) {
      if (isGroup(dotted) && it->second.IsMap()) unknownKeys(it->second, dotted, file, out);
      continue;
    }
    std::string line =
        fmt::format("{}:{}: unknown key {}", file, it->first.Mark().line + 1,
                    prefix.empty() ? it->first.Scalar() : prefix + "." + it->first.Scalar());
    const std::string* best = nullptr;
    size_t bestDistance = 0;
    for (const std::string& k : known) {
      const size_t d = editDistance(key, k);
      if (best == nullptr || d < bestDistance) {
        best = &k;
        bestDistance = d;
      }
    }
    if (best != nullptr && bestDistance <= std::max<size_t>(2, best->size() / 3)) {
      line += fmt::format(": did you mean {}?", prefix.empty() ? *best : prefix + "." + *best);
    }
    out.push_back(std::move(line));
  }
}

// A key written twice in one mapping, letter case aside, is an error naming both lines: which
// one a reader takes is nothing a user should have to know. Merge keys may repeat.
Status duplicateKeys(const YAML::Node& m, const std::string& prefix, const std::string& file) {
  std::vector<std::pair<std::string, int>> seen;
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (!it->first.IsScalar() || it->first.Scalar() == "<<") continue;
    const std::string key = lower(it->first.Scalar());
    const int line = it->first.Mark().line + 1;
    const std::string dotted = prefix.empty() ? key : prefix + "." + key;
    for (const auto& [k, first] : seen) {
      if (k == key) {
        return Fail(fmt::format("{}:{}: {} is given twice (lines {} and {}); keep one", file, line,
                                dotted, first, line));
      }
    }
    seen.emplace_back(key, line);
    if (isGroup(dotted) && it->second.IsMap()) {
      if (auto st = duplicateKeys(it->second, dotted, file); !st) return st;
    }
  }
  return {};
}

// A storage path must name a directory of its own: everything the program keeps is written
// and replaced inside it.
Status usableStoragePath(const std::string& dir) {
  if (dir.find('\0') != std::string::npos) return Fail("storagepath holds a NUL byte");
  if (fsys::Clean(dir) == "/") {
    return Fail("storagepath is the root of the file system: give a directory of its own");
  }
  return {};
}

// The file holds the password: others must not be able to read it.
std::optional<std::string> exposedPassword(const std::string& path, const Config& c) {
  struct stat st {};
  if (c.Garmin.Password.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) return std::nullopt;
  return fmt::format("{} holds your password and others may read it: chmod 600 {}", path, path);
}

// "~" and "~/..." name the home directory, as a shell would have it.
Result<std::string> expandHome(const std::string& path, const std::string& home) {
  if (path != "~" && path.rfind("~/", 0) != 0) return path;
  if (home.empty()) {
    return Fail(fmt::format("{} begins with ~ but the home directory is not known", path));
  }
  return fsys::Join(home, path.substr(1));
}

// The defaults of every key; the storage path asks for the home directory itself.
Config setDefaults(const Environment& env) {
  Config d;
  const std::string home = env.HomeDir ? env.HomeDir() : std::string();
  d.StoragePath = fsys::Join(home.empty() ? std::string_view(".") : home, ".pacedeck");
  d.OpenRouter.Model = kDefaultModel;
  d.OpenRouter.BaseURL = kDefaultBaseURL;
  return d;
}

const char* kindName(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Sequence:
      return "list";
    case YAML::NodeType::Map:
      return "mapping";
    case YAML::NodeType::Scalar:
      return "scalar";
    default:
      return "null";
  }
}

bool absent(const std::optional<YAML::Node>& n) { return !n || !n->IsDefined() || n->IsNull(); }

// The mappings one lookup has searched, with the shallowest merge depth each was searched at.
// Aliases let a document merge the same mapping many times over (a few lines can make billions
// of paths); a mapping searched once without the key is not searched again unless it is now
// reached by a shorter chain, whose depth limit leaves more of it to see.
class Searched {
 public:
  // True when `m` is yet to be searched at `depth`; records it.
  bool Visit(const YAML::Node& m, int depth) {
    auto [from, to] = seen_.equal_range(m.Mark().pos);
    for (auto it = from; it != to; ++it) {
      if (!it->second.node.is(m)) continue;
      if (it->second.depth <= depth) return false;
      it->second.depth = depth;
      return true;
    }
    seen_.emplace(m.Mark().pos, Entry{m, depth});
    return true;
  }

 private:
  struct Entry {
    YAML::Node node;
    int depth;
  };
  std::unordered_multimap<int, Entry> seen_;
};

std::optional<YAML::Node> member(const YAML::Node& m, std::string_view key, int depth,
                                 Searched& searched) {
  if (!m.IsMap() || !searched.Visit(m, depth)) return std::nullopt;
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (it->first.IsScalar() && EqualFold(it->first.Scalar(), key)) return it->second;
  }
  if (depth >= kMaxMergeDepth) return std::nullopt;
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (!it->first.IsScalar() || it->first.Scalar() != "<<") continue;
    const YAML::Node merged = it->second;  // the iterator hands out temporaries
    if (merged.IsMap()) {
      if (auto v = member(merged, key, depth + 1, searched)) return v;
    } else if (merged.IsSequence()) {
      for (const auto& item : merged) {
        if (auto v = member(item, key, depth + 1, searched)) return v;
      }
    }
  }
  return std::nullopt;
}

// The value of `key` in mapping `m`, keys compared without regard to case; keys written in the
// mapping win over those it takes in through merge keys.
std::optional<YAML::Node> member(const YAML::Node& m, std::string_view key) {
  Searched searched;
  return member(m, key, 0, searched);
}

// Reads one text setting; absent and null keep the default, any scalar is taken as written.
Status text(const std::optional<YAML::Node>& n, std::string_view name, std::string& out) {
  if (absent(n)) return {};
  if (n->IsScalar()) {
    out = n->Scalar();
    return {};
  }
  return Fail(fmt::format("'{}' expected a text, got a {}", name, kindName(*n)));
}

Status group(const YAML::Node& root, std::string_view name,
             std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
  auto g = member(root, name);
  if (absent(g)) return {};
  if (!g->IsMap()) {
    return Fail(fmt::format("'{}' expected a mapping, got a {}", name, kindName(*g)));
  }
  for (const auto& [key, out] : fields) {
    if (auto st = text(member(*g, key), fmt::format("{}.{}", name, key), *out); !st) return st;
  }
  return {};
}

Status decode(const YAML::Node& root, Config& c) {
  if (auto st = group(root, "garmin",
                      {{"username", &c.Garmin.Username}, {"password", &c.Garmin.Password}});
      !st) {
    return st;
  }
  if (auto st = group(root, "openrouter",
                      {{"apikey", &c.OpenRouter.APIKey},
                       {"model", &c.OpenRouter.Model},
                       {"baseurl", &c.OpenRouter.BaseURL}});
      !st) {
    return st;
  }
  if (auto st = text(member(root, "storagepath"), "storagepath", c.StoragePath); !st) return st;
  std::string mouse;
  if (auto st = group(root, "tui", {{"mouse", &mouse}}); !st) return st;
  if (mouse.empty()) return {};
  // YAML 1.1's words for the two values, as a user may write them.
  for (std::string_view yes : {"true", "yes", "on"})
    if (EqualFold(mouse, yes)) return {};
  for (std::string_view no : {"false", "no", "off"}) {
    if (EqualFold(mouse, no)) {
      c.TUI.Mouse = false;
      return {};
    }
  }
  return Fail(fmt::format("'tui.mouse' expected true or false, got \"{}\"", mouse));
}

Result<YAML::Node> readFile(const std::string& path) {
  auto data = fsys::ReadFile(path, kConfigRead);
  if (!data) return Fail(data.error());
  YAML::Node root;
  try {
    root = YAML::Load(*data);
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return Fail(fmt::format("{}: {}", path, e.msg));
    return Fail(fmt::format("{}:{}: {}", path, e.mark.line + 1, e.msg));
  } catch (const std::exception& e) {
    return Fail(fmt::format("{}: {}", path, e.what()));
  }
  if (root.IsDefined() && !root.IsNull() && !root.IsMap()) {
    return Fail(fmt::format("{}:{}: the document is a {}, not a mapping", path,
                            root.Mark().line + 1, kindName(root)));
  }
  return root;
}

}  // namespace

Environment SystemEnvironment() {
  return Environment{
      .HomeDir =
          [] {
            const char* h = std::getenv("HOME");
            return std::string(h ? h : "");
          },
      .WorkingDir =
          [] {
            std::vector<char> buf(4096);
            while (::getcwd(buf.data(), buf.size()) == nullptr) {
              if (errno != ERANGE) return std::string();
              buf.resize(buf.size() * 2);
            }
            return std::string(buf.data());
          },
  };
}

Result<Config> Load() { return Load(SystemEnvironment()); }

Result<Config> Load(const Environment& env) {
  std::vector<std::string> warnings;
  auto c = Load(env, warnings);
  if (c) c->Warnings = std::move(warnings);
  return c;
}

std::span<const std::string_view> KnownKeys() { return kKnownKeys; }

Result<std::string> InitPath(const Environment& env) {
  const std::string home = env.HomeDir ? env.HomeDir() : std::string();
  const std::string wd = env.WorkingDir ? env.WorkingDir() : std::string();
  if (!env.ConfigFile.empty()) {
    auto given = expandHome(env.ConfigFile, home);
    if (!given) return Fail(given.error());
    return absolute(*given, wd);
  }
  if (home.empty()) {
    return Fail("the home directory is not known: name the file with --config PATH");
  }
  return fsys::Join(fsys::Join(home, ".pacedeck"), kFileNames[0]);
}

Result<Config> Load(const Environment& env, std::vector<std::string>& warnings) {
  const std::string home = env.HomeDir ? env.HomeDir() : std::string();
  const std::string homeConfigDir = fsys::Join(home, ".pacedeck");
  const std::string wd = env.WorkingDir ? env.WorkingDir() : std::string();
  const auto dirs = searchDirs(homeConfigDir, wd);
  const Config defaults = setDefaults(env);

  std::optional<std::string> path;
  if (!env.ConfigFile.empty()) {
    auto given = expandHome(env.ConfigFile, home);
    if (!given) return Fail(Error::Wrap("config file not found: ", given.error()));
    path = absolute(*given, wd);
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
      return Fail(fmt::format("config file not found: {} (`pacedeck --config {} init` writes one)",
                              *path, *path));
    }
  } else {
    path = findFile(dirs);
  }
  if (!path) {
    std::string where;
    for (size_t i = 0; i < dirs.size(); ++i) {
      where += i == 0 ? "" : (i + 1 == dirs.size() ? " or " : ", ");
      where += dirs[i];
    }
    return Fail(fmt::format(
        "config file not found - expected config.yaml in: {}; `pacedeck init` writes one", where));
  }
  auto root = readFile(*path);
  if (!root) return Fail(Error::Wrap("config read error: ", root.error()));
  if (root->IsMap()) {
    if (auto st = duplicateKeys(*root, "", *path); !st) {
      return Fail(Error::Wrap("config read error: ", st.error()));
    }
    unknownKeys(*root, "", *path, warnings);
  }

  // The storage directory comes first so that it exists even when the rest is unusable. A
  // storage path that is not a scalar names no directory; decoding reports it below.
  Config c = defaults;
  c.File = *path;
  const Status decoded = decode(*root, c);
  if (decoded) {
    if (auto w = exposedPassword(*path, c)) warnings.push_back(std::move(*w));
  }
  const auto sp = member(*root, "storagepath");
  if (absent(sp) || sp->IsScalar()) {
    auto expanded = expandHome(absent(sp) ? defaults.StoragePath : sp->Scalar(), home);
    if (!expanded) return Fail(Error::Wrap("failed to create storage path: ", expanded.error()));
    if (decoded) c.StoragePath = *expanded;
    std::string dir = *expanded;
    // Relative paths are taken against the working directory Load was given.
    if (!dir.empty() && dir[0] != '/' && !wd.empty()) dir = wd + "/" + dir;
    if (auto st = usableStoragePath(dir); !st) {
      return Fail(Error::Wrap("failed to create storage path: ", st.error()));
    }
    if (auto st = fsys::MkdirAll(dir, 0755); !st) {
      return Fail(Error::Wrap("failed to create storage path: ", st.error()));
    }
    // A link to the root is the root.
    if (char* real = ::realpath(dir.c_str(), nullptr)) {
      const bool isRoot = std::string_view(real) == "/";
      std::free(real);
      if (isRoot) {
        return Fail(Error::Wrap("failed to create storage path: ",
                                Error::New(fmt::format("{} is the root of the file system: give "
                                                       "a directory of its own",
                                                       dir))));
      }
    }
  }
  if (!decoded) return Fail(Error::Wrap("config unmarshal error: ", decoded.error()));
  if (auto st = validateConfig(c); !st) {
    return Fail(Error::Wrap("config validation failed: ", st.error()));
  }
  return c;
}

Status validateConfig(const Config& c) {
  if (c.Garmin.Username.empty()) return Fail("garmin.username required");
  if (c.Garmin.Password.empty()) return Fail("garmin.password required");
  return {};
}

}  // namespace pacedeck::config
