/*
 * Tests the event loop with a fake terminal and a model whose view lists the messages it has
 * received. Waiting for a frame with a given text therefore tells a test that the loop has handled
 * that message, without sleeping. Most runs go on in a second thread while the test presses keys,
 * and the recorded list is read only after the future has returned, when that thread no longer
 * writes to it.
 */
#include "internal/tui/program.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/tui/fake_terminal.h"
#include "internal/tui/keys.h"

namespace pacedeck::tui {
namespace {

struct LoadedMsg {
  std::string what;
};

// Writes down every message it gets; its view is that record.
class RecordingModel : public Model {
 public:
  std::function<Cmd()> init;
  // Called after the message has been recorded, for everything but "q".
  std::function<UpdateResult(RecordingModel&, const Msg&)> react;
  std::vector<std::string> seen;

  Cmd Init() override { return init ? init() : Cmd{}; }
  UpdateResult Update(const Msg& msg) override {
    if (const auto* k = msg.As<KeyMsg>()) {
      seen.push_back("key:" + k->text);
    } else if (const auto* w = msg.As<WindowSizeMsg>()) {
      seen.push_back("size:" + std::to_string(w->Width) + "x" + std::to_string(w->Height));
    } else if (const auto* l = msg.As<LoadedMsg>()) {
      seen.push_back("loaded:" + l->what);
    }
    // Handled before react, so "q" ends the run whatever a test has put there.
    if (const auto* k = msg.As<KeyMsg>(); k != nullptr && k->text == "q") return Keep(Quit);
    if (react) return react(*this, msg);
    return Keep();
  }
  StyledText View() const override {
    std::string s = "seen:";
    for (const auto& x : seen) s += " " + x;
    // The colour 2 is what the first test looks for in the frame's first span.
    return StyledText::Styled(s, 2);
  }
  UpdateResult keep(Cmd cmd = {}) { return Keep(std::move(cmd)); }
};

auto contains(std::string needle) {
  return [needle](const std::string& frame) { return frame.find(needle) != std::string::npos; };
}

class ProgramTest : public ::testing::Test {
 protected:
  FakeTerminal terminal{80, 24};
  std::shared_ptr<RecordingModel> model = std::make_shared<RecordingModel>();

  // The program is captured by reference and must outlive the run. Tests declare the future after
  // the program, so it is destroyed first, and a future from std::async waits in its destructor
  // for the run to end.
  std::future<tether::Result<ModelPtr>> start(Program& p) {
    return std::async(std::launch::async, [&p] { return p.Run(); });
  }
  void expectFrame(const std::string& needle) {
    EXPECT_TRUE(terminal.WaitForFrame(contains(needle))) << "no frame with " << needle;
  }
};

TEST_F(ProgramTest, InitThenSizeThenBackgroundResultThenKeysUntilQuit) {
  model->init = [] { return Send(LoadedMsg{"init"}); };
  Program p(model, terminal);
  auto run = start(p);
  // Waiting before the next key fixes the order of the record: a result from a command's thread
  // could otherwise land after the key.
  expectFrame("loaded:init");
  terminal.PressKey("a");
  expectFrame("key:a");
  terminal.PressKey("q");
  auto result = run.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->get(), model.get());
  // The size is first although Init ran before it was queued, because the result of Init has to
  // pass through the inbox.
  EXPECT_EQ(model->seen, (std::vector<std::string>{"size:80x24", "loaded:init", "key:a", "key:q"}));
  EXPECT_TRUE(terminal.started());
  EXPECT_TRUE(terminal.stopped());
  // Frames are styled text, not escape codes.
  EXPECT_EQ(terminal.LastFrame()->lines()[0].spans[0].fg, 2);
}

TEST_F(ProgramTest, BatchRunsEveryCommand) {
  model->react = [](RecordingModel& m, const Msg& msg) {
    const auto* k = msg.As<KeyMsg>();
    if (k != nullptr && k->text == "b") {
      // The empty command in the middle must be skipped without disturbing its neighbours.
      return m.keep(Batch({Send(LoadedMsg{"one"}), Cmd{}, Send(LoadedMsg{"two"})}));
    }
    return m.keep();
  };
  Program p(model, terminal);
  auto run = start(p);
  terminal.PressKey("b");
  // The two commands run on separate threads and may finish in either order, so one condition
  // looks for both texts.
  EXPECT_TRUE(terminal.WaitForFrame([](const std::string& f) {
    return f.find("loaded:one") != std::string::npos && f.find("loaded:two") != std::string::npos;
  }));
  terminal.PressKey("q");
  EXPECT_TRUE(run.get());
}

TEST_F(ProgramTest, ResizeSendsTheNewSize) {
  Program p(model, terminal);
  auto run = start(p);
  expectFrame("size:80x24");
  terminal.Resize(100, 30);
  expectFrame("size:100x30");
  terminal.PressKey("q");
  EXPECT_TRUE(run.get());
}

TEST_F(ProgramTest, MessagesSentFromOutsideArrive) {
  Program p(model, terminal);
  auto run = start(p);
  expectFrame("size:80x24");
  // Called from the test's thread while the loop may be blocked in its read, so this also covers
  // the wake-up.
  p.Send(LoadedMsg{"outside"});
  expectFrame("loaded:outside");
  terminal.Interrupt();  // a termination signal ends the run normally
  EXPECT_TRUE(run.get());
}

// The old model still records "x", since recording comes before react; "z" and "q" then go only to
// the new one. "y" shows that an answer without a model changes nothing.
TEST_F(ProgramTest, UpdateMayReplaceTheModel) {
  auto next = std::make_shared<RecordingModel>();
  model->react = [next](RecordingModel&, const Msg& msg) {
    const auto* k = msg.As<KeyMsg>();
    if (k != nullptr && k->text == "x") return UpdateResult{next, {}};
    return UpdateResult{nullptr, {}};  // no model: keep the current one
  };
  Program p(model, terminal);
  auto run = start(p);
  terminal.PressKeys({"y", "x", "z"});
  terminal.PressKey("q");
  auto result = run.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->get(), next.get());
  EXPECT_EQ(model->seen, (std::vector<std::string>{"size:80x24", "key:y", "key:x"}));
  EXPECT_EQ(next->seen, (std::vector<std::string>{"key:z", "key:q"}));
}

TEST_F(ProgramTest, StartFailureIsReturnedAndNothingRuns) {
  bool initCalled = false;
  model->init = [&] {
    initCalled = true;
    return Cmd{};
  };
  terminal.FailStart(tether::Error::New("no terminal"));
  Program p(model, terminal);
  // Called on the test's own thread, since a failed start returns without entering the loop.
  auto result = p.Run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "no terminal");
  EXPECT_FALSE(initCalled);
}

TEST_F(ProgramTest, ThrowingCommandEndsTheRunWithAnErrorAndGivesTheTerminalBack) {
  model->init = [] { return Cmd([]() -> Msg { throw std::runtime_error("boom"); }); };
  Program p(model, terminal);
  // Needs no key and no second thread: the failure itself ends the loop.
  auto result = p.Run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "command failed: boom");
  EXPECT_TRUE(terminal.stopped());
}

// The longer delay is listed first, 40 ms before 1 ms, so the expected text appears only if
// messages are delivered by due time and not in the order they were asked for.
TEST_F(ProgramTest, AfterDeliversItsMessageLaterAndInOrderOfTime) {
  model->init = [] {
    return Batch({After(std::chrono::milliseconds(40), LoadedMsg{"second"}),
                  After(std::chrono::milliseconds(1), LoadedMsg{"first"})});
  };
  Program p(model, terminal);
  auto run = start(p);
  expectFrame("loaded:first loaded:second");
  terminal.PressKey("q");
  ASSERT_TRUE(run.get());
}

// The model is told to stop its work before the run waits for it: a command that only ends
// when cancelled does not hold the quit up, and a timer far away does not either.
TEST_F(ProgramTest, QuitCancelsTheModelsWorkBeforeWaitingForIt) {
  class Cancellable : public RecordingModel {
   public:
    std::stop_source stop;
    void Cancel() override { stop.request_stop(); }
  };
  auto m = std::make_shared<Cancellable>();
  m->init = [&m] {
    std::stop_token token = m->stop.get_token();
    return Batch({Cmd([token]() -> Msg {
                    std::mutex mu;
                    std::condition_variable_any cv;
                    std::unique_lock lock(mu);
                    // The predicate is constantly false, so only the stop request made by Cancel
                    // ends this wait.
                    cv.wait(lock, token, [] { return false; });
                    return LoadedMsg{"cancelled"};
                  }),
                  After(std::chrono::hours(1), LoadedMsg{"never"})});
  };
  Program p(m, terminal);
  auto run = std::async(std::launch::async, [&p] { return p.Run(); });
  EXPECT_TRUE(terminal.WaitForFrame(contains("seen:")));
  terminal.PressKey("q");
  ASSERT_TRUE(run.get());
  EXPECT_TRUE(m->stop.stop_requested());
}

TEST_F(ProgramTest, ATerminationSignalEndsTheRunBeforeTheRestOfALongPaste) {
  // The keys are waiting before the run starts, so the loop takes them in as one long queue.
  terminal.PressKeys(std::vector<std::string>(100000, "a"));
  // A plain integer is enough: the run's thread writes it, and the test reads it after run.get()
  // has returned.
  size_t keys = 0;
  model->react = [&](RecordingModel& m, const Msg& msg) {
    if (msg.Is<KeyMsg>() && ++keys == 10) terminal.Terminate();
    return m.keep();
  };
  Program p(model, terminal);
  auto run = start(p);
  ASSERT_TRUE(run.get());
  // The signal is raised while the tenth key is handled and the loop checks for it before each
  // message, so the eleventh is never handled.
  EXPECT_EQ(keys, 10u);
  EXPECT_TRUE(terminal.stopped());
}

TEST_F(ProgramTest, RunReturnsOnlyAfterRunningCommandsFinish) {
  std::promise<void> release;
  // A shared_future because the command has to be copyable, and a plain future is not.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  model->init = [&] {
    return Cmd([released, &finished]() -> Msg {
      released.wait();
      finished = true;
      return LoadedMsg{"late"};
    });
  };
  model->react = [&](RecordingModel& m, const Msg& msg) {
    const auto* k = msg.As<KeyMsg>();
    if (k != nullptr && k->text == "x") {
      // The command is let go by the same update that quits, so it may still be running when the
      // loop ends. finished is certain to be true only because Run joins the thread.
      release.set_value();
      return m.keep(Quit);
    }
    return m.keep();
  };
  Program p(model, terminal);
  auto run = start(p);
  terminal.PressKey("x");
  ASSERT_TRUE(run.get());
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace pacedeck::tui
