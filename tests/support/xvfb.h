// A private X server for window tests: Xvfb on a free display number,
// started by the test and ended with it, and XTest key presses (libXtst is
// loaded at run time, so only its shared library is needed). No X11 header
// is exposed here: its macros clash with GoogleTest's.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

struct PlatProcess;

class Xvfb {
 public:
  Xvfb();  // starts a server; ok() tells whether it came up
  // The same with a screen of its own size ("1280x1024x24").
  explicit Xvfb(const char* screen);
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

// What a window shows on the server, read back from it (not from a GL
// buffer): RGB rows top first. The window must lie wholly on the screen;
// false when it cannot be read.
bool x_window_rgb(const std::string& display, unsigned long window, int* width, int* height,
                  std::vector<unsigned char>* rgb);

// A test suite's own server made the process's display, SDL held to X11;
// ended with the display unset. ok() of the result says whether it came up.
inline Xvfb* xvfb_as_display() {
  Xvfb* x = new Xvfb();
  if (x->ok()) {
    setenv("DISPLAY", x->display().c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
  }
  return x;
}
inline void xvfb_end_display(Xvfb*& x) {
  unsetenv("DISPLAY");
  delete x;
  x = nullptr;
}
