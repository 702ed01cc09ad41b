#include "xvfb.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.h"

Xvfb::Xvfb() {
  for (int n = 90 + getpid() % 50; n < 200 && !process_; ++n) {
    struct stat st;
    if (stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) == 0) continue;
    PlatSpawnOptions o;
    o.capture_stdout = 1;
    o.merge_stderr = 1;
    o.search_path = 1;
    PlatProcess* p = plat_process_spawn(
        {"Xvfb", ":" + std::to_string(n), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"}, &o, nullptr);
    if (!p) return;
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    for (int i = 0; i < 200; ++i) {
      if (stat(socket.c_str(), &st) == 0) {
        process_ = p;
        display_ = ":" + std::to_string(n);
        break;
      }
      int code = 0;
      if (plat_process_wait(p, 0, &code) == 1) break;  // it ended: try the next number
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!process_) plat_process_release(p);
  }
}

Xvfb::~Xvfb() {
  if (process_) plat_process_release(process_);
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
