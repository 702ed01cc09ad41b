// A card service of the tests' own behind the launcher's table: two card
// drafts that count their revisions, every request logged, and one
// operation that can be made to fail with a given text.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "launcher/ui/launcher_ui_cards.h"

namespace cardfake {

// Stands in for the launcher's card service through a table of plain functions, with all its state
// in one Service object. A test points g_service at its own object before the launcher calls
// create, which hands that object back as the handle. Requests go through execute, which logs them
// and then changes the drafts; card turns a draft into a snapshot for the launcher to read. A
// changed revision is how a reader can tell that a draft moved on.
struct Logged {
  uint32_t op;
  int32_t slot, target;
  uint32_t confirmed;
  uint64_t index, revision;
  std::string path;
};

struct Draft {
  std::string path;
  bool loaded = false, dirty = false, writable = true;
  uint64_t revision = 1;
  std::vector<KelvaneLauncherCCardSave> saves;
};

struct Service {
  Draft card[2];
  // Kept here because card returns a pointer into this array, so a slot's snapshot lasts until
  // card is called again for that slot.
  KelvaneLauncherCCardSnapshot snap[2] = {};
  std::vector<Logged> log;
  // A negative fail_slot makes the chosen operation fail on both cards.
  int fail_op = -1, fail_slot = -1;
  std::string fail_text;
  bool refuse_create = false;
  int created = 0, destroyed = 0;
};

inline Service* g_service = nullptr;

// Two blocks give a size of 16384 bytes. All three icon frames are painted whatever count is
// passed in.
inline KelvaneLauncherCCardSave save_record(const char* file_name, const char* title, uint32_t blocks,
                                            uint32_t frames) {
  KelvaneLauncherCCardSave s{};
  s.file_name = file_name;
  s.title = title;
  s.region = "America";
  s.game_id = "SLUS-01234";
  s.raw_title = title;
  s.size_bytes = 8192ull * blocks;
  s.blocks = blocks;
  s.icon_frames = frames;
  for (uint32_t f = 0; f < 3; ++f)
    for (int i = 0; i < 256; ++i) {
      // A diagonal band in a colour per frame; the corners stay transparent.
      const int x = i % 16, y = i / 16;
      // Pixel 20 is x 4, y 1, a distance of 3, so it is painted; pixel 21 has distance 4 and is
      // not.
      const bool on = std::abs(x - y) < 4;
      s.icon[f][i] = on ? (0xFF000000u | (f == 0 ? 0x3C3CE0u : f == 1 ? 0x3CE03Cu : 0xE03C3Cu)) : 0u;
    }
  return s;
}

inline void* create() {
  if (g_service->refuse_create) return nullptr;
  ++g_service->created;
  return g_service;
}
// Counts only, since the test owns the object and create allocated nothing.
inline void destroy(void* h) { ++static_cast<Service*>(h)->destroyed; }

inline const KelvaneLauncherCCardSnapshot* card(void* h, int slot) {
  Service* s = static_cast<Service*>(h);
  const Draft& d = s->card[slot];
  KelvaneLauncherCCardSnapshot& out = s->snap[slot];
  out = KelvaneLauncherCCardSnapshot{};
  // The path and the saves are borrowed from the draft, so a change to the draft can leave them
  // dangling.
  out.path = d.path.empty() ? nullptr : d.path.c_str();
  out.loaded = d.loaded;
  out.format_valid = out.structure_valid = d.loaded;
  out.writable = d.writable;
  out.dirty = d.dirty;
  uint16_t mask = 0;
  int used = 0;
  // Blocks are handed out from bit 0 upwards: saves of 2 and 3 blocks give mask 0x1F and leave 10
  // free. Counting stops at 15.
  for (const KelvaneLauncherCCardSave& sv : d.saves)
    for (uint32_t b = 0; b < sv.blocks && used < 15; ++b) mask = static_cast<uint16_t>(mask | (1u << used++));
  out.used_mask = mask;
  out.free_blocks = 15 - used;
  out.revision = d.revision;
  out.save_count = d.saves.size();
  out.saves = d.saves.empty() ? nullptr : d.saves.data();
  return &out;
}

inline int execute(void* h, const KelvaneLauncherCCardRequest* r, char* error, size_t size) {
  Service* s = static_cast<Service*>(h);
  // Logged before the failure check, so a refused request shows up too.
  s->log.push_back({r->op, r->slot, r->target, r->confirmed, r->index, r->revision, r->path ? r->path : ""});
  if (static_cast<int>(r->op) == s->fail_op && (s->fail_slot < 0 || s->fail_slot == r->slot)) {
    std::snprintf(error, size, "%s", s->fail_text.c_str());
    return 0;
  }
  Draft& d = s->card[r->slot & 1];
  switch (r->op) {
    case KELVANE_CARD_OP_OPEN:
      d.path = r->path;
      d.loaded = true;
      d.dirty = false;
      ++d.revision;
      break;
    case KELVANE_CARD_OP_DISCARD:
    case KELVANE_CARD_OP_SAVE:
    case KELVANE_CARD_OP_SAVE_AS:
      d.dirty = false;
      ++d.revision;
      break;
    case KELVANE_CARD_OP_COPY_SAVE: {
      Draft& to = s->card[r->target & 1];
      // at throws for an index past the end. The source keeps its revision, as only the target
      // changes.
      to.saves.push_back(d.saves.at(r->index));
      to.dirty = true;
      ++to.revision;
      break;
    }
    case KELVANE_CARD_OP_DELETE_SAVE:
      // The index must name an existing save; erase does not check it.
      d.saves.erase(d.saves.begin() + static_cast<long>(r->index));
      d.dirty = true;
      ++d.revision;
      break;
    default:
      // Other operations succeed and are logged, but leave the drafts alone.
      break;
  }
  return 1;
}

inline const char* backup_folder(void*, int which) { return which == 0 ? "/backups/one" : nullptr; }

inline const KelvaneLauncherCCardService kTable = {1, create, destroy, card, execute, backup_folder};

}  // namespace cardfake
