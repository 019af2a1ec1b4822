// The only file that includes the curses headers: they define macros (OK, ERR, move, clear,
// lines, columns, ...) that must not leak anywhere else.

#include "internal/tui/curses_terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/tui/display_width.h"
#include "internal/tui/keys.h"
#include "internal/tui/paint.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>
// Terminfo capability names that clash with ordinary words.
#undef lines
#undef columns

namespace pacedeck::tui {
namespace {

// Signal handlers can only reach plain globals. One terminal runs at a time.
int gWakeFd = -1;
volatile sig_atomic_t gTerminate = 0;
struct sigaction gOldWinch;

void wakeFromSignal() {
  if (gWakeFd >= 0) {
    const char b = 's';
    [[maybe_unused]] auto n = write(gWakeFd, &b, 1);
  }
}

void onWinch(int sig) {
  const int saved = errno;
  // ncurses' own handler records the resize; it then reports KEY_RESIZE.
  if ((gOldWinch.sa_flags & SA_SIGINFO) == 0 && gOldWinch.sa_handler != SIG_DFL &&
      gOldWinch.sa_handler != SIG_IGN) {
    gOldWinch.sa_handler(sig);
  }
  wakeFromSignal();
  errno = saved;
}

void onTerminate(int) {
  const int saved = errno;
  gTerminate = 1;
  wakeFromSignal();
  errno = saved;
}

constexpr std::array<int, 3> kTerminateSignals{SIGINT, SIGTERM, SIGHUP};

std::string modifiedKeyName(std::string_view curses, std::string_view base) {
  // xterm-style modified keys: "kUP5" is ctrl+up, "kLFT3" alt+left, ...
  const char digit = curses.back();
  static constexpr std::array<const char*, 8> kMods{
      "", "", "shift+", "alt+", "alt+shift+", "ctrl+", "ctrl+shift+", "ctrl+alt+"};
  if (digit < '2' || digit > '7') return {};
  return std::string(kMods[static_cast<size_t>(digit - '0')]) + std::string(base);
}

std::string functionKeyName(int code) {
  switch (code) {
    case KEY_UP:
      return "up";
    case KEY_DOWN:
      return "down";
    case KEY_LEFT:
      return "left";
    case KEY_RIGHT:
      return "right";
    case KEY_HOME:
      return "home";
    case KEY_END:
      return "end";
    case KEY_PPAGE:
      return "pgup";
    case KEY_NPAGE:
      return "pgdown";
    case KEY_DC:
      return "delete";
    case KEY_IC:
      return "insert";
    case KEY_BACKSPACE:
      return "backspace";
    case KEY_ENTER:
      return "enter";
    case KEY_BTAB:
      return "shift+tab";
    case KEY_SLEFT:
      return "shift+left";
    case KEY_SRIGHT:
      return "shift+right";
    case KEY_SR:
      return "shift+up";
    case KEY_SF:
      return "shift+down";
    case KEY_SHOME:
      return "shift+home";
    case KEY_SEND:
      return "shift+end";
    default:
      break;
  }
  if (code >= KEY_F(1) && code <= KEY_F(20)) return "f" + std::to_string(code - KEY_F(0));
  const char* name = keyname(code);
  if (name == nullptr) return {};
  const std::string_view n(name);
  if (n.size() < 3) return {};
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kBases{
      {{"kUP", "up"},
       {"kDN", "down"},
       {"kLFT", "left"},
       {"kRIT", "right"},
       {"kHOM", "home"},
       {"kEND", "end"},
       {"kPRV", "pgup"},
       {"kNXT", "pgdown"}}};
  for (const auto& [prefix, base] : kBases) {
    if (n.size() == prefix.size() + 1 && n.substr(0, prefix.size()) == prefix) {
      return modifiedKeyName(n, base);
    }
  }
  return {};
}

class CursesTerminal : public Terminal {
 public:
  CursesTerminal(bool color, bool mouse) : wantColor_(color), wantMouse_(mouse) {}
  ~CursesTerminal() override { Stop(); }

  tether::Status Start() override {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
      return tether::Fail("pacedeck tui needs a terminal: standard input and output must be one");
    }
    ensureUTF8Locale();
    if (pipe2(pipe_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
      return tether::Fail(std::string("failed to create wake pipe: ") + std::strerror(errno));
    }
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
      closePipe();
      return tether::Fail("failed to initialise the terminal; is TERM set?");
    }
    set_term(screen_);
    // A terminal that cannot place the cursor (TERM=dumb) would show nothing usable.
    const char* cup = tigetstr("cup");
    if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
      endwin();
      delscreen(screen_);
      screen_ = nullptr;
      closePipe();
      const char* term = std::getenv("TERM");
      return tether::Fail(std::string("the terminal (TERM=") + (term != nullptr ? term : "") +
                          ") cannot move the cursor; pacedeck tui needs a full-screen terminal");
    }
    stayOnNormalScreen();

    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    if (wantColor_ && has_colors()) {
      start_color();
      use_default_colors();
      colors_ = true;
    }
    if (wantMouse_) {
      // Presses only, reported at once: no waiting to tell clicks from double clicks.
      mouseinterval(0);
      mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
    }
    installSignals();
    running_ = true;
    return {};
  }

  void Stop() override {
    if (!running_) return;
    running_ = false;
    // The shell's prompt starts on a fresh line under the last frame instead of over it.
    wmove(stdscr, std::max(0, std::min(painted_, getmaxy(stdscr)) - 1), 0);
    wrefresh(stdscr);
    curs_set(1);
    if (wantMouse_) mousemask(0, nullptr);
    endwin();
    std::fputs("\r\n", stdout);
    std::fflush(stdout);
    delscreen(screen_);
    screen_ = nullptr;
    restoreSignals();
    closePipe();
  }

  WindowSizeMsg Size() override { return {getmaxx(stdscr), getmaxy(stdscr)}; }

  void Draw(const StyledText& frame) override {
    werase(stdscr);
    painted_ = std::min(frame.Height(), getmaxy(stdscr));
    Paint(frame, getmaxx(stdscr), getmaxy(stdscr), [this](const PaintedCluster& c) {
      paintCluster(c.row, c.col, c.cluster, c.span->bold ? A_BOLD : A_NORMAL, pairFor(c.span->fg));
    });
    wnoutrefresh(stdscr);
    doupdate();
  }

  std::vector<Msg> ReadEvents() override {
    std::vector<Msg> out;
    std::array<pollfd, 2> fds{{{STDIN_FILENO, POLLIN, 0}, {pipe_[0], POLLIN, 0}}};
    const int n = poll(fds.data(), fds.size(), -1);
    if (n > 0 && (fds[1].revents & POLLIN) != 0) drainPipe();
    if (gTerminate != 0) {
      gTerminate = 0;
      out.emplace_back(QuitMsg{});
    }
    if (n > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      // The terminal is gone; nothing more can be read or shown.
      out.emplace_back(QuitMsg{});
      return out;
    }
    readKeys(out);
    return out;
  }

  bool TerminationPending() const override { return gTerminate != 0; }

  void Wake() override {
    if (pipe_[1] >= 0) {
      const char b = 'w';
      [[maybe_unused]] auto n = write(pipe_[1], &b, 1);
    }
  }

 private:
  // newterm has already queued the switch to the alternate screen in ncurses' own output
  // buffer. Blank both capabilities in place (ncurses reads them through its own copy of the
  // table, so assigning the terminfo variables is not enough), flush the queued switch, switch
  // back at once, and have the next refresh repaint everything on the normal screen. With
  // "rmcup" blank, endwin leaves the last frame where it is.
  static void stayOnNormalScreen() {
    auto take = [](const char* cap) {
      char* s = tigetstr(cap);
      if (s == nullptr || s == reinterpret_cast<char*>(-1)) return std::string();
      std::string copy = s;
      s[0] = '\0';
      return copy;
    };
    take("smcup");
    const std::string leave = take("rmcup");
    wrefresh(stdscr);
    if (!leave.empty()) {
      putp(leave.c_str());
      std::fflush(stdout);
    }
    clearok(curscr, TRUE);
  }

  static void ensureUTF8Locale() {
    std::setlocale(LC_CTYPE, "");
    if (std::string_view(nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
  }

  void installSignals() {
    gWakeFd = pipe_[1];
    gTerminate = 0;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onWinch;
    sigaction(SIGWINCH, &sa, &gOldWinch);
    sa.sa_handler = onTerminate;
    for (size_t i = 0; i < kTerminateSignals.size(); ++i) {
      sigaction(kTerminateSignals[i], &sa, &oldTerminate_[i]);
    }
  }

  void restoreSignals() {
    sigaction(SIGWINCH, &gOldWinch, nullptr);
    for (size_t i = 0; i < kTerminateSignals.size(); ++i) {
      sigaction(kTerminateSignals[i], &oldTerminate_[i], nullptr);
    }
    gWakeFd = -1;
  }

  void drainPipe() {
    std::array<char, 64> buf{};
    while (read(pipe_[0], buf.data(), buf.size()) > 0) {
    }
  }

  void closePipe() {
    for (int& fd : pipe_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

  // Everything ncurses holds, in the order it was typed. ESC directly followed by a
  // character in the same read is that character with alt.
  void readKeys(std::vector<Msg>& out) {
    bool pendingEsc = false;
    wint_t ch = 0;
    int rc = 0;
    while ((rc = wget_wch(stdscr, &ch)) != ERR) {
      if (rc == KEY_CODE_YES) {
        if (pendingEsc) out.emplace_back(KeyMsg{"esc"});
        pendingEsc = false;
        if (ch == KEY_RESIZE) {
          out.emplace_back(Size());
          continue;
        }
        if (ch == KEY_MOUSE) {
          MEVENT ev{};
          if (getmouse(&ev) == OK) {
            if (auto m = mouseEvent(ev.bstate, ev.x, ev.y)) out.emplace_back(*m);
          }
          continue;
        }
        std::string name = functionKeyName(static_cast<int>(ch));
        if (!name.empty()) out.emplace_back(KeyMsg{std::move(name)});
        continue;
      }
      const auto r = static_cast<char32_t>(ch);
      if (r == 27) {
        if (pendingEsc) out.emplace_back(KeyMsg{"esc"});
        pendingEsc = true;
        continue;
      }
      std::string name = KeyNameForRune(r);
      if (pendingEsc) {
        name = "alt+" + name;
        pendingEsc = false;
      }
      out.emplace_back(KeyMsg{std::move(name)});
    }
    if (pendingEsc) out.emplace_back(KeyMsg{"esc"});
  }

  // ncurses folds a press and its release that arrive in one read into the release: such a
  // release is the press; one that follows its press is nothing.
  std::optional<MouseMsg> mouseEvent(mmask_t state, int x, int y) {
    if ((state & BUTTON4_PRESSED) != 0) return MouseMsg{MouseMsg::Action::WheelUp, x, y};
    if ((state & BUTTON5_PRESSED) != 0) return MouseMsg{MouseMsg::Action::WheelDown, x, y};
    if ((state & BUTTON1_PRESSED) != 0) {
      pressed_ = true;
      return MouseMsg{MouseMsg::Action::Press, x, y};
    }
    if ((state & BUTTON1_RELEASED) != 0) {
      const bool folded = !pressed_;
      pressed_ = false;
      if (folded) return MouseMsg{MouseMsg::Action::Press, x, y};
    }
    return std::nullopt;
  }

  int pairFor(Color fg) {
    if (!fg || !colors_ || *fg >= COLORS) return 0;
    const int pair = *fg + 1;
    if (pair >= COLOR_PAIRS) return 0;
    if (!pairReady_[*fg]) {
      init_extended_pair(pair, *fg, -1);
      pairReady_[*fg] = true;
    }
    return pair;
  }

  // Paints one cluster so that ncurses' idea of its width (wcwidth) and ours agree; where
  // they differ a stand-in of the right width is painted.
  static void paintCluster(int y, int x, const Cluster& c, attr_t attrs, int pair) {
    std::vector<wchar_t> runes;
    for (size_t pos = 0; pos < c.text.size();) {
      runes.push_back(static_cast<wchar_t>(DecodeRune(c.text, pos)));
    }
    const int systemWidth = wcwidth(runes[0]);
    std::array<wchar_t, CCHARW_MAX + 1> cell{};
    if (systemWidth == c.width) {
      size_t k = 0;
      cell[k++] = runes[0];
      for (size_t i = 1; i < runes.size() && k < CCHARW_MAX; ++i) {
        if (wcwidth(runes[i]) == 0) cell[k++] = runes[i];
      }
      put(y, x, cell.data(), attrs, pair);
      return;
    }
    if (systemWidth == 1 && c.width == 2) {
      // "⚠️" and its kind: the bare character and a blank.
      cell[0] = runes[0];
      put(y, x, cell.data(), attrs, pair);
    } else {
      cell[0] = L'?';
      put(y, x, cell.data(), attrs, pair);
      if (c.width == 1) return;
    }
    const std::array<wchar_t, 2> blank{L' ', 0};
    put(y, x + 1, blank.data(), attrs, pair);
  }

  static void put(int y, int x, const wchar_t* text, attr_t attrs, int pair) {
    cchar_t cc;
    setcchar(&cc, text, attrs, 0, &pair);
    mvwadd_wch(stdscr, y, x, &cc);
  }

  SCREEN* screen_ = nullptr;
  std::array<int, 2> pipe_{-1, -1};
  bool running_ = false;
  bool wantColor_ = true;
  bool wantMouse_ = false;
  bool pressed_ = false;  // the left button's press was reported, its release not yet
  bool colors_ = false;
  int painted_ = 0;  // rows of the last frame
  std::array<bool, 256> pairReady_{};
  std::array<struct sigaction, kTerminateSignals.size()> oldTerminate_{};
};

}  // namespace

std::unique_ptr<Terminal> NewCursesTerminal(bool color, bool mouse) {
  return std::make_unique<CursesTerminal>(color, mouse);
}

}  // namespace pacedeck::tui
