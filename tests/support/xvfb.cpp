#include "xvfb.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include "platform/process.h"

Xvfb::Xvfb() {
  // The server picks a free display number itself (stale lock files of
  // killed servers included) and writes it to standard output once it
  // accepts connections: no guess at numbers, no race with a socket left
  // behind by an earlier server. Two servers starting at once can still
  // pick the same number, and the later one then exits at once: it is
  // started again, up to five times.
  for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
    PlatSpawnOptions o;
    o.capture_stdout = 1;
    o.capture_stderr = 1;
    o.search_path = 1;
    PlatProcess* p = plat_process_spawn(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"}, &o, nullptr);
    if (!p) return;
    for (int i = 0; i < 400; ++i) {
      int code = 0;
      const int ended = plat_process_wait(p, 25, &code);
      const std::string& out = plat_process_stdout(p);
      const size_t eol = out.find('\n');
      if (eol != std::string::npos && eol > 0) {
        process_ = p;
        display_.assign(out, 0, eol);
        display_.insert(display_.begin(), ':');
        return;
      }
      if (ended == 1 || ended < 0) break;
    }
    plat_process_release(p);
  }
}

Xvfb::~Xvfb() {
  if (!process_) return;
  // Asked to end, the server removes its lock file and socket; killed
  // outright it would leave them behind for every later run to step over.
  kill(static_cast<pid_t>(plat_process_pid(process_)), SIGTERM);
  int code = 0;
  plat_process_wait(process_, 3000, &code);
  plat_process_release(process_);
}

namespace {
using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);
}

XKeys::XKeys(const std::string& display) {
  dpy_ = XOpenDisplay(display.c_str());
  lib_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
  if (lib_) fake_ = dlsym(lib_, "XTestFakeKeyEvent");
}

XKeys::~XKeys() {
  if (dpy_) XCloseDisplay(static_cast<Display*>(dpy_));
  if (lib_) dlclose(lib_);
}

bool XKeys::ok() const { return dpy_ && fake_; }

void XKeys::focus(unsigned long window) {
  Display* d = static_cast<Display*>(dpy_);
  XSetInputFocus(d, static_cast<::Window>(window), RevertToParent, CurrentTime);
  XSync(d, False);
}

void XKeys::key(const char* keysym, bool down) {
  Display* d = static_cast<Display*>(dpy_);
  reinterpret_cast<FakeKey>(fake_)(d, XKeysymToKeycode(d, XStringToKeysym(keysym)), down ? True : False, 0);
  XSync(d, False);
}
