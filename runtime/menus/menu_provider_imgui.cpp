// The PlayStation in-game menu of Dear ImGui: the standard settings menu
// plus PlayStation rows, SDL key and gamepad events turned into the menu's
// input codes, and the menu drawn in an ImGui context of its own through
// the OpenGL 3 backend into whatever OpenGL context presents. Every value
// goes through the shell's host table; the provider keeps small copies only
// (video settings, the disc choice, the pause choice) and posts changes
// back through the host's slots.
//
// The menu moves by input codes only: the toggle keys, the chord and the
// code of each key and button are this provider's own, and the mouse is
// absent. The keyboard reaches the ImGui context as well, through ImGui's
// SDL2 platform backend, so that a text field of the menu can be typed
// into; the backend is set up on the thread that delivers the events (the
// one that owns the window), and its per-frame step is not used, since the
// draw call gives the size and the frame time and keeps the mouse away.
//
// One lock, kvu_psx::lock, covers every entry point: the emulation thread
// delivers events and opens or closes the menu while the presenting thread
// draws it, and the model is never touched by both at once.
#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/runtime_files.h"
#include "menus/imgui_fonts.h"
#include "menus/menu_host.h"
#include "menus/runtime_ui.h"

namespace kvu_psx {

std::mutex& lock();
KelvaneRuntimeUi* model();
void input(int code);
int sdl_event(const SDL_Event* e);
void draw(int width, int height);
void release_gl();
ImGuiContext* context();

}  // namespace kvu_psx

namespace {

// Bits of the standard menu (the standard builder's table).
constexpr uint64_t kFullscreenBit = 1ull << 0, kWindowScaleBit = 1ull << 1, kVolumeBit = 1ull << 11,
                   kResumeBit = 1ull << 12, kLauncherBit = 1ull << 17, kQuitBit = 1ull << 18,
                   kPauseInMenuBit = 1ull << 20;
constexpr uint32_t kSessionRestart = 0x10000;

const char* const kRenderers[] = {"Software", "OpenGL", "Vulkan"};
const char* const kVsyncLabels[] = {"Off", "On", "Adaptive", "VRR"};
const int32_t kVsyncValues[] = {0, 1, -1, 2};
const int32_t kRendererValues[] = {0, 1, 2};
const char* const kPorts[] = {"Port 1", "Port 2"};
const char* const kResolutions[] = {"1x (Native)", "2x", "3x", "4x", "5x", "6x", "8x"};
const char* const kAntialiasing[] = {"Off", "FXAA", "FXAA (high quality)"};
const char* const kSmoothing[] = {"Game default", "Smooth", "Sharp"};
const char* const kTextureFiltering[] = {"Game default", "Nearest", "Bilinear", "xBR"};
const char* const kDithering[] = {"Off (true colour)", "Console", "Fine"};

constexpr int32_t TOGGLE = KELVANE_RUNTIME_UI_KIND_TOGGLE, RANGE = KELVANE_RUNTIME_UI_KIND_RANGE,
                  CHOICE = KELVANE_RUNTIME_UI_KIND_CHOICE, ACTION = KELVANE_RUNTIME_UI_KIND_ACTION;

struct SessionRow {
  KelvaneRuntimeUiItem item;
  int row;
};

// In the order they join the menu (media.reinsert first, and only with a disc).
const SessionRow kSessionRows[] = {
    {{"media.reinsert", "Disc", "Reinsert current disc", "Open and close the lid with the same disc.", ACTION, 0, 0, 0,
      nullptr, 0, nullptr},
     4},
    {{"input.controller_port", "Input", "Controller 1 port",
      "Move controller 1 to console port 2 or back, as if the plug were moved. Some games ask for it.", CHOICE, 0, 1,
      1, kPorts, 2, nullptr},
     3},
    {{"system.restart_game", "System", "Restart game",
      "Reset the console: the game starts again from its boot screen. Unsaved progress is lost.", ACTION, 0, 0, 0,
      nullptr, 0, nullptr},
     5},
    {{"graphics.internal_resolution", "Graphics", "Internal resolution",
      "Render the 3D picture at a higher scale. Higher is sharper and uses more GPU.", CHOICE, 0, 6, 1, kResolutions,
      7, nullptr},
     6},
    {{"graphics.pgxp", "Graphics", "PGXP precision",
      "Steadier 3D: polygons stop wobbling and textures stop warping. Applies with a quick restart.", TOGGLE, 0, 1, 1,
      nullptr, 0, nullptr},
     7},
    {{"graphics.antialiasing", "Graphics", "Antialiasing", "Smooth jagged edges of the finished picture.", CHOICE, 0,
      2, 1, kAntialiasing, 3, nullptr},
     9},
    {{"graphics.crt_filter", "Graphics", "CRT filter",
      "A period TV look (colour and scanlines). Applies with a quick restart.", TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
     8},
    {{"display.scanlines", "Display", "Scanlines", "Dark gaps between display lines, like a CRT. Uses the CRT filter.",
      TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
     10},
    {{"display.smoothing", "Display", "Smoothing",
      "How the picture is scaled to the window: Smooth blends pixels, Sharp keeps hard edges.", CHOICE, 0, 2, 1,
      kSmoothing, 3, nullptr},
     11},
    {{"display.texture_filtering", "Display", "Texture filtering",
      "Nearest is the console's look; Bilinear softens; xBR rounds pixel-art edges.", CHOICE, 0, 3, 1,
      kTextureFiltering, 4, nullptr},
     12},
    {{"display.dithering", "Display", "Dithering",
      "The console's dither pattern. Off shows true colour; Fine dithers at the internal resolution.", CHOICE, 0, 2, 1,
      kDithering, 3, nullptr},
     14},
};

struct Provider {
  const PsxMenuHost* host = nullptr;
  KelvaneRuntimeUi* ui = nullptr;
  KelvaneRuntimeUiItem items[6 + sizeof kSessionRows / sizeof kSessionRows[0]] = {};
  PsxHostVideoSettings video = {};
  char subtitle[96] = "";
  char status[160] = "";
  int paused = 0;
  uint32_t restart = 0;
  int restart_armed = 0;
  int disc = 1;
  int pause_in_menu = 1;
  int renderers = 2;
  int vsync_overridden = 0;
  uint32_t pad_held = 0;
  SDL_Window* window = nullptr;
  void* gl_context = nullptr;
  ImGuiContext* ctx = nullptr;
  int gl_ready = 0;
  int sdl_ready = 0;  // the SDL2 platform backend is set up in ctx
  uint64_t last_ns = 0;
};

Provider g;

bool has_session() { return g.host && g.host->session_get && g.host->session_set && g.host->session_enabled; }
int disc_count() { return g.host && g.host->disc_count ? g.host->disc_count() : 0; }
int disc_mounted() { return g.host && g.host->disc_mounted ? g.host->disc_mounted() : 0; }
bool netplay() { return g.host && g.host->netplay_active && g.host->netplay_active(); }

void show(const char* text) {
  std::snprintf(g.status, sizeof g.status, "%s", text);
  kelvane_runtime_ui_set_status(g.ui, g.status);
}

int session_of(const KelvaneRuntimeUiItem* it) {
  if (!it || !it->id) return 0;
  if (!std::strcmp(it->id, "display.window_scale")) return 1;
  if (!std::strcmp(it->id, "audio.volume")) return 2;
  for (const SessionRow& r : kSessionRows)
    if (!std::strcmp(it->id, r.item.id)) return r.row;
  return 0;
}

bool is(const KelvaneRuntimeUiItem* it, const char* id) { return it->id && !std::strcmp(it->id, id); }

void close_menu() { kelvane_runtime_ui_close(g.ui); }

int cb_get(void*, const KelvaneRuntimeUiItem* it, int* out) {
  if (const int row = session_of(it)) return has_session() && g.host->session_get(row, out) ? 1 : 0;
  if (is(it, "display.fullscreen")) *out = g.video.fullscreen;
  else if (is(it, "graphics.renderer")) *out = g.video.renderer;
  else if (is(it, "graphics.render_thread")) *out = g.video.render_thread;
  else if (is(it, "graphics.present_thread")) *out = g.video.present_thread;
  else if (is(it, "graphics.vsync")) *out = g.video.vsync;
  else if (is(it, "system.pause_in_menu")) *out = g.pause_in_menu;
  else if (is(it, "media.disc")) *out = g.disc;
  else return 0;
  return 1;
}

// The help of a look row the running game cannot change (the built-in
// packages behind it are chosen before the game starts).
constexpr const char* kSetInLauncher =
    "Unavailable while the game runs: choose it in the launcher's Settings (System, Return to launcher).";

// A quick restart starts the game again from its boot: the player is told
// before closing the menu loses what was not saved.
constexpr const char* kQuickRestartNotice =
    "Applies with a quick restart when you close the menu. Unsaved progress is lost.";

void apply_video() {
  const int r = g.host && g.host->video_apply ? g.host->video_apply(&g.video) : 0;
  if (r < 0) {
    show("Applies after the match");
    return;
  }
  g.restart = (g.restart & kSessionRestart) | (static_cast<uint32_t>(r) & 7u);
  if (g.restart) show(kQuickRestartNotice);
}

int cb_set(void*, const KelvaneRuntimeUiItem* it, int value) {
  if (const int row = session_of(it)) {
    const int r = has_session() ? g.host->session_set(row, value) : 0;
    if (r == 2) {
      g.restart |= kSessionRestart;
      show(kQuickRestartNotice);
      return 1;
    }
    if (r) return 1;
    if (netplay()) show("Unavailable online");
    return 0;
  }
  if (is(it, "display.fullscreen")) {
    g.video.fullscreen = value;
  } else if (is(it, "graphics.renderer")) {
    if (value < 0 || value > g.renderers - 1) return 0;
    g.video.renderer = value;
  } else if (is(it, "graphics.render_thread")) {
    g.video.render_thread = value ? 1 : 0;
  } else if (is(it, "graphics.present_thread")) {
    g.video.present_thread = value ? 1 : 0;
  } else if (is(it, "graphics.vsync")) {
    g.video.vsync = value;
  } else if (is(it, "system.pause_in_menu")) {
    g.pause_in_menu = value ? 1 : 0;
    if (g.pause_in_menu && kelvane_runtime_ui_is_open(g.ui) && !g.paused && g.host && g.host->set_paused)
      g.paused = g.host->set_paused(1);
    else if (!g.pause_in_menu && g.paused && g.host && g.host->set_paused) {
      g.host->set_paused(0);
      g.paused = 0;
    }
    return 1;
  } else if (is(it, "media.disc")) {
    if (value < 1 || value > disc_count()) return 0;
    g.disc = value;
    return 1;
  } else {
    return 0;
  }
  apply_video();
  return 1;
}

int cb_enabled(void*, const KelvaneRuntimeUiItem* it) {
  if (const int row = session_of(it)) return has_session() && g.host->session_enabled(row) ? 1 : 0;
  if (is(it, "graphics.render_thread")) return g.video.renderer == 1;
  if (is(it, "graphics.present_thread")) return g.video.renderer == 1 && g.video.render_thread;
  if (is(it, "graphics.vsync")) return !g.vsync_overridden;
  if (it->id && !std::strncmp(it->id, "media.", 6)) return disc_count() > 1 && !netplay();
  return 1;
}

void request_exit(int kind) {
  if (g.host && g.host->request_exit) g.host->request_exit(kind);
}

int cb_action(void*, const KelvaneRuntimeUiItem* it) {
  if (!is(it, "system.restart_game")) g.restart_armed = 0;
  if (is(it, "system.resume")) {
    close_menu();
  } else if (is(it, "system.return_to_launcher")) {
    close_menu();
    request_exit(1);
  } else if (is(it, "system.quit")) {
    close_menu();
    request_exit(0);
  } else if (is(it, "system.restart_game")) {
    if (!has_session() || !g.host->session_enabled(5)) {
      show("Restart is unavailable online.");
    } else if (!g.restart_armed) {
      // A restart loses whatever was not saved: it takes a second press.
      g.restart_armed = 1;
      show("Press again to restart the game. Unsaved progress is lost.");
    } else {
      g.restart_armed = 0;
      if (g.host->session_set(5, 1)) {
        g.restart = 0;
        close_menu();
        request_exit(2);
      } else {
        show("Restart is unavailable in this game mode.");
      }
    }
  } else if (is(it, "media.reinsert")) {
    if (has_session() && g.host->session_set(4, 1)) close_menu();
    else show("Disc changes are unavailable in this game mode.");
  } else if (is(it, "media.insert")) {
    const int r = g.host && g.host->disc_insert ? g.host->disc_insert(g.disc) : -2;
    if (r == 0) close_menu();
    else if (r == 3) show("Disc changes are unavailable in this game mode.");
    else show("That disc could not be inserted.");
  }
  return 0;
}

void cb_visibility(void*, int open) {
  if (!g.host) return;
  if (open) {
    kelvane_runtime_ui_enter_section(g.ui, 0);
    kelvane_runtime_ui_leave_section(g.ui);
    if (g.host->video_get) g.host->video_get(&g.video);
    g.restart_armed = 0;
    g.restart = 0;
    const int mounted = disc_mounted();
    g.disc = mounted > 1 ? mounted : 1;
    if (disc_count() > 1) std::snprintf(g.subtitle, sizeof g.subtitle, "Mounted: Disc %d", mounted);
    else g.subtitle[0] = '\0';
    if (g.pause_in_menu && g.host->set_paused) {
      g.paused = g.host->set_paused(1);
      if (!g.paused) show("Online: the game keeps running");
    }
    return;
  }
  if (g.paused && g.host->set_paused) g.host->set_paused(0);
  g.paused = 0;
  if (g.restart) {
    g.restart = 0;
    request_exit(2);
  }
}

int p_attach(void*, void* window, void* gl_context, const PsxMenuHost* host) {
  std::lock_guard<std::mutex> hold(kvu_psx::lock());
  if (!host || host->version != PSX_MENU_HOST_VERSION) return 0;
  if (static_cast<uint32_t>(host->builtin_provider) != 0 && !(host->disc_count && host->disc_count() > 1)) return 0;
  g.host = host;
  g.window = static_cast<SDL_Window*>(window);
  g.gl_context = gl_context;
  kelvane_runtime_ui_destroy(g.ui);
  g.ui = nullptr;
  const int d = disc_count();
  g.renderers = 2;
  g.vsync_overridden = 0;
  size_t n = 0;
  g.items[n++] = {"graphics.renderer", "Graphics", "Renderer", "Applies with a restart when the menu closes.", CHOICE, 0,
                  g.renderers - 1, 1, kRenderers, static_cast<size_t>(g.renderers), kRendererValues};
  g.items[n++] = {"graphics.render_thread", "Graphics", "Render thread",
                  "Use a second CPU thread for OpenGL; restarts when this menu closes.", TOGGLE, 0, 1, 1, nullptr, 0,
                  nullptr};
  g.items[n++] = {"graphics.present_thread", "Graphics", "Present thread",
                  "Present OpenGL frames on another thread. Requires Render thread; restarts when this menu closes.",
                  TOGGLE, 0, 1, 1, nullptr, 0, nullptr};
  g.items[n++] = {"graphics.vsync", "Graphics", "VSync", "Driver synchronization and variable-refresh presentation.",
                  CHOICE, 0, 2, 1, kVsyncLabels, 3, kVsyncValues};
  if (d > 1) {
    g.items[n++] = {"media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.", RANGE, 1, d, 1,
                    nullptr, 0, nullptr};
    g.items[n++] = {"media.insert", "Disc", "Insert disc and resume", "Change the disc while the game keeps running.",
                    ACTION, 0, 0, 0, nullptr, 0, nullptr};
  }
  KelvaneRuntimeUiConfig c{};
  c.desc.title = "Game menu";
  c.desc.subtitle = g.subtitle;
  c.desc.theme = "psx";
  c.desc.accept_hint = "Enter / Cross";
  c.desc.back_hint = "Esc / Circle";
  c.desc.get = cb_get;
  c.desc.set = cb_set;
  c.desc.action = cb_action;
  c.desc.enabled = cb_enabled;
  c.desc.visibility = cb_visibility;
  c.window_scale_max = 4;
  if (has_session()) {
    c.standard = kFullscreenBit | kWindowScaleBit | kVolumeBit | kResumeBit | kLauncherBit | kQuitBit | kPauseInMenuBit;
    for (const SessionRow& r : kSessionRows) {
      if (r.row == 4 && d < 1) continue;
      g.items[n] = r.item;
      // A row the host can neither read nor change shows "Unavailable":
      // its help says why and where the choice is made instead.
      int v = 0;
      if (!g.host->session_enabled(r.row) && !g.host->session_get(r.row, &v)) g.items[n].help = kSetInLauncher;
      ++n;
    }
  } else {
    c.standard = kFullscreenBit | kResumeBit | kLauncherBit | kQuitBit | kPauseInMenuBit;
  }
  c.extra_items = g.items;
  c.extra_count = n;
  g.ui = kelvane_runtime_ui_create_standard(&c);
  if (!g.ui) {
    g.host = nullptr;
    return 0;
  }
  return 1;
}

int p_event(void*, const void* e) { return kvu_psx::sdl_event(static_cast<const SDL_Event*>(e)); }

int p_is_open(void*) {
  std::lock_guard<std::mutex> hold(kvu_psx::lock());
  return kelvane_runtime_ui_is_open(g.ui);
}

void p_set_open(void*, int open) {
  std::lock_guard<std::mutex> hold(kvu_psx::lock());
  if (open) kelvane_runtime_ui_open(g.ui);
  else kelvane_runtime_ui_close(g.ui);
}

void p_draw(void*, int width, int height) { kvu_psx::draw(width, height); }

void p_detach(void*) {
  kvu_psx::release_gl();
  std::lock_guard<std::mutex> hold(kvu_psx::lock());
  kelvane_runtime_ui_close(g.ui);
  kelvane_runtime_ui_destroy(g.ui);
  g.ui = nullptr;
  g.host = nullptr;
  g.window = nullptr;
  g.gl_context = nullptr;
}

const PsxMenuProvider g_provider = {PSX_MENU_PROVIDER_VERSION, "kelvane-ui", nullptr, p_attach, p_event, p_is_open,
                                    p_set_open, p_draw, p_detach, {nullptr, nullptr, nullptr}};

bool toggle_key(const SDL_KeyboardEvent& k) {
  return k.keysym.sym == SDLK_F10 || (k.keysym.sym == SDLK_l && (k.keysym.mod & KMOD_CTRL));
}

// The keyboard, typed text and the window's focus go to the ImGui context
// through the SDL2 platform backend once the menu has been drawn (the
// context exists from the first draw). Presses and text only while the
// menu is open; releases always, so that no key stays down in ImGui when
// it was let go with the menu closed. Mouse and gamepad events are not
// given: the menu has no mouse, and ImGui's own gamepad navigation stays
// off. Called under the lock.
void feed_imgui(const SDL_Event* e, bool open) {
  if (!g.ctx || !g.window) return;
  const bool release = e->type == SDL_KEYUP;
  const bool wanted = release || (open && (e->type == SDL_KEYDOWN || e->type == SDL_TEXTINPUT)) ||
                      (e->type == SDL_WINDOWEVENT && (e->window.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
                                                      e->window.event == SDL_WINDOWEVENT_FOCUS_LOST));
  if (!wanted) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(g.ctx);
  if (!g.sdl_ready && SDL_GetCurrentVideoDriver()) {
    // The backend's set-up turns on SDL's click-through on focus for the
    // whole program; the host's own value is put back.
    const char* hint = SDL_GetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH);
    const bool had_hint = hint != nullptr;
    const std::string kept = had_hint ? hint : "";
    if (ImGui_ImplSDL2_InitForOpenGL(g.window, g.gl_context)) {
      g.sdl_ready = 1;
      // The host owns the cursor (its visibility follows the mouse policy).
      ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    }
    if (had_hint) SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, kept.c_str());
    else SDL_ResetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH);
  }
  if (g.sdl_ready) ImGui_ImplSDL2_ProcessEvent(e);
  ImGui::SetCurrentContext(previous);
}

}  // namespace

namespace kvu_psx {

std::mutex& lock() {
  static std::mutex m;
  return m;
}

KelvaneRuntimeUi* model() { return g.ui; }

void input(int code) {
  if (code == KELVANE_RUNTIME_UI_INPUT_MENU) {
    if (kelvane_runtime_ui_is_open(g.ui)) kelvane_runtime_ui_close(g.ui);
    else kelvane_runtime_ui_open(g.ui);
    return;
  }
  kelvane_runtime_ui_handle_input(g.ui, code, 1, 0);
}

int sdl_event(const SDL_Event* e) {
  if (!e) return 0;
  std::lock_guard<std::mutex> hold(lock());
  const bool open = kelvane_runtime_ui_is_open(g.ui) != 0;
  feed_imgui(e, open);
  switch (e->type) {
    case SDL_KEYDOWN: {
      const SDL_KeyboardEvent& k = e->key;
      if (toggle_key(k)) {
        if (!k.repeat) input(KELVANE_RUNTIME_UI_INPUT_MENU);
        return 1;
      }
      if (!open) return 0;
      int code = -1;
      switch (k.keysym.sym) {
        case SDLK_BACKSPACE:
        case SDLK_ESCAPE: code = KELVANE_RUNTIME_UI_INPUT_BACK; break;
        case SDLK_RETURN:
        case SDLK_SPACE:
        case SDLK_KP_ENTER: code = KELVANE_RUNTIME_UI_INPUT_ACCEPT; break;
        case SDLK_UP: code = KELVANE_RUNTIME_UI_INPUT_UP; break;
        case SDLK_DOWN: code = KELVANE_RUNTIME_UI_INPUT_DOWN; break;
        case SDLK_LEFT: code = KELVANE_RUNTIME_UI_INPUT_LEFT; break;
        case SDLK_RIGHT: code = KELVANE_RUNTIME_UI_INPUT_RIGHT; break;
        default: break;
      }
      if (code >= 0) kelvane_runtime_ui_handle_input(g.ui, code, 1, k.repeat ? 1 : 0);
      return 1;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      const int b = e->cbutton.button;
      const bool down = e->type == SDL_CONTROLLERBUTTONDOWN;
      const uint32_t chord = 1u << SDL_CONTROLLER_BUTTON_BACK | 1u << SDL_CONTROLLER_BUTTON_LEFTSTICK;
      const uint32_t before = g.pad_held;
      if (b >= 0 && b < 32) {
        if (down) g.pad_held |= 1u << b;
        else g.pad_held &= ~(1u << b);
      }
      if (down && (g.pad_held & chord) == chord && (before & chord) != chord) {
        input(KELVANE_RUNTIME_UI_INPUT_MENU);
        return 1;
      }
      if (!open) return 0;
      if (!down) return 1;
      int code = -1;
      switch (b) {
        case SDL_CONTROLLER_BUTTON_A: code = KELVANE_RUNTIME_UI_INPUT_ACCEPT; break;
        case SDL_CONTROLLER_BUTTON_B: code = KELVANE_RUNTIME_UI_INPUT_BACK; break;
        case SDL_CONTROLLER_BUTTON_DPAD_UP: code = KELVANE_RUNTIME_UI_INPUT_UP; break;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: code = KELVANE_RUNTIME_UI_INPUT_DOWN; break;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: code = KELVANE_RUNTIME_UI_INPUT_LEFT; break;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: code = KELVANE_RUNTIME_UI_INPUT_RIGHT; break;
        default: break;
      }
      if (code >= 0) kelvane_runtime_ui_handle_input(g.ui, code, 1, 0);
      return 1;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_CONTROLLERAXISMOTION: return open ? 1 : 0;
    default: return 0;
  }
}

void draw(int width, int height) {
  std::lock_guard<std::mutex> hold(lock());
  if (!kelvane_runtime_ui_is_open(g.ui) || width <= 0 || height <= 0) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  if (!g.ctx) {
    g.ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(g.ctx);
    ImGui::GetIO().IniFilename = nullptr;
    // The launcher's fonts beside the program (Lato with the Japanese and
    // symbol merges), at the size of ImGui's own font, so that the menu
    // draws the dashes, marks and Japanese the launcher draws.
    const std::string fonts = (exe_dir_from_argv(nullptr) / "assets" / "fonts").string();
    imgui_fonts_add(ImGui::GetIO().Fonts, imgui_font_files_in(fonts), 13.0f, 1.0f);
  }
  ImGui::SetCurrentContext(g.ctx);
  if (!g.gl_ready) {
    if (!ImGui_ImplOpenGL3_Init(nullptr)) {
      ImGui::SetCurrentContext(previous);
      return;
    }
    g.gl_ready = 1;
  }
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
  io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);  // no mouse: the menu is driven by input codes
  const uint64_t now = SDL_GetPerformanceCounter(), freq = SDL_GetPerformanceFrequency();
  io.DeltaTime = g.last_ns == 0 || now <= g.last_ns || freq == 0
                     ? 1.0f / 60.0f
                     : static_cast<float>(static_cast<double>(now - g.last_ns) / static_cast<double>(freq));
  if (io.DeltaTime <= 0.0f) io.DeltaTime = 1.0f / 60.0f;
  g.last_ns = now;
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  kelvane_runtime_ui_render_imgui(g.ui);
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  ImGui::SetCurrentContext(previous);
}

void release_gl() {
  std::lock_guard<std::mutex> hold(lock());
  if (!g.ctx) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(g.ctx);
  if (g.gl_ready) ImGui_ImplOpenGL3_Shutdown();
  if (g.sdl_ready) ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext(g.ctx);
  ImGui::SetCurrentContext(previous == g.ctx ? nullptr : previous);
  g.ctx = nullptr;
  g.gl_ready = 0;
  g.sdl_ready = 0;
  g.last_ns = 0;
}

ImGuiContext* context() {
  std::lock_guard<std::mutex> hold(lock());
  return g.ctx;
}

}  // namespace kvu_psx

extern "C" {

const PsxMenuProvider* kelvane_ui_psx_menu_provider(void) { return &g_provider; }

void kelvane_ui_psx_menu_input(int code) {
  std::lock_guard<std::mutex> hold(kvu_psx::lock());
  kvu_psx::input(code);
}

}  // extern "C"
