#include "tools/fake_connect_server/run.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "buildinfo/buildinfo.h"
#include "testing/fake_connect/ai_service.h"
#include "tether/utils/file_io.h"
#include "tools/fake_connect_server/demo_service.h"

namespace fake_connect::demo {
namespace {

struct Flags {
  int port = 0;
  std::string caFile;
  std::string anchor;
  int days = 365;
  std::string email = kDemoEmail;
  std::string password = kDemoPassword;
  std::string aiKey = kDemoAIKey;
  std::vector<std::string> faults;
  bool verbose = false;
  int64_t tokenLifetime = 0;
  std::string mfaCode;
};

}  // namespace

int RunServer(int argc, char** argv, std::ostream& out, std::ostream& err) {
  Flags flags;
  CLI::App app{
      "Substitute Connect service on a loopback port, for the demo and for tests. Prints\n"
      "\"listening on https://localhost:PORT\" once it serves; stops on SIGINT, SIGTERM or SIGHUP.",
      "fake_connect_server"};
  app.add_option("--port", flags.port, "Port on 127.0.0.1 (0: any free port)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--ca-file", flags.caFile,
                 "Write the CA certificate here (for SSL_CERT_FILE); removed on stop");
  app.add_option("--anchor", flags.anchor,
                 "Date of the newest activity, YYYY-MM-DD (default: today)");
  app.add_option("--days", flags.days, "Days of sample activities")
      ->check(CLI::Range(1, 3660))
      ->capture_default_str();
  app.add_option("--user", flags.email, "E-mail the sign-in accepts")->capture_default_str();
  app.add_option("--password", flags.password,
                 "Password the sign-in accepts (default: the demo password)");
  app.add_option("--ai-key", flags.aiKey, "API key the AI service accepts (default: the demo key)");
  app.add_option("--fault", flags.faults,
                 "group=mode[*count]: group signin, activities, wellness, stats, details or\n"
                 "ai; mode none, slow[:ms], 429[:seconds|:none], 500, truncated, notjson,\n"
                 "expired, mfa or blocked, and for ai 401, 402, cut, errorevent, empty or\n"
                 "single. Repeatable; also settable at run time through POST\n"
                 "https://localhost:PORT/_fake/faults");
  app.add_option("--token-lifetime", flags.tokenLifetime,
                 "Access tokens stop working this many seconds after they were issued (0: never)")
      ->check(CLI::Range(int64_t{0}, int64_t{366} * 24 * 3600));
  app.add_option("--mfa-code", flags.mfaCode,
                 "The account asks for this second-factor code after the password");
  app.add_flag("--verbose", flags.verbose, "Log every answer (method, host, path, status)");
  app.set_version_flag("--version", buildinfo::VersionLine("fake_connect_server"),
                       "Print the version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err) == 0 ? 0 : 2;
  }

  DemoOptions options;
  options.port = flags.port;
  options.email = flags.email;
  options.password = flags.password;
  options.aiKey = flags.aiKey;
  options.days = flags.days;
  options.tokenLifetime = flags.tokenLifetime;
  options.mfaCode = flags.mfaCode;
  if (!flags.anchor.empty()) {
    auto anchor = tether::types::ParseDate(flags.anchor);
    if (!anchor) {
      err << "fake_connect_server: --anchor wants a date as YYYY-MM-DD, not \"" << flags.anchor
          << "\"\n";
      return 2;
    }
    options.anchor = *anchor;
  }
  std::vector<std::pair<Group, Fault>> faults;
  for (const auto& spec : flags.faults) {
    auto f = ParseFault(spec);
    if (!f) {
      err << "fake_connect_server: " << f.error().Text() << "\n";
      return 2;
    }
    faults.push_back(*f);
  }
  // The service's threads may log until it stops: the lock is shared, not borrowed.
  auto outLock = std::make_shared<std::mutex>();
  std::mutex& outMu = *outLock;
  if (flags.verbose) {
    options.log = [&out, outLock](std::string_view method, std::string_view host,
                                  std::string_view path, int status) {
      std::lock_guard lock(*outLock);
      out << fmt::format("{} {} {} -> {}\n", method, host, path, status) << std::flush;
    };
  }

  // Blocked before any thread starts, so every thread inherits the mask and the signals wait
  // for sigtimedwait below. A shell without job control starts background commands with SIGINT
  // ignored, which would discard it before it is ever waited for.
  // A closed terminal (SIGHUP) stops it as cleanly, so its certificate files do not stay behind.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    signal(sig, SIG_DFL);
    sigaddset(&stopSignals, sig);
  }
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the server

  auto service = DemoService::Start(options);
  if (!service) {
    err << "fake_connect_server: " << service.error().Text() << "\n";
    return 1;
  }
  DemoService& s = **service;
  for (const auto& [g, f] : faults) s.faults().Set(g, f);
  std::string caFile = s.server().CAFile();
  if (!flags.caFile.empty()) {
    // Replaced whole, so a reader never sees half a certificate.
    if (auto st = tether::fileio::WriteFileAtomically(flags.caFile, s.server().CAPem(), 0644);
        !st) {
      err << "fake_connect_server: " << st.error().Text() << "\n";
      return 1;
    }
    caFile = flags.caFile;
  }

  {
    std::lock_guard lock(outMu);
    out << "listening on https://localhost:" << s.server().Port() << "\n"
        << "domain " << s.server().Domain() << "\n"
        << "ca-file " << caFile << "\n"
        << "user " << options.email << "\n"
        << "activities " << s.ActivityCount() << " up to " << s.options().anchor.Format("%Y-%m-%d")
        << "\n"
        << "control " << s.server().Origin("localhost") << "/_fake/faults\n"
        << "ai " << AIBaseURL(s.server().Port()) << "\n";
    for (Group g : kGroups) {
      Fault f = s.faults().Get(g);
      if (f.mode != Mode::None) out << "fault " << GroupName(g) << "=" << FaultText(f) << "\n";
    }
    out << std::flush;
  }

  for (;;) {
    timespec every{10, 0};
    int sig = sigtimedwait(&stopSignals, nullptr, &every);
    if (sig > 0) break;
    // The server keeps every request for tests; a long demo has no use for them.
    s.server().ClearRequests();
  }
  s.Stop();
  if (!flags.caFile.empty()) unlink(flags.caFile.c_str());
  {
    std::lock_guard lock(outMu);
    out << "stopped\n" << std::flush;
  }
  return 0;
}

}  // namespace fake_connect::demo
