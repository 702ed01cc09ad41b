// The cover gallery (see the header).
#include "launcher/ui/launcher_ui_cover.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_assets.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kMaxFileBytes = 33554432;  // 32 MiB a file
constexpr uint64_t kMaxPixels = 0x2000000;     // 32 Mi pixels in all

struct Artwork {
  std::string key;
  std::vector<std::string> paths;
  std::vector<LauncherTexture> textures;
  unsigned index = 0;
  bool open = false;
  bool built = false;
} g_artwork;

bool gl_load(LauncherTexture* t, const char* path) {
  *t = LauncherTexture{};
  return launcher_texture_load(t, path) && t->id != 0;
}
void gl_release(LauncherTexture* t) { launcher_texture_free(t); }
const LauncherCoverLoader kGl{&gl_load, &gl_release};
LauncherCoverLoader s_loader = kGl;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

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

void release_all() {
  for (LauncherTexture& t : g_artwork.textures) s_loader.release(&t);
  g_artwork = Artwork{};
}

void rebuild(const LauncherModel* m) {
  release_all();
  g_artwork.key = m->disc_serial;
  g_artwork.built = true;
  std::string folder = asset("assets/artwork");
  g_artwork.paths = launcher_artwork::scan(folder, g_artwork.key);
  uint64_t pixels = 0;
  for (const std::string& p : g_artwork.paths) {
    LauncherTexture t{};
    if (!s_loader.load(&t, p.c_str()) || !t.id) continue;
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
  const float k = std::min(box_w / t.width, box_h / t.height);
  const ImVec2 size(t.width * k, t.height * k);
  ImGui::SetCursorPosX(x0 + (span - size.x) * 0.5f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(t.id)), p,
                                       ImVec2(p.x + size.x, p.y + size.y));
  ImGui::InvisibleButton(button, size);
}

}  // namespace

namespace launcher_artwork {

int rank(const std::string& path) {
  const std::string name = lower(fs::path(path).filename().string());
  if (name.find("front") != std::string::npos) return 0;
  if (name.find("back") != std::string::npos) return 1;
  if (name.find("disc") != std::string::npos) return 2;
  return 3;
}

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
    if (ec) break;
    const fs::directory_entry& e = *it;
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
  if (!g_artwork.built || g_artwork.key != m->disc_serial) rebuild(m);
  const size_t count = g_artwork.textures.size();
  if (!count && !boxart.id) {
    hero_boxart_centered(boxart, height, width);
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(launcher_i18n_text("No readable cover images in this folder."));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    return;
  }
  if (g_artwork.index >= count) g_artwork.index = 0;
  const LauncherTexture& shown = count ? g_artwork.textures[g_artwork.index] : boxart;
  const float frame = ImGui::GetFrameHeight();
  const float arrows = count >= 2 ? 4.0f + frame : 0.0f;
  const float x0 = ImGui::GetCursorPosX();
  const float top = ImGui::GetCursorPosY();
  const float span = std::max(1.0f, width - 2.0f * arrows);
  if (shown.width > 0 && shown.height > 0) {
    fitted(shown, x0 + arrows, span, span, height, "##enlarge_cover");
    if (ImGui::IsItemClicked()) {
      g_artwork.open = true;
      ImGui::OpenPopup("Cover gallery");
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text("Click to enlarge"));
  }
  const float after = ImGui::GetCursorPosY();
  if (count >= 2) {
    const float arrow_y = top + (height - frame) * 0.5f;
    ImGui::SetCursorPos(ImVec2(x0, arrow_y));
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
    const float box_h = std::max(1.0f, avail.y - 2.0f * ImGui::GetFrameHeightWithSpacing());
    if (shown.width > 0 && shown.height > 0) fitted(shown, ImGui::GetCursorPosX(), avail.x, avail.x, box_h, "##large_cover");
    if (ImGui::Button(launcher_i18n_text("Close"))) {
      g_artwork.open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

void cover_gallery_clear() { release_all(); }

void cover_set_loader(const LauncherCoverLoader* loader) {
  release_all();
  s_loader = loader ? *loader : kGl;
}

int cover_gallery_count() { return static_cast<int>(g_artwork.textures.size()); }
unsigned cover_gallery_index() { return g_artwork.index; }
