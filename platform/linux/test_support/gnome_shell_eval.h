#pragma once
// Code for org.gnome.Shell.Eval, which the tests' private shell opens with
// --unsafe-mode, that reaches one of the shell's own modules whatever the
// shell's version: GNOME 45 and later are ES modules, reached by import()
// (their Eval waits for the promise), GNOME 43-44 scripts under `imports`
// (which a GNOME 45 shell refuses with a SyntaxError).

#include <string>

namespace platform::linux_backend {

// Calls `function`, the text of a JavaScript function of one argument, with
// the shell's module `module` ("ui/main", "ui/status/keyboard"); the Eval's
// value is the function's.
inline std::string gnomeShellEvalWith(const std::string& module, const std::string& function) {
  std::string legacy = module;
  for (char& c : legacy) {
    if (c == '/') c = '.';
  }
  return "(f => { let m; try { m = imports." + legacy +
         "; } catch (e) { return import('resource:///org/gnome/shell/" + module +
         ".js').then(f); } return f(m); })(" + function + ")";
}

}  // namespace platform::linux_backend
