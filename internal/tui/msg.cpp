#include "internal/tui/msg.h"

namespace pacedeck::tui {

Msg Quit() { return QuitMsg{}; }

Cmd Batch(std::vector<Cmd> cmds) {
  std::erase_if(cmds, [](const Cmd& c) { return !c; });
  if (cmds.empty()) return {};
  return [cmds = std::move(cmds)]() -> Msg { return BatchMsg{cmds}; };
}

Cmd Send(Msg msg) {
  return [msg = std::move(msg)]() { return msg; };
}

Cmd After(std::chrono::milliseconds delay, Msg msg) { return Send(AfterMsg{delay, std::move(msg)}); }

std::vector<Msg> RunNow(const Cmd& cmd) {
  std::vector<Msg> out;
  if (!cmd) return out;
  Msg m = cmd();
  if (const auto* batch = m.As<BatchMsg>()) {
    for (const Cmd& c : batch->cmds) {
      auto sub = RunNow(c);
      out.insert(out.end(), sub.begin(), sub.end());
    }
    return out;
  }
  out.push_back(std::move(m));
  return out;
}

}  // namespace pacedeck::tui
