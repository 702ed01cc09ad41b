// The memory card manager's commands, guard, file selections and views
// (see the header). Interface thread only.
#include "launcher/ui/launcher_ui_cards.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_ui_file_pick.h"

namespace fs = std::filesystem;

namespace cardview {

std::string utf8_bytes(const fs::path& path) { return path.string(); }

// Copies every string and pixel out of the snapshot, turning null strings into empty ones, so the
// view holds no pointer into the service's memory afterwards.
void rebuild(View& v, const KelvaneLauncherCCardSnapshot* s) {
  if (!s) return;
  v.path = s->path ? fs::path(s->path) : fs::path();
  v.read_only = s->writable == 0;
  v.unavailable = s->unavailable ? s->unavailable : "";
  v.loaded = s->loaded != 0;
  v.dirty = s->dirty != 0;
  v.writable = s->writable != 0;
  v.revision = s->revision;
  v.card.saves.clear();
  v.card.messages.clear();
  if (s->message && *s->message) v.card.messages.emplace_back(s->message);
  // Bit k stands for block k + 1, so a mask of 0x0005 marks used[0] and used[2], which are blocks
  // 1 and 3.
  for (int k = 0; k < 15; ++k) v.card.used[k] = (s->used_mask >> k) & 1u;
  v.card.free_blocks = s->free_blocks;
  v.card.format_valid = s->format_valid != 0;
  v.card.structure_valid = s->structure_valid != 0;
  // A service that reports saves without their records gives none.
  const uint64_t count = s->saves ? s->save_count : 0;
  for (uint64_t i = 0; i < count; ++i) {
    const KelvaneLauncherCCardSave& r = s->saves[i];
    Save out;
    out.file_name = r.file_name ? r.file_name : "";
    out.title = r.title ? r.title : "";
    out.region = r.region ? r.region : "";
    out.game_id = r.game_id ? r.game_id : "";
    out.raw_title = r.raw_title ? r.raw_title : "";
    out.size_bytes = r.size_bytes;
    out.blocks = r.blocks;
    // The record holds three frames: a larger count never reads past them.
    const uint32_t frames = std::min<uint32_t>(r.icon_frames, 3);
    for (uint32_t f = 0; f < frames; ++f) out.icon.emplace_back(r.icon[f], r.icon[f] + 256);
    v.card.saves.push_back(std::move(out));
  }
  // The selection is an index, so it survives a rebuild only while it is in range: index 4 stays
  // with five saves and becomes -1 with four.
  if (v.selected >= static_cast<int>(v.card.saves.size())) v.selected = -1;
}

}  // namespace cardview

namespace card_manager_ui {

namespace {

State s_state;
const KelvaneLauncherCCardService* s_host = nullptr;
bool s_in_game = false;

// Guards each conversion of the signed selection to an unsigned index; -1, meaning nothing
// selected, must not get that far.
bool valid_selection(const cardview::View& v) {
  return v.selected >= 0 && v.selected < static_cast<int>(v.card.saves.size());
}

// Sends the open request and throws again on failure, so a caller can skip whatever depends on the
// new card. The selection is dropped either way.
void open_card(int slot, const fs::path& path) {
  State& st = s_state;
  try {
    command(KELVANE_CARD_OP_OPEN, slot, 0, 0, path, false, kCurrentRevision);
  } catch (const std::exception& e) {
    st.notice = e.what();
    // Only a pane with no card loaded takes the failed path and its error; a card already loaded
    // stays on view and the notice alone reports the failure.
    if (!st.cards[slot].loaded) {
      st.cards[slot].unavailable = e.what();
      st.cards[slot].path = path;
    }
    st.cards[slot].selected = -1;
    throw;
  }
  st.cards[slot].selected = -1;
}

// A refused or failed action's text becomes the notice.
template <typename F>
void reported(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    s_state.notice = e.what();
  }
}

}  // namespace

State& state() { return s_state; }

void set_host(const KelvaneLauncherCCardService* table, bool in_game) {
  s_host = table;
  s_in_game = in_game;
}
// The version is checked before any function pointer is used, because the rest of the table is
// only known to have this layout for version 1.
const KelvaneLauncherCCardService* host_table() { return s_host && s_host->version == 1 ? s_host : nullptr; }
bool host_in_game() { return s_in_game; }

// The one route by which requests reach the service. It throws the service's error text on
// refusal, and in that case neither view is rebuilt.
void command(uint32_t op, int slot, uint64_t index, int target, const fs::path& path, bool confirmed,
             uint64_t revision) {
  State& st = s_state;
  if (!st.service || !st.api) throw std::runtime_error("No card service");
  // Must stay alive until execute returns, since the request carries only a pointer to its
  // characters.
  const std::string text = cardview::utf8_bytes(path);
  char error[1024] = {};
  KelvaneLauncherCCardRequest r{};
  r.op = op;
  r.slot = slot;
  r.target = target;
  r.confirmed = confirmed ? 1u : 0u;
  r.index = index;
  // The kCurrentRevision marker becomes the revision of the view on screen; any other value goes
  // through unchanged, so an action prepared earlier still names the draft it was prepared for.
  r.revision = revision == kCurrentRevision && (slot == 0 || slot == 1) ? st.cards[slot].revision : revision;
  r.path = text.c_str();
  if (!st.api->execute(st.service, &r, error, sizeof error)) {
    // Ends the text even if the service filled the whole buffer.
    error[sizeof error - 1] = '\0';
    throw std::runtime_error(error);
  }
  // Both views are refreshed because one request can involve both cards, as a copy does.
  for (int c = 0; c < 2; ++c) cardview::rebuild(st.cards[c], st.api->card(st.service, c));
}

// An empty target writes the card to its own path, any other target is a save under that path.
// Failure is returned as false with the notice set, never thrown.
bool save_now(int slot, const fs::path& target) {
  State& st = s_state;
  try {
    command(target.empty() ? KELVANE_CARD_OP_SAVE : KELVANE_CARD_OP_SAVE_AS, slot, 0, 0, target, true,
            kCurrentRevision);
  } catch (const std::exception& e) {
    st.notice = e.what();
    return false;
  }
  st.notice = "Memory Card " + std::to_string(slot + 1) + " saved. Backups verified.";
  return true;
}

void copy_entry(const cardview::Drag& drag, int target) {
  reported([&] {
    command(KELVANE_CARD_OP_COPY_SAVE, drag.slot, drag.index, target, fs::path(), false, drag.revision);
    s_state.notice = "Save copied to the other card draft. Use Save Card to write it.";
  });
}

void copy_selected(int slot) {
  State& st = s_state;
  if (slot != 0 && slot != 1) return;
  const cardview::View& src = st.cards[slot];
  if (!valid_selection(src)) return;
  // Flips between the two slots: 0 gives 1 and 1 gives 0.
  const int dest = slot ^ 1;
  // Taken by value now, because the file selection is answered later, when the selection or the
  // views may have changed.
  const cardview::Drag drag{slot, static_cast<uint64_t>(src.selected), src.revision};
  if (st.cards[dest].loaded) {
    copy_entry(drag, dest);
    return;
  }
  reported([&] {
    pick(cardpicker::Kind::open_card, st.cards[dest].path, [drag, dest](const fs::path& chosen) {
      // The copy is passed as the guard's follow-up, so it runs only after the destination card
      // has opened successfully.
      guard_action(guard_open, dest, chosen, [drag, dest] { copy_entry(drag, dest); });
    });
  });
}

// Carries on at once when the slot's card has no unsaved changes; otherwise the action stays
// stored in the guard until continue_guard is called.
void guard_action(int kind, int slot, const fs::path& path, std::function<void()> then) {
  State& st = s_state;
  st.guard = Guard{kind, slot, path, std::move(then), false};
  if (!st.cards[slot & 1].dirty) continue_guard();
}

void continue_guard() {
  State& st = s_state;
  Guard& g = st.guard;
  if (g.kind == guard_close || g.kind == guard_quit) {
    // Closing needs both cards clean. With both dirty, the guard first names slot 0; once that is
    // settled and this runs again it names slot 1, and the third pass closes the window.
    for (int c = 0; c < 2; ++c)
      if (st.cards[c].dirty) {
        g.slot = c;
        return;  // the unsaved-changes modal asks about this card
      }
    st.open = st.details = false;
    st.exit_ready = g.kind == guard_quit;
    g = Guard{};
    return;
  }
  if (g.kind != guard_open && g.kind != guard_refresh) return;
  // Everything needed is moved or copied out before the guard is reset, as g refers to the stored
  // guard and the follow-up may start a new one.
  std::function<void()> then = std::move(g.then);
  const int slot = g.slot & 1;
  const fs::path path = g.path;
  g = Guard{};
  try {
    open_card(slot, path);
  } catch (const std::exception&) {
    return;  // the notice and the pane tell why
  }
  if (then) then();
}

void discard_guarded() {
  State& st = s_state;
  const int slot = st.guard.slot & 1;
  // If the discard is refused, the exception skips continue_guard, so the guard stays in place and
  // the guarded action does not go ahead.
  reported([&] {
    command(KELVANE_CARD_OP_DISCARD, slot, 0, 0, fs::path(), true, kCurrentRevision);
    st.cards[slot].selected = -1;
    continue_guard();
  });
}

// The service is destroyed before the reset, which would otherwise lose its handle. The reset also
// drops prompts, the guard and any queued selection, but not the host table, which is kept outside
// State.
void shutdown() {
  State& st = s_state;
  if (st.service && st.api && st.api->destroy) st.api->destroy(st.service);
  st = State{};
}

void open_manager(const LauncherModel* m) {
  State& st = s_state;
  st.notice.clear();
  st.exit_ready = st.details = false;
  // Releases the service of an earlier opening before a new one is created.
  shutdown();
  const KelvaneLauncherCCardService* api = host_table();
  void* handle = api && api->create ? api->create() : nullptr;
  if (!handle) {
    st.notice = "Cannot create card service";
    return;
  }
  st.api = api;
  st.service = handle;
  for (int slot = 0; slot < 2; ++slot) {
    const fs::path path = m ? fs::path(m->settings.memcard_path[slot]) : fs::path();
    // Each slot is tried on its own, so one card that fails to open stops neither the other card
    // nor the window; open_card has already recorded the reason.
    try {
      open_card(slot, path);
    } catch (const std::exception&) {
    }
  }
  st.open = true;
}

// Only queues the selection; carry_out_pick starts it. Refusing a second one keeps the first
// callback from being overwritten.
void pick(cardpicker::Kind kind, const fs::path& start, PickDone callback) {
  Picker& p = s_state.picker;
  if (p.pending) throw std::runtime_error("A file selection is already pending");
  p = Picker{true, kind, start, std::move(callback)};
}

namespace {

struct KindRow {
  int mode;  // the file pick's mode: 0 open, 1 save
  const char* title;
  const char* label;
  std::vector<std::string> patterns;
};

KindRow kind_row(cardpicker::Kind kind) {
  const std::vector<std::string> cards = {"*.mcd", "*.mcr", "*.mc", "*.srm"};
  switch (kind) {
    case cardpicker::Kind::save_card_as:
      return {1, "Save Card As", "PS1 memory cards", cards};
    case cardpicker::Kind::export_save:
      return {1, "Export PS1 save", "PS1 single saves", {"*.mcs"}};
    case cardpicker::Kind::import_save:
      return {0, "Import PS1 save", "PS1 single saves", {"*.mcs"}};
    default:
      return {0, "Open Card", "PS1 memory cards", cards};
  }
}

}  // namespace

void carry_out_pick(LauncherModel* m) {
  Picker& p = s_state.picker;
  if (!p.pending) return;
  const cardpicker::Kind kind = p.kind;
  const fs::path start = std::move(p.start);
  PickDone done = std::move(p.callback);
  // Cleared before the dialog starts, so a failure in ui_pick cannot leave the selection pending
  // and block later ones.
  p = Picker{};
  const KindRow row = kind_row(kind);
  PickRequest r;
  r.mode = row.mode;
  r.title = row.title;
  r.patterns = row.patterns;
  r.filter_label = row.label;
  r.start_path = start.string();
  // Has its own error handling because the answer can arrive in a later frame, after the outer
  // call has returned.
  r.callback = [done](const char* path) {
    if (!path || !*path || !done) return;  // cancelled: nothing changes
    reported([&] { done(fs::path(path)); });
  };
  reported([&] { ui_pick(m, std::move(r)); });
}

void request_open(int slot) {
  reported([&] {
    pick(cardpicker::Kind::open_card, s_state.cards[slot].path,
         [slot](const fs::path& chosen) { guard_action(guard_open, slot, chosen, nullptr); });
  });
}

void request_save(int slot) {
  reported([&] {
    pick(cardpicker::Kind::save_card_as, s_state.cards[slot].path, [slot](const fs::path& chosen) {
      // Choosing a file writes nothing yet. It raises the prompt with the revision at that moment,
      // which confirm_save compares before saving.
      s_state.save_prompt = SavePrompt{true, false, slot, s_state.cards[slot].revision, chosen};
    });
  });
}

void request_import(int slot) {
  reported([&] {
    pick(cardpicker::Kind::import_save, s_state.cards[slot].path.parent_path(), [slot](const fs::path& chosen) {
      command(KELVANE_CARD_OP_IMPORT_SAVE, slot, 0, 0, chosen, false, kCurrentRevision);
      s_state.notice = "Save imported into the draft. Use Save Card to write changes.";
    });
  });
}

// A card at cards/a.mcd with a save named X gives cards/X.mcs; an index out of range gives an
// empty path.
fs::path export_suggestion(const cardview::View& v, int index) {
  if (index < 0 || index >= static_cast<int>(v.card.saves.size())) return fs::path();
  return v.path.parent_path() / fs::path(v.card.saves[index].file_name + ".mcs");
}

void request_export(int slot) {
  // Index and revision are fixed when the export is requested, so selecting another save while the
  // dialog is open does not change which one is exported.
  const cardview::View kept = s_state.cards[slot];
  if (!valid_selection(kept)) return;
  const uint64_t index = static_cast<uint64_t>(kept.selected);
  const uint64_t revision = kept.revision;
  reported([&] {
    pick(cardpicker::Kind::export_save, export_suggestion(kept, kept.selected),
         [slot, index, revision](const fs::path& chosen) {
           command(KELVANE_CARD_OP_EXPORT_SAVE, slot, index, 0, chosen, false, revision);
           s_state.notice = "MCS exported. No card changed and no backup created.";
         });
  });
}

void confirm_delete() {
  State& st = s_state;
  DeletePrompt& d = st.delete_prompt;
  // The stored index is only meaningful for the revision it was taken from; after a change it
  // could point at a different save.
  if (d.revision != st.cards[d.slot & 1].revision) {
    st.notice = "Save selection changed; select it again";
  } else {
    reported([&] {
      command(KELVANE_CARD_OP_DELETE_SAVE, d.slot, d.index, 0, fs::path(), true, d.revision);
      st.notice = "Save removed from the draft. Use Save Card to write changes.";
    });
  }
  // The prompt is dismissed whatever the outcome, so a refused delete has to be requested again.
  d.requested = false;
}

void confirm_save() {
  State& st = s_state;
  SavePrompt& p = st.save_prompt;
  if (p.revision == st.cards[p.slot & 1].revision)
    save_now(p.slot, p.target);
  else
    st.notice = "Draft changed after confirmation was opened; review and save again.";
  p.requested = false;
}

// Drops one character at a time until the text plus dots fits. At 10 per character and a width of
// 60, "abcdefgh" becomes "abc...". The bare dots are returned even when they are wider than the
// limit.
std::string fit_by(const std::string& text, float width, const std::function<float(const std::string&)>& measure) {
  if (measure(text) <= width) return text;
  std::string t = text;
  while (!t.empty()) {
    if (measure(t + "...") <= width) return t + "...";
    // Steps back over UTF-8 continuation bytes so a character is removed whole: in the bytes 61 C3
    // A9, n moves from 2 to 1 and only 61 remains.
    size_t n = t.size() - 1;
    while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
    t.resize(n);
  }
  return "...";
}

std::string fit(const std::string& text, float width) {
  return fit_by(text, width, [](const std::string& s) { return ImGui::CalcTextSize(s.c_str()).x; });
}

}  // namespace card_manager_ui
