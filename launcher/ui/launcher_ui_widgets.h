// The launcher's small drawing kit on Dear ImGui: the glowing call to
// action, corner buttons, transparent containers, row labels, key/value
// rows with marks, eyebrow headings, status dots, left elision of long
// paths, image fitting and the width rule of the settings rows. Colours and
// metrics come from the theme passed in or the running theme `g_th`.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <string>

struct LauncherTheme;

// The theme of the running launcher (set by the window loop).
extern const LauncherTheme* g_th;
// Set while the compact settings table draws its rows.
extern bool g_psx_compact_settings;

// Margin metrics shared by the widgets (the themes' half gap and gap).
inline constexpr float kHalfGap = 8.0f;
inline constexpr float kGap = 16.0f;
inline constexpr float kFocusRingThickness = 2.5f;

bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_glyph);
bool corner_button(const char* id, bool enabled, int kind, const LauncherTheme& theme);
// ImGui::BeginCombo whose list starts with its first entry: 1.86 pads the
// list's window by the style's window padding, here 24 pixels, as tall as
// a blank entry above the first; the list takes the frame padding instead.
bool launcher_combo(const char* id, const char* preview, ImGuiComboFlags flags = 0);
void begin_container(const char* name, ImVec2 size, ImGuiWindowFlags flags);
void begin_container(const char* name, ImVec2 size);
void row_label(const char* label, const LauncherTheme& theme);
void row_label_right(const char* label, const LauncherTheme& theme, float control_width);
// A label broken into lines at its spaces, each line at most width wide
// where its words allow; a longer word breaks after a hyphen between
// letters, else keeps a line of its own. ImGui's own wrapping also breaks
// after a full stop or inside "0-32767", which parts a number ("0." and
// "05-10").
std::string wrapped_at_spaces(const char* text, float width);
// The hover help of a settings row label (null: none).
const char* row_label_tooltip(const char* label);
void kv_row(const char* key, const char* value, const LauncherTheme& theme, bool show_mark, bool mark_ok,
            const ImVec4* mark_colour);
void state_mark(bool ok, const LauncherTheme& theme, const ImVec4* colour);
void eyebrow_tracked(const char* text);
void draw_dot(bool on, ImVec4 on_colour, ImVec4 off_colour);
// The text shortened at its front with "…" until it fits the width; the
// cut never splits a UTF-8 sequence. The output is always terminated.
void elide_left(const char* text, float width, char* out, size_t out_size);
void image_fit(ImTextureID texture, int image_w, int image_h, float box_w, float box_h);
void image_fit_centered(ImTextureID texture, int image_w, int image_h, float box_w, float box_h, float avail_w);
float settings_fit_w(const char* label, const LauncherTheme& theme, float content_w, bool has_arrow);

ImVec4 theme_colour(const struct DavColor& c);
