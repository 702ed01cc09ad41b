// The scripted driver and the screenshots.
#include "launcher/platform/launcher_debug.h"
#include "launcher/platform/launcher_env.h"

#include <SDL2/SDL.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_ng_capi.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/ui/launcher_backend.h"

namespace {

constexpr int kMaxCommands = 64;
constexpr unsigned kRgba = 0x1908, kUnsignedByte = 0x1401, kPackAlignment = 0x0D05;
constexpr SDL_JoystickID kScriptPad = 42;

// The commands point into buffer, where launcher_debug_init_text has cut the script apart, so the
// two are reset together; a copied Script would still point into the first one.
struct Script {
  char buffer[2048];
  const char* commands[kMaxCommands];
  int count = 0;
  int next = 0;
  int wait = 0;
  bool active = false;
  char text[256];
};
Script s_script;

int num(const char* s) { return s ? std::atoi(s) : 0; }

bool starts(const char* s, const char* prefix, const char** arg) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(s, prefix, n) != 0) return false;
  *arg = s + n;
  return true;
}

void push_key(LauncherPlatform* p, const char* name) {
  const SDL_Keycode key = std::strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
  if (key == SDLK_UNKNOWN) {
    std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
    return;
  }
  for (int down = 1; down >= 0; --down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = p && p->window ? SDL_GetWindowID(p->window) : 0;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    SDL_PushEvent(&e);
  }
}

void push_click(LauncherPlatform* p, const char* arg) {
  float x = 0, y = 0;
  if (std::sscanf(arg, "%f,%f", &x, &y) != 2) return;
  const Uint32 window = p && p->window ? SDL_GetWindowID(p->window) : 0;
  // The pointer itself is moved as well as a motion event queued, so code that asks SDL for the
  // mouse position and code that follows events can agree on the spot. Fractions are cut:
  // "10.9,20.2" clicks at 10, 20.
  if (p && p->window) SDL_WarpMouseInWindow(p->window, static_cast<int>(x), static_cast<int>(y));
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window;
  e.motion.x = static_cast<int>(x), e.motion.y = static_cast<int>(y);
  SDL_PushEvent(&e);
  for (int down = 1; down >= 0; --down) {
    SDL_Event b{};
    b.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    b.button.windowID = window;
    b.button.button = SDL_BUTTON_LEFT;
    b.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    b.button.clicks = 1;
    b.button.x = static_cast<int>(x), b.button.y = static_cast<int>(y);
    SDL_PushEvent(&b);
  }
}

// Runs the command. 1 the script ends; 0 go on; -1 the command needs the
// model and none exists yet (left for later).
int run_command(LauncherPlatform* p, LauncherUiModel* m, const char* cmd) {
  const char* arg = nullptr;
  if (std::strcmp(cmd, "quit") == 0) return 1;
  if (starts(cmd, "wait:", &arg)) {
    s_script.wait = num(arg);
    return 0;
  }
  if (starts(cmd, "shot:", &arg)) {
    // The size in pixels is passed, not the window's, because ReadPixels counts in pixels, and the
    // two can differ on a scaled display.
    if (p && p->window) launcher_capture_png(arg, p->pixel_width, p->pixel_height);
    return 0;
  }
  if (starts(cmd, "key:", &arg)) {
    push_key(p, arg);
    return 0;
  }
  if (starts(cmd, "text:", &arg)) {
    kelvane_copy_text(s_script.text, sizeof s_script.text, arg);
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = p && p->window ? SDL_GetWindowID(p->window) : 0;
    kelvane_copy_text(e.text.text, sizeof e.text.text, s_script.text);
    SDL_PushEvent(&e);
    return 0;
  }
  if (starts(cmd, "click:", &arg)) {
    push_click(p, arg);
    return 0;
  }
  if (starts(cmd, "size:", &arg)) {
    int w = 0, h = 0;
    if (std::sscanf(arg, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && p && p->window) {
      SDL_SetWindowSize(p->window, w, h);
      launcher_platform_refresh_metrics(p);
    }
    return 0;
  }
  // Commands on the model.
  static const char* const kViews[] = {"dashboard", "settings", "controller", "netplay",     "mods",
                                       "assist_tools", "credits", "lobby",  "netplay_mode"};
  // Names are recognised before m is tested: an unknown command is reported and passed over even
  // without a model, while a known one has to wait. A new model command needs its prefix both here
  // and in the chain below.
  const bool model_command = starts(cmd, "view:", &arg) || starts(cmd, "mod-select:", &arg) ||
                             starts(cmd, "resource-import:", &arg) || std::strcmp(cmd, "wait-ready") == 0 ||
                             starts(cmd, "player:", &arg) || starts(cmd, "tab:", &arg) ||
                             starts(cmd, "start:", &arg) || starts(cmd, "disc:", &arg) ||
                             starts(cmd, "cardtab:", &arg) || starts(cmd, "capbtn:", &arg) ||
                             starts(cmd, "cappad:", &arg) || starts(cmd, "caphk:", &arg) ||
                             starts(cmd, "capassist:", &arg) || starts(cmd, "padbutton:", &arg) ||
                             starts(cmd, "padaxis:", &arg);
  if (!model_command) {
    std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
    return 0;
  }
  if (!m) return -1;
  if (starts(cmd, "view:", &arg)) {
    // The position in kViews is the view number: "view:mods" sets 4. An unknown name leaves the
    // view as it is.
    for (int i = 0; i < 9; ++i)
      if (std::strcmp(arg, kViews[i]) == 0) m->view = i;
  } else if (starts(cmd, "mod-select:", &arg)) {
    m->selected_feature = num(arg);
  } else if (std::strcmp(cmd, "wait-ready") == 0) {
    // 2 makes step keep this command, so the script halts here until the job is over; the commands
    // after it wait too.
    if (m->jobs.job_busy) return 2;  // again next frame
  } else if (starts(cmd, "player:", &arg)) {
    const int n = num(arg);
    m->player = n < 0 ? 0 : n > 7 ? 7 : n;
  } else if (starts(cmd, "tab:", &arg)) {
    m->player_tab = num(arg);
  } else if (starts(cmd, "start:", &arg)) {
    m->start_entry = num(arg);
  } else if (starts(cmd, "disc:", &arg)) {
    m->disc_slot = num(arg);
  } else if (starts(cmd, "cardtab:", &arg)) {
    m->card_tab = num(arg);
  } else if (starts(cmd, "capbtn:", &arg) || starts(cmd, "cappad:", &arg) || starts(cmd, "caphk:", &arg)) {
    // The fourth letter tells the three apart: 'b' in capbtn gives 1, 'p' in cappad 2, and 'h' in
    // caphk 3.
    m->capture_kind = cmd[3] == 'b' ? 1 : cmd[3] == 'p' ? 2 : 3;
    m->capture_index = num(arg);
  } else if (starts(cmd, "capassist:", &arg)) {
    int i = 0, pad = 0;
    std::sscanf(arg, "%d,%d", &i, &pad);
    m->capture_kind = 4, m->capture_index = i, m->capture_pad = pad;
  } else if (starts(cmd, "padbutton:", &arg)) {
    const int b = num(arg);
    if (b >= 0 && b <= 31) {
      for (int down = 1; down >= 0; --down) {
        SDL_Event e{};
        e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        e.cbutton.which = kScriptPad;
        e.cbutton.button = static_cast<Uint8>(b);
        e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
        SDL_PushEvent(&e);
      }
    }
  } else if (starts(cmd, "padaxis:", &arg)) {
    int a = -1, v = 0;
    // The ranges are checked before the casts to Uint8 and Sint16, which would otherwise wrap:
    // 40000 would arrive as -25536. A bad value sends nothing, but the command is used up.
    if (std::sscanf(arg, "%d,%d", &a, &v) == 2 && a >= 0 && a <= 5 && v >= -32768 && v <= 32767) {
      SDL_Event e{};
      e.type = SDL_CONTROLLERAXISMOTION;
      e.caxis.which = kScriptPad;
      e.caxis.axis = static_cast<Uint8>(a);
      e.caxis.value = static_cast<Sint16>(v);
      SDL_PushEvent(&e);
    }
  }
  // resource-import: the mods pages' import; without a provider it is
  // consumed without effect.
  return 0;
}

// One step; 1 at the end.
int step(LauncherPlatform* p, LauncherUiModel* m) {
  // At most one command or one count of a wait is spent per call. After "wait:3" the next three
  // calls only count down and the fourth runs the following command; a wait at the end of the
  // script is served before the end is reported.
  if (!s_script.active) return 0;
  if (s_script.wait > 0) {
    --s_script.wait;
    return 0;
  }
  if (s_script.next >= s_script.count) return 1;
  const int r = run_command(p, m, s_script.commands[s_script.next]);
  if (r == -1 || r == 2) return 0;
  ++s_script.next;
  return r == 1 ? 1 : 0;
}

}  // namespace

void launcher_debug_init_text(const char* script) {
  s_script = Script{};
  if (!script) return;
  kelvane_copy_text(s_script.buffer, sizeof s_script.buffer, script);
  char* save = nullptr;
  // strtok_r writes terminators into buffer and passes over empty pieces, so "a;;b" is two
  // commands. After 64 commands the rest is dropped.
  for (char* piece = strtok_r(s_script.buffer, ";", &save); piece && s_script.count < kMaxCommands;
       piece = strtok_r(nullptr, ";", &save)) {
    while (*piece == ' ') ++piece;
    if (*piece) s_script.commands[s_script.count++] = piece;
  }
  s_script.active = s_script.count > 0;
  if (s_script.active) std::fprintf(stderr, "[dbg] script: %d commands\n", s_script.count);
}

void launcher_debug_init(void) { launcher_debug_init_text(launcher_env_value(LAUNCHER_ENV_DAV_SCRIPT)); }
int launcher_debug_active(void) { return s_script.active ? 1 : 0; }
int launcher_debug_count(void) { return s_script.count; }

void launcher_debug_step(LauncherPlatform* p, LauncherUiModel* m) {
  // Once an exit is chosen the script stands still, so it cannot replace an exit_action set
  // elsewhere.
  if (!m || m->exit_action) return;
  if (step(p, m)) m->exit_action = 2;
}

// With no model, commands on it come back as -1 and stay for launcher_debug_step, while the others
// run now. A 1 means the script ended or met "quit"; the caller must act on it, as there is no
// exit_action to set.
int launcher_debug_step_pending(LauncherPlatform* p) { return step(p, nullptr); }

// Looks ahead without running anything: 1 means the next step will be a shot, so the picture has
// to be in the frame buffer by then. The tests mirror those in step and must change with them.
int launcher_debug_reads_pixels(void) {
  if (!s_script.active || s_script.wait > 0 || s_script.next >= s_script.count) return 0;
  return std::strncmp(s_script.commands[s_script.next], "shot:", 5) == 0 ? 1 : 0;
}

int launcher_capture_png(const char* path, int width, int height) {
  if (!path || width <= 0 || height <= 0) return 0;
  const LauncherGl* gl = launcher_gl();
  // The cast comes first so that the product is taken in size_t; width * height * 4 in int could
  // overflow.
  std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  bool ok = gl != nullptr;
  if (ok) {
    // Reads from the current GL context, so the picture must be drawn already. Alignment 1 means
    // rows without padding, which is how the vector is sized.
    gl->PixelStorei(kPackAlignment, 1);
    gl->ReadPixels(0, 0, width, height, kRgba, kUnsignedByte, rgba.data());
    for (int y = 0; y < height; ++y) {
      // OpenGL delivers the bottom row first and PNG wants the top row first, so the rows are
      // turned over: with height 3, output row 0 comes from row 2. Alpha is dropped on the way.
      const unsigned char* src = rgba.data() + static_cast<size_t>(height - 1 - y) * width * 4;
      unsigned char* dst = rgb.data() + static_cast<size_t>(y) * width * 3;
      for (int x = 0; x < width; ++x) std::memcpy(dst + x * 3, src + x * 4, 3);
    }
    ok = stbi_write_png(path, width, height, 3, rgb.data(), width * 3) != 0;
  }
  if (ok)
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
  else
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
  return ok ? 1 : 0;
}
