/*
 * Turns a tree of commands into a bash script, a zsh script or a manual page, and writes one of
 * them to a file. The three renderers build their text in a string and cover the root and its
 * direct subcommands; options of commands nested deeper do not appear. Help texts, names and
 * choices pass through an escaping helper for the target format, and for the shells the quoting
 * comes last, around text already escaped. Generate picks the renderer from the first argument and
 * is the one function here that touches the file system.
 */
#include "cmd/completion/completion.h"

#include <fmt/format.h>

#include "tether/utils/file_io.h"

namespace completion {
namespace {

// Inside single quotes in both shells only the quote itself needs care.
std::string quoted(std::string_view s) {
  // A quote cannot be escaped inside single quotes, so each one closes the string, adds an escaped
  // quote and opens the string again: it's becomes 'it'\''s'. Empty text gives '', which the shell
  // still counts as a word.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The shells split the result at blanks again, in compgen -W and in zsh's value list, so a name or
// choice that contains a blank would be offered as two words.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The words offered for a command: its options' names, then its subcommands.
std::vector<std::string> words(const Command& c) {
  std::vector<std::string> out;
  for (const auto& o : c.options) out.insert(out.end(), o.names.begin(), o.names.end());
  for (const auto& s : c.subcommands) out.push_back(s.name);
  return out;
}

// The bash `case` arms that complete the value after an option; `key` names the command.
void bashValueArms(std::string& out, const std::string& files, const std::string& key,
                   const Command& c) {
  for (const auto& o : c.options) {
    // A flag has no value and so no arm: the word after it falls through to the names offered by
    // the later case on $cmd.
    if (!o.takes_value) continue;
    std::vector<std::string> patterns;
    // The script matches these against $cmd:$prev. For --mode of run the pattern is 'run:--mode';
    // for the root, whose key is empty, --conf gives ':--conf'.
    for (const auto& n : o.names) patterns.push_back(quoted(key + ":" + n));
    std::string arm = fmt::format("    {})\n", fmt::join(patterns, " | "));
    if (o.file_value) {
      arm += "      " + files + "\n";
    } else if (!o.choices.empty()) {
      arm += fmt::format("      COMPREPLY=($(compgen -W {} -- \"$cur\"))\n",
                         quoted(joined(o.choices)));
    } else {
      arm += "      COMPREPLY=()\n";  // a free value: nothing sensible to offer
    }
    // Returning inside the arm keeps the later case on $cmd from replacing the value's COMPREPLY
    // with option names.
    out += arm + "      return 0\n      ;;\n";
  }
}

// Description text inside an _arguments "[...]" or after a _describe colon.
std::string zshText(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Brackets delimit the description and colons separate fields, so "a: [b]" becomes "a\:
    // \[b\]". Shell quoting is left to the caller, which applies quoted() to the finished text.
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string zshSpecs(const Command& c, const std::string& indent) {
  std::string out;
  for (const auto& o : c.options) {
    std::string group;
    // The list in parentheses tells _arguments which names exclude each other: with "(-c --conf)"
    // in front, zsh stops offering --conf once -c is on the line.
    if (o.names.size() > 1) group = "(" + joined(o.names) + ")";
    for (const auto& n : o.names) {
      // The "=" lets the value follow either as the next word or after an equals sign in the same
      // word.
      std::string spec = group + n + (o.takes_value ? "=" : "") + "[" + zshText(o.help) + "]";
      if (o.takes_value) {
        if (o.file_value) {
          spec += ":path:_files";
        } else if (!o.choices.empty()) {
          spec += ":value:(" + joined(o.choices) + ")";
        } else {
          // The blank is the action: zsh then expects a value but offers no matches for it.
          spec += ":value: ";
        }
      }
      // Each spec ends in a line continuation, the last one too, so the caller has to append more
      // of the same command after the returned text.
      out += indent + quoted(spec) + " \\\n";
    }
  }
  return out;
}

// Text for a roff line: backslashes and dashes escaped, a leading dot or quote made harmless.
std::string roff(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\n') {
      // A newline would let the following text start a roff line of its own, where a dot
      // introduces a request. With newlines gone, checking the first character of the whole text
      // below is enough.
      out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// Only ASCII letters change, whatever the locale; other bytes pass through as they are.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// ".TP" entries: "-c, --conf PATH" and its help.
std::string manOptions(const std::vector<Option>& options) {
  std::string out;
  for (const auto& o : options) {
    std::vector<std::string> names;
    for (const auto& n : o.names) names.push_back("\\fB" + roff(n) + "\\fR");
    std::string line = fmt::format("{}", fmt::join(names, ", "));
    if (o.takes_value) {
      std::string value = o.file_value ? "PATH" : "VALUE";
      // Choices replace the placeholder: "fast" and "slow" are joined as "fast slow", and the loop
      // below turns the blank into a bar, giving "fast|slow".
      if (!o.choices.empty()) value = joined(o.choices);
      for (char& c : value)
        if (c == ' ') c = '|';
      line += " \\fI" + roff(value) + "\\fR";
    }
    out += ".TP\n" + line + "\n" + roff(o.help) + "\n";
  }
  return out;
}

}  // namespace

std::string ManPage(const Command& root, const ManInfo& info) {
  std::string out =
      fmt::format(".TH {} 1 \"\" \"{}\" \"User Commands\"\n", upper(root.name), roff(info.version));
  out += fmt::format(".SH NAME\n{} \\- {}\n", roff(root.name), roff(root.help));
  out += ".SH SYNOPSIS\n.B " + roff(root.name) + "\n";
  out += root.subcommands.empty() ? "[\\fIoptions\\fR]\n"
                                  : "[\\fIoptions\\fR] \\fIcommand\\fR [\\fIoptions\\fR]\n";
  if (!info.description.empty()) {
    out += ".SH DESCRIPTION\n";
    for (size_t i = 0; i < info.description.size(); ++i) {
      if (i > 0) out += ".PP\n";
      out += roff(info.description[i]) + "\n";
    }
  }
  if (!root.options.empty()) out += ".SH OPTIONS\n" + manOptions(root.options);
  if (!root.subcommands.empty()) {
    out += ".SH COMMANDS\n";
    for (const auto& s : root.subcommands) {
      out += ".SS " + roff(s.name) + "\n" + roff(s.help) + "\n";
      // The root's options a subcommand also takes are listed once, above.
      std::vector<Option> own;
      for (const auto& o : s.options) {
        bool inherited = false;
        // An option counts as inherited when its whole list of names equals one of the root's,
        // order included. One that adds or drops a name is listed again under the subcommand.
        for (const auto& r : root.options) inherited = inherited || r.names == o.names;
        if (!inherited) own.push_back(o);
      }
      // .RS and .RE indent the entries below the subcommand's heading; the pair is left out when
      // no option is the command's own.
      if (!own.empty()) out += ".RS\n" + manOptions(own) + ".RE\n";
    }
  }
  if (!info.seeAlso.empty()) {
    std::vector<std::string> refs;
    for (const auto& r : info.seeAlso) refs.push_back(roff(r));
    out += fmt::format(".SH SEE ALSO\n{}\n", fmt::join(refs, ", "));
  }
  return out;
}

std::string BashScript(const Command& root) {
  const std::string fn = "_" + root.name + "_complete";
  // Doubled braces are fmt's escape for single ones in the script. With the cursor on the "=" of
  // "--mode =", prev is already the option and only cur is emptied; for "--mode = s" prev holds
  // "=", so it moves back one more word to --mode.
  std::string out = fmt::format(
      "# bash completion for {0}, generated from its command definitions.\n"
      "{1}() {{\n"
      "  local cur=${{COMP_WORDS[COMP_CWORD]}} prev='' cmd='' i\n"
      "  if ((COMP_CWORD > 0)); then prev=${{COMP_WORDS[COMP_CWORD - 1]}}; fi\n"
      "  # bash splits \"-opt=value\" into three words.\n"
      "  if [[ $cur == = ]]; then\n"
      "    cur=''\n"
      "  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
      "    prev=${{COMP_WORDS[COMP_CWORD - 2]}}\n"
      "  fi\n",
      root.name, fn);
  // The first subcommand word chooses the command; the value after an option never does.
  if (!root.subcommands.empty()) {
    // Only the root's options matter here, because the loop stops at the first subcommand and so
    // looks at nothing behind it.
    std::vector<std::string> valued, names;
    for (const auto& o : root.options)
      if (o.takes_value)
        for (const auto& n : o.names) valued.push_back(quoted(n));
    for (const auto& s : root.subcommands) names.push_back(quoted(s.name));
    out += "  for ((i = 1; i < COMP_CWORD; i++)); do\n    case ${COMP_WORDS[i]} in\n";
    // Without this check a root that has no valued options would get an arm with no pattern, which
    // bash rejects as a syntax error. The arm skips the value: in "-c run --" the word run is
    // stepped over and cmd stays empty.
    if (!valued.empty())
      out += fmt::format("      {}) i=$((i + 1)) ;;\n", fmt::join(valued, " | "));
    out += fmt::format(
        "      {})\n        cmd=${{COMP_WORDS[i]}}\n        break\n        ;;\n"
        "    esac\n  done\n",
        fmt::join(names, " | "));
  }
  std::string arms;
  const std::string files = "_" + root.name + "_files";
  // The root's key is the empty string because cmd keeps that value until a subcommand is found.
  bashValueArms(arms, files, "", root);
  for (const auto& s : root.subcommands) bashValueArms(arms, files, s.name, s);
  if (!arms.empty()) out += "  case $cmd:$prev in\n" + arms + "  esac\n";
  out += fmt::format("  case $cmd in\n    '') COMPREPLY=($(compgen -W {} -- \"$cur\")) ;;\n",
                     quoted(joined(words(root))));
  for (const auto& s : root.subcommands) {
    out += fmt::format("    {}) COMPREPLY=($(compgen -W {} -- \"$cur\")) ;;\n", quoted(s.name),
                       quoted(joined(words(s))));
  }
  out += "  esac\n  return 0\n}\n";
  // compopt makes bash treat the matches as file names; its error output is dropped because it
  // fails when the function is called outside a completion. Splitting at newlines alone keeps a
  // file name with blanks in one piece.
  out += fmt::format(
      "_{0}_files() {{\n"
      "  compopt -o filenames 2>/dev/null\n"
      "  local IFS=$'\\n'\n"
      "  COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "}}\n"
      "complete -F {1} {0}\n",
      root.name, fn);
  return out;
}

std::string ZshScript(const Command& root) {
  std::string out = fmt::format(
      "#compdef {0}\n# zsh completion for {0}, generated from its command definitions.\n",
      root.name);
  if (root.subcommands.empty()) {
    return out + "_arguments \\\n" + zshSpecs(root, "  ") + "  && return 0\nreturn 1\n";
  }
  out += "local curcontext=$curcontext state line ret=1\ntypeset -A opt_args\n";
  // The first positional word sets the state "command", later ones "args". The double colon
  // narrows the words to the positional ones, so the subcommand's own _arguments call below sees
  // the subcommand as its command word.
  out += "_arguments -C \\\n" + zshSpecs(root, "  ") +
         "  '1: :->command' \\\n  '*:: :->args' && ret=0\n";
  out += "case $state in\n  command)\n    local -a commands\n    commands=(\n";
  for (const auto& s : root.subcommands) {
    // Both halves are escaped on their own, so the one bare colon is the separator that _describe
    // looks for.
    out += "      " + quoted(zshText(s.name) + ":" + zshText(s.help)) + "\n";
  }
  out += fmt::format(
      "    )\n    _describe -t commands {} commands && ret=0\n    ;;\n  args)\n"
      "    case $line[1] in\n",
      quoted(root.name + " command"));
  for (const auto& s : root.subcommands) {
    out += fmt::format("      {})\n", quoted(s.name));
    if (!s.options.empty()) {
      out += "        _arguments \\\n" + zshSpecs(s, "          ") + "          && ret=0\n";
    }
    out += "        ;;\n";
  }
  out += "    esac\n    ;;\nesac\nreturn ret\n";
  return out;
}

int Generate(const Command& root, const std::vector<std::string>& args, std::string& err,
             const ManInfo& man) {
  // The size is tested first, so args[0] is not read from an empty list. Bad arguments end with 2,
  // a failed write with 1.
  if (args.size() != 2 || (args[0] != "bash" && args[0] != "zsh" && args[0] != "man")) {
    err = "usage: <generator> bash|zsh|man <output file>\n";
    return 2;
  }
  // Replaced whole: a build stopped half-way must not leave half a script that looks done.
  const std::string text = args[0] == "man"    ? ManPage(root, man)
                           : args[0] == "bash" ? BashScript(root)
                                               : ZshScript(root);
  if (auto st = tether::fileio::WriteFileAtomically(args[1], text, 0644); !st) {
    err = fmt::format("cannot write {}: {}\n", args[1], st.error().Text());
    return 1;
  }
  return 0;
}

}  // namespace completion
