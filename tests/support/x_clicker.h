// Clicks on a window made by the X server's test extension (XTest), as
// xdotool, touchpads and remote desktops send them, asked for by the
// launcher script's "text:" marks: each mark names a place of the window
// (logical units from its top-left corner, the window at a scale of 1).
// A watch on SDL's event queue sees the mark's text event and has the
// server move the pointer and press there; the window reads the result
// through its own event queue. Include it last: Xlib's macros (None, Bool,
// Status) clash with the test headers.
#pragma once

#include <SDL2/SDL.h>

#include <map>
#include <string>
#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

// What a "text:" mark makes the X server do:
//   NAME        motion (XTest), press and release in one burst;
//   warp:NAME   the pointer warped there (XWarpPointer, as xdotool, window
//               managers and remote desktops move it: no raw device event);
//   burst:NAME  warped there, pressed and released in one burst;
//   down, up    the button pressed or released where the pointer rests.
struct XClicker {
  SDL_Window* window = nullptr;
  Display* x = nullptr;
  std::map<std::string, std::pair<int, int>> places;

  // The server of DISPLAY, when it has the extension.
  bool open() {
    x = XOpenDisplay(nullptr);
    int ev = 0, err = 0, major = 0, minor = 0;
    return x && XTestQueryExtension(x, &ev, &err, &major, &minor);
  }
  void watch(SDL_Window* w) {
    window = w;
    SDL_AddEventWatch(on_event, this);
  }
  void close() {
    SDL_DelEventWatch(on_event, this);
    if (x) XCloseDisplay(x);
    x = nullptr;
  }

  static int on_event(void* ctx, SDL_Event* e) {
    if (e->type != SDL_TEXTINPUT) return 0;
    auto* c = static_cast<XClicker*>(ctx);
    if (!c->x) return 0;
    const std::string text = e->text.text;
    if (text == "down" || text == "up") {
      XTestFakeButtonEvent(c->x, 1, text == "down", 0);
      XSync(c->x, 0);
      return 0;
    }
    const bool warp = text.rfind("warp:", 0) == 0, burst = text.rfind("burst:", 0) == 0;
    const auto it = c->places.find(warp ? text.substr(5) : burst ? text.substr(6) : text);
    if (it == c->places.end() || !c->window) return 0;
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(c->window, &wx, &wy);
    if (warp || burst)
      XWarpPointer(c->x, 0, DefaultRootWindow(c->x), 0, 0, 0, 0, wx + it->second.first, wy + it->second.second);
    else
      XTestFakeMotionEvent(c->x, -1, wx + it->second.first, wy + it->second.second, 0);
    if (!warp) {
      XTestFakeButtonEvent(c->x, 1, 1, 0);  // press
      XTestFakeButtonEvent(c->x, 1, 0, 0);  // release
    }
    XSync(c->x, 0);
    return 0;
  }
};
