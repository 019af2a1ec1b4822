#pragma once
// The model contract of the event loop. `Init`, `Update` and `View` always run on the loop's
// thread, one at a time; only commands run elsewhere.

#include <memory>

#include "internal/tui/msg.h"
#include "internal/tui/styled_text.h"

namespace pacedeck::tui {

class Model;
using ModelPtr = std::shared_ptr<Model>;

struct UpdateResult {
  ModelPtr model;  // the model the loop keeps from now on
  Cmd cmd;         // may be empty
};

// Models live in shared pointers (`Keep` relies on it).
class Model : public std::enable_shared_from_this<Model> {
 public:
  virtual ~Model() = default;
  virtual Cmd Init() = 0;
  virtual UpdateResult Update(const Msg& msg) = 0;
  virtual StyledText View() const = 0;
  // Called once when the run ends, before the loop waits for the commands still running: the
  // model stops the work they do (requests in flight) so that quitting is immediate.
  virtual void Cancel() {}
  // True while the model takes every printable key as text (a filter being typed): keys that
  // otherwise end the program ("q") are then the model's.
  virtual bool TakesText() const { return false; }

 protected:
  // The usual answer of `Update`: this model, and `cmd`.
  UpdateResult Keep(Cmd cmd = {}) { return {shared_from_this(), std::move(cmd)}; }
};

}  // namespace pacedeck::tui
