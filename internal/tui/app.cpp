#include "internal/tui/app.h"

#include "internal/tui/components/style.h"
#include "internal/tui/curses_terminal.h"
#include "internal/tui/program.h"
#include "internal/tui/screens/activity_detail.h"
#include "internal/tui/screens/activity_list.h"
#include "internal/tui/screens/trends.h"

namespace pacedeck::tui {

App::App(storage::ActivityStorage& activityStorage, garmin::GarminClient& garminClient,
         garmin::Logger* logger, std::shared_ptr<const analysis::Analyst> analyst)
    : currentModel_(screens::NewActivityList(activityStorage, garminClient)),
      list_(currentModel_),
      activityStorage_(activityStorage),
      garminClient_(garminClient),
      logger_(logger != nullptr ? logger : &noop_),
      analyst_(std::move(analyst)) {}

std::shared_ptr<App> NewApp(storage::ActivityStorage& activityStorage,
                            garmin::GarminClient& garminClient, garmin::Logger* logger,
                            std::shared_ptr<const analysis::Analyst> analyst) {
  return std::make_shared<App>(activityStorage, garminClient, logger, std::move(analyst));
}

Cmd App::Init() { return currentModel_->Init(); }

UpdateResult App::toCurrent(const Msg& msg) {
  UpdateResult r = currentModel_->Update(msg);
  if (r.model) currentModel_ = std::move(r.model);
  return r;
}

namespace {

// The rows of the summaries `of`, made in the background.
struct trendsRowsMsg {
  std::shared_ptr<const storage::SummaryList> of;
  std::shared_ptr<const screens::TrendsData> data;
};

}  // namespace

UpdateResult App::Update(const Msg& msg) {
  if (const auto* ready = msg.As<trendsRowsMsg>()) {
    const auto* shown = dynamic_cast<const screens::ActivityList*>(list_.get());
    if (shown != nullptr && shown->summaries() == ready->of) {
      preparedFor_ = ready->of;
      prepared_ = ready->data;
    }
    return Keep();
  }
  UpdateResult r = route(msg);
  const auto* loaded = msg.As<screens::activitiesLoadedMsg>();
  if (loaded == nullptr || !loaded->activities) return r;
  preparedFor_.reset();
  prepared_.reset();
  auto of = loaded->activities;
  const storage::ActivityStorage* store = &activityStorage_;
  Cmd prepare = [of, store]() -> Msg {
    auto rows = trends::LoadRows(*store);
    if (!rows) return {};
    return trendsRowsMsg{of, screens::PrepareTrends(std::move(*rows))};
  };
  return Keep(Batch({std::move(r.cmd), std::move(prepare)}));
}

Cmd App::openTrends() {
  const auto* shown = dynamic_cast<const screens::ActivityList*>(list_.get());
  const bool ready = shown != nullptr && prepared_ && preparedFor_ == shown->summaries();
  // The rows made after the list's last load are the store's as it shows them; while they are
  // still being made (or before the list's first load), the screen reads its own.
  const storage::ActivityStorage* store = &activityStorage_;
  screens::TrendsSource source = [store] { return trends::LoadRows(*store); };
  auto trends = screens::NewTrendsScreen(std::move(source), tether::types::SystemNow, logger_);
  currentModel_ = trends;
  if (size_) trends->Update(*size_);
  if (!ready) return trends->Init();
  trends->Update(screens::trendsLoadedMsg{trends.get(), prepared_, {}});
  return {};
}

UpdateResult App::route(const Msg& msg) {
  if (const auto* key = msg.As<KeyMsg>()) {
    // A filter being typed takes "q" as a letter.
    if (key->String() == "ctrl+c" || (key->String() == "q" && !currentModel_->TakesText())) {
      // A request under way must not hold up the end.
      if (auto* d = dynamic_cast<screens::ActivityDetail*>(currentModel_.get())) d->cancelAnalysis();
      return Keep(Quit);
    }
  }
  if (msg.Is<screens::BackToListMsg>()) {
    logger_->Debugf("App.Update() - Received BackToListMsg");
    if (currentModel_ != list_) currentModel_->Cancel();
    ModelPtr back = list_;
    if (detailBack_ && dynamic_cast<screens::ActivityDetail*>(currentModel_.get()) != nullptr)
      back = detailBack_;
    detailBack_.reset();
    currentModel_ = back;
    // The screen kept everything; only a resize it missed is news to it.
    if (size_) currentModel_->Update(*size_);
    return Keep();
  }
  if (const auto* key = msg.As<KeyMsg>();
      key != nullptr && key->String() == "t" && currentModel_ == list_ && !list_->TakesText()) {
    return Keep(openTrends());
  }
  if (const auto* size = msg.As<WindowSizeMsg>()) size_ = *size;
  if (const auto* selected = msg.As<screens::ActivitySelectedMsg>()) {
    const std::string name = selected->Activity ? selected->Activity->Name : std::string();
    logger_->Debugf("App.Update() - Received ActivitySelectedMsg for: %s", name);
    // The list holds summaries; the detail screen shows the whole file, series included. A
    // file that cannot be read now still leaves the summary to show.
    screens::ActivityRef shown = selected->Activity;
    if (!selected->File.empty()) {
      if (auto full = activityStorage_.LoadFile(selected->File)) {
        shown = std::make_shared<const models::Activity>(std::move(*full));
      } else {
        logger_->Warnf("Failed to read activity file %s: %s", selected->File,
                       full.error().Text());
        // The list knows only what it draws; the index still has the rest of the summary.
        if (auto indexed = activityStorage_.IndexedSummary(selected->File)) {
          shown = std::make_shared<const models::Activity>(std::move(*indexed));
        }
      }
    }
    std::string stored;
    std::optional<analysis::Failure> unreadable;
    if (analyst_ && shown) {
      auto got = analyst_->Stored(*shown);
      if (!got) {
        unreadable = got.error();
      } else if (got->has_value()) {
        stored = std::move(**got);
      }
    }
    auto detail = screens::NewActivityDetail(shown, std::move(stored), logger_);
    detailBack_ = currentModel_ != list_ ? currentModel_ : nullptr;
    detail->setAnalyst(analyst_);
    if (unreadable) detail->setStatus(unreadable->Text(analyst_->Model()), true);
    currentModel_ = detail;
    // The second rendering; with a known size it is the one the size message causes.
    if (size_) {
      detail->Update(*size_);
    } else {
      detail->setContent();
    }
    return Keep();
  }
  if (currentModel_ == list_ || msg.Is<KeyMsg>() || msg.Is<MouseMsg>() || msg.Is<WindowSizeMsg>()) {
    return Keep(toCurrent(msg).cmd);
  }
  // A result of the list's work (a sync, a reload, its indicator) reaches the list even while
  // a detail screen is shown; the detail screen sees it too and may take what is its own.
  UpdateResult forList = list_->Update(msg);
  if (forList.model) list_ = std::move(forList.model);
  UpdateResult forDetail = toCurrent(msg);
  return Keep(Batch({std::move(forList.cmd), std::move(forDetail.cmd)}));
}

void App::Cancel() {
  list_->Cancel();
  if (currentModel_ != list_) currentModel_->Cancel();
}

StyledText App::View() const {
  if (size_ && (size_->Width < kMinWidth || size_->Height < kMinHeight)) {
    return components::TruncateWithTail(
        "Window too small (" + std::to_string(size_->Width) + "x" +
            std::to_string(size_->Height) + "): pacedeck needs at least " +
            std::to_string(kMinWidth) + "x" + std::to_string(kMinHeight),
        size_->Width);
  }
  return currentModel_->View();
}

tether::Status App::Run(bool color, bool mouse) {
  auto terminal = NewCursesTerminal(color, mouse);
  return Run(*terminal);
}

tether::Status App::Run(Terminal& terminal) {
  Program program(shared_from_this(), terminal);
  auto result = program.Run();
  if (!result)
    return tether::Fail(tether::Error::Wrap("failed to run application: ", result.error()));
  return {};
}

tether::Status RunApp(storage::ActivityStorage& activityStorage, garmin::GarminClient& garminClient,
                      garmin::Logger* logger, std::shared_ptr<const analysis::Analyst> analyst,
                      bool color, bool mouse, std::shared_ptr<screens::CodeRequests> codes) {
  auto app = NewApp(activityStorage, garminClient, logger, std::move(analyst));
  if (auto* list = dynamic_cast<screens::ActivityList*>(app->list().get()); list != nullptr) {
    list->SetCodeRequests(std::move(codes));
  }
  return app->Run(color, mouse);
}

}  // namespace pacedeck::tui
