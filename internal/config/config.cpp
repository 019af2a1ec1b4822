#include "internal/config/config.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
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
// Bounds merge-key ("<<") chains, which aliases can make circular.
constexpr int kMaxMergeDepth = 8;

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
  return text(member(root, "storagepath"), "storagepath", c.StoragePath);
}

Result<YAML::Node> readFile(const std::string& path) {
  auto data = fsys::ReadFile(path);
  if (!data) return Fail(data.error());
  YAML::Node root;
  try {
    root = YAML::Load(*data);
  } catch (const std::exception& e) {
    return Fail(Error::New(e.what()));
  }
  if (root.IsDefined() && !root.IsNull() && !root.IsMap()) {
    return Fail(fmt::format("yaml: line {}: the document is a {}, not a mapping",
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
  const std::string home = env.HomeDir ? env.HomeDir() : std::string();
  const std::string homeConfigDir = fsys::Join(home, ".pacedeck");
  const std::string wd = env.WorkingDir ? env.WorkingDir() : std::string();
  const auto dirs = searchDirs(homeConfigDir, wd);
  const Config defaults = setDefaults(env);

  const auto path = findFile(dirs);
  if (!path) {
    return Fail(fmt::format("config file not found - expected config.yaml in: {}", homeConfigDir));
  }
  auto root = readFile(*path);
  if (!root) return Fail(Error::Wrap("config read error: ", root.error()));

  // The storage directory comes first so that it exists even when the rest is unusable. A
  // storage path that is not a scalar names no directory; decoding reports it below.
  Config c = defaults;
  const Status decoded = decode(*root, c);
  const auto sp = member(*root, "storagepath");
  if (absent(sp) || sp->IsScalar()) {
    std::string dir = absent(sp) ? defaults.StoragePath : sp->Scalar();
    // Relative paths are taken against the working directory Load was given.
    if (!dir.empty() && dir[0] != '/' && !wd.empty()) dir = wd + "/" + dir;
    if (auto st = fsys::MkdirAll(dir, 0755); !st) {
      return Fail(Error::Wrap("failed to create storage path: ", st.error()));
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
  if (c.OpenRouter.APIKey.empty()) return Fail("openrouter.apikey required");
  return {};
}

}  // namespace pacedeck::config
