// The standard settings menu: the well-known settings every front end of
// the family offers, with fixed ids, sections, labels, help texts, kinds
// and bounds, selected by a bit set, plus the caller's own items behind
// them. The menu owns the tables it was built from.
#include <cstdlib>
#include <cstring>

#include "runtime_ui_internal.h"

namespace {

// Says where a row's upper limit or choices come from: the table itself (kFixed), or the caller's
// configuration when the menu is built.
enum Bound { kFixed, kWindowScale, kResolutionScale, kStateSlot, kViewMode };

// One row of the table below, which is filled by position, so a new field or a new order here
// means changing the rows as well.
struct Standard {
  // Number of the bit in the configuration's set that selects this row. It need not be unique: bit
  // 19 brings in both dimming and opacity.
  int bit;
  const char* id;
  const char* section;
  const char* label;
  int32_t kind;
  // Inclusive limits and step. Actions carry no value and have zeros here; for a bound other than
  // kFixed, create_standard can replace the maximum or the choices.
  int32_t min, max, step;
  Bound bound;
  const char* const* choices;
  size_t choice_count;
  const char* help;
  const char* prompt;  // two-press confirmation
};

constexpr int32_t T = KELVANE_RUNTIME_UI_KIND_TOGGLE, R = KELVANE_RUNTIME_UI_KIND_RANGE,
                  C = KELVANE_RUNTIME_UI_KIND_CHOICE, A = KELVANE_RUNTIME_UI_KIND_ACTION;

// A row that uses one of these arrays repeats its length: four names in kFmvFilter go with the
// limits 0 to 3 and a choice_count of 4. Adding a name means changing all three.
const char* const kFullscreen[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilter[] = {"Nearest", "Linear"};
const char* const kFmvFilter[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// In table order (the order of the menu, not of the bits).
const Standard kStandard[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", C, 0, 2, 1, kFixed, kFullscreen, 3,
     "Choose windowed or fullscreen output.", nullptr},
    {1, "display.window_scale", "Display", "Window scale", R, 1, 8, 1, kWindowScale, nullptr, 0,
     "Resize the window in native-size steps.", nullptr},
    {2, "display.view_mode", "Display", "View mode", C, 0, 2, 1, kViewMode, nullptr, 0,
     "Native, fixed widescreen, or live window aspect.", nullptr},
    {3, "display.widescreen_hud", "Display", "Edge HUD", T, 0, 1, 1, kFixed, nullptr, 0,
     "Anchor status groups to widescreen edges.", nullptr},
    {19, "display.menu_dim", "Display", "Game dimming", R, 0, 100, 10, kFixed, nullptr, 0,
     "How dark the game gets behind a menu.", nullptr},
    {19, "display.menu_opacity", "Display", "Menu opacity", R, 0, 100, 10, kFixed, nullptr, 0,
     "How solid the menus' backgrounds are.", nullptr},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", T, 0, 1, 1, kFixed, nullptr, 0,
     "Snap output to whole native-pixel multiples.", nullptr},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", T, 0, 1, 1, kFixed, nullptr, 0,
     "Smooth the final game image.", nullptr},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", C, 0, 1, 1, kFixed, kTextureFilter, 2,
     "Choose nearest or linear sampling.", nullptr},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", C, 0, 3, 1, kFixed, kFmvFilter, 4,
     "Choose how full-motion video is scaled up.", nullptr},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", R, 1, 8, 1, kResolutionScale, nullptr, 0,
     "Set the internal rendering resolution.", nullptr},
    {8, "graphics.color_correction", "Graphics", "Color correction", T, 0, 1, 1, kFixed, nullptr, 0,
     "Use display-aware handheld color correction.", nullptr},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", T, 0, 1, 1, kFixed, nullptr, 0,
     "Simulate the original LCD response.", nullptr},
    {10, "audio.enabled", "Audio", "Audio", T, 0, 1, 1, kFixed, nullptr, 0, "Enable or mute game audio output.",
     nullptr},
    {11, "audio.volume", "Audio", "Volume", R, 0, 100, 5, kFixed, nullptr, 0, "Set the in-game mixer volume.",
     nullptr},
    {12, "system.resume", "System", "Resume game", A, 0, 0, 0, kFixed, nullptr, 0,
     "Close settings and return to the game.", nullptr},
    {21, "system.state_slot", "System", "State slot", R, 1, 10, 1, kStateSlot, nullptr, 0,
     "The slot Save state and Load state use.", nullptr},
    {13, "system.save_state", "System", "Save state", A, 0, 0, 0, kFixed, nullptr, 0, "Save the current state.",
     nullptr},
    {14, "system.load_state", "System", "Load state", A, 0, 0, 0, kFixed, nullptr, 0,
     "Load the current state slot.", nullptr},
    {20, "system.pause_in_menu", "System", "Pause in menu", T, 0, 1, 1, kFixed, nullptr, 0,
     "Hold the game while a menu is open.", nullptr},
    {15, "system.reset", "System", "Reset game", A, 0, 0, 0, kFixed, nullptr, 0, "Reset the emulated machine.",
     nullptr},
    {17, "system.return_to_launcher", "System", "Return to launcher", A, 0, 0, 0, kFixed, nullptr, 0,
     "Close the game, open the launcher. Press twice.", "Press again for the launcher"},
    {18, "system.quit", "System", "Quit game", A, 0, 0, 0, kFixed, nullptr, 0, "Close the game. Press twice.",
     "Press again to quit"},
};

// Zero or a negative limit counts as not given: 0 with a fallback of 8 gives 8, while 4 stays 4.
int32_t limit_or(int32_t v, int32_t fallback) { return v > 0 ? v : fallback; }

}  // namespace

// Builds the item table from the selected rows and the caller's extra items, then creates the menu
// on it and hands it the tables. Returns null for a null configuration, an empty selection, a
// failed allocation or a failed creation.
extern "C" KelvaneRuntimeUi* kelvane_runtime_ui_create_standard(const KelvaneRuntimeUiConfig* config) {
  if (!config) return nullptr;
  const uint64_t bits = config->standard;
  // One item per set bit, and one more for bit 19 because it selects two rows. Bits 0 and 19 with
  // three extra items make 2 + 1 + 3 = 6.
  size_t n = static_cast<size_t>(__builtin_popcountll(bits)) + ((bits >> 19) & 1) + config->extra_count;
  // A count without an array is taken as no extra items; the copying loop below makes the same
  // test.
  if (config->extra_count && !config->extra_items) n -= config->extra_count;
  if (n == 0) return nullptr;
  // These are the bits of the rows that have a prompt. A prompt on a row with another bit needs
  // that bit tested here, or there may be no table to hold it.
  const bool prompts = (bits >> 17 & 1) || (bits >> 18 & 1);
  const bool view = bits >> 2 & 1;
  // The zeroed memory matters for the prompts: entries for extra items are never written and so
  // remain null, meaning no confirmation.
  auto* items = static_cast<KelvaneRuntimeUiItem*>(std::calloc(n, sizeof(KelvaneRuntimeUiItem)));
  auto* prompt_table = prompts ? static_cast<const char**>(std::calloc(n, sizeof(const char*))) : nullptr;
  auto* view_labels = view ? static_cast<const char**>(std::calloc(3, sizeof(const char*))) : nullptr;
  auto* view_values = view ? static_cast<int32_t*>(std::calloc(3, sizeof(int32_t))) : nullptr;
  // Usable at any point until the menu owns the tables, since free accepts the null pointers of
  // tables that were not needed.
  auto give_up = [&]() -> KelvaneRuntimeUi* {
    std::free(items);
    std::free(prompt_table);
    std::free(view_labels);
    std::free(view_values);
    return nullptr;
  };
  // A null prompt or view table is an error only where that table was asked for.
  if (!items || (prompts && !prompt_table) || (view && (!view_labels || !view_values))) return give_up();
  size_t view_count = 0;
  // Native is present whatever view_modes says; bits 1 and 2 add the other two. Labels and values
  // are packed without gaps, so with just bit 2 set the list is Native, Adaptive with the values 0
  // and 2, and position 1 stands for value 2.
  if (view) {
    view_labels[view_count] = config->view_native_label ? config->view_native_label : "Native";
    view_values[view_count++] = 0;
    if (config->view_modes >> 1 & 1) {
      view_labels[view_count] = config->view_fixed_label ? config->view_fixed_label : "16:9 fixed";
      view_values[view_count++] = 1;
    }
    if (config->view_modes >> 2 & 1) {
      view_labels[view_count] = config->view_adaptive_label ? config->view_adaptive_label : "Adaptive";
      view_values[view_count++] = 2;
    }
  }
  size_t at = 0;
  // Walks the table rather than the bits, so the menu keeps the table's order.
  for (const Standard& s : kStandard) {
    if (!(bits >> s.bit & 1)) continue;
    KelvaneRuntimeUiItem& it = items[at];
    // Copies the row's pointers, not its strings; those are literals that last as long as the
    // program. The final null means there is no separate value table for the choices.
    it = KelvaneRuntimeUiItem{s.id, s.section, s.label, s.help, s.kind, s.min, s.max, s.step,
                              s.choices, s.choice_count, nullptr};
    switch (s.bound) {
      case kWindowScale: it.max = limit_or(config->window_scale_max, 8); break;
      case kResolutionScale: it.max = limit_or(config->resolution_scale_max, 8); break;
      case kStateSlot: it.max = limit_or(config->state_slot_max, 10); break;
      // The table row has no names for this setting; names, count and values all come from the
      // lists built above.
      case kViewMode:
        it.choices = view_labels;
        it.choice_count = view_count;
        it.choice_values = view_values;
        break;
      case kFixed: break;
    }
    // Shares its index with items, so it has to be written before the index moves on.
    if (prompt_table) prompt_table[at] = s.prompt;
    ++at;
  }
  // Structures are copied one by one, but the strings and choice tables they point to are not
  // duplicated here.
  for (size_t i = 0; config->extra_items && i < config->extra_count; ++i) items[at++] = config->extra_items[i];
  KelvaneRuntimeUiDesc desc = config->desc;
  // Replaces any item list in the caller's description; extra items come in through extra_items.
  // The count is that of the entries written, not of those allocated.
  desc.items = items;
  desc.item_count = at;
  KelvaneRuntimeUi* ui = kelvane_runtime_ui_create(&desc);
  // The tables still belong to this function until creation succeeds, so a failure frees them
  // here.
  if (!ui) return give_up();
  // From here the menu owns the tables and frees them with itself; nothing in this function may
  // free them any more.
  ui->owned_items = items;
  ui->owned_prompts = prompt_table;
  ui->owned_view_labels = view_labels;
  ui->owned_view_values = view_values;
  return ui;
}
