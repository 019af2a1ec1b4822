#pragma once
// What the event loop needs of a terminal. The ncurses back end is the real one; tests use
// FakeTerminal.

#include <vector>

#include "internal/tui/keys.h"
#include "internal/tui/msg.h"
#include "internal/tui/styled_text.h"
#include "tether/errors/errors.h"

namespace pacedeck::tui {

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Takes over the terminal (raw input, painting).
  virtual tether::Status Start() = 0;
  // Gives the terminal back as it was; safe to call after a failed or no Start.
  virtual void Stop() = 0;
  virtual WindowSizeMsg Size() = 0;
  // Paints one whole frame from the top left corner; what does not fit is cut.
  virtual void Draw(const StyledText& frame) = 0;
  // Blocks until input arrives or Wake() is called, then returns what was read: KeyMsg,
  // WindowSizeMsg, or QuitMsg for a termination signal. May return nothing.
  virtual std::vector<Msg> ReadEvents() = 0;
  // Makes a blocked or the next ReadEvents return. Callable from any thread.
  virtual void Wake() = 0;
  // A termination signal arrived that ReadEvents has not reported yet: the loop ends before
  // the next message instead of working through what it has read.
  virtual bool TerminationPending() const { return false; }
};

}  // namespace pacedeck::tui
