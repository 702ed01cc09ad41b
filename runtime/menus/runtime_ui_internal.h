// The menu record behind KelvaneRuntimeUi, shared by the model, the
// standard builder and the two renderers of this folder.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "menus/runtime_ui.h"

struct KelvaneRuntimeUi {
  KelvaneRuntimeUiDesc desc;
  char** sections;  // owned copies of the top-level names, first-seen order
  size_t section_count;
  size_t section;   // current section index
  size_t row;       // selected row of the page
  int open;
  int in_section;   // 0: the section list is shown
  // Pointer press of the software renderer.
  int press_active;
  int press_target;
  size_t press_row;
  char folder[192];  // relative to the section, components joined by '/'
  size_t folder_stack[KELVANE_RUNTIME_UI_FOLDER_DEPTH_MAX];
  int depth;
  uint32_t status_ticks;  // ticks of 1/60 s
  float status_carry;     // the ImGui renderer's fractional tick
  char status[160];
  uint32_t status_serial;  // counts every status set, so a change can tell the owner set one
  const KelvaneRuntimeUiItem* pending;  // awaiting a second press
  int editing;
  char edit[128];
  float dim;
  float opacity;
  char toast_title[96];
  char toast_body[320];
  // Owned on behalf of the standard builder; freed with the menu.
  KelvaneRuntimeUiItem* owned_items;
  const char** owned_view_labels;
  int32_t* owned_view_values;
  const char** owned_prompts;  // one per item, null without confirmation
};

namespace runtime_ui {

constexpr uint32_t kStatusTicks = 180;
constexpr uint32_t kShortTicks = 90;

// The status flash with a tick count (the pending confirmation cleared).
void flash(KelvaneRuntimeUi* ui, const char* text, uint32_t ticks);
// The value text of an item (at most 95 characters).
void item_value(const KelvaneRuntimeUi* ui, const KelvaneRuntimeUiItem* item, char* out, size_t size);
// The help text of the selected row ("" for the defaults).
const char* selected_help(const KelvaneRuntimeUi* ui, int* folder_row);
// The subtitle shown beside the title: the page title inside a folder, else
// the owner's subtitle ("" when none).
void shown_subtitle(const KelvaneRuntimeUi* ui, char* out, size_t size);

}  // namespace runtime_ui
