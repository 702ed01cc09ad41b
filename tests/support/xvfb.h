// A private X server for window tests: Xvfb on a free display number,
// started by the test and ended with it, and XTest key presses (libXtst is
// loaded at run time, so only its shared library is needed). No X11 header
// is exposed here: its macros clash with GoogleTest's.
#pragma once

#include <string>

struct PlatProcess;

class Xvfb {
 public:
  Xvfb();  // starts a server; ok() tells whether it came up
  ~Xvfb();
  bool ok() const { return process_ != nullptr; }
  const std::string& display() const { return display_; }

 private:
  PlatProcess* process_ = nullptr;
  std::string display_;
};

// Key presses through the XTest extension: the server delivers them to the
// focused window as a keyboard would.
class XKeys {
 public:
  explicit XKeys(const std::string& display);
  ~XKeys();
  bool ok() const;
  // Gives a window (its X11 id) the input focus.
  void focus(unsigned long window);
  // keysym: an X keysym name such as "Left" or "x".
  void key(const char* keysym, bool down);

 private:
  void* dpy_ = nullptr;
  void* lib_ = nullptr;
  void* fake_ = nullptr;
};
