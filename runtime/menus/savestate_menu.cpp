// The save-state slot menu's picture. The state is set on the emulation
// thread and the picture drawn by whichever thread presents; one mutex
// covers both, so a redraw never reads a half-changed state and two
// requests never draw over each other. The twelve thumbnails are read
// again at every redraw, which happens only after a change.
#include "menus/savestate_menu.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/font8x8.h"
#include "menus/menus_host.h"

namespace {

// Draws a picker of save-state slots into a pixel buffer held by one process-wide object, showing
// three slot cards at a time. The setters mark the state dirty when something differs, and
// psx_savestate_menu_overlay_image redraws on demand, once the menu is open and dirty. Slot
// pictures, dates and disc numbers come from host callbacks, and a missing one has a fallback.
// Those callbacks run while the menu's mutex is held, so they must not call back into the
// functions here, which would lock it a second time.
constexpr int kW = PSX_SAVESTATE_MENU_W, kH = PSX_SAVESTATE_MENU_H;
constexpr int kSlots = PSX_SAVESTATE_MENU_SLOTS;
constexpr int kThumbW = 128, kThumbH = 96;
constexpr int kSaveStateMenuHotkey = 6;

constexpr uint32_t kPage = 0xFF0F1118u;
constexpr uint32_t kBand = 0xFF171B25u;
constexpr uint32_t kGold = 0xFFFFD24Du;
constexpr uint32_t kHint = 0xFFB8BDC8u;
constexpr uint32_t kRange = 0xFF7F8796u;
constexpr uint32_t kCardSelected = 0xFF2B2830u;
constexpr uint32_t kCard = 0xFF191D27u;
constexpr uint32_t kCardBorder = 0xFF303746u;
constexpr uint32_t kSlotLabel = 0xFFE2E5EBu;
constexpr uint32_t kDate = 0xFFB2B8C2u;
constexpr uint32_t kDateSelected = 0xFFFFFFFFu;
constexpr uint32_t kEmptyThumb = 0xFF242A35u;
constexpr uint32_t kEmptyBorder = 0xFF3A4352u;
constexpr uint32_t kEmptyText = 0xFF707887u;
constexpr uint32_t kHintLabel = 0xFFE2E5EBu;
constexpr uint32_t kPadIcon = 0xFFD7DCE6u;
constexpr uint32_t kCrossBlue = 0xFF5FA8FFu;
constexpr uint32_t kSquarePink = 0xFFFF7EB6u;
constexpr uint32_t kRingRed = 0xFFFF6B6Bu;

// mu guards the other fields. An empty unavailable text means that loading and saving are on
// offer.
struct SlotMenu {
  std::mutex mu;
  int open = 0;
  int selected = 0;
  char unavailable[96] = "";
  int dirty = 1;
  uint32_t panel[kW * kH];
  uint32_t thumbs[kSlots][kThumbW * kThumbH];
  int have_thumb[kSlots] = {};
};

// Never deleted, so no destructor runs at exit and a thread still presenting then can go on taking
// the mutex.
SlotMenu& menu() {
  static SlotMenu* m = new SlotMenu();  // lives for the process
  return *m;
}

// Clips to the panel, so corners may lie outside it; a rectangle whose second corner comes before
// the first draws nothing.
void fill(uint32_t* p, int x0, int y0, int x1, int y1, uint32_t c) {  // inclusive corners
  for (int y = y0 < 0 ? 0 : y0; y <= y1 && y < kH; ++y)
    for (int x = x0 < 0 ? 0 : x0; x <= x1 && x < kW; ++x) p[y * kW + x] = c;
}

void frame(uint32_t* p, int x0, int y0, int x1, int y1, uint32_t c) {
  fill(p, x0, y0, x1, y0, c);
  fill(p, x0, y1, x1, y1, c);
  fill(p, x0, y0, x0, y1, c);
  fill(p, x1, y0, x1, y1, c);
}

void text(uint32_t* p, int x, int y, const char* s, uint32_t c) { font8x8_text(p, kW, kH, x, y, 1, s, c, 1); }

// Emptying the buffer first lets one test catch a missing host, a missing callback and a callback
// that wrote nothing: all three give "F7". size must be at least 1.
void hotkey_label(char* out, size_t size) {
  out[0] = '\0';
  const MenusHostServices* h = menus_host_services();
  if (h && h->hotkey_label) h->hotkey_label(h->user, kSaveStateMenuHotkey, out, size);
  out[size - 1] = '\0';
  if (!out[0]) std::snprintf(out, size, "F7");
}

// The caller must hold m.mu.
void draw(SlotMenu& m) {
  uint32_t* p = m.panel;
  const MenusHostServices* h = menus_host_services();
  fill(p, 0, 0, kW - 1, kH - 1, kPage);
  fill(p, 0, 0, kW - 1, 45, kBand);
  font8x8_text(p, kW, kH, 24, 14, 2, "SAVE STATES", kGold, 1);
  char key[40], line[96];
  hotkey_label(key, sizeof key);
  std::snprintf(line, sizeof line, "%s MENU", key);
  text(p, 432, 18, line, kHint);
  for (int s = 0; s < kSlots; ++s)
    m.have_thumb[s] = h && h->slot_thumb && h->slot_thumb(h->user, s, m.thumbs[s], kThumbW, kThumbH) ? 1 : 0;
  // Keeps the selected slot on the middle card except at the ends of the list. With twelve slots,
  // selected 5 gives first 4, while selected 11 gives 10, cut to 9, so the range reads "10-12 /
  // 12".
  int first = m.selected - 1;
  if (first < 0) first = 0;
  if (first > kSlots - 3) first = kSlots - 3;
  std::snprintf(line, sizeof line, "%02d-%02d / %02d", first + 1, first + 3, kSlots);
  text(p, 24, 42, line, kRange);
  const int scope = h && h->disc_scope ? h->disc_scope(h->user) : 0;
  for (int r = 0; r < 3; ++r) {
    const int slot = first + r, y0 = 58 + 114 * r;
    const bool sel = slot == m.selected;
    fill(p, 28, y0, 611, y0 + 107, sel ? kCardSelected : kCard);
    frame(p, 28, y0, 611, y0 + 107, sel ? kGold : kCardBorder);
    std::snprintf(line, sizeof line, "SLOT %02d", slot + 1);
    text(p, 46, y0 + 18, line, sel ? kGold : kSlotLabel);
    if (m.have_thumb[slot]) {
      const uint32_t* t = m.thumbs[slot];
      // Nearest-pixel scaling from 128x96 to 136x102. The last column reads 135 * 128 / 136 = 127
      // and the last row 101 * 96 / 102 = 95, so the source index stays inside the thumbnail. The
      // top byte is forced to 0xFF, as in the palette colours.
      for (int dy = 0; dy < 102; ++dy)
        for (int dx = 0; dx < 136; ++dx)
          p[(y0 + 3 + dy) * kW + 146 + dx] = 0xFF000000u | t[(dy * kThumbH / 102) * kThumbW + dx * kThumbW / 136];
    } else {
      fill(p, 146, y0 + 3, 281, y0 + 104, kEmptyThumb);
      frame(p, 146, y0 + 3, 281, y0 + 104, kEmptyBorder);
      text(p, 197, y0 + 46, "NEW", kEmptyText);
    }
    const uint32_t date_colour = sel ? kDateSelected : kDate;
    int64_t mtime = 0;
    // Asked separately from the thumbnail, so a slot with a time but no picture shows its date
    // beside the "NEW" box.
    if (h && h->slot_mtime && h->slot_mtime(h->user, slot, &mtime)) {
      const time_t t = static_cast<time_t>(mtime);
      struct tm local {};
      localtime_r(&t, &local);
      std::strftime(line, sizeof line, "%Y-%m-%d %H:%M", &local);
    } else {
      std::snprintf(line, sizeof line, "NEW SLOT");
    }
    text(p, 306, y0 + 42, line, date_colour);
    const int disc = h && h->slot_disc ? h->slot_disc(h->user, slot) : 0;
    // The disc is named only where it differs from the current scope: with scope 1, a slot of disc
    // 2 reads "DISC 2" and one of disc 1 shows nothing. Zero or less counts as no disc.
    if (disc > 0 && disc != scope) {
      std::snprintf(line, sizeof line, "DISC %d", disc);
      text(p, 306, y0 + 62, line, date_colour);
    }
    if (sel) text(p, 524, y0 + 82, "SELECT", kGold);
  }
  fill(p, 0, 410, kW - 1, kH - 1, kBand);
  const bool unavailable = m.unavailable[0] != '\0';
  // Only LOAD and SAVE are dimmed; moving between slots and going back keep their normal colour.
  const uint32_t action_label = unavailable ? kEmptyText : kHintLabel;
  fill(p, 39, 426, 43, 440, kPadIcon);
  fill(p, 34, 431, 48, 435, kPadIcon);
  text(p, 56, 428, "SLOT", kHintLabel);
  for (int k = 0; k <= 10; ++k) {
    fill(p, 135 + k, 427 + k, 136 + k, 428 + k, kCrossBlue);
    fill(p, 145 - k, 427 + k, 146 - k, 428 + k, kCrossBlue);
  }
  text(p, 156, 428, "LOAD", action_label);
  frame(p, 233, 427, 245, 439, kSquarePink);
  frame(p, 234, 428, 244, 438, kSquarePink);
  text(p, 254, 428, "SAVE", action_label);
  for (int y = 425; y <= 441; ++y)
    for (int x = 329; x <= 345; ++x) {
      // Squared distance from the centre (337, 433): up to 8 pixels out is ring, and up to 5 is
      // painted back to the band colour to make the hole.
      const int d = (x - 337) * (x - 337) + (y - 433) * (y - 433);
      if (d <= 64) p[y * kW + x] = d <= 25 ? kBand : kRingRed;
    }
  text(p, 352, 428, "BACK", kHintLabel);
  if (unavailable) text(p, 32, 454, m.unavailable, kGold);
  else text(p, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kHint);
  // Cleared under the same lock as the drawing, so a change that arrives meanwhile waits and then
  // sets it again.
  m.dirty = 0;
}

}  // namespace

extern "C" {

int psx_savestate_menu_set_state(int open, int slot) {
  SlotMenu& m = menu();
  std::lock_guard<std::mutex> lock(m.mu);
  // Clamped before the comparison, so repeating an out-of-range slot does not cause a redraw.
  if (slot < 0) slot = 0;
  if (slot > kSlots - 1) slot = kSlots - 1;
  open = open ? 1 : 0;
  if (open != m.open || slot != m.selected) m.dirty = 1;
  m.open = open;
  m.selected = slot;
  return open;
}

int psx_savestate_menu_set_unavailable(const char* text) {
  SlotMenu& m = menu();
  std::lock_guard<std::mutex> lock(m.mu);
  // Cut to the stored size before comparing, so an overlong message sent again still counts as
  // unchanged. The result is the stored length, which makes clearing the text return 0, just as no
  // change does.
  char next[sizeof m.unavailable];
  std::snprintf(next, sizeof next, "%s", text ? text : "");
  if (std::strcmp(next, m.unavailable) == 0) return 0;
  std::memcpy(m.unavailable, next, sizeof next);
  m.dirty = 1;
  return static_cast<int>(std::strlen(m.unavailable));
}

void psx_savestate_menu_get_state(int* open_out, int* slot_out, int* unavailable_out) {
  SlotMenu& m = menu();
  std::lock_guard<std::mutex> lock(m.mu);
  if (open_out) *open_out = m.open;
  if (slot_out) *slot_out = m.selected;
  if (unavailable_out) *unavailable_out = m.unavailable[0] != '\0';
}

// Needed because the slots' contents live with the host and nothing here compares them.
void psx_savestate_menu_note_slots_changed(void) {
  SlotMenu& m = menu();
  std::lock_guard<std::mutex> lock(m.mu);
  m.dirty = 1;
}

// Reports open rather than dirty, so it stays nonzero for as long as the menu is shown.
int psx_savestate_menu_needs_present(void) {
  SlotMenu& m = menu();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.open;
}

int psx_savestate_menu_overlay_image(const uint32_t** pixels_out, int* width_out, int* height_out) {
  SlotMenu& m = menu();
  std::lock_guard<std::mutex> lock(m.mu);
  const bool open = m.open != 0;
  // While closed, dirty simply stays set until the next opening. The pixels remain the menu's own,
  // and a later redraw overwrites them in place.
  if (open && m.dirty) draw(m);
  if (pixels_out) *pixels_out = open ? m.panel : nullptr;
  if (width_out) *width_out = open ? kW : 0;
  if (height_out) *height_out = open ? kH : 0;
  return open ? 1 : 0;
}

}  // extern "C"
