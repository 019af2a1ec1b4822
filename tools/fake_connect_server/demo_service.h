#pragma once
// The whole substitute service for the demo and for tests that drive the programs as processes:
// the sign-in route set (consumer document, SSO pages, token service, profile, activity list),
// the wellness and statistics routes, a year of sample activities, the AI service's
// chat-completions route on ai.localhost, the fault switches and their control endpoint, all on
// one loopback HTTPS server.

#include <functional>
#include <memory>
#include <string>

#include "testing/fake_connect/server.h"
#include "tether/types/time.h"
#include "tools/fake_connect_server/faults.h"

namespace fake_connect {
class SignInService;
}

namespace fake_connect::demo {

// Obviously not a real account: the substitute accepts nothing else, and it guards nothing.
inline constexpr const char* kDemoEmail = "demo@example.com";
inline constexpr const char* kDemoPassword = "demo-password";
// The key the substitute AI service accepts.
inline constexpr const char* kDemoAIKey = "demo-not-a-key";

struct DemoOptions {
  int port = 0;  // 0: any free port
  std::string email = kDemoEmail;
  std::string password = kDemoPassword;
  // The profile's user name (empty: the e-mail, as for most real accounts) and display name.
  std::string userName;
  std::string displayName = "demo-runner";
  std::string aiKey = kDemoAIKey;
  tether::types::Time anchor;  // newest activity day (midnight UTC); zero: today's local date
  int days = 365;
  // Above 0: access tokens stop working this many seconds after they were issued.
  int64_t tokenLifetime = 0;
  // Not empty: the account asks for this second-factor code.
  std::string mfaCode;
  // Told of every answer, after faults; for a request log. Never handed a query or a body,
  // which carry tickets, tokens and the password.
  std::function<void(std::string_view method, std::string_view host, std::string_view path,
                     int status)>
      log;
};

class DemoService {
 public:
  static Result<std::unique_ptr<DemoService>> Start(DemoOptions options);
  ~DemoService();
  DemoService(const DemoService&) = delete;
  DemoService& operator=(const DemoService&) = delete;

  Server& server() { return *server_; }
  Faults& faults() { return faults_; }
  // The sign-in route set, with the credentials and tokens of this run.
  const SignInService& signin() const { return *signin_; }
  const DemoOptions& options() const { return options_; }
  // How many activities the service holds.
  size_t ActivityCount() const { return activityCount_; }

  // Ends every answer in progress and stops serving.
  void Stop();

 private:
  DemoService() = default;
  DemoOptions options_;
  Faults faults_;
  size_t activityCount_ = 0;
  // The routes refer to the sign-in service and the faults: the server stops first.
  std::unique_ptr<SignInService> signin_;
  std::unique_ptr<Server> server_;
};

// Today's date in the local zone as midnight UTC, the default anchor.
tether::types::Time TodayAnchor();

}  // namespace fake_connect::demo
