// The Start From panel (see the header).
#include "launcher/ui/launcher_ui_start_from.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_model_discs.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "saves/start_list.h"

namespace {

// Draws the choice between power-on, save states and replays, and turns the thumbnails stored in
// their files into textures. The panel first syncs the model, then goes through its entries once
// for each kind, fetches each thumbnail through this cache and hands the texts to the row
// function, whose click selects the entry in the model. Keys are the path, "@" and the offset.
// Entries stay until the cache is cleared, and texture ids handed out before that must not be
// drawn afterwards.
std::vector<std::pair<std::string, LauncherTexture>> g_start_thumbs;

const char* tr(const char* s) { return launcher_i18n_text(s); }

void muted_wrapped(const LauncherTheme& t, const char* s) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
  ImGui::TextWrapped("%s", s);
  ImGui::PopStyleColor();
}

// Local time, to the minute. A time that cannot be converted leaves the text empty, so out must
// have room for at least one byte.
void time_text(int64_t when, char* out, size_t size) {
  out[0] = '\0';
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm local{};
  if (localtime_r(&t, &local)) std::strftime(out, size, "%Y-%m-%d %H:%M", &local);
}

}  // namespace

bool start_thumb_read(const char* path, uint32_t offset, int w, int h, std::vector<uint8_t>* rgba) {
  // Emptied before any check, so that every failing return leaves no old pixels behind.
  rgba->clear();
  // The sides are checked before they are multiplied: at the cap of 1024 the buffer is 4 MiB, and
  // a negative side never reaches the cast to size_t.
  if (!path || !*path || w < 1 || h < 1 || w > kStartThumbMaxSide || h > kStartThumbMaxSide) return false;
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::vector<uint8_t> raw(bytes);
  // The read happens only after a successful seek, and a short read counts as failure, so no
  // half-filled picture is returned.
  const bool ok = std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(raw.data(), 1, bytes, f) == bytes;
  std::fclose(f);
  if (!ok) return false;
  rgba->resize(bytes);
  // A little-endian ARGB word lies in the file as B, G, R, A. The bytes 10 20 30 0 come out as 30
  // 20 10 255: red and blue change places, and the stored alpha is ignored.
  for (size_t i = 0; i < bytes; i += 4) {
    (*rgba)[i + 0] = raw[i + 2];
    (*rgba)[i + 1] = raw[i + 1];
    (*rgba)[i + 2] = raw[i + 0];
    (*rgba)[i + 3] = 255;
  }
  return true;
}

unsigned start_thumb(const LauncherStartEntry* e) {
  if (!e || !e->thumb_path[0] || e->thumb_width < 1 || e->thumb_height < 1) return 0;
  // One file at two offsets gives two entries. The size is not part of the key, so a file
  // rewritten in place keeps its old picture until the cache is cleared.
  const std::string key = std::string(e->thumb_path) + "@" + std::to_string(e->thumb_offset);
  for (const auto& [k, tex] : g_start_thumbs)
    if (k == key) return tex.id;
  // Zeroed, so a failed read leaves id 0, which the row draws as a plain box.
  LauncherTexture tex{};
  std::vector<uint8_t> rgba;
  if (start_thumb_read(e->thumb_path, e->thumb_offset, static_cast<int>(e->thumb_width),
                       static_cast<int>(e->thumb_height), &rgba))
    launcher_texture_from_rgba(&tex, rgba.data(), static_cast<int>(e->thumb_width), static_cast<int>(e->thumb_height));
  // Stored after a failure as well; otherwise a missing file would be opened again in every frame.
  g_start_thumbs.emplace_back(key, tex);
  return tex.id;
}

// The next start_thumb call for an entry reads its file again.
void start_thumbs_clear(void) {
  for (auto& [k, tex] : g_start_thumbs) launcher_texture_free(&tex);
  g_start_thumbs.clear();
}

int start_thumbs_cached(void) { return static_cast<int>(g_start_thumbs.size()); }

// One invisible button covers the whole row and gives the click; everything visible is painted
// over it by hand. Heights are therefore worked out before anything is drawn.
bool start_row(const char* id, bool selected, bool with_thumb, unsigned texture, const char* title,
               const char* subtitle, const char* badge, const LauncherTheme& t, float width) {
  if (!title) title = "";
  if (!subtitle) subtitle = "";
  // An empty badge counts as none, so no empty frame is drawn and no room is kept for it.
  if (badge && !*badge) badge = nullptr;
  // The texts take what the row leaves them: the badge sits at the right
  // while both lines fit beside it, else on a line of its own below them;
  // a subtitle too long for its room wraps, and the row grows to hold it.
  const float line = ImGui::GetTextLineHeight();
  // The first 30 hold the selection circle, the next 64 the thumbnail (56 wide) and a gap of 8.
  const float text_x = 30.0f + (with_thumb ? 64.0f : 0.0f);
  const float room = width - text_x - 8.0f;
  const ImVec2 bs = badge ? ImGui::CalcTextSize(badge) : ImVec2(0, 0);
  // Six of padding on either side of the badge text, the same six used when it is drawn below.
  const float badge_w = badge ? bs.x + 12.0f : 0.0f;
  // With a width of 400 and a thumbnail, room is 298. A badge text 70 wide takes 82, so it stays
  // at the right while the wider of title and subtitle is at most 208.
  const bool beside = badge && std::max(ImGui::CalcTextSize(title).x, ImGui::CalcTextSize(subtitle).x) <=
                                   room - badge_w - 8.0f;
  // Kept at 1 or more: ImGui takes a wrap width of 0 as no wrapping, which would break the height
  // measured next.
  const float text_w = std::max(1.0f, beside ? room - badge_w - 8.0f : room);
  const float sub_h = ImGui::CalcTextSize(subtitle, nullptr, false, text_w).y;
  const float below = badge && !beside ? 4.0f + bs.y + 6.0f : 0.0f;
  const float block = line + 2.0f + sub_h + below;
  // At least 58 with a thumbnail, which is its height of 42 and 8 above and below; a wrapped
  // subtitle or a badge underneath makes the row taller.
  const float h = std::max(with_thumb ? 58.0f : 2 * line + 2 + 16, block + 16.0f);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  // Submitted before the painting because it reserves the row's space in the layout and tells
  // whether the background is drawn as hovered.
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(width, h));
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 b(a.x + width, a.y + h);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float r = t.frame_rounding;
  auto col = [](const DavColor& c) { return ImGui::GetColorU32(theme_colour(c)); };
  if (selected) {
    dl->AddRectFilled(a, b, col(t.panel_hovered), r);
    dl->AddRect(a, b, col(t.accent), r, 0, 1.5f);
  } else {
    dl->AddRectFilled(a, b, col(hovered ? t.control_hovered : t.control), r);
  }
  const float mid = a.y + h * 0.5f;
  dl->AddCircle(ImVec2(a.x + 15, mid), 6.5f, col(selected ? t.accent : t.text_muted), 0, 1.5f);
  if (selected) dl->AddCircleFilled(ImVec2(a.x + 15, mid), 3.5f, col(t.accent));
  if (with_thumb) {
    const ImVec2 ta(a.x + 30, mid - 21), tb(a.x + 86, mid + 21);
    if (texture)
      dl->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture)), ta, tb, ImVec2(0, 0),
                          ImVec2(1, 1), IM_COL32_WHITE, 3.0f);
    else
      dl->AddRectFilled(ta, tb, col(t.panel), 3.0f);
    dl->AddRect(ta, tb, col(t.border), 3.0f, 0, 1.0f);
  }
  // The text block is centred as a whole, by the same height that the row was sized with.
  const float x = a.x + text_x, top = a.y + (h - block) * 0.5f;
  if (badge) {
    const ImVec2 ba = beside ? ImVec2(b.x - 8 - badge_w, mid - bs.y * 0.5f - 3)
                             : ImVec2(x, top + line + 2.0f + sub_h + 4.0f);
    const ImVec2 bb(ba.x + badge_w, ba.y + bs.y + 6);
    dl->AddRect(ba, bb, col(t.warn), 4.0f, 0, 1.0f);
    dl->AddText(ImVec2(ba.x + 6, ba.y + 3), col(t.warn), badge);
  }
  // The title does not wrap, so this rectangle cuts off a long one before it runs into the badge
  // or out of the row.
  const ImVec4 clip(x, a.y, x + text_w, b.y);
  dl->AddText(nullptr, 0.0f, ImVec2(x, top), col(t.text), title, nullptr, 0.0f, &clip);
  // Wrapped at the width used for measuring sub_h; a different one would let the lines outgrow the
  // row. The null font and size 0 mean the current ones.
  dl->AddText(nullptr, 0.0f, ImVec2(x, top + line + 2.0f), col(t.text_muted), subtitle, nullptr, text_w, &clip);
  return clicked;
}

void draw_start_from(LauncherModel* m, const LauncherTheme& t, float width, float height) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("start_from", ImVec2(width, height > 0 ? height : 330.0f), true);
  // The background colour is used up by BeginChild, so it is popped here and does not reach
  // anything inside.
  ImGui::PopStyleColor();
  eyebrow_tracked(tr("START FROM"));
  // Comes before the counters, the selection and the entries are read, so that they all describe
  // the same list.
  launcher_model_start_sync(m);
  LauncherStartStats stats{};
  static_assert(sizeof stats <= sizeof m->start_extra, "the counters ride in the model's extra bytes");
  // Copied out rather than cast, since the bytes in the model need not be aligned for the struct.
  std::memcpy(&stats, m->start_extra, sizeof stats);
  const float w = ImGui::GetContentRegionAvail().x;
  // Read once for the frame: a click below changes the model, and the highlight follows in the
  // next frame. Below 0 means power-on.
  const int selected = launcher_model_start_selected(m);
  if (start_row("##power_on", selected < 0, false, 0, tr("Power on"), tr("The game starts as the console does."),
                nullptr, t, w))
    launcher_model_select_start(m, -1);
  const int count = launcher_model_start_count(m);
  char id[24], title[160], when[48], sub[96];
  // The loop needs the two kinds to be neighbouring values, states first; whatever is not a state
  // is treated as a replay.
  for (int pass = PSX_START_STATE; pass <= PSX_START_REPLAY; ++pass) {
    ImGui::Dummy(ImVec2(0, 6));
    muted_wrapped(t, tr(pass == PSX_START_STATE ? "Save states" : "Replays"));
    int shown = 0;
    for (int i = 0; i < count; ++i) {
      const LauncherStartEntry* e = launcher_model_start_entry(m, i);
      if (!e || e->kind != pass) continue;
      ++shown;
      ImGui::Dummy(ImVec2(0, 4));
      // Numbered by the index in the model, not by the place in the group, so ids stay unique over
      // both groups and match what is selected on a click.
      std::snprintf(id, sizeof id, "##start%d", i);
      time_text(e->time, when, sizeof when);
      if (pass == PSX_START_STATE) {
        // The disc is named only when its number is above 0: "Slot 1" on disc 2 reads "Slot 1 ·
        // Disc 2".
        if (e->disc > 0)
          std::snprintf(title, sizeof title, "%s \xC2\xB7 %s %d", e->label, tr("Disc"), e->disc);
        else
          std::snprintf(title, sizeof title, "%s", e->label);
        std::snprintf(sub, sizeof sub, "%s", when);
      } else {
        std::snprintf(title, sizeof title, "%s", e->label);
        std::snprintf(sub, sizeof sub, "%s \xC2\xB7 %u %s", when, e->frames, tr("frames"));
      }
      // Only a known mismatch gets the badge; an entry whose build could not be compared gets
      // none, and the note at the end of the panel covers that case.
      const char* badge = e->build == PSX_START_BUILD_OTHER ? tr("other build") : nullptr;
      if (start_row(id, selected == i, true, start_thumb(e), title, sub, badge, t, w)) launcher_model_select_start(m, i);
    }
    char line[160];
    if (pass == PSX_START_STATE) {
      if (!shown) muted_wrapped(t, tr("No save state yet. Make one in the game with the save-state menu."));
      if (stats.states_dropped > 0) {
        std::snprintf(line, 96, "%d %s", stats.states_dropped, tr("older ones are not listed."));
        muted_wrapped(t, line);
      }
      if (stats.states_of_other_programs > 0) {
        std::snprintf(line, sizeof line, "%d %s", stats.states_of_other_programs,
                      tr("of the other BIOS or of another program are not listed."));
        muted_wrapped(t, line);
      }
    } else {
      if (!shown) muted_wrapped(t, tr("No replay yet."));
      if (stats.replays_dropped > 0) {
        std::snprintf(line, 96, "%d %s", stats.replays_dropped, tr("older ones are not listed."));
        muted_wrapped(t, line);
      }
    }
  }
  // Repeats the meaning of the badge for the selected row alone, with a different consequence for
  // a replay than for a save state. The entry is fetched again and may be null.
  if (const LauncherStartEntry* e = selected >= 0 ? launcher_model_start_entry(m, selected) : nullptr;
      e && e->build == PSX_START_BUILD_OTHER) {
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.warn));
    ImGui::TextWrapped("%s", tr(e->kind == PSX_START_REPLAY
                                    ? "Another build made this replay. It plays, but may not stay in sync."
                                    : "Another build made this save state. This build will refuse to load it."));
    ImGui::PopStyleColor();
  }
  // Without any entries there is nothing that could have been checked, so the note is left out.
  if (count > 0 && !stats.build_hash_known) {
    ImGui::Dummy(ImVec2(0, 6));
    muted_wrapped(t, tr("Not checked: whether this build made them (the game's overlay_codegen_hash.h was not "
                        "found)."));
  }
  // ImGui wants EndChild after every BeginChild, even when the child is clipped, so nothing above
  // may return early.
  ImGui::EndChild();
}
