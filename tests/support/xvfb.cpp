#include "xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include "platform/process.h"

Xvfb::Xvfb() : Xvfb("1024x768x24") {}

Xvfb::Xvfb(const char* screen) {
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
        {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, &o, nullptr);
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

namespace {
bool s_x_error = false;
int note_x_error(Display*, XErrorEvent*) {
  s_x_error = true;
  return 0;
}
// The shift that brings a channel's mask down to its lowest bit.
int mask_shift(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++s;
  return s;
}
}  // namespace

bool x_window_rgb(const std::string& display, unsigned long window, int* width, int* height,
                  std::vector<unsigned char>* rgb) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  s_x_error = false;
  XErrorHandler old = XSetErrorHandler(note_x_error);
  XWindowAttributes a{};
  XImage* img = nullptr;
  if (XGetWindowAttributes(d, static_cast<::Window>(window), &a) && a.width > 0 && a.height > 0)
    img = XGetImage(d, static_cast<::Window>(window), 0, 0, static_cast<unsigned>(a.width),
                    static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  XSync(d, False);
  XSetErrorHandler(old);
  const bool ok = img && !s_x_error;
  if (ok) {
    *width = a.width, *height = a.height;
    rgb->assign(static_cast<size_t>(a.width) * a.height * 3, 0);
    const int rs = mask_shift(img->red_mask), gs = mask_shift(img->green_mask), bs = mask_shift(img->blue_mask);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        const unsigned long px = XGetPixel(img, x, y);
        unsigned char* q = rgb->data() + (static_cast<size_t>(y) * a.width + x) * 3;
        q[0] = static_cast<unsigned char>((px & img->red_mask) >> rs);
        q[1] = static_cast<unsigned char>((px & img->green_mask) >> gs);
        q[2] = static_cast<unsigned char>((px & img->blue_mask) >> bs);
      }
  }
  if (img) XDestroyImage(img);
  XCloseDisplay(d);
  return ok;
}
