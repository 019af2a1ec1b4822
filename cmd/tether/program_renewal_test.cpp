// The tether program across runs: a session that ran out renews without the password, a
// browser ticket, a second factor from the environment, the sign-in cool-down.

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>

#include "cmd/tether/program_fixture.h"
#include "tether/utils/json.h"

namespace tether::cli::testing {
namespace {

// Each test runs the program several times in one working directory, so the session file carries
// state from run to run while the substitute service keeps its own. Tests clear the recorded
// requests between runs to count only those of the run that matters.
class RenewalProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // A skip or failure in the base SetUp returns only from that function and may leave no sign-in
    // service, which signin() would then dereference.
    if (IsSkipped() || HasFatalFailure()) return;
    signin().Change([](auto& c) { c.tokenLifetime = 3600; });
  }
  // Signs in by a first run and returns the saved session.
  json::Value signedInSession() {
    // Without a saved session this run has to sign in, and it leaves the session file that is
    // parsed next.
    auto first = run({"-tokens"});
    EXPECT_EQ(first.status, 0) << first.err;
    auto v = json::Parse(readFile(session()));
    EXPECT_TRUE(v) << readFile(session());
    return v ? *v : json::Value();
  }
  // Counts since the last ClearRequests; zero after a successful run means that the password was
  // not sent.
  size_t passwordPosts() { return server().Requests("POST", "/sso/signin").size(); }
};

TEST_F(RenewalProgramTest, SessionThatRanOutBetweenRunsRenewsWithoutThePassword) {
  json::Value saved = signedInSession();
  // The next run starts after the token's end.
  saved["oauth2_token"]["ExpiresAt"] = "2001-01-01T00:00:00Z";
  // Only the end time changes; the rest of the session, including what the renewal needs, is
  // written back as it was.
  writeFile(session(), json::Marshal(saved));
  // The service must refuse the old token too, otherwise a run that ignored the saved end time
  // could still succeed with it.
  signin().ExpireTokens();
  server().ClearRequests();

  auto r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  // Finding the text at position 0 means the output starts with it, so the renewal comes before
  // the activities are shown.
  EXPECT_EQ(r.out.rfind("Loaded existing session\nSession expired, renewing...\nSession renewed\n"
                        "\n=== Recent Activities ===\n",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(passwordPosts(), 0u);
  EXPECT_EQ(signIns(), 1u);  // the exchange, once
  auto renewed = json::Parse(readFile(session()));
  ASSERT_TRUE(renewed);
  // `saved` still holds the token from before the run, so a difference shows that the renewed one
  // reached the file.
  EXPECT_NE((*renewed)["auth_token"], saved["auth_token"]);
  // run() passes a umask of 0 by default, so the program itself has to restrict the file to its
  // owner.
  EXPECT_EQ(modeOf(session()), static_cast<fs::perms>(0600));
}

// Here the saved end time still lies ahead, so the program learns only from the service's refusal
// that the token is no longer good.
TEST_F(RenewalProgramTest, RefusedInTheMiddleRenewsOnceAndRefusedRenewalSignsIn) {
  signedInSession();
  signin().ExpireTokens();
  server().ClearRequests();
  auto renewed = run({});
  EXPECT_EQ(renewed.status, 0) << renewed.err;
  EXPECT_NE(renewed.out.find("Session expired, renewing...\nSession renewed\n"), std::string::npos)
      << renewed.out;
  EXPECT_EQ(passwordPosts(), 0u);

  // With this the exchange answers 401 as well, which leaves the password as the remaining way in.
  signin().RevokeOAuth1();
  signin().ExpireTokens();
  server().ClearRequests();
  auto signedIn = run({});
  EXPECT_EQ(signedIn.status, 0) << signedIn.err;
  EXPECT_NE(signedIn.out.find("Session expired, renewing...\nSession renewal failed: failed to "
                              "exchange for OAuth2 token: OAuth2 exchange failed with status 401"),
            std::string::npos)
      << signedIn.out;
  EXPECT_NE(signedIn.out.find(signInLines()), std::string::npos) << signedIn.out;
  EXPECT_EQ(passwordPosts(), 1u);
  EXPECT_NE(readFile(session()).find(signin().Get().oauthToken), std::string::npos);
}

TEST_F(RenewalProgramTest, BrowserTicketRawOrAsAddress) {
  const std::string domain = server_domain();
  for (bool asURL : {false, true}) {
    SCOPED_TRACE(asURL);
    // Without a saved session, success can come only from the ticket.
    fs::remove(session());
    // Minted anew for each round because a ticket is used up by its first sign-in.
    const std::string ticket = signin().MintTicket();
    const std::string value =
        asURL ? "https://sso." + domain + "/sso/embed?ticket=" + ticket : ticket;
    server().ClearRequests();
    auto r = run({"-ticket", value, "-tokens"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Signing in with the given ticket...\n", 0), 0u) << r.out;
    EXPECT_EQ(passwordPosts(), 0u);
    // The sign-in page is not even fetched, so a ticket goes around the whole password form.
    EXPECT_TRUE(server().Requests("GET", "/sso/signin").empty());
    EXPECT_NE(readFile(session()).find("oauth1_token"), std::string::npos);
    EXPECT_EQ(r.out.find(ticket), std::string::npos) << "a ticket is a secret";
  }
  // A ticket works once.
  auto reused = run({"-ticket", "ST-0000001-minted-cas"});
  EXPECT_EQ(reused.status, 1);
  EXPECT_NE(fatalMessage(reused.err).find("Login failed: "), std::string::npos) << reused.err;
}

TEST_F(RenewalProgramTest, TextWithoutATicketIsRefusedBeforeAnyRequest) {
  // The last value is "ST-" and 102400 letters (100 << 10): the right prefix alone does not make a
  // ticket.
  for (const std::string& value : {std::string("https://sso.example.com/sso/embed"),
                                   std::string("hello"), "ST-" + std::string(100 << 10, 'x')}) {
    auto r = run({"-ticket", value});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fatalMessage(r.err).rfind("Invalid ticket: no ticket found", 0), 0u) << r.err;
  }
  // Nothing was cleared in this test, so the zero covers all three runs.
  EXPECT_EQ(server().RequestCount(), 0u);
  EXPECT_FALSE(fs::exists(session()));
}

TEST_F(RenewalProgramTest, SecondFactorFromTheEnvironment) {
  signin().Change([](auto& c) { c.mfaCode = "135790"; });
  auto right = run({"-tokens"}, {{"TETHER_MFA_CODE", "135790"}});
  EXPECT_EQ(right.status, 0) << right.err;
  EXPECT_NE(right.out.find("Submitting second-factor code...\n"), std::string::npos) << right.out;
  EXPECT_EQ(right.out.find("135790"), std::string::npos);
  EXPECT_TRUE(fs::exists(session()));

  // A saved session would let the next run go on without signing in, and the wrong code would not
  // be tried.
  fs::remove(session());
  auto wrong = run({}, {{"TETHER_MFA_CODE", "000000"}});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(fatalMessage(wrong.err),
            "Login failed: authentication error: SSO login failed: the service did not accept "
            "the second-factor code");
  // One post from each of the two runs so far, so a refused code is not sent again.
  EXPECT_EQ(server().Requests("POST", "/sso/verifyMFA/loginEnterMfaCode").size(), 2u);

  // No code and no terminal: the failure says what to do.
  auto none = run({});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(fatalMessage(none.err).find("set TETHER_MFA_CODE, or use a browser ticket"),
            std::string::npos);
}

TEST_F(RenewalProgramTest, CooldownHoldsAcrossRunsAndAGoodSignInClearsIt) {
  // This answer stays in place for the rest of the test. The ticket run at the end can still
  // succeed because it does not ask for this page.
  server().Handle("GET", "/sso/signin",
                  fake_connect::Answer::HTML("<title>Too Many Requests</title>", 429));
  auto limited = run({});
  EXPECT_EQ(limited.status, 1);
  EXPECT_NE(fatalMessage(limited.err)
                .find("Garmin Connect is rate limiting sign-in; next attempt after "),
            std::string::npos)
      << limited.err;
  const fs::path cooldown = work_ / "signin_cooldown.json";
  ASSERT_TRUE(fs::exists(cooldown));
  EXPECT_EQ(modeOf(cooldown), static_cast<fs::perms>(0600));

  server().ClearRequests();
  auto paused = run({});
  EXPECT_EQ(paused.status, 1);
  // The second run is held back by the saved cool-down file alone, before it contacts the service.
  EXPECT_EQ(server().RequestCount(), 0u);

  // A browser ticket is not held back, and a good sign-in ends the pause.
  auto ticket = run({"-ticket", signin().MintTicket(), "-tokens"});
  EXPECT_EQ(ticket.status, 0) << ticket.err;
  EXPECT_FALSE(fs::exists(cooldown));
}

// Reads from the terminal's other end until `want` shows (or the end, or 60 s).
std::string readUntil(int fd, std::string& seen, const std::string& want) {
  // One limit for the whole call, not for each read, so slow but steady output cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  // `seen` keeps the text of earlier calls and is searched first, so something that already
  // arrived is found without another read.
  while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Short waits let the loop check the deadline about five times a second while the program is
    // silent.
    if (poll(&p, 1, 200) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program ended
    seen.append(buf, static_cast<size_t>(n));
  }
  return seen;
}

TEST_F(RenewalProgramTest, SecondFactorByPromptOnATerminalIsNotEchoed) {
  signin().Change([](auto& c) { c.mfaCode = "246810"; });
  std::vector<std::string> env;
  for (const auto& [k, v] : processEnv()) {
    // With the code in its environment the program would have no reason to prompt.
    if (k != "TETHER_MFA_CODE") env.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  // These pointers refer into the strings of `env`, which must stay unchanged until execve.
  // Everything is built before the fork, leaving the child little to do.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bin = binary_.string();
  std::string tokens = "-tokens";
  char* argv[] = {bin.data(), tokens.data(), nullptr};
  const std::string dir = work_.string();

  int master = -1;
  // The child gets the new terminal as its standard input, output and error, so `master` delivers
  // all its output mixed together.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.c_str()) == 0) execve(argv[0], argv, envp.data());
    // Reached only if chdir or execve failed; _exit keeps the child from running on as a second
    // copy of the test.
    _exit(127);
  }
  std::string seen;
  // The code is typed only once the prompt shows; sent earlier, the terminal could echo it before
  // the program turns echo off.
  readUntil(master, seen, "MFA code: ");
  ASSERT_NE(seen.find("MFA code: "), std::string::npos) << seen;
  ASSERT_EQ(write(master, "246810\n", 7), 7);
  readUntil(master, seen, "\"oauth2\"");
  readUntil(master, seen, "<never>");  // to the end of the run
  int status = 0;
  // Waiting comes after the output was read to its end, as a child blocked on a full terminal
  // buffer would not exit.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_NE(seen.find("Submitting second-factor code..."), std::string::npos) << seen;
  // A terminal's echo comes back through `master` as well, so the missing digits show that neither
  // the terminal nor the program displayed them.
  EXPECT_EQ(seen.find("246810"), std::string::npos) << "the code was echoed: " << seen;
  EXPECT_TRUE(fs::exists(session()));
}

}  // namespace
}  // namespace tether::cli::testing
