// The cover gallery (see the header).
#include "launcher/ui/launcher_ui_cover.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <imgui_internal.h>

#include "launcher/launcher_model_report.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/services/launcher_cover.h"
#include "launcher/services/launcher_icon.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_assets.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kMaxFileBytes = 33554432;  // 32 MiB a file
constexpr uint64_t kMaxPixels = 0x2000000;     // 32 Mi pixels in all

// Pictures cached for one disc serial. `paths` holds each file the scan accepted, `textures` only
// those that loaded within the pixel budget, so the two are not parallel and `index` refers to
// `textures`. `built` records that a scan ran even if it found nothing, which stops an empty
// folder from being read again on every frame.
struct Artwork {
  std::string key;
  std::vector<std::string> paths;
  std::vector<LauncherTexture> textures;
  unsigned index = 0;
  bool open = false;
  bool built = false;
} g_artwork;

// The downloaded cover, shown in place of the box art.
LauncherTexture g_cover_tex{};
// Remains empty until the user folder is known. draw_cover_actions fills it if empty, and
// cover_show sets it anew.
std::string g_cover_path;
std::string g_cover_source;
char g_cover_line[224] = "";
double g_cover_line_until = 0;
// -1 means not asked yet. The first answer is kept, so the tool check does not run per frame.
int g_cover_tool = -1;
// 0 for no save icon, else the card number 1 or 2. The pixels below are meaningful only while this
// is not 0.
int g_icon_save_card = 0;
uint8_t g_icon_save_px[16 * 16 * 4];
LauncherCoverFetchFn s_fetch = nullptr;
void* s_fetch_user = nullptr;

bool gl_load(LauncherTexture* t, const char* path) {
  *t = LauncherTexture{};
  return launcher_texture_load(t, path) && t->id != 0;
}
void gl_release(LauncherTexture* t) { launcher_texture_free(t); }
const LauncherCoverLoader kGl{&gl_load, &gl_release};
// A texture has to be released through the loader that created it, so the gallery is emptied
// before this is replaced.
LauncherCoverLoader s_loader = kGl;

// Changes ASCII letters only and does not depend on the locale; other bytes, including UTF-8
// sequences, pass through unchanged.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The serial becomes a folder name below the artwork folder. Separators are not in the accepted
// set and a leading dot is refused, so neither "a/b" nor ".." gets through and the path stays one
// level down.
bool plain_serial(const std::string& s) {
  if (s.empty() || s.size() > 64 || s[0] == '.') return false;
  for (char c : s) {
    const bool ok = c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                    (c >= 'a' && c <= 'z');
    if (!ok) return false;
  }
  return true;
}

ImU32 packed(const DavColor& c) { return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a)); }

// Textures go first, since resetting the struct only drops their handles. The reset also clears
// `built` and `open`, so the next draw scans again and the enlarged view closes.
void release_all() {
  for (LauncherTexture& t : g_artwork.textures) s_loader.release(&t);
  g_artwork = Artwork{};
}

// Shows `text` on the status strip for 8 seconds of ImGui time.
void strip(const char* text) {
  kelvane_copy_text(g_cover_line, 201, text ? text : "");
  g_cover_line_until = ImGui::GetTime() + 8.0;
}

// Joins by plain concatenation, so the folder must already end in a separator. An unknown folder
// gives an empty string, which callers test before writing.
std::string user_file(const LauncherModel* m, const char* name) {
  const char* dir = launcher_model_user_dir(m);
  return dir && *dir ? std::string(dir) + name : std::string();
}

void tip_after_delay(const char* text) {
  // Disabled buttons are included because their tip explains why they are disabled. The test
  // concerns the last item drawn, so call this directly after the button; the tip appears after
  // 0.3 seconds of hovering.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && ImGui::GetCurrentContext()->HoveredIdTimer >= 0.3f)
    ImGui::SetTooltip("%s", text);
}

void rebuild(const LauncherModel* m) {
  release_all();
  g_artwork.key = m->disc_serial;
  g_artwork.built = true;
  std::string folder = asset("assets/artwork");
  g_artwork.paths = launcher_artwork::scan(folder, g_artwork.key);
  // The budget covers all pictures together. A 4096 x 4096 image has 16,777,216 pixels, so two of
  // them fill it exactly and are both kept, while a third is released again.
  uint64_t pixels = 0;
  for (const std::string& p : g_artwork.paths) {
    LauncherTexture t{};
    if (!s_loader.load(&t, p.c_str()) || !t.id) continue;
    // Negative sizes are raised to 0 before the cast; unsigned, they would become huge numbers.
    const uint64_t n = static_cast<uint64_t>(std::max(t.width, 0)) * static_cast<uint64_t>(std::max(t.height, 0));
    // Over the budget: this one is skipped, a later smaller one may fit.
    if (pixels + n > kMaxPixels) {
      s_loader.release(&t);
      continue;
    }
    pixels += n;
    g_artwork.textures.push_back(t);
  }
}

// The picture fitted into box_w x box_h, centred in [x0, x0 + span].
void fitted(const LauncherTexture& t, float x0, float span, float box_w, float box_h, const char* button) {
  // The smaller ratio keeps the proportions and may also enlarge. A 500 x 500 picture in a 300 x
  // 200 box gets 0.4 and is drawn 200 x 200, 50 pixels in from the left of a 300-wide span.
  // Callers must exclude zero sizes, as both are divisors.
  const float k = std::min(box_w / t.width, box_h / t.height);
  const ImVec2 size(t.width * k, t.height * k);
  ImGui::SetCursorPosX(x0 + (span - size.x) * 0.5f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(t.id)), p,
                                       ImVec2(p.x + size.x, p.y + size.y));
  // Drawing on the draw list does not move the layout cursor. The invisible button of the same
  // size does, and gives the caller an item to test for clicks and hovering.
  ImGui::InvisibleButton(button, size);
}

}  // namespace

namespace launcher_artwork {

// Sort key that puts front covers first. Only the file name counts, not its folder, and the first
// match wins: "disc_front.png" ranks 0, not 2. Names without any of the words come last.
int rank(const std::string& path) {
  const std::string name = lower(fs::path(path).filename().string());
  if (name.find("front") != std::string::npos) return 0;
  if (name.find("back") != std::string::npos) return 1;
  if (name.find("disc") != std::string::npos) return 2;
  return 3;
}

// Lists the folder itself without descending into subfolders. Filesystem queries report through
// error codes, so a refused serial or a missing folder simply gives an empty list.
std::vector<std::string> scan(const std::string& folder, const std::string& serial) {
  std::vector<std::string> out;
  if (!plain_serial(serial)) return out;
  std::error_code ec;
  fs::path dir = fs::absolute(fs::path(folder) / serial, ec);
  if (ec) return out;
  dir = dir.lexically_normal();
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failed step ends the walk but keeps what was found so far.
    if (ec) break;
    const fs::directory_entry& e = *it;
    // A separate error code for the file, so one unreadable entry is skipped without ending the
    // walk.
    std::error_code fe;
    if (e.is_symlink(fe) || !e.is_regular_file(fe)) continue;
    const std::string ext = lower(e.path().extension().string());
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".tga") continue;
    const uintmax_t size = e.file_size(fe);
    if (fe || size > kMaxFileBytes) continue;
    out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    const int ra = rank(a), rb = rank(b);
    return ra != rb ? ra < rb : a < b;  // byte order; a prefix sorts first
  });
  return out;
}

}  // namespace launcher_artwork

// Draws the picture scaled and centred in the given width, or a drawn placeholder when there is no
// usable texture. It reads the theme through g_th, which must be set before the call.
void hero_boxart_centered(const LauncherTexture& t, float height, float width) {
  const LauncherTheme& th = *g_th;
  if (t.id && t.width > 0 && t.height > 0) {
    const float k = std::min(width / t.width, height / t.height);
    const ImVec2 size(t.width * k, t.height * k);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - size.x) * 0.5f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(t.id)), p,
                        ImVec2(p.x + size.x, p.y + size.y), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
    dl->AddRect(p, ImVec2(p.x + size.x, p.y + size.y), packed(th.border), 4.0f, 0, 1.0f);
    ImGui::Dummy(size);
    return;
  }
  // The placeholder keeps a width of 0.72 times its height unless the space is narrower. In 300 x
  // 400 it is 288 wide and starts 6 pixels in; the shapes below are fractions of that width, so
  // they scale with it.
  const float bw = std::min(width, 0.72f * height);
  const float x = ImGui::GetCursorPosX() + (width - bw) * 0.5f;
  ImGui::SetCursorPosX(x);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p, ImVec2(p.x + bw, p.y + height), packed(th.panel_hovered), 6.0f);
  dl->AddRect(p, ImVec2(p.x + bw, p.y + height), packed(th.border), 6.0f);
  // The case, centred, with three tabs along its top and a label area.
  const float cw = 0.52f * bw, ch = 0.5408f * bw;
  const ImVec2 c0(p.x + (bw - cw) * 0.5f, p.y + (height - ch) * 0.5f);
  const ImVec2 c1(c0.x + cw, c0.y + ch);
  dl->AddRectFilled(c0, c1, packed(th.accent_dim), 0.052f * bw);
  // Three tabs of 0.0624 with equal gaps of 0.0624 between them. The last ends at 0.416, leaving
  // the same 0.104 to the right edge of the 0.52-wide case as on the left.
  for (const float at : {0.104f, 0.2288f, 0.3536f})
    dl->AddRectFilled(ImVec2(c0.x + at * bw, c0.y - 0.027f * bw), ImVec2(c0.x + (at + 0.0624f) * bw, c0.y + 0.054f * bw),
                      packed(th.accent), 0.0156f * bw);
  dl->AddRectFilled(ImVec2(c0.x + 0.0832f * bw, c0.y + 0.1622f * bw), ImVec2(c1.x - 0.0832f * bw, c1.y - 0.0865f * bw),
                    packed(th.panel), 0.0208f * bw);
  ImGui::Dummy(ImVec2(bw, height));
}

void draw_cover_gallery(LauncherModel* m, const LauncherTheme& t, const LauncherTexture& boxart, float height,
                        float width) {
  if (!m) return;
  // The scan and the loading happen inside the frame that first sees a new serial, or the first
  // one after the cache was cleared.
  if (!g_artwork.built || g_artwork.key != m->disc_serial) rebuild(m);
  const size_t count = g_artwork.textures.size();
  if (!count && !boxart.id && !g_cover_tex.id) {
    hero_boxart_centered(boxart, height, width);
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(launcher_i18n_text("No readable cover images in this folder."));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    return;
  }
  // Also covers an empty gallery, where any index would be out of range.
  if (g_artwork.index >= count) g_artwork.index = 0;
  // Local artwork goes before the downloaded cover, and that before the box art passed in. The
  // reference is bound before the arrows run, so a click on one shows its picture from the next
  // frame.
  const LauncherTexture& shown = count ? g_artwork.textures[g_artwork.index] : g_cover_tex.id ? g_cover_tex : boxart;
  const float frame = ImGui::GetFrameHeight();
  // Space reserved on each side, only when there is something to page through. The span below is
  // kept at 1 or more so that a narrow panel cannot produce a negative scale.
  const float arrows = count >= 2 ? 4.0f + frame : 0.0f;
  const float x0 = ImGui::GetCursorPosX();
  const float top = ImGui::GetCursorPosY();
  const float span = std::max(1.0f, width - 2.0f * arrows);
  if (shown.width > 0 && shown.height > 0) {
    fitted(shown, x0 + arrows, span, span, height, "##enlarge_cover");
    if (ImGui::IsItemClicked()) {
      // The modal is given a pointer to this flag and closes when it is false, so it must be true
      // before the popup opens.
      g_artwork.open = true;
      ImGui::OpenPopup("Cover gallery");
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text("Click to enlarge"));
  }
  // The arrows are placed back up beside the picture, so the position below it is remembered for
  // the counter line.
  const float after = ImGui::GetCursorPosY();
  if (count >= 2) {
    const float arrow_y = top + (height - frame) * 0.5f;
    ImGui::SetCursorPos(ImVec2(x0, arrow_y));
    // Adding count before subtracting keeps the unsigned index from wrapping below 0: from 0 of 3
    // it gives (0 + 3 - 1) % 3 = 2, the last picture.
    if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left))
      g_artwork.index = static_cast<unsigned>((g_artwork.index + count - 1) % count);
    ImGui::SetCursorPos(ImVec2(x0 + width - frame, arrow_y));
    if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right))
      g_artwork.index = static_cast<unsigned>((g_artwork.index + 1) % count);
    ImGui::SetCursorPos(ImVec2(x0, after));
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
    ImGui::Text("%u / %u", g_artwork.index + 1, static_cast<unsigned>(count));
    ImGui::PopStyleColor();
  }
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x * 0.8f, io.DisplaySize.y * 0.85f), ImGuiCond_Appearing);
  if (ImGui::BeginPopupModal("Cover gallery", &g_artwork.open, ImGuiWindowFlags_NoSavedSettings)) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Holds back two widget rows under the picture for the Close button.
    const float box_h = std::max(1.0f, avail.y - 2.0f * ImGui::GetFrameHeightWithSpacing());
    if (shown.width > 0 && shown.height > 0) fitted(shown, ImGui::GetCursorPosX(), avail.x, avail.x, box_h, "##large_cover");
    if (ImGui::Button(launcher_i18n_text("Close"))) {
      g_artwork.open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

// Drops the gallery, the downloaded cover and the status text. The next draw scans the artwork
// folder again, but the downloaded cover returns only through cover_show.
void cover_gallery_clear() {
  release_all();
  if (g_cover_tex.id) s_loader.release(&g_cover_tex);
  g_cover_tex = LauncherTexture{};
  g_cover_line[0] = '\0';
}

void cover_set_source(const char* url_template) { g_cover_source = url_template ? url_template : ""; }

void cover_set_fetch(LauncherCoverFetchFn fetch, void* user) {
  s_fetch = fetch;
  s_fetch_user = user;
}

// Returns the shared buffer itself, so the text changes with the next message; copy it if it has
// to last.
const char* cover_status_line() { return ImGui::GetTime() <= g_cover_line_until ? g_cover_line : ""; }

// Fills at most two serials of up to 15 characters, the chosen disc's first, and returns how many.
// Entries from the returned count on are not written and must not be read.
int cover_serials(LauncherModel* m, char serials[2][16]) {
  int n = 0;
  if (m->disc_serial[0]) std::snprintf(serials[n++], 16, "%.15s", m->disc_serial);
  // A cover or save made for disc 1 is found while a later disc is chosen.
  if (launcher_model_disc_count(m) >= 2 && launcher_model_disc_selected(m) > 0 && m->disc_verify) {
    KelvaneLauncherCDiscVerify r;
    std::memset(&r, 0, sizeof r);
    if (m->disc_verify(launcher_model_disc_path(m, 0), &r) && r.serial[0])
      std::snprintf(serials[n++], 16, "%.15s", r.serial);
  }
  return n;
}

void cover_show(LauncherModel* m) {
  g_cover_path = user_file(m, "launcher-cover.jpg");
  if (g_cover_path.empty() || !launcher_cover_check_file(g_cover_path.c_str(), nullptr, nullptr)) return;
  LauncherTexture t{};
  // The new texture is loaded before the old one is released, so a file that is missing or fails
  // to load leaves the present cover on screen.
  if (!s_loader.load(&t, g_cover_path.c_str()) || !t.id) return;
  if (g_cover_tex.id) s_loader.release(&g_cover_tex);
  g_cover_tex = t;
}

// Writes both an .ico and a 256-pixel PNG from the same pixels. The PNG is attempted even if the
// .ico failed, but only the .ico result decides the message shown.
void icon_write(LauncherModel* m, const uint8_t* rgba, int w, int h, bool pixel_art) {
  const std::string ico = user_file(m, "launcher-icon.ico");
  const std::string png = user_file(m, "launcher-icon.png");
  const bool ok = !ico.empty() && launcher_icon_write_ico(ico.c_str(), rgba, w, h, pixel_art) == 1;
  if (!png.empty()) launcher_icon_write_png(png.c_str(), rgba, w, h, 256, pixel_art);
  char line[224];
  if (ok)
    std::snprintf(line, sizeof line, "%s %s", launcher_i18n_text("Icon saved in the game folder:"), "launcher-icon.ico");
  else
    std::snprintf(line, sizeof line, "%s", launcher_i18n_text("The icon could not be saved in the game folder."));
  strip(line);
}

void draw_cover_actions(LauncherModel* m, const LauncherTheme& t, ImVec2 start, float width, bool has_picture) {
  if (!m) return;
  // The buttons are laid over the picture, so the cursor is put back at the end and the caller's
  // layout continues as if nothing had been drawn.
  const ImVec2 back = ImGui::GetCursorPos();
  // The strip over the bottom of the last item.
  if (g_cover_line[0] && ImGui::GetTime() <= g_cover_line_until) {
    const float text_h = ImGui::CalcTextSize(g_cover_line, nullptr, false, width - 12).y;
    const float h = text_h + 10;
    // Reads the rectangle of the last item, so this function has to be called straight after the
    // item the strip should cover.
    const float bottom = ImGui::GetItemRectMax().y;
    // `start` is in window coordinates while the draw list wants screen coordinates, hence the
    // window position added and the scroll subtracted.
    const ImVec2 a(ImGui::GetWindowPos().x + start.x - ImGui::GetScrollX(), bottom - h);
    const ImVec2 b(a.x + width, bottom);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, ImGui::GetColorU32(ImVec4(t.panel.r, t.panel.g, t.panel.b, t.panel.a * 0.92f)), 4.0f);
    dl->AddRect(a, b, packed(t.border), 4.0f, 0, 1.0f);
    dl->AddText(nullptr, 0, ImVec2(a.x + 6, a.y + 5), packed(t.text), g_cover_line, nullptr, width - 12);
  }
  if (g_cover_tool < 0) g_cover_tool = launcher_cover_tool_available();
  const int state = launcher_cover_job_poll(nullptr);
  // The state is polled before the finished mark is taken, and that value picks both the message
  // and whether the new cover is loaded.
  if (launcher_cover_job_take_finished()) {
    if (state == 2) cover_show(m);
    strip(launcher_i18n_text(launcher_cover_state_text(state)));
  }
  const bool folder = launcher_model_user_dir(m)[0] != 0;
  if (folder && g_cover_path.empty()) g_cover_path = user_file(m, "launcher-cover.jpg");
  const bool picture = has_picture || g_cover_tex.id != 0;
  const bool offer = launcher_cover_fetch_offered(g_cover_source.c_str(), picture ? 1 : 0) != 0;
  float y = start.y;
  if (offer) {
    ImGui::SetCursorPos(ImVec2(start.x + width - 30, y));
    // Enabled only with a known folder to save into, an available tool and no job in state 1, so a
    // second click cannot start another download meanwhile.
    if (corner_button("##cover_fetch", folder && g_cover_tool == 1 && state != 1, 0, t)) {
      char serials[2][16];
      const int n = cover_serials(m, serials);
      if (n == 0) {
        strip(launcher_i18n_text(launcher_cover_state_text(6)));
      } else {
        // With one serial found, the second pointer leads to an unfilled buffer; the count passed
        // along is what limits the list.
        const char* list[2] = {serials[0], serials[1]};
        if (launcher_cover_job_start(g_cover_source.c_str(), list, n, g_cover_path.c_str(), s_fetch, s_fetch_user))
          strip(launcher_i18n_text(launcher_cover_state_text(1)));
      }
    }
    tip_after_delay(!folder           ? "The game folder is not known, so a cover cannot be saved."
                    : g_cover_tool == 1 ? "Downloads this game's cover and saves it in the\ngame folder (launcher-cover.jpg)."
                                        : launcher_cover_state_text(7));
    // The icon button moves 36 pixels down only when the download button is shown, and otherwise
    // takes its place.
    y += 36;
  }
  ImGui::SetCursorPos(ImVec2(start.x + width - 30, y));
  if (corner_button("##desk_icon", folder, 1, t)) {
    // The cards are searched once, on the click, and the first one with a matching save wins. The
    // result is kept in the globals because the menu is drawn over many later frames. Without a
    // serial the loop does not run and the menu offers no save icon.
    g_icon_save_card = 0;
    char serials[2][16];
    const int n = cover_serials(m, serials);
    const char* list[2] = {serials[0], serials[1]};
    for (int card = 0; card < 2 && n > 0 && !g_icon_save_card; ++card)
      if (m->settings.memcard_path[card][0] &&
          launcher_icon_from_memcard(m->settings.memcard_path[card], list, n, g_icon_save_px, nullptr))
        g_icon_save_card = card + 1;
    ImGui::OpenPopup("##desk_icon_menu");
  }
  tip_after_delay(folder ? "Makes a desktop icon file for this game, from its cover\nor from the icon of its save on a "
                           "memory card."
                         : "The game folder is not known, so an icon cannot be saved.");
  if (ImGui::BeginPopup("##desk_icon_menu")) {
    // Checked again on each frame the menu is open, so the entry becomes available as soon as a
    // download has put the file there.
    const bool cover = !g_cover_path.empty() && launcher_cover_check_file(g_cover_path.c_str(), nullptr, nullptr);
    if (ImGui::MenuItem(launcher_i18n_text("Icon from the cover"), nullptr, false, cover)) {
      int w = 0, h = 0;
      if (unsigned char* px = launcher_image_load_rgba(g_cover_path.c_str(), &w, &h)) {
        icon_write(m, px, w, h, false);
        // The decoded pixels belong to this block and are freed after both icon files are written;
        // icon_write does not keep them.
        launcher_image_free(px);
      } else {
        strip(launcher_i18n_text(launcher_cover_state_text(5)));
      }
    }
    if (g_icon_save_card) {
      char label[64];
      std::snprintf(label, sizeof label, "%s (%s %d)", launcher_i18n_text("Icon from the game's save"),
                    launcher_i18n_text("Card"), g_icon_save_card);
      if (ImGui::MenuItem(label)) icon_write(m, g_icon_save_px, 16, 16, true);
    }
    ImGui::Separator();
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
    ImGui::TextUnformatted(cover ? "The file is launcher-icon.ico in the game folder.\nUse it in your shortcut: "
                                   "Properties, Change Icon."
                                 : "No cover file in the game folder yet. A save of this\ngame on a memory card "
                                   "gives its save icon.");
    ImGui::PopStyleColor();
    ImGui::EndPopup();
  }
  ImGui::SetCursorPos(back);
}

// The order matters: the gallery's textures are released by the old loader before the new one
// takes over. The struct is copied, so the caller need not keep it, and null brings back the
// OpenGL loader.
void cover_set_loader(const LauncherCoverLoader* loader) {
  release_all();
  s_loader = loader ? *loader : kGl;
}

int cover_gallery_count() { return static_cast<int>(g_artwork.textures.size()); }
unsigned cover_gallery_index() { return g_artwork.index; }
