// The in-game menu as a model without drawing: sections, each a page of
// item and folder rows, a selection, a status flash, a toast and an
// optional text edit. Every value is read and written through the owner's
// callbacks and every label comes from the owner's item table, which must
// outlive the menu (the model keeps a pointer, never a copy). The menu is
// driven by seven input codes shared by every in-game menu; the software
// renderer (runtime_ui_sw) and the Dear ImGui renderer (runtime_ui_imgui)
// draw it. No locks: each owner serialises its calls on one menu.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KELVANE_RUNTIME_UI_KIND_TOGGLE = 0,  // "On" / "Off", accept flips
  KELVANE_RUNTIME_UI_KIND_RANGE = 1,   // "%d", accept adds step (clamped)
  KELVANE_RUNTIME_UI_KIND_CHOICE = 2,  // the value's label, accept takes the next
  KELVANE_RUNTIME_UI_KIND_ACTION = 3,  // ">", accept runs the action
  KELVANE_RUNTIME_UI_KIND_TEXT = 4,    // the text, accept starts editing
};

enum {
  KELVANE_RUNTIME_UI_INPUT_MENU = 0,    // open when closed, close when open
  KELVANE_RUNTIME_UI_INPUT_BACK = 1,    // leave folder, then section, then close
  KELVANE_RUNTIME_UI_INPUT_UP = 2,      // previous row (wraps)
  KELVANE_RUNTIME_UI_INPUT_DOWN = 3,    // next row (wraps)
  KELVANE_RUNTIME_UI_INPUT_LEFT = 4,    // decrease the value
  KELVANE_RUNTIME_UI_INPUT_RIGHT = 5,   // increase the value
  KELVANE_RUNTIME_UI_INPUT_ACCEPT = 6,  // enter section or folder, activate
};

#define KELVANE_RUNTIME_UI_FLAG_TOUCH 0x1u
#define KELVANE_RUNTIME_UI_FOLDER_DEPTH_MAX 8

typedef struct KelvaneRuntimeUiItem {
  const char* id;       // dotted id the callbacks dispatch on
  const char* section;  // "Top" or "Top/Folder/..."; null or "" is "Settings"
  const char* label;
  const char* help;     // null or "" gives the default hint
  int32_t kind;
  int32_t min, max, step;
  const char* const* choices;
  size_t choice_count;
  const int32_t* choice_values;  // null: label i stands for min + i
} KelvaneRuntimeUiItem;

typedef struct KelvaneRuntimeUiDesc {
  const char* title;     // null is "Settings"
  const char* subtitle;  // read again at every use; may be null
  const KelvaneRuntimeUiItem* items;
  size_t item_count;
  void* user;
  int (*get)(void* user, const KelvaneRuntimeUiItem* item, int* out);
  int (*set)(void* user, const KelvaneRuntimeUiItem* item, int value);
  int (*action)(void* user, const KelvaneRuntimeUiItem* item);  // non-zero: "Done"
  int (*enabled)(void* user, const KelvaneRuntimeUiItem* item);  // null: all enabled
  void (*changed)(void* user);
  void (*visibility)(void* user, int open);
  int (*text_get)(void* user, const KelvaneRuntimeUiItem* item, char* out, size_t size);
  int (*text_set)(void* user, const KelvaneRuntimeUiItem* item, const char* text);
  const char* theme;  // key of the look ("psx")
  const char* accept_hint;
  const char* back_hint;
  uint32_t flags;         // KELVANE_RUNTIME_UI_FLAG_TOUCH
  uint8_t skip_disabled;  // bit 0: moves skip disabled items
} KelvaneRuntimeUiDesc;

typedef struct KelvaneRuntimeUi KelvaneRuntimeUi;

typedef struct KelvaneRuntimeUiViewRow {
  const KelvaneRuntimeUiItem* item;  // null for section and folder rows
  char label[96];
  char value[96];
  int enabled;
} KelvaneRuntimeUiViewRow;

KelvaneRuntimeUi* kelvane_runtime_ui_create(const KelvaneRuntimeUiDesc* desc);
void kelvane_runtime_ui_destroy(KelvaneRuntimeUi* ui);
int kelvane_runtime_ui_is_open(const KelvaneRuntimeUi* ui);
void kelvane_runtime_ui_open(KelvaneRuntimeUi* ui);
void kelvane_runtime_ui_close(KelvaneRuntimeUi* ui);
int kelvane_runtime_ui_open_section(KelvaneRuntimeUi* ui, const char* name);
void kelvane_runtime_ui_enter_section(KelvaneRuntimeUi* ui, size_t index);
void kelvane_runtime_ui_leave_section(KelvaneRuntimeUi* ui);
int kelvane_runtime_ui_enter_folder(KelvaneRuntimeUi* ui, size_t row);
int kelvane_runtime_ui_leave_folder(KelvaneRuntimeUi* ui);
void kelvane_runtime_ui_page_title(const KelvaneRuntimeUi* ui, char* out, size_t size);
size_t kelvane_runtime_ui_page_entry_count(const KelvaneRuntimeUi* ui);
const KelvaneRuntimeUiItem* kelvane_runtime_ui_page_entry(const KelvaneRuntimeUi* ui, size_t row, char* folder_out,
                                                          size_t size);
size_t kelvane_runtime_ui_section_count(const KelvaneRuntimeUi* ui);
const char* kelvane_runtime_ui_section_name(const KelvaneRuntimeUi* ui, size_t index);
size_t kelvane_runtime_ui_section_item_count(const KelvaneRuntimeUi* ui, size_t section);
const KelvaneRuntimeUiItem* kelvane_runtime_ui_section_item(const KelvaneRuntimeUi* ui, size_t section, size_t n);
size_t kelvane_runtime_ui_view_row_count(const KelvaneRuntimeUi* ui);
size_t kelvane_runtime_ui_view_selected_row(const KelvaneRuntimeUi* ui);
int kelvane_runtime_ui_view_row(const KelvaneRuntimeUi* ui, size_t index, KelvaneRuntimeUiViewRow* row);
int kelvane_runtime_ui_in_section(const KelvaneRuntimeUi* ui);
int kelvane_runtime_ui_item_enabled(const KelvaneRuntimeUi* ui, const KelvaneRuntimeUiItem* item);
int kelvane_runtime_ui_current_value(const KelvaneRuntimeUi* ui, const KelvaneRuntimeUiItem* item, int* out);
void kelvane_runtime_ui_adjust_current(KelvaneRuntimeUi* ui, int direction, int activate, int repeat);
void kelvane_runtime_ui_current_text(const KelvaneRuntimeUi* ui, const KelvaneRuntimeUiItem* item, char* out,
                                     size_t size);
int kelvane_runtime_ui_commit_text(KelvaneRuntimeUi* ui, const KelvaneRuntimeUiItem* item, const char* text);
int kelvane_runtime_ui_wants_text_input(const KelvaneRuntimeUi* ui);
void kelvane_runtime_ui_set_backdrop(KelvaneRuntimeUi* ui, float dim, float opacity);
void kelvane_runtime_ui_set_status(KelvaneRuntimeUi* ui, const char* text);
// The status text while its ticks remain ("" otherwise).
const char* kelvane_runtime_ui_status(const KelvaneRuntimeUi* ui);
uint32_t kelvane_runtime_ui_status_ticks(const KelvaneRuntimeUi* ui);
int kelvane_runtime_ui_confirm(KelvaneRuntimeUi* ui, const KelvaneRuntimeUiItem* item, const char* prompt);
void kelvane_runtime_ui_set_toast(KelvaneRuntimeUi* ui, const char* title, const char* body);
int kelvane_runtime_ui_toast_visible(const KelvaneRuntimeUi* ui);
int kelvane_runtime_ui_handle_input(KelvaneRuntimeUi* ui, int code, int pressed, int repeat);

// ---- The standard settings menu ----
typedef struct KelvaneRuntimeUiConfig {
  KelvaneRuntimeUiDesc desc;  // its items and item_count are replaced
  uint64_t standard;          // one bit per standard item
  uint32_t view_modes;        // bit 1 offers mode 1, bit 2 mode 2
  const char* view_native_label;
  const char* view_fixed_label;
  const char* view_adaptive_label;
  int32_t window_scale_max;      // 0 or less: 8
  int32_t resolution_scale_max;  // 0 or less: 8
  const KelvaneRuntimeUiItem* extra_items;
  size_t extra_count;
  int32_t state_slot_max;  // 0 or less: 10
} KelvaneRuntimeUiConfig;

KelvaneRuntimeUi* kelvane_runtime_ui_create_standard(const KelvaneRuntimeUiConfig* config);

// ---- The software renderer (32-bit 0xAARRGGBB, every written pixel opaque) ----
// Draws over the buffer's contents; nothing for null pointers, sizes of 0 or
// less, or a stride below width * 4.
void kelvane_runtime_ui_render_argb8888(KelvaneRuntimeUi* ui, uint32_t* pixels, int width, int height,
                                        int stride_bytes);
// phase > 0 press, 0 release, < 0 cancel, in the pixel space of an image of
// that size. 1 when the menu is open and the event was taken.
int kelvane_runtime_ui_handle_pointer(KelvaneRuntimeUi* ui, int width, int height, int x, int y, int phase);

// ---- The Dear ImGui renderer (inside the current ImGui context) ----
void kelvane_runtime_ui_render_imgui(KelvaneRuntimeUi* ui);

#ifdef __cplusplus
}
#endif
