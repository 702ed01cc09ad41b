// The launcher's widget kit (see the header).
#include "launcher/ui/launcher_ui_widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"

// The painted widgets reserve their space with an invisible button or a Dummy and draw the visible
// shape through the window's draw list, so layout and input stay with ImGui. Settings rows work as
// a pair: settings_fit_w() picks the control's width, and row_label_right() places the label and
// leaves the cursor where a control of that width ends at the right edge. Both switch to a label
// column while g_psx_compact_settings is set, so the flag must not change between the two calls.
// Widgets without a theme parameter read g_th, or a fallback theme while it is null.
const LauncherTheme* g_th = nullptr;
bool g_psx_compact_settings = false;

ImVec4 theme_colour(const DavColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

namespace {

// GetColorU32 also multiplies in the style's current alpha, so a colour packed inside
// BeginDisabled comes out dimmed. alpha_scale multiplies the theme colour's own alpha.
ImU32 packed(const DavColor& c, float alpha_scale = 1.0f) {
  return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * alpha_scale));
}

// The fallback is built once, on the first call, and lets widgets draw while g_th is null. g_th is
// only borrowed here, so the theme it points to must outlive the frames drawn with it.
const LauncherTheme& running_theme() {
  static const LauncherTheme fallback = [] {
    LauncherTheme t{};
    launcher_theme_for_game(&t, "psx");
    return t;
  }();
  return g_th ? *g_th : fallback;
}

// left_mid is the middle of the triangle's left edge, not a corner: the shape spans 11 pixels to
// the right and 6.05 above and below that point.
void draw_play_triangle(ImDrawList* dl, ImVec2 left_mid, ImU32 col) {
  const float w = 11.0f, h = 0.55f * 11.0f;
  dl->AddTriangleFilled(ImVec2(left_mid.x, left_mid.y - h), ImVec2(left_mid.x, left_mid.y + h),
                        ImVec2(left_mid.x + w, left_mid.y), col);
}

}  // namespace

// Returns true on the frame of the click. The item is submitted first and painted afterwards from
// its rectangle, which stays available as the last item after EndDisabled.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_glyph) {
  const LauncherTheme& t = running_theme();
  if (!enabled) ImGui::BeginDisabled();
  const bool pressed = ImGui::InvisibleButton(id, size);
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  const bool focused = ImGui::IsItemFocused();
  if (!enabled) ImGui::EndDisabled();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float r = t.frame_rounding;
  // The disabled scope dims everything drawn inside it; the body is drawn
  // outside so its colours are the theme's own.
  if (enabled) {
    const float w = hovered ? 0.16f : 0.10f;
    // The glow is six stacked rectangles, the widest and faintest first: n = 6 grows 12 pixels at
    // a sixth of w, n = 1 grows 2 pixels at the full w. Their overlap makes it brighter towards
    // the button. The corner radius grows with each layer so the outlines stay parallel.
    for (int n = 6; n >= 1; --n) {
      const float grow = 2.0f * n;
      dl->AddRectFilled(ImVec2(a.x - grow, a.y - grow), ImVec2(b.x + grow, b.y + grow),
                        packed(t.accent, (7 - n) / 6.0f * w), r + grow);
    }
    dl->AddRectFilled(a, b, packed(t.accent_dim), r);
    dl->PushClipRect(a, b, true);
    dl->AddRectFilledMultiColor(a, b, packed(t.accent), packed(t.accent), packed(t.accent_dim),
                                packed(t.accent_dim));
    dl->PopClipRect();
    dl->AddRect(a, b, packed(t.accent, hovered ? 0.9f : 0.5f), r, 0, 1.0f);
  } else {
    dl->AddRectFilled(a, b, packed(t.panel), r);
    dl->PushClipRect(a, b, true);
    dl->AddRectFilledMultiColor(a, b, packed(t.panel_hovered), packed(t.panel_hovered), packed(t.panel),
                                packed(t.panel));
    dl->PopClipRect();
    dl->AddRect(a, b, packed(t.border), r, 0, 1.0f);
  }
  if (focused)
    dl->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), packed(t.focus_ring), r + 2, 0,
                kFocusRingThickness);
  const ImU32 text = packed(enabled ? t.accent_text : t.text_muted);
  // Measured without any "##" suffix, matching the FindRenderedTextEnd cut below: "Play##main" is
  // measured and drawn as "Play", so it stays centred.
  const ImVec2 ts = ImGui::CalcTextSize(label, nullptr, true);
  // The triangle is 11 pixels wide with a 10 pixel gap after it; the 21 added to x below is their
  // sum and has to change with them.
  const float content = play_glyph ? 11.0f + 10.0f + ts.x : ts.x;
  float x = a.x + (size.x - content) * 0.5f;
  const float mid = (a.y + b.y) * 0.5f;
  if (play_glyph) {
    draw_play_triangle(dl, ImVec2(x, mid), text);
    x += 21.0f;
  }
  dl->AddText(ImVec2(x, mid - ts.y * 0.5f), text, label, ImGui::FindRenderedTextEnd(label));
  return enabled && pressed;
}

// A fixed 30 by 30 button. Kind 1 draws a square inside a square, every other value an arrow
// pointing down into a tray. The glyph is laid out around the centre, 15 pixels in, and reaches 8
// pixels each way.
bool corner_button(const char* id, bool enabled, int kind, const LauncherTheme& t) {
  if (!enabled) ImGui::BeginDisabled();
  const bool pressed = ImGui::InvisibleButton(id, ImVec2(30, 30));
  // Without the AllowWhenDisabled flag a disabled item never reports hover, so a disabled button
  // keeps its resting colours.
  const bool hovered = ImGui::IsItemHovered();
  if (!enabled) ImGui::EndDisabled();
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b(a.x + 30, a.y + 30);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, packed(hovered && enabled ? t.control_hovered : t.control), t.frame_rounding);
  dl->AddRect(a, b, packed(t.border), t.frame_rounding, 0, 1.0f);
  const ImU32 g = !enabled ? packed(t.text_muted, 0.45f) : hovered ? packed(t.accent) : packed(t.text);
  const ImVec2 c(a.x + 15, a.y + 15);
  if (kind == 1) {
    dl->AddRect(ImVec2(c.x - 8, c.y - 8), ImVec2(c.x + 8, c.y + 8), g, 3.0f, 0, 2.0f);
    dl->AddRectFilled(ImVec2(c.x - 4, c.y - 4), ImVec2(c.x + 4, c.y + 4), g, 1.0f);
  } else {
    dl->AddLine(ImVec2(c.x, c.y - 8), ImVec2(c.x, c.y + 3), g, 2.0f);
    dl->AddLine(ImVec2(c.x - 5, c.y - 2), ImVec2(c.x, c.y + 3.5f), g, 2.0f);
    dl->AddLine(ImVec2(c.x + 5, c.y - 2), ImVec2(c.x, c.y + 3.5f), g, 2.0f);
    // Four points of an open line: the flags value 0 leaves the tray's top unclosed, where the
    // arrow enters.
    const ImVec2 tray[] = {ImVec2(c.x - 8, c.y + 4), ImVec2(c.x - 8, c.y + 8), ImVec2(c.x + 8, c.y + 8),
                           ImVec2(c.x + 8, c.y + 4)};
    dl->AddPolyline(tray, 4, g, 0, 2.0f);
  }
  return pressed;
}

// The caller must call EndCombo only when this returns true, as with BeginCombo itself.
bool launcher_combo(const char* id, const char* preview, ImGuiComboFlags flags) {
  const ImGuiStyle& st = ImGui::GetStyle();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(st.WindowPadding.x, st.FramePadding.y));
  const bool open = ImGui::BeginCombo(id, preview, flags);
  // Popped straight after BeginCombo, which has already used the padding for the list's window;
  // the entries and the popups they open see the normal style again.
  ImGui::PopStyleVar();
  return open;
}

// The result of BeginChild is dropped because EndChild is due in either case: every call here must
// be matched by one EndChild.
void begin_container(const char* name, ImVec2 size, ImGuiWindowFlags flags) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild(name, size, false, flags);
  // The background is painted by BeginChild, so the transparent colour can go at once; kept
  // longer, it would also apply to child windows opened inside.
  ImGui::PopStyleColor();
}

// 1.86 has no automatic child height; the fitted form grows to the content
// through the always-auto-resize flag.
void begin_container(const char* name, ImVec2 size) {
  begin_container(name, ImVec2(size.x, 0), ImGuiWindowFlags_AlwaysAutoResize);
}

// Leaves the cursor on the same line, kGap after the text, so the next item submitted becomes the
// row's control. The text is aligned to the frame padding to share that control's baseline.
void row_label(const char* label, const LauncherTheme& t) {
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
  ImGui::TextUnformatted(launcher_i18n_text(label));
  ImGui::PopStyleColor();
  ImGui::SameLine(0.0f, kGap);
}

// Looks up the untranslated label, so callers must pass the English key and translate the returned
// tip themselves, as row_label_right() does. The match is exact and case-sensitive.
const char* row_label_tooltip(const char* label) {
  static const struct {
    const char *label, *tip;
  } kTips[] = {
      {"Volume", "Adjust output volume without changing game speed."},
      {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
      {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
      {"VSync",
       "Synchronize presentation with the display to reduce tearing. This does not increase game simulation "
       "speed."},
      {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
      {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
      {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
      {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
      {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
      {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
      {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
  };
  if (!label) return nullptr;
  for (const auto& t : kTips)
    if (std::strcmp(t.label, label) == 0) return t.tip;
  return nullptr;
}

namespace {

// A word wider than width split after its last hyphen between letters
// whose head fits ("Perspective-" and "correct"): the head, the word left
// with the tail; false when no hyphen serves.
bool split_after_hyphen(std::string& word, std::string& head, float width) {
  // Searches from the last hyphen backwards, so the longest head that fits wins. A hyphen at index
  // 0 ends the search, which also keeps h - 1 from wrapping around.
  for (size_t h = word.rfind('-'); h != std::string::npos && h > 0; h = word.rfind('-', h - 1)) {
    // The cast to unsigned char is required: isalpha is undefined for negative values, which bytes
    // of a UTF-8 sequence can be where char is signed.
    const bool letters = std::isalpha(static_cast<unsigned char>(word[h - 1])) && h + 1 < word.size() &&
                         std::isalpha(static_cast<unsigned char>(word[h + 1]));
    if (!letters || ImGui::CalcTextSize(word.substr(0, h + 1).c_str()).x > width) continue;
    head = word.substr(0, h + 1);
    word.erase(0, h + 1);
    return true;
  }
  return false;
}

}  // namespace

// Greedy filling: a word joins the current line while the joined text still fits, otherwise the
// line is closed and the word starts the next. The last line gets no newline, and empty text gives
// an empty string.
std::string wrapped_at_spaces(const char* text, float width) {
  std::string out, line, head;
  for (const char* p = text; *p;) {
    const char* end = std::strchr(p, ' ');
    std::string word(p, end ? end : p + std::strlen(p));
    p = end ? end + 1 : p + std::strlen(p);
    // A word wider than the line breaks after a hyphen between letters,
    // never inside a number.
    while (ImGui::CalcTextSize(word.c_str()).x > width && split_after_hyphen(word, head, width)) {
      if (!line.empty()) out += line + "\n";
      out += head + "\n";
      line.clear();
    }
    const std::string longer = line.empty() ? word : line + " " + word;
    // The empty-line test lets an unbreakable word wider than the limit through on its own line;
    // without it an empty line would be emitted before such a word.
    if (!line.empty() && ImGui::CalcTextSize(longer.c_str()).x > width) {
      out += line + "\n";
      line = word;
    } else {
      line = longer;
    }
  }
  return out + line;
}

void row_label_right(const char* label, const LauncherTheme& t, float control_width) {
  const float avail = ImGui::GetContentRegionAvail().x;
  if (g_psx_compact_settings) {
    // The label column is 48 % of the row, at most 190 pixels: a 300 pixel row gives 144, a 500
    // pixel row gives 190. settings_fit_w() repeats this formula to size the control beside it, so
    // the two must change together.
    const float c = std::min(0.48f * avail, 190.0f);
    const float start = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
    ImGui::TextUnformatted(wrapped_at_spaces(launcher_i18n_text(label), c - kHalfGap).c_str());
    ImGui::PopStyleColor();
    ImGui::SameLine(start + c);
    return;
  }
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
  const char* shown = launcher_i18n_text(label);
  ImGui::TextUnformatted(shown);
  ImGui::PopStyleColor();
  // The tooltip must be tested here, while the label is still the last item submitted.
  if (const char* tip = row_label_tooltip(label); tip && ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", launcher_i18n_text(tip));
  const float used = ImGui::CalcTextSize(shown).x;
  // The gap takes up whatever the label and control leave: with 600 available, a 100 pixel label
  // and a 200 pixel control it is 300. It never falls below kGap, so a control that is too wide
  // runs past the edge instead of covering the label.
  ImGui::SameLine(0.0f, std::max(kGap, avail - used - control_width));
}

// Draws a tick or a cross in a square as high as a text line; the coordinates are fractions of
// that height, so the mark scales with the font. colour replaces the warning colour of the cross
// only; the tick is always the theme's good colour.
void state_mark(bool ok, const LauncherTheme& t, const ImVec4* colour) {
  const float h = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (ok) {
    const ImU32 c = packed(t.good);
    dl->AddLine(ImVec2(p.x + 0.16f * h, p.y + 0.5f * h), ImVec2(p.x + 0.4f * h, p.y + 0.76f * h), c, 2.0f);
    dl->AddLine(ImVec2(p.x + 0.4f * h, p.y + 0.76f * h), ImVec2(p.x + 0.84f * h, p.y + 0.24f * h), c, 2.0f);
  } else {
    const ImU32 c = colour ? ImGui::GetColorU32(*colour) : packed(t.warn);
    dl->AddLine(ImVec2(p.x + 0.22f * h, p.y + 0.26f * h), ImVec2(p.x + 0.78f * h, p.y + 0.74f * h), c, 2.0f);
    dl->AddLine(ImVec2(p.x + 0.22f * h, p.y + 0.74f * h), ImVec2(p.x + 0.78f * h, p.y + 0.26f * h), c, 2.0f);
  }
  ImGui::Dummy(ImVec2(h, h));
}

// Must be called inside an open table with at least three columns: key, value, mark. The key is
// translated, the value is shown as given, and a null value leaves its cell empty.
void kv_row(const char* key, const char* value, const LauncherTheme& t, bool show_mark, bool mark_ok,
            const ImVec4* mark_colour) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
  ImGui::TextUnformatted(launcher_i18n_text(key));
  ImGui::PopStyleColor();
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(value ? value : "");
  ImGui::TableSetColumnIndex(2);
  if (show_mark) state_mark(mark_ok, t, mark_colour);
}

// Draws the text character by character because AddText has no letter spacing: each step adds the
// character's width plus 2.2 pixels. A null text draws only the bar.
void eyebrow_tracked(const char* text) {
  const LauncherTheme& t = running_theme();
  const float h = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 c = packed(t.accent2);
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3, p.y + 0.9f * h), c, 1.5f);
  float x = p.x + 10.0f;
  for (const char* s = text ? text : ""; *s;) {
    // One character at a time: a UTF-8 sequence is drawn whole.
    const char* e = s + 1;
    while ((*e & 0xC0) == 0x80) ++e;
    dl->AddText(ImVec2(x, p.y), c, s, e);
    x += ImGui::CalcTextSize(s, e).x + 2.2f;
    s = e;
  }
  ImGui::Dummy(ImVec2(x - p.x, h));
  ImGui::Spacing();
}

// The filled and the outlined dot share one 10 pixel slot, so a change of state does not move the
// text that follows on the same line.
void draw_dot(bool on, ImVec4 on_colour, ImVec4 off_colour) {
  const float h = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c(p.x + 5, p.y + 0.5f * h);
  if (on)
    dl->AddCircleFilled(c, 5.0f, ImGui::GetColorU32(on_colour));
  else
    dl->AddCircle(c, 5.0f, ImGui::GetColorU32(off_colour), 0, 1.5f);
  ImGui::Dummy(ImVec2(10, h));
  ImGui::SameLine(0.0f, 8.0f);
}

void elide_left(const char* text, float width, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = '\0';
  static const char kEllipsis[] = "\xE2\x80\xA6";  // …
  if (!text) text = "";
  const size_t n = std::strlen(text);
  if (ImGui::CalcTextSize(text).x <= width) {
    // Text that fits the width but not the buffer falls through to the loop, which shortens it for
    // size instead.
    if (n < out_size) {
      std::memcpy(out, text, n + 1);
      return;
    }
  }
  char candidate[320];
  // Drops one more leading character per pass, so the first candidate that fits keeps the longest
  // possible tail.
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a sequence
    const size_t tail = n - i;
    // The ellipsis takes three bytes and the terminator one. With the 320 byte candidate buffer at
    // most 316 bytes of tail are kept, however wide the space is.
    if (3 + tail + 1 > sizeof candidate || 3 + tail + 1 > out_size) continue;
    std::memcpy(candidate, kEllipsis, 3);
    std::memcpy(candidate + 3, text + i, tail + 1);
    if (ImGui::CalcTextSize(candidate).x <= width) {
      std::memcpy(out, candidate, 3 + tail + 1);
      return;
    }
  }
  // When no tail fits, the ellipsis stands alone; an output of three bytes or fewer stays empty.
  if (out_size > 3) std::memcpy(out, kEllipsis, 4);
}

void image_fit(ImTextureID texture, int iw, int ih, float bw, float bh) {
  // A missing image still takes up the box, so the layout does not jump once a texture arrives.
  // The test also keeps zero sizes out of the divisions below.
  if (!texture || iw <= 0 || ih <= 0 || bw <= 0 || bh <= 0) {
    ImGui::Dummy(ImVec2(bw > 0 ? bw : 0, bh > 0 ? bh : 0));
    return;
  }
  // The smaller ratio keeps the aspect and fits both sides: 320x240 in a 160x90 box gives min(0.5,
  // 0.375), drawn as 120x90. Small images are scaled up as well.
  const float k = std::min(bw / iw, bh / ih);
  ImGui::Image(texture, ImVec2(iw * k, ih * k));
}

void image_fit_centered(ImTextureID texture, int iw, int ih, float bw, float bh, float avail_w) {
  if (texture && iw > 0 && ih > 0 && bw > 0 && bh > 0) {
    const float k = std::min(bw / iw, bh / ih);
    // Centres the fitted width, not the box: an image drawn 120 wide in 300 available moves 90 to
    // the right. A placeholder stays at the left.
    const float shift = (avail_w - iw * k) * 0.5f;
    if (shift > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + shift);
  }
  image_fit(texture, iw, ih, bw, bh);
}

float settings_fit_w(const char* label, const LauncherTheme&, float content_w, bool has_arrow) {
  const float avail = ImGui::GetContentRegionAvail().x;
  if (g_psx_compact_settings) return std::min(avail - std::min(0.48f * avail, 190.0f), 230.0f);
  const ImGuiStyle& s = ImGui::GetStyle();
  float w = content_w + 2.0f * s.FramePadding.x + (has_arrow ? ImGui::GetFrameHeight() : 0.0f);
  w = std::max(150.0f, w);
  const float room = avail - ImGui::CalcTextSize(launcher_i18n_text(label)).x - kGap;
  // The control shrinks to what the label leaves but never below 150: with 400 available and a 120
  // pixel label, room is 264 and a wish of 300 becomes 264; with 250 available, room is 114 and
  // the result is 150.
  if (w > room) return room > 150.0f ? room : 150.0f;
  return w;
}
