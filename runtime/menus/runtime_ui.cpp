// The runtime menu model: sections from the items' section paths, pages of
// item and folder rows, the selection, values through the owner's
// callbacks, confirmations, the status flash, the toast and the text edit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime_ui_internal.h"

namespace {

// Turns a flat item array into a menu of sections, folders and items, using each item's
// slash-separated path. Only the section names are stored at creation; page rows are worked out
// again by page_walk on each query, so drawing, navigation and editing agree on row numbers. Input
// moves the selection or reaches kelvane_runtime_ui_adjust_current, which reads and writes values
// through the owner's callbacks. The descriptor is copied shallowly, so the items and their
// strings must outlive the model.
constexpr const char* kDefaultSection = "Settings";
// Longest folder path in characters; the terminator comes on top, so the folder buffer needs at
// least 192 bytes.
constexpr size_t kFolderMax = 191;

const char* item_path(const KelvaneRuntimeUiItem* it) {
  return it->section && it->section[0] ? it->section : kDefaultSection;
}

// No leading slash and no empty component (no "//", no trailing slash).
bool path_valid(const char* p) {
  // "Audio/" and "Audio//Mix" both fail, and items with such a path get no section and no row.
  if (!p || !*p || *p == '/') return false;
  for (const char* c = p; *c; ++c)
    if (*c == '/' && (c[1] == '/' || c[1] == '\0')) return false;
  return true;
}

void copy_text(char* out, size_t size, const char* text) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text ? text : "");
}

bool same_id(const KelvaneRuntimeUiItem* a, const KelvaneRuntimeUiItem* b) {
  // Items are matched by id rather than by address, so a confirmation holds across two objects
  // with the same id. Items without an id compare equal to each other.
  return std::strcmp(a->id ? a->id : "", b->id ? b->id : "") == 0;
}

// The page path: the section name, then the folder path.
void page_path(const KelvaneRuntimeUi* ui, char* out, size_t size) {
  // An empty result means there is no current section, which page_walk answers with zero rows.
  out[0] = '\0';
  if (ui->section >= ui->section_count) return;
  if (ui->folder[0]) std::snprintf(out, size, "%s/%s", ui->sections[ui->section], ui->folder);
  else std::snprintf(out, size, "%s", ui->sections[ui->section]);
}

// The folder name an item's path yields on the page, when it lies below it.
bool folder_below(const char* path, const char* page, size_t page_len, const char** name, size_t* name_len) {
  // On page "Video", the path "Video/CRT/Mask" yields the name "CRT" with length 3. Requiring a
  // slash right after the prefix keeps "VideoX/CRT" off that page.
  if (std::strncmp(path, page, page_len) != 0 || path[page_len] != '/' || path[page_len + 1] == '\0') return false;
  const char* n = path + page_len + 1;
  const char* end = std::strchr(n, '/');
  *name = n;
  *name_len = end ? static_cast<size_t>(end - n) : std::strlen(n);
  return *name_len > 0;
}

// A valid row has exactly one of item and folder set. The folder name points into an item's
// section string, so it lives as long as that string.
struct PageRow {
  const KelvaneRuntimeUiItem* item = nullptr;
  const char* folder = nullptr;  // not terminated: folder_len characters
  size_t folder_len = 0;
  bool valid = false;
};

// Walks the rows of the current page: their count, and row `want` when asked.
size_t page_walk(const KelvaneRuntimeUi* ui, size_t want, PageRow* out) {
  char page[512];
  page_path(ui, page, sizeof page);
  if (!page[0]) return 0;
  const size_t page_len = std::strlen(page);
  const KelvaneRuntimeUiItem* items = ui->desc.items;
  size_t rows = 0;
  for (size_t i = 0; i < ui->desc.item_count; ++i) {
    const char* path = item_path(&items[i]);
    if (!path_valid(path)) continue;
    PageRow r;
    if (std::strcmp(path, page) == 0) {
      r.item = &items[i];
    } else {
      const char* name = nullptr;
      size_t len = 0;
      if (!folder_below(path, page, page_len, &name, &len)) continue;
      bool seen = false;
      // A folder gets one row, at the first item that leads into it. On page "Video", the paths
      // "Video/CRT", "Video", "Video/CRT/Mask" give two rows: the folder CRT, then the second
      // item; the third finds CRT already seen.
      for (size_t j = 0; j < i && !seen; ++j) {
        const char* p2 = item_path(&items[j]);
        const char* n2 = nullptr;
        size_t l2 = 0;
        seen = path_valid(p2) && folder_below(p2, page, page_len, &n2, &l2) && l2 == len &&
               std::strncmp(n2, name, len) == 0;
      }
      if (seen) continue;
      r.folder = name;
      r.folder_len = len;
    }
    // The walk goes on after the wanted row is found, so the returned count is the full one either
    // way.
    if (out && rows == want) {
      r.valid = true;
      *out = r;
    }
    ++rows;
  }
  return rows;
}

// A row past the end comes back with valid false and both pointers null.
PageRow page_row(const KelvaneRuntimeUi* ui, size_t row) {
  PageRow r;
  page_walk(ui, row, &r);
  return r;
}

// With bit 0 of skip_disabled set, the selection starts on the first folder or enabled item; if
// there is none it stays on row 0. The section and folder must be set beforehand, since the rows
// come from the current page.
void select_first_row(KelvaneRuntimeUi* ui) {
  ui->row = 0;
  if (!(ui->desc.skip_disabled & 1)) return;
  const size_t n = page_walk(ui, 0, nullptr);
  for (size_t i = 0; i < n; ++i) {
    const PageRow r = page_row(ui, i);
    if (r.folder || (r.item && kelvane_runtime_ui_item_enabled(ui, r.item))) {
      ui->row = i;
      return;
    }
  }
}

void tell_visibility(KelvaneRuntimeUi* ui, int open) {
  if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, open);
}

void clear_press(KelvaneRuntimeUi* ui) {
  ui->press_active = 0;
  ui->press_target = 0;
  ui->press_row = 0;
}

// The section index is kept, so the list comes back with the last visited section selected.
void reset_to_list(KelvaneRuntimeUi* ui) {
  ui->in_section = 0;
  ui->row = 0;
  ui->folder[0] = '\0';
  ui->depth = 0;
}

void do_open(KelvaneRuntimeUi* ui) {
  reset_to_list(ui);
  // Opening an open menu only returns it to the section list; the owner hears about visibility
  // just on the change from closed to open.
  if (ui->open) return;
  clear_press(ui);
  ui->open = 1;
  tell_visibility(ui, 1);
}

bool row_disabled_item(const KelvaneRuntimeUi* ui, size_t row) {
  const PageRow r = page_row(ui, row);
  return r.item && !kelvane_runtime_ui_item_enabled(ui, r.item);
}

const char* prompt_of(const KelvaneRuntimeUi* ui, const KelvaneRuntimeUiItem* item) {
  // Prompts are stored in parallel to the item array and found by the item's position in it, so an
  // item from elsewhere has none.
  if (!ui->owned_prompts || item < ui->desc.items || item >= ui->desc.items + ui->desc.item_count) return nullptr;
  return ui->owned_prompts[item - ui->desc.items];
}

// The remainder of a negative number is negative in C++, hence the second step: wrap(-1, 4) gives
// -1, then 3. n must be positive.
int wrap(long long v, long long n) { return static_cast<int>(((v % n) + n) % n); }

}  // namespace

namespace runtime_ui {

// Raising the serial lets a caller detect that an owner callback showed its own message. Any new
// message also drops a waiting confirmation, so code that asks for one sets pending after this
// call.
void flash(KelvaneRuntimeUi* ui, const char* text, uint32_t ticks) {
  ++ui->status_serial;
  copy_text(ui->status, sizeof ui->status, text);
  ui->status_carry = 0.0f;
  ui->pending = nullptr;
  ui->status_ticks = ui->status[0] ? ticks : 0;
}

void item_value(const KelvaneRuntimeUi* ui, const KelvaneRuntimeUiItem* it, char* out, size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  // Values are limited to 95 characters and a terminator, even when the caller's buffer is larger.
  if (size > 96) size = 96;
  if (it->kind == KELVANE_RUNTIME_UI_KIND_ACTION) {
    copy_text(out, size, ">");
    return;
  }
  if (it->kind == KELVANE_RUNTIME_UI_KIND_TEXT) {
    char text[96] = "";
    if (!ui->desc.text_get || !ui->desc.text_get(ui->desc.user, it, text, sizeof text)) text[0] = '\0';
    // Terminates the text even if the owner's callback filled the whole buffer.
    text[sizeof text - 1] = '\0';
    copy_text(out, size, text);
    return;
  }
  int v = 0;
  if (!ui->desc.get || !ui->desc.get(ui->desc.user, it, &v)) {
    copy_text(out, size, "?");
    return;
  }
  if (it->kind == KELVANE_RUNTIME_UI_KIND_TOGGLE) {
    copy_text(out, size, v ? "On" : "Off");
    return;
  }
  if (it->kind == KELVANE_RUNTIME_UI_KIND_CHOICE && it->choices && it->choice_count > 0) {
    const char* label = nullptr;
    // With explicit values, the first entry equal to v gives the label. Otherwise the label index
    // is v - min, so with min 1 the value 3 picks choices[2]; a value outside the list shows "?".
    if (it->choice_values) {
      for (size_t i = 0; i < it->choice_count && !label; ++i)
        if (it->choice_values[i] == v) label = it->choices[i];
    } else if (v >= it->min && static_cast<long long>(v) - it->min < static_cast<long long>(it->choice_count)) {
      label = it->choices[v - it->min];
    }
    copy_text(out, size, label ? label : "?");
    return;
  }
  // Reached by ranges and by choices without labels, which show the bare number.
  std::snprintf(out, size, "%d", v);
}

// A selected folder has no help text of its own; the optional flag tells it apart from an item
// without help.
const char* selected_help(const KelvaneRuntimeUi* ui, int* folder_row) {
  if (folder_row) *folder_row = 0;
  if (!ui->in_section) return "";
  const PageRow r = page_row(ui, ui->row);
  if (r.folder && folder_row) *folder_row = 1;
  return r.item && r.item->help ? r.item->help : "";
}

void shown_subtitle(const KelvaneRuntimeUi* ui, char* out, size_t size) {
  // Inside a folder the path takes the place of the owner's subtitle.
  if (ui->in_section && ui->folder[0]) {
    kelvane_runtime_ui_page_title(ui, out, size);
    return;
  }
  copy_text(out, size, ui->desc.subtitle);
}

}  // namespace runtime_ui

extern "C" {

// The zeroed allocation gives a closed menu with no status, toast or owned arrays. The result is
// null for an empty descriptor or when the model or its section table cannot be allocated.
KelvaneRuntimeUi* kelvane_runtime_ui_create(const KelvaneRuntimeUiDesc* desc) {
  if (!desc || !desc->items || desc->item_count == 0) return nullptr;
  KelvaneRuntimeUi* ui = static_cast<KelvaneRuntimeUi*>(std::calloc(1, sizeof(KelvaneRuntimeUi)));
  if (!ui) return nullptr;
  ui->desc = *desc;
  ui->dim = 150.0f / 255.0f;
  ui->opacity = 1.0f;
  // Each item adds at most one section, so one slot per item is enough.
  ui->sections = static_cast<char**>(std::calloc(desc->item_count, sizeof(char*)));
  if (!ui->sections) {
    std::free(ui);
    return nullptr;
  }
  for (size_t i = 0; i < desc->item_count; ++i) {
    const char* path = item_path(&desc->items[i]);
    if (!path_valid(path)) continue;
    const char* slash = std::strchr(path, '/');
    // Only the part before the first slash names the section: "Video/CRT" gives length 5.
    // Comparing lengths as well keeps "Video" and "VideoX" apart.
    const size_t len = slash ? static_cast<size_t>(slash - path) : std::strlen(path);
    bool known = false;
    for (size_t s = 0; s < ui->section_count && !known; ++s)
      known = std::strlen(ui->sections[s]) == len && std::strncmp(ui->sections[s], path, len) == 0;
    if (known) continue;
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (!copy) continue;  // a name that cannot be kept is left out
    std::memcpy(copy, path, len);
    copy[len] = '\0';
    ui->sections[ui->section_count++] = copy;
  }
  return ui;
}

void kelvane_runtime_ui_destroy(KelvaneRuntimeUi* ui) {
  if (!ui) return;
  // The owner is told of the closing while the model is still whole, before anything is freed.
  if (ui->open) tell_visibility(ui, 0);
  for (size_t s = 0; s < ui->section_count; ++s) std::free(ui->sections[s]);
  std::free(ui->sections);
  std::free(ui->owned_items);
  std::free(ui->owned_view_labels);
  std::free(ui->owned_view_values);
  std::free(ui->owned_prompts);
  std::free(ui);
}

int kelvane_runtime_ui_is_open(const KelvaneRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

void kelvane_runtime_ui_open(KelvaneRuntimeUi* ui) {
  if (ui) do_open(ui);
}

void kelvane_runtime_ui_close(KelvaneRuntimeUi* ui) {
  if (!ui) return;
  ui->editing = 0;
  // An unanswered prompt is wiped even when the menu is already closed, so it cannot be confirmed
  // or read later; other messages keep their remaining time.
  if (ui->pending) {
    ui->pending = nullptr;
    ui->status[0] = '\0';
    ui->status_ticks = 0;
  }
  if (!ui->open) return;
  ui->folder[0] = '\0';
  clear_press(ui);
  ui->in_section = 0;
  ui->depth = 0;
  ui->open = 0;
  tell_visibility(ui, 0);
}

int kelvane_runtime_ui_open_section(KelvaneRuntimeUi* ui, const char* name) {
  if (!ui || !name) return 0;
  for (size_t s = 0; s < ui->section_count; ++s) {
    // The name is looked up before anything opens, so an unknown one leaves the menu as it was.
    // Folder paths do not match here, only section names.
    if (std::strcmp(ui->sections[s], name) != 0) continue;
    do_open(ui);
    kelvane_runtime_ui_enter_section(ui, s);
    return 1;
  }
  return 0;
}

void kelvane_runtime_ui_enter_section(KelvaneRuntimeUi* ui, size_t index) {
  if (!ui || index >= ui->section_count) return;
  ui->section = index;
  ui->in_section = 1;
  ui->folder[0] = '\0';
  ui->depth = 0;
  // Has to come last, because the first usable row depends on the section and folder just set.
  select_first_row(ui);
}

void kelvane_runtime_ui_leave_section(KelvaneRuntimeUi* ui) {
  if (ui) reset_to_list(ui);
}

int kelvane_runtime_ui_enter_folder(KelvaneRuntimeUi* ui, size_t row) {
  if (!ui || !ui->in_section || ui->depth >= KELVANE_RUNTIME_UI_FOLDER_DEPTH_MAX) return 0;
  const PageRow r = page_row(ui, row);
  if (!r.valid || !r.folder) return 0;
  const size_t have = std::strlen(ui->folder);
  const size_t grown = have + (have ? 1 : 0) + r.folder_len;
  // The limits are checked before anything is written, so a refusal leaves page and selection
  // unchanged. Entering "Mix" from folder "A" needs 1 + 1 + 3 = 5 characters.
  if (grown > kFolderMax) return 0;
  // Remembers the row of the folder being entered, so that kelvane_runtime_ui_leave_folder can put
  // the selection back on it.
  ui->folder_stack[ui->depth++] = row;
  if (have) ui->folder[have] = '/';
  std::memcpy(ui->folder + have + (have ? 1 : 0), r.folder, r.folder_len);
  ui->folder[grown] = '\0';
  select_first_row(ui);
  return 1;
}

int kelvane_runtime_ui_leave_folder(KelvaneRuntimeUi* ui) {
  // An empty folder path means the top page of a section; leaving that is the job of
  // kelvane_runtime_ui_leave_section.
  if (!ui || !ui->folder[0] || ui->depth <= 0) return 0;
  char* slash = std::strrchr(ui->folder, '/');
  if (slash) *slash = '\0';
  else ui->folder[0] = '\0';
  ui->row = ui->folder_stack[--ui->depth];
  return 1;
}

void kelvane_runtime_ui_page_title(const KelvaneRuntimeUi* ui, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!ui) return;
  char path[256];
  page_path(ui, path, sizeof path);
  size_t at = 0;
  // "Video/CRT" becomes "Video > CRT". Five free bytes cover the three of a separator and the
  // terminator, so a long path is cut short rather than overrunning the buffer.
  for (const char* c = path; *c && size - at >= 5; ++c) {
    if (*c == '/') {
      std::memcpy(out + at, " > ", 3);
      at += 3;
    } else {
      out[at++] = *c;
    }
  }
  out[at] = '\0';
}

size_t kelvane_runtime_ui_page_entry_count(const KelvaneRuntimeUi* ui) { return ui ? page_walk(ui, 0, nullptr) : 0; }

// A folder row returns null with its name in folder_out, cut to fit; null with an empty folder_out
// means there is no such row.
const KelvaneRuntimeUiItem* kelvane_runtime_ui_page_entry(const KelvaneRuntimeUi* ui, size_t row, char* folder_out,
                                                          size_t size) {
  if (folder_out && size) folder_out[0] = '\0';
  if (!ui) return nullptr;
  const PageRow r = page_row(ui, row);
  if (!r.valid) return nullptr;
  if (r.folder && folder_out && size) {
    const size_t n = r.folder_len < size - 1 ? r.folder_len : size - 1;
    std::memcpy(folder_out, r.folder, n);
    folder_out[n] = '\0';
  }
  return r.item;
}

size_t kelvane_runtime_ui_section_count(const KelvaneRuntimeUi* ui) { return ui ? ui->section_count : 0; }

const char* kelvane_runtime_ui_section_name(const KelvaneRuntimeUi* ui, size_t index) {
  return ui && index < ui->section_count ? ui->sections[index] : nullptr;
}

// Counts items whose path is exactly the section name; those inside folders are left out.
size_t kelvane_runtime_ui_section_item_count(const KelvaneRuntimeUi* ui, size_t section) {
  if (!ui || section >= ui->section_count) return 0;
  size_t n = 0;
  for (size_t i = 0; i < ui->desc.item_count; ++i)
    n += std::strcmp(ui->desc.items[i].section ? ui->desc.items[i].section : "", ui->sections[section]) == 0;
  return n;
}

const KelvaneRuntimeUiItem* kelvane_runtime_ui_section_item(const KelvaneRuntimeUi* ui, size_t section, size_t n) {
  if (!ui || section >= ui->section_count) return nullptr;
  for (size_t i = 0; i < ui->desc.item_count; ++i) {
    if (std::strcmp(ui->desc.items[i].section ? ui->desc.items[i].section : "", ui->sections[section]) != 0) continue;
    // n counts down over the matching items, so 0 asks for the first.
    if (n-- == 0) return &ui->desc.items[i];
  }
  return nullptr;
}

size_t kelvane_runtime_ui_view_row_count(const KelvaneRuntimeUi* ui) {
  if (!ui) return 0;
  return ui->in_section ? page_walk(ui, 0, nullptr) : ui->section_count;
}

// The number refers to the list on display: a page row inside a section, a section index outside.
size_t kelvane_runtime_ui_view_selected_row(const KelvaneRuntimeUi* ui) {
  if (!ui) return 0;
  return ui->in_section ? ui->row : ui->section;
}

int kelvane_runtime_ui_in_section(const KelvaneRuntimeUi* ui) { return ui && ui->in_section ? 1 : 0; }

// Section and folder rows carry only a label and are enabled; item is filled for item rows alone,
// so a null item marks the others.
int kelvane_runtime_ui_view_row(const KelvaneRuntimeUi* ui, size_t index, KelvaneRuntimeUiViewRow* row) {
  if (!ui || !row) return 0;
  *row = KelvaneRuntimeUiViewRow{};
  if (!ui->in_section) {
    if (index >= ui->section_count) return 0;
    copy_text(row->label, sizeof row->label, ui->sections[index]);
    row->enabled = 1;
    return 1;
  }
  const PageRow r = page_row(ui, index);
  if (!r.valid) return 0;
  if (r.folder) {
    const size_t n = r.folder_len < sizeof row->label - 1 ? r.folder_len : sizeof row->label - 1;
    std::memcpy(row->label, r.folder, n);
    row->label[n] = '\0';
    row->enabled = 1;
    return 1;
  }
  row->item = r.item;
  copy_text(row->label, sizeof row->label, r.item->label);
  runtime_ui::item_value(ui, r.item, row->value, sizeof row->value);
  row->enabled = kelvane_runtime_ui_item_enabled(ui, r.item);
  return 1;
}

int kelvane_runtime_ui_item_enabled(const KelvaneRuntimeUi* ui, const KelvaneRuntimeUiItem* item) {
  if (!ui || !item) return 0;
  // The window size applies only in windowed mode, fullscreen value 0, so any other value disables
  // it before the owner is asked. If the fullscreen value cannot be read, the owner's callback
  // decides.
  if (item->id && std::strcmp(item->id, "display.window_scale") == 0) {
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
      const KelvaneRuntimeUiItem& f = ui->desc.items[i];
      if (!f.id || std::strcmp(f.id, "display.fullscreen") != 0) continue;
      int v = 0;
      if (ui->desc.get && ui->desc.get(ui->desc.user, &f, &v) && v != 0) return 0;
      break;
    }
  }
  if (!ui->desc.enabled) return 1;
  return ui->desc.enabled(ui->desc.user, item) ? 1 : 0;
}

int kelvane_runtime_ui_current_value(const KelvaneRuntimeUi* ui, const KelvaneRuntimeUiItem* item, int* out) {
  if (!ui || !item || !out || !ui->desc.get) return 0;
  return ui->desc.get(ui->desc.user, item, out) ? 1 : 0;
}

// Applies left, right or accept to the selected row. activate marks an accept, which actions, text
// items and folders require; toggles, choices and ranges react to either and take accept as a step
// forward.
void kelvane_runtime_ui_adjust_current(KelvaneRuntimeUi* ui, int direction, int activate, int repeat) {
  if (!ui || !ui->in_section || ui->section >= ui->section_count) return;
  const PageRow r = page_row(ui, ui->row);
  if (!r.valid) return;
  if (r.folder) {
    if (activate && !repeat && ui->depth < KELVANE_RUNTIME_UI_FOLDER_DEPTH_MAX) kelvane_runtime_ui_enter_folder(ui, ui->row);
    return;
  }
  const KelvaneRuntimeUiItem* it = r.item;
  if (!kelvane_runtime_ui_item_enabled(ui, it)) return;
  const KelvaneRuntimeUiDesc& d = ui->desc;
  if (it->kind == KELVANE_RUNTIME_UI_KIND_ACTION) {
    if (!activate || repeat || !d.action) return;
    const char* prompt = prompt_of(ui, it);
    // The second accept counts only for the same id and while the prompt is still showing; after
    // that the prompt starts over.
    const bool confirmed = ui->pending && same_id(ui->pending, it) && ui->status_ticks > 0;
    if (prompt && !confirmed) {
      runtime_ui::flash(ui, prompt, runtime_ui::kStatusTicks);
      // Set after the flash, which clears pending.
      ui->pending = it;
      return;
    }
    // Cleared before the callback runs, so a confirmation requested during the action is not lost
    // afterwards.
    ui->pending = nullptr;
    const uint32_t serial = ui->status_serial;
    // "Done" appears only if the action reports success and showed no message itself, which an
    // unchanged serial proves.
    if (d.action(d.user, it) && ui->status_serial == serial) runtime_ui::flash(ui, "Done", runtime_ui::kShortTicks);
    return;
  }
  if (it->kind == KELVANE_RUNTIME_UI_KIND_TEXT) {
    if (!activate || repeat) return;
    // Editing starts from the owner's current text, or from an empty line if it cannot be read.
    ui->edit[0] = '\0';
    if (!d.text_get || !d.text_get(d.user, it, ui->edit, sizeof ui->edit)) ui->edit[0] = '\0';
    ui->edit[sizeof ui->edit - 1] = '\0';
    ui->editing = 1;
    return;
  }
  int v = 0;
  if (!d.set || !d.get || !d.get(d.user, it, &v)) return;
  const int dir = direction < 0 ? -1 : 1;
  int next = v;
  if (it->kind == KELVANE_RUNTIME_UI_KIND_TOGGLE) {
    // A held key would otherwise flip the toggle back and forth.
    if (repeat) return;
    next = !v;
  } else if (it->kind == KELVANE_RUNTIME_UI_KIND_CHOICE) {
    // Without labels the choices are the numbers min to max inclusive, so 0 to 2 gives n = 3.
    const bool labels = it->choices && it->choice_count > 0;
    const long long n = labels ? static_cast<long long>(it->choice_count)
                               : static_cast<long long>(it->max) - it->min + 1;
    if (n < 1) return;
    if (it->choice_values && labels) {
      // A current value missing from the list counts as the first entry, so a step forward goes to
      // the second.
      size_t h = 0;
      for (size_t i = 0; i < it->choice_count; ++i)
        if (it->choice_values[i] == v) {
          h = i;
          break;
        }
      next = it->choice_values[wrap(static_cast<long long>(h) + dir, n)];
    } else {
      // Choices wrap around: with min 1, n 4 and v 4, a step forward gives wrap(4, 4) = 0, hence
      // 1.
      next = it->min + wrap(static_cast<long long>(v) - it->min + dir, n);
    }
  } else {
    // Ranges stop at their ends instead of wrapping: 98 with step 5 and max 100 becomes 103, then
    // 100. The sum is 64-bit so that it cannot overflow near the limits of int.
    const int step = it->step > 1 ? it->step : 1;
    long long w = static_cast<long long>(v) + static_cast<long long>(dir) * step;
    if (w < it->min) w = it->min;
    if (w > it->max) w = it->max;
    next = static_cast<int>(w);
  }
  const uint32_t serial = ui->status_serial;
  // A range already at its end, or a value the owner refuses, brings neither "Saved" nor the
  // changed callback.
  if (next == v || !d.set(d.user, it, next)) return;
  // A notice the owner gave while taking the value (a restart it needs, a
  // refusal) is what the player must read; "Saved" does not cover it.
  if (ui->status_serial == serial) runtime_ui::flash(ui, "Saved", runtime_ui::kShortTicks);
  else ui->pending = nullptr;
  if (d.changed) d.changed(d.user);
}

void kelvane_runtime_ui_current_text(const KelvaneRuntimeUi* ui, const KelvaneRuntimeUiItem* item, char* out,
                                     size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!ui || !item || !ui->desc.text_get) return;
  if (!ui->desc.text_get(ui->desc.user, item, out, size)) out[0] = '\0';
  out[size - 1] = '\0';
}

// Returns 1 once the owner has taken the text; a null text is passed as an empty one. As with
// other values, "Saved" gives way to a message the owner showed meanwhile.
int kelvane_runtime_ui_commit_text(KelvaneRuntimeUi* ui, const KelvaneRuntimeUiItem* item, const char* text) {
  if (!ui || !item || !ui->desc.text_set) return 0;
  const uint32_t serial = ui->status_serial;
  if (!ui->desc.text_set(ui->desc.user, item, text ? text : "")) return 0;
  if (ui->status_serial == serial) runtime_ui::flash(ui, "Saved", runtime_ui::kShortTicks);
  if (ui->desc.changed) ui->desc.changed(ui->desc.user);
  return 1;
}

int kelvane_runtime_ui_wants_text_input(const KelvaneRuntimeUi* ui) { return ui && ui->open && ui->editing ? 1 : 0; }

void kelvane_runtime_ui_set_backdrop(KelvaneRuntimeUi* ui, float dim, float opacity) {
  if (!ui) return;
  auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
  ui->dim = clamp01(dim);
  ui->opacity = clamp01(opacity);
}

// Null or empty text clears the status, and either way a waiting confirmation is dropped.
void kelvane_runtime_ui_set_status(KelvaneRuntimeUi* ui, const char* text) {
  if (ui) runtime_ui::flash(ui, text, runtime_ui::kStatusTicks);
}

const char* kelvane_runtime_ui_status(const KelvaneRuntimeUi* ui) {
  return ui && ui->status_ticks > 0 ? ui->status : "";
}

uint32_t kelvane_runtime_ui_status_ticks(const KelvaneRuntimeUi* ui) { return ui ? ui->status_ticks : 0; }

// Meant to be called on each press: the first call shows the prompt and returns 0, a second for
// the same id while it still shows returns 1. The item pointer is kept in between, so the item
// must stay alive.
int kelvane_runtime_ui_confirm(KelvaneRuntimeUi* ui, const KelvaneRuntimeUiItem* item, const char* prompt) {
  if (!ui || !item) return 0;
  if (ui->pending && same_id(ui->pending, item) && ui->status_ticks > 0) {
    ui->pending = nullptr;
    return 1;
  }
  runtime_ui::flash(ui, prompt ? prompt : "Press again to confirm", runtime_ui::kStatusTicks);
  ui->pending = item;
  return 0;
}

void kelvane_runtime_ui_set_toast(KelvaneRuntimeUi* ui, const char* title, const char* body) {
  if (!ui) return;
  copy_text(ui->toast_title, sizeof ui->toast_title, title);
  copy_text(ui->toast_body, sizeof ui->toast_body, body);
}

int kelvane_runtime_ui_toast_visible(const KelvaneRuntimeUi* ui) {
  // One non-empty part is enough; setting both to null or empty hides the toast.
  return ui && (ui->toast_title[0] || ui->toast_body[0]) ? 1 : 0;
}

// Returns 1 when the menu took the input. An open menu takes everything, releases and unknown
// codes included; a closed one reacts only to a fresh press of the menu key.
int kelvane_runtime_ui_handle_input(KelvaneRuntimeUi* ui, int code, int pressed, int repeat) {
  if (!ui) return 0;
  clear_press(ui);
  if (!ui->open) {
    if (code != KELVANE_RUNTIME_UI_INPUT_MENU || !pressed || repeat) return 0;
    do_open(ui);
    return 1;
  }
  if (!pressed || code < 0 || code > KELVANE_RUNTIME_UI_INPUT_ACCEPT) return 1;
  switch (code) {
    case KELVANE_RUNTIME_UI_INPUT_MENU:
      if (!repeat) kelvane_runtime_ui_close(ui);
      break;
    case KELVANE_RUNTIME_UI_INPUT_BACK:
      // Each press goes up one level, from folder to section page to section list to closed;
      // ignoring repeats stops a held key from running through them all.
      if (repeat) break;
      if (!ui->in_section) kelvane_runtime_ui_close(ui);
      else if (!ui->folder[0]) kelvane_runtime_ui_leave_section(ui);
      else kelvane_runtime_ui_leave_folder(ui);
      break;
    case KELVANE_RUNTIME_UI_INPUT_UP:
    case KELVANE_RUNTIME_UI_INPUT_DOWN: {
      const int d = code == KELVANE_RUNTIME_UI_INPUT_UP ? -1 : 1;
      if (!ui->in_section) {
        if (ui->section_count) ui->section = static_cast<size_t>(wrap(static_cast<long long>(ui->section) + d,
                                                                        static_cast<long long>(ui->section_count)));
        break;
      }
      const size_t n = page_walk(ui, 0, nullptr);
      if (n == 0) break;
      size_t at = ui->row;
      // Tries each row at most once. If all of them are disabled and skipped, the loop ends and
      // the selection stays put.
      for (size_t step = 0; step < n; ++step) {
        at = static_cast<size_t>(wrap(static_cast<long long>(at) + d, static_cast<long long>(n)));
        if (!(ui->desc.skip_disabled & 1) || !row_disabled_item(ui, at)) {
          ui->row = at;
          break;
        }
      }
      break;
    }
    case KELVANE_RUNTIME_UI_INPUT_ACCEPT:
      // Repeats are passed on because the item's kind decides: held accept keeps stepping choices
      // and ranges, while actions, toggles, text and folders ignore it.
      if (ui->in_section) kelvane_runtime_ui_adjust_current(ui, 1, 1, repeat);
      else if (!repeat && ui->section < ui->section_count) kelvane_runtime_ui_enter_section(ui, ui->section);
      break;
    default:  // left, right
      // Left and right pass activate 0, so they change values but never run an action or open a
      // folder; on the section list they do nothing.
      if (ui->in_section)
        kelvane_runtime_ui_adjust_current(ui, code == KELVANE_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0, repeat);
      break;
  }
  return 1;
}

}  // extern "C"
