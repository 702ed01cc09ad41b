// The fallback in-game menu: at most six rows (a disc choice and its
// insertion for multi-disc games, the shell's three settings, resume) on
// the runtime menu model, and the 640 x 480 picture the present paths lay
// over the game.
#include "menus/runtime_menu.h"

#include <cstdio>
#include <cstring>

#include "core/netplay_hooks.h"
#include "menus/menus_host.h"
#include "menus/savestate_menu.h"

namespace {

// Builds a short item table from the disc services and the settings host, hands it to the menu
// model with callbacks, and passes open, close and input calls on to that model. All state sits in
// one process-wide object, so the callbacks ignore their user argument. The settings host has to
// be set before init, because init decides from it and from the disc count which rows exist.
// Opening then refreshes the disc text and the selection, and the present path fetches a freshly
// drawn picture while the menu is open.
constexpr uint32_t kPage = 0xFF10151Cu;
constexpr int kOriginMenu = 1;
constexpr int kTrayOk = 0;
constexpr int kTrayOpenFailed = 4;

const char* const kFullscreen[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kWindowSize[] = {"1x", "2x", "3x", "4x"};

struct RuntimeMenu {
  KelvaneRuntimeUi* ui = nullptr;
  // The model keeps a pointer to this array rather than a copy, so it has to stay at one address
  // while the model lives. Two disc rows, three settings and resume fill it exactly; another row
  // needs a larger bound.
  KelvaneRuntimeUiItem items[6] = {};
  PsxRuntimeMenuHost host = {};
  bool have_host = false;
  // Serves as the model's subtitle by pointer, so rewriting this buffer changes the shown text
  // without another call.
  char mounted[64] = "";
  // The disc chosen in the menu, counted from 1; it can differ from the mounted one until the
  // insert row is used.
  int disc = 0;
  bool fallback_enabled = true;
  uint32_t image[PSX_RUNTIME_MENU_W * PSX_RUNTIME_MENU_H];
};

RuntimeMenu& rm() {
  static RuntimeMenu* m = new RuntimeMenu();  // lives for the process
  return *m;
}

int tray_count() {
  const MenusHostServices* h = menus_host_services();
  return h && h->disc_count ? h->disc_count(h->user) : 0;
}

int tray_mounted() {
  const MenusHostServices* h = menus_host_services();
  return h && h->disc_mounted ? h->disc_mounted(h->user) : 0;
}

// Without a service the result is 1, which is neither kTrayOk nor kTrayOpenFailed, so the insert
// row reports that disc changes are unavailable.
int tray_cycle(int disc) {
  const MenusHostServices* h = menus_host_services();
  return h && h->disc_cycle ? h->disc_cycle(h->user, disc, kOriginMenu) : 1;
}

// The host's index of a settings row, -1 for the others.
int setting_index(const KelvaneRuntimeUiItem* it) {
  // These numbers are the contract with the settings host: its get, set and enabled receive 0, 1
  // or 2 instead of the id.
  if (!it || !it->id) return -1;
  if (!std::strcmp(it->id, "display.fullscreen")) return 0;
  if (!std::strcmp(it->id, "display.window_scale")) return 1;
  if (!std::strcmp(it->id, "audio.volume")) return 2;
  return -1;
}

bool is_media(const KelvaneRuntimeUiItem* it) { return it && it->id && !std::strncmp(it->id, "media.", 6); }

int cb_enabled(void*, const KelvaneRuntimeUiItem* it) {
  RuntimeMenu& m = rm();
  const int k = setting_index(it);
  // A host without an enabled callback leaves its settings usable.
  if (k >= 0) return !m.host.enabled || m.host.enabled(m.host.user, k) ? 1 : 0;
  if (is_media(it)) return tray_count() >= 2 && !psx_netplay_active();
  return 1;
}

int cb_get(void*, const KelvaneRuntimeUiItem* it, int* out) {
  RuntimeMenu& m = rm();
  const int k = setting_index(it);
  // have_host implies that get and set are both present, so neither needs its own null check.
  if (k >= 0) return m.have_host && m.host.get(m.host.user, k, out) ? 1 : 0;
  *out = m.disc;
  return 1;
}

int cb_set(void*, const KelvaneRuntimeUiItem* it, int value) {
  RuntimeMenu& m = rm();
  const int k = setting_index(it);
  if (k >= 0) {
    if (!m.have_host || !cb_enabled(nullptr, it)) return 0;
    return m.host.set(m.host.user, k, value) ? 1 : 0;
  }
  // Moving this row only changes the selection; the tray is untouched until
  // psx_runtime_menu_insert.
  if (it->id && !std::strcmp(it->id, "media.disc")) return psx_runtime_menu_select_disc(value);
  return 0;
}

// Returning 0 keeps the model from flashing "Done": a successful insert or a resume has closed the
// menu, and a failed insert has put its own message in the status.
int cb_action(void*, const KelvaneRuntimeUiItem* it) {
  if (it->id && !std::strcmp(it->id, "media.insert")) psx_runtime_menu_insert();
  else psx_runtime_menu_close();
  return 0;
}

void set_status(const char* text) { kelvane_runtime_ui_set_status(rm().ui, text); }

}  // namespace

extern "C" {

void psx_runtime_menu_set_host(const PsxRuntimeMenuHost* host) {
  RuntimeMenu& m = rm();
  // A table lacking get or set counts as no host at all. The struct is copied, so the caller may
  // drop its own, but what its user pointer refers to must stay valid.
  m.have_host = host && host->get && host->set;
  m.host = m.have_host ? *host : PsxRuntimeMenuHost{};
}

void psx_runtime_menu_init(void) {
  RuntimeMenu& m = rm();
  // The old model reads m.items, so it goes before the rows are rewritten. The pointer is cleared
  // at once because the early return below leaves the menu without a model.
  kelvane_runtime_ui_destroy(m.ui);
  m.ui = nullptr;
  m.disc = 0;
  m.fallback_enabled = true;
  const int n = tray_count();
  size_t count = 0;
  if (n > 1) {
    m.items[count++] = {"media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.",
                        KELVANE_RUNTIME_UI_KIND_RANGE, 1, n, 1, nullptr, 0, nullptr};
    m.items[count++] = {"media.insert", "Disc", "Insert disc and resume",
                        "Change the disc while keeping your game running.", KELVANE_RUNTIME_UI_KIND_ACTION, 0, 0, 0,
                        nullptr, 0, nullptr};
  }
  if (m.have_host) {
    m.items[count++] = {"display.fullscreen", "Display", "Fullscreen", "Windowed, borderless or exclusive fullscreen.",
                        KELVANE_RUNTIME_UI_KIND_CHOICE, 0, 2, 1, kFullscreen, 3, nullptr};
    m.items[count++] = {"display.window_scale", "Display", "Window size",
                        "Window width in steps of 320 pixels; windowed mode only.", KELVANE_RUNTIME_UI_KIND_CHOICE, 1, 4,
                        1, kWindowSize, 4, nullptr};
    m.items[count++] = {"audio.volume", "Audio", "Volume", "Host output volume.", KELVANE_RUNTIME_UI_KIND_RANGE, 0, 100,
                        5, nullptr, 0, nullptr};
  }
  // Resume alone is not worth a menu. The model functions accept the null pointer that remains,
  // and psx_runtime_menu_open then returns 0.
  if (n <= 1 && !m.have_host) return;
  m.items[count++] = {"system.resume", "Game", "Resume", "Return to your game without changing discs.",
                      KELVANE_RUNTIME_UI_KIND_ACTION, 0, 0, 0, nullptr, 0, nullptr};
  KelvaneRuntimeUiDesc d{};
  d.title = "Game menu";
  d.subtitle = m.mounted;
  d.items = m.items;
  d.item_count = count;
  d.get = cb_get;
  d.set = cb_set;
  d.action = cb_action;
  d.enabled = cb_enabled;
  d.theme = "psx";
  d.accept_hint = "Enter / Cross";
  d.back_hint = "Esc / Circle";
  m.ui = kelvane_runtime_ui_create(&d);
}

int psx_runtime_menu_open(void) {
  RuntimeMenu& m = rm();
  if (!m.ui || !m.fallback_enabled || psx_netplay_active()) return 0;
  // The text is made from the raw tray number before the selection is raised to 1. With two discs
  // and nothing mounted, the subtitle reads "No disc inserted" while the disc row starts at 1.
  m.disc = tray_mounted();
  if (tray_count() < 2) std::snprintf(m.mounted, sizeof m.mounted, "Paused");
  else if (m.disc <= 0) std::snprintf(m.mounted, sizeof m.mounted, "No disc inserted");
  else std::snprintf(m.mounted, sizeof m.mounted, "Mounted: Disc %d", m.disc);
  if (m.disc < 1) m.disc = 1;
  kelvane_runtime_ui_open(m.ui);
  // A null text empties the status, so a message from the last visit does not reappear.
  kelvane_runtime_ui_set_status(m.ui, nullptr);
  return 1;
}

void psx_runtime_menu_close(void) { kelvane_runtime_ui_close(rm().ui); }

int psx_runtime_menu_is_open(void) { return kelvane_runtime_ui_is_open(rm().ui); }

void psx_runtime_menu_input(int code, int repeat) {
  if (code < 0 || code > KELVANE_RUNTIME_UI_INPUT_ACCEPT) return;
  kelvane_runtime_ui_handle_input(rm().ui, code, 1, repeat);
}

int psx_runtime_menu_select_disc(int disc) {
  RuntimeMenu& m = rm();
  if (!kelvane_runtime_ui_is_open(m.ui) || disc < 1 || disc > tray_count() || psx_netplay_active()) return 0;
  m.disc = disc;
  return 1;
}

int psx_runtime_menu_selected_disc(void) { return rm().disc; }

// Success closes the menu; failure keeps it open with the reason in the status line, so another
// disc can be tried.
int psx_runtime_menu_insert(void) {
  RuntimeMenu& m = rm();
  if (!kelvane_runtime_ui_is_open(m.ui)) return 0;
  const int r = tray_cycle(m.disc);
  if (r == kTrayOk) {
    psx_runtime_menu_close();
    return 1;
  }
  // A failed change may have left the tray empty, so it is read again; otherwise the subtitle from
  // opening stays.
  if (tray_mounted() <= 0) std::snprintf(m.mounted, sizeof m.mounted, "No disc inserted");
  set_status(r == kTrayOpenFailed ? "Could not open that disc. Check its image files and try again."
                                  : "Disc changes are unavailable in this game mode.");
  return 0;
}

KelvaneRuntimeUi* psx_runtime_menu_model(void) { return rm().ui; }

void psx_runtime_menu_set_fallback_enabled(int on) {
  RuntimeMenu& m = rm();
  m.fallback_enabled = on != 0;
  // Switching the fallback off also closes a menu already on screen; switching it on does not open
  // one.
  if (!on) psx_runtime_menu_close();
}

// The returned pixels belong to the menu and are overwritten by the next call made while it is
// open. When closed, the outputs become null and zero; output pointers the caller does not need
// may be null.
int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  RuntimeMenu& m = rm();
  const bool open = kelvane_runtime_ui_is_open(m.ui) != 0;
  if (open) {
    for (uint32_t& p : m.image) p = kPage;
    kelvane_runtime_ui_render_argb8888(m.ui, m.image, PSX_RUNTIME_MENU_W, PSX_RUNTIME_MENU_H, PSX_RUNTIME_MENU_W * 4);
  }
  if (pixels) *pixels = open ? m.image : nullptr;
  if (width) *width = open ? PSX_RUNTIME_MENU_W : 0;
  if (height) *height = open ? PSX_RUNTIME_MENU_H : 0;
  return open ? 1 : 0;
}

// The savestate menu is asked only when this menu is closed, so one picture at most is laid over
// the game.
int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (psx_runtime_menu_overlay_image(pixels, width, height)) return 1;
  return psx_savestate_menu_overlay_image(pixels, width, height);
}

}  // extern "C"
