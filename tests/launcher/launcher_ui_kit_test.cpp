// The launcher interface's pieces without a window: the widget kit on a
// headless Dear ImGui context (draw lists and clicks), the loop's event
// pieces on hand-made SDL events, the PLAY gate texts and the play action.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <imgui_internal.h>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_dashboard.h"
#include "launcher/ui/launcher_ui_discs.h"
#include "launcher/ui/launcher_ui_footer.h"
#include "launcher/ui/launcher_ui_game.h"
#include "launcher/ui/launcher_ui_loop.h"
#include "mods/mod_provider.h"
#include "launcher/ui/launcher_ui_router.h"
#include "launcher/ui/launcher_ui_start_from.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "ui_headless_fixture.h"

namespace {

// The headless context, and one frame of a window to draw into.
class Headless : public HeadlessUi {
 protected:
  void TearDown() override {
    g_psx_compact_settings = false;
    HeadlessUi::TearDown();
  }
  // Runs `body` in a window at (0, 0) of the given width for one frame.
  template <class F>
  void frame(F body, float width = 800) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 600));
    ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
    ImGui::Render();
  }
  ImDrawList* list() { return ImGui::GetDrawData()->CmdLists[0]; }
};

TEST_F(Headless, ElideLeftKeepsTheTailAndUtf8Sequences) {
  frame([] {
    char out[64];
    elide_left("/a/b.cue", 1000, out, sizeof out);
    EXPECT_STREQ(out, "/a/b.cue");
    elide_left("/a/very/long/path/to/the/disc.cue", 1, out, sizeof out);
    EXPECT_STREQ(out, "\xE2\x80\xA6");
    // Two-byte letters: whatever the width, the result is "…" and a whole
    // tail of the text, and a one-letter longer tail does not fit.
    const std::string text = "/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9/x.cue";
    for (float w : {30.f, 45.f, 60.f, 75.f}) {
      elide_left(text.c_str(), w, out, sizeof out);
      const std::string r = out;
      ASSERT_EQ(r.rfind("\xE2\x80\xA6", 0), 0u) << w;
      const std::string tail = r.substr(3);
      ASSERT_LT(tail.size(), text.size());
      EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0) << w;
      EXPECT_NE(static_cast<unsigned char>(tail[0]) & 0xC0, 0x80) << "cut inside a letter at width " << w;
      EXPECT_LE(ImGui::CalcTextSize(out).x, w);
    }
    // A 4-byte buffer holds "…" only.
    char tiny[4];
    elide_left(text.c_str(), 1000, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "\xE2\x80\xA6");
  });
}

// A row label wraps at its spaces only: the number in "(0.05-10)" stays
// whole where ImGui's wrap parted it after its full stop; every line fits
// the width but a word longer than it.
TEST_F(Headless, RowLabelsWrapAtSpacesOnly) {
  frame([] {
    const char* label = "PS1 Mouse sensitivity (0.05-10)";
    const float width = ImGui::CalcTextSize("PS1 Mouse sensitivity (0.").x;
    EXPECT_EQ(wrapped_at_spaces(label, width), "PS1 Mouse sensitivity\n(0.05-10)");
    EXPECT_EQ(wrapped_at_spaces(label, 1000), label);
    const std::string narrow = wrapped_at_spaces("a bb ccc supercalifragilistic d", ImGui::CalcTextSize("bb ccc").x);
    EXPECT_EQ(narrow, "a bb\nccc\nsupercalifragilistic\nd");
    EXPECT_EQ(wrapped_at_spaces("", 10), "");
    // A word wider than the line breaks after a hyphen between letters,
    // never inside a number.
    const float w = ImGui::CalcTextSize("Perspective-").x;
    EXPECT_EQ(wrapped_at_spaces("Perspective-correct textures", w), "Perspective-\ncorrect\ntextures");
    EXPECT_EQ(wrapped_at_spaces("(0-32767)", ImGui::CalcTextSize("(0-").x), "(0-32767)");
  });
}

TEST_F(Headless, SettingsWidthRules) {
  // Compact table: min(avail - min(0.48 avail, 190), 230); the available
  // width is the window's less its padding on both sides.
  const float pad = ImGui::GetStyle().WindowPadding.x;
  struct {
    float window;
    bool compact;
    float content;
    float want;
  } cases[] = {
      {400 + 2 * pad, true, 0, 210},         // 400 - 190
      {300 + 2 * pad, true, 0, 156},         // 300 - 144
      {800 + 2 * pad, true, 0, 230},         // capped
      {800 + 2 * pad, false, 10, 150},       // small control: the floor
      {120 + 2 * pad, false, 400, 150},      // narrow row: never below 150
  };
  for (const auto& c : cases) {
    g_psx_compact_settings = c.compact;
    float got = -1;
    frame([&] { got = settings_fit_w("", theme, c.content, false); }, c.window);
    EXPECT_FLOAT_EQ(got, c.want) << c.window << " " << c.compact;
  }
  g_psx_compact_settings = false;
  // A wide control in a row with room: content + 2 x frame padding.
  float got = -1;
  const float fp = ImGui::GetStyle().FramePadding.x;
  frame([&] { got = settings_fit_w("", theme, 300, false); });
  EXPECT_FLOAT_EQ(got, 300 + 2 * fp);
  EXPECT_STREQ(row_label_tooltip("VSync"),
               "Synchronize presentation with the display to reduce tearing. This does not increase game "
               "simulation speed.");
  EXPECT_EQ(row_label_tooltip("Volume "), nullptr);
}

TEST_F(Headless, DisabledCtaNeverClicksAndHasNoGlow) {
  ImGuiIO& io = ImGui::GetIO();
  for (bool enabled : {true, false}) {
    // Mouse over the button at (100, 100)-(310, 146), pressed, released.
    bool clicked = false;
    float lowest_x = 1e9f;
    int first = 0;  // the button's first vertex, after the window's own
    for (int step = 0; step < 3; ++step) {
      io.MousePos = ImVec2(200, 120);
      io.MouseDown[0] = step == 1;
      frame([&] {
        ImGui::SetCursorScreenPos(ImVec2(100, 100));
        first = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        clicked |= neon_cta("##play", "PLAY", ImVec2(210, 46), enabled, true);
      });
      lowest_x = 1e9f;
      for (int i = first; i < list()->VtxBuffer.Size; ++i) lowest_x = std::min(lowest_x, list()->VtxBuffer[i].pos.x);
    }
    EXPECT_EQ(clicked, enabled);
    // The glow reaches 12 px outside the button; without it nothing goes
    // further out than a focus ring (2 px away, 2.5 px thick, 1 px fringe).
    if (enabled)
      EXPECT_LT(lowest_x, 100 - 10);
    else
      EXPECT_GE(lowest_x, 100 - 4.5f);
  }
}

TEST_F(Headless, CrossWithoutColourIsDrawnInWarn) {
  const ImU32 warn = ImGui::ColorConvertFloat4ToU32(theme_colour(theme.warn));
  const ImU32 good = ImGui::ColorConvertFloat4ToU32(theme_colour(theme.good));
  for (bool ok : {false, true}) {
    int in_warn = 0, in_good = 0;
    frame([&] { state_mark(ok, theme, nullptr); });
    for (const ImDrawVert& v : list()->VtxBuffer) {
      in_warn += v.col == warn;
      in_good += v.col == good;
    }
    EXPECT_EQ(in_warn > 0, !ok);
    EXPECT_EQ(in_good > 0, ok);
  }
}

// The screen rectangle of the child window whose name ends in `name`
// (ImGui names children "parent/name_id"); x < 0 when there is none.
ImRect child_rect(const char* name) {
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if ((w->Flags & ImGuiWindowFlags_ChildWindow) && std::strstr(w->Name, name) && w->Active)
      return w->Rect();
  return ImRect(-1, -1, -1, -1);
}

TEST_F(Headless, DashboardStacksBelow820AndShowsColumnsFrom820) {
  static LauncherModel m;
  std::memset(&m, 0, sizeof m);
  m.profile = launcher_system_profile_for("PlayStation");
  ASSERT_NE(m.profile, nullptr);
  m.memcard_slots = 2;
  m.start_from_offered = 1;
  ImGui::GetIO().DisplaySize = ImVec2(1400, 900);
  const struct {
    int width;
    bool columns;
    bool start_beside;  // the Start From list right of the right column
  } cases[] = {{819, false, false}, {820, true, false}, {1400, true, true}};
  for (const auto& c : cases) {
    // Two frames: child sizes that fit their content settle on the second.
    for (int i = 0; i < 2; ++i) {
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(static_cast<float>(c.width), 900));
      ImGui::Begin("body", nullptr, ImGuiWindowFlags_NoDecoration);
      draw_dashboard(&m, theme, c.width);
      ImGui::End();
      ImGui::Render();
    }
    const ImRect l = child_rect("/dash_l"), r = child_rect("/dash_r"), sf = child_rect("/start_from");
    const ImRect game = child_rect("##panel_game"), save = child_rect("##panel_save");
    ASSERT_GE(game.Min.x, 0) << c.width;
    ASSERT_GE(save.Min.x, 0) << c.width;
    ASSERT_GE(sf.Min.x, 0) << c.width;
    if (!c.columns) {
      EXPECT_LT(l.Min.x, 0) << c.width;
      EXPECT_LT(r.Min.x, 0) << c.width;
      EXPECT_GT(save.Min.y, game.Max.y) << "stacked under the game panel";
      EXPECT_GT(sf.Min.y, save.Max.y) << "Start From under the panels";
      continue;
    }
    ASSERT_GE(l.Min.x, 0) << c.width;
    ASSERT_GE(r.Min.x, 0) << c.width;
    EXPECT_FLOAT_EQ(l.GetWidth(), 400);
    EXPECT_FLOAT_EQ(r.Min.x, l.Max.x + 16) << c.width;
    EXPECT_LT(save.Min.y, game.Max.y) << "the saves panel beside the game panel";
    if (c.start_beside)
      EXPECT_FLOAT_EQ(sf.Min.x, r.Max.x + 16) << c.width;
    else
      EXPECT_TRUE(r.Contains(sf.Min)) << c.width;
  }
}

// The names of the open popups, outermost first.
std::string open_popups() {
  std::string out;
  for (const ImGuiPopupData& p : ImGui::GetCurrentContext()->OpenPopupStack)
    out += std::string(p.Window ? p.Window->Name : "?") + ";";
  return out;
}

TEST_F(Headless, ModalsFollowTheirModelFlags) {
  static LauncherUiModel ui;
  std::memset(&ui, 0, sizeof ui);
  ui.jobs.title = "Vellum Tide";
  const struct {
    uint8_t LauncherModel::*flag;
    const char* name;
  } cases[] = {
      {&LauncherModel::skip_confirm_open, "Skip the launcher on boot?"},
      {&LauncherModel::restore_confirm_open, "Restore default settings?"},
      {&LauncherModel::bios_confirm_open, "Switch BIOS?"},
      {&LauncherModel::bios_play_prompt, "BIOS not ready to Play"},
      {&LauncherModel::pgo_confirm_open, "Optimize FMV Playback?"},
      {&LauncherModel::fmv_confirm_open, "Apply FMV Timing Opt?"},
  };
  for (const auto& c : cases) {
    ui.jobs.*c.flag = 1;
    for (int i = 0; i < 2; ++i) {
      ImGui::NewFrame();
      draw_ui(&ui, theme, 800);
      ImGui::Render();
    }
    EXPECT_EQ(open_popups(), std::string(c.name) + ";");
    ui.jobs.*c.flag = 0;
    ImGui::NewFrame();
    draw_ui(&ui, theme, 800);
    ImGui::Render();
    EXPECT_EQ(open_popups(), "") << c.name;
  }
}

// On a short window the game page's disc note lies below the body's view:
// its first showing scrolls the body so that the note is seen; a disc
// without a note leaves the body where it was.
TEST_F(Headless, ARevealedDiscNoteIsScrolledIntoView) {
  static LauncherUiModel ui;
  ImGui::GetIO().DisplaySize = ImVec2(800, 300);
  for (const bool mismatch : {false, true}) {
    std::memset(&ui, 0, sizeof ui);
    ui.jobs.title = "Vellum Tide";
    ui.jobs.profile = launcher_system_profile_for("PlayStation");
    ASSERT_NE(ui.jobs.profile, nullptr);
    ui.jobs.media_word = "Disc";
    ui.jobs.rom_loaded = 1;
    std::strcpy(ui.jobs.rom_file_name, "demo.cue");
    std::strcpy(ui.jobs.disc_serial, "SLES-04321");
    ui.jobs.disc_verdict = mismatch ? 3 : 1;
    ui.jobs.disc_roster_match = mismatch ? 2 : 0;
    std::strcpy(ui.jobs.disc_roster_serials, "SLUS-01234");
    ImGuiWindow* body = nullptr;
    for (int i = 0; i < 6; ++i) {
      ImGui::NewFrame();
      draw_ui(&ui, theme, 800);
      ImGui::Render();
    }
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (const char* at = std::strstr(w->Name, "/body_"); at && !std::strchr(at + 1, '/')) body = w;
    ASSERT_NE(body, nullptr);
    if (mismatch) {
      // Scrolled, and the note's place at its showing, moved by the
      // scroll, ends inside the body.
      EXPECT_GT(body->Scroll.y, 0.0f);
      EXPECT_LE(g_disc_note_bottom - body->Scroll.y, body->Pos.y + body->Size.y);
    } else {
      EXPECT_EQ(body->Scroll.y, 0.0f);
    }
  }
}

TEST(LauncherGamePage, CoverTakesWhatTheRowsLeave) {
  static LauncherModel m;
  std::memset(&m, 0, sizeof m);
  m.profile = launcher_system_profile_for("PlayStation");
  ASSERT_NE(m.profile, nullptr);
  static const KelvaneLauncherCDiscEntry two[2] = {};
  const struct {
    float visible;
    int discs;
    bool picker;
    float extra;
    float want;
  } cases[] = {
      {900, 1, true, 0, 368},           // 900 - 48 - 372 = 480: capped
      {600, 1, true, 0, 180},           // 600 - 48 - 372
      {600, 1, false, 0, 96},           // 84 more for the built-in browser's note
      {600, 1, false, 1, 0},            // 95 left: no cover
      {700, 2, true, 0, 188},           // tabbed with two discs: 464
      {700, 1, true, 30, 250},          // an error line's height
  };
  for (const auto& c : cases) {
    m.disc_roster = c.discs >= 2 ? two : nullptr;
    m.disc_count = c.discs >= 2 ? 2 : 0;
    EXPECT_FLOAT_EQ(game_cover_height(&m, c.visible, 24, c.picker, c.extra), c.want)
        << c.visible << " " << c.discs << " " << c.picker;
  }
}

TEST(LauncherPanels, RegistryAndComposition) {
  static LauncherModel m;
  std::memset(&m, 0, sizeof m);
  const char* const list[] = {"game", "save", "nope", nullptr};
  EXPECT_EQ(find_composed(list, "controller", &m), nullptr);  // in the registry, not listed
  EXPECT_EQ(find_composed(list, "save", &m), nullptr);        // listed, no memory cards
  m.memcard_slots = 2;
  ASSERT_NE(find_composed(list, "save", &m), nullptr);
  EXPECT_STREQ(find_composed(list, "save", &m)->id, "save");
  EXPECT_EQ(find_composed(list, "nope", &m), nullptr);  // listed, not in the registry
  EXPECT_EQ(launcher_panel_find("Game"), nullptr);
  EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
  ASSERT_NE(launcher_panel_find("hotkeys"), nullptr);
  EXPECT_EQ(launcher_panel_find("hotkeys")->page, 1);
  EXPECT_EQ(launcher_panel_available(nullptr, &m), 0);
  EXPECT_EQ(launcher_panel_available(launcher_panel_find("game"), &m), 1);
  EXPECT_EQ(launcher_panel_available(launcher_panel_find("solar"), &m), 0);
  EXPECT_STREQ(launcher_panels_all()[0].id, "game");
}

// A ".thumb" file: "PSTH", width and height, then the pixels as
// little-endian ARGB words (bytes B, G, R, A).
std::string write_thumb(const std::string& path, int w, int h) {
  std::ofstream f(path, std::ios::binary);
  const unsigned char head[12] = {'P', 'S', 'T', 'H', static_cast<unsigned char>(w), 0, 0, 0,
                                  static_cast<unsigned char>(h), 0, 0, 0};
  f.write(reinterpret_cast<const char*>(head), 12);
  for (int i = 0; i < w * h; ++i) {
    const unsigned char px[4] = {static_cast<unsigned char>(10 + i), 20, 30, 7};  // B G R A
    f.write(reinterpret_cast<const char*>(px), 4);
  }
  return path;
}

TEST(LauncherStartFrom, ThumbnailsFromOffset12AsRgb) {
  const std::string dir = testing::TempDir();
  const std::string thumb = write_thumb(dir + "/slot1.thumb", 2, 2);
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(start_thumb_read(thumb.c_str(), 12, 2, 2, &rgba));
  // First pixel B=10 G=20 R=30: red 30, green 20, blue 10, alpha forced to 255.
  const std::vector<uint8_t> first4(rgba.begin(), rgba.begin() + 4);
  EXPECT_EQ(first4, (std::vector<uint8_t>{30, 20, 10, 255}));
  EXPECT_EQ(rgba[12 + 2], 13);  // the fourth pixel's blue
  const struct {
    const char* path;
    uint32_t offset;
    int w, h;
  } refused[] = {
      {thumb.c_str(), 13, 2, 2},  // one byte short
      {thumb.c_str(), 12, 3, 2},  // larger than the file holds
      {thumb.c_str(), 12, 0, 2},
      {thumb.c_str(), 12, 1025, 1},  // beyond the cap: nothing allocated
      {thumb.c_str(), 12, 1, 1 << 30},
      {"/nonexistent/x.thumb", 12, 2, 2},
      {"", 12, 2, 2},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(start_thumb_read(r.path, r.offset, r.w, r.h, &rgba)) << r.offset << " " << r.w << "x" << r.h;
    EXPECT_TRUE(rgba.empty());
  }
}

TEST(LauncherStartFrom, FailedThumbnailsAreNotReadAgain) {
  const std::string path = testing::TempDir() + "/late.thumb";
  std::remove(path.c_str());
  static LauncherStartEntry e;
  std::memset(&e, 0, sizeof e);
  std::snprintf(e.thumb_path, sizeof e.thumb_path, "%s", path.c_str());
  e.thumb_offset = 12;
  e.thumb_width = e.thumb_height = 2;
  start_thumbs_clear();
  EXPECT_EQ(start_thumb(&e), 0u);
  EXPECT_EQ(start_thumbs_cached(), 1);
  write_thumb(path, 2, 2);  // appears afterwards: the failure stays cached
  EXPECT_EQ(start_thumb(&e), 0u);
  EXPECT_EQ(start_thumbs_cached(), 1);
  e.thumb_offset = 16;  // another key
  start_thumb(&e);
  EXPECT_EQ(start_thumbs_cached(), 2);
  e.thumb_width = 0;  // no thumbnail: not looked up at all
  EXPECT_EQ(start_thumb(&e), 0u);
  EXPECT_EQ(start_thumbs_cached(), 2);
  start_thumbs_clear();
  EXPECT_EQ(start_thumbs_cached(), 0);
  std::remove(path.c_str());
}

TEST(LauncherLoop, MouseIntoLogicalUnits) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.x = 200;
  e.button.y = 100;
  launcher_ui_scale_mouse_event(&e, 2.0f);
  EXPECT_EQ(e.button.x, 100);
  EXPECT_EQ(e.button.y, 50);
  launcher_ui_scale_mouse_event(&e, 1.0f);
  EXPECT_EQ(e.button.x, 100);
  SDL_Event m{};
  m.type = SDL_MOUSEMOTION;
  m.motion.x = 300, m.motion.y = 30, m.motion.xrel = -8, m.motion.yrel = 6;
  launcher_ui_scale_mouse_event(&m, 2.0f);
  EXPECT_EQ(m.motion.x, 150);
  EXPECT_EQ(m.motion.y, 15);
  EXPECT_EQ(m.motion.xrel, -4);
  EXPECT_EQ(m.motion.yrel, 3);
}

SDL_Event key(SDL_Scancode code, int repeat = 0, Uint32 type = SDL_KEYDOWN) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.scancode = code;
  e.key.repeat = static_cast<Uint8>(repeat);
  return e;
}
SDL_Event button(int b) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = static_cast<Uint8>(b);
  return e;
}
SDL_Event wheel(int y, bool flipped) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = y;
  e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
  return e;
}

TEST(LauncherLoop, BindingCaptureTakesKeysButtonsAndWheel) {
  const struct {
    SDL_Event event;
    bool accept_wheel;
    bool consumed;
    const char* value;  // after the event, starting from "old"
    int active;
  } cases[] = {
      {key(SDL_SCANCODE_A), false, true, "key:4", 1},
      {key(static_cast<SDL_Scancode>(511)), false, true, "key:511", 1},
      {key(SDL_SCANCODE_A, 1), false, false, "old", 1},  // a held key gives one value
      {key(SDL_SCANCODE_ESCAPE), false, true, "", 0},
      {key(SDL_SCANCODE_A, 0, SDL_KEYUP), false, true, "old", 1},
      {button(1), false, true, "mouse:1", 1},
      {button(5), false, true, "mouse:5", 1},
      {button(6), false, true, "old", 1},
      {wheel(1, false), true, true, "wheel:up", 1},
      {wheel(-2, false), true, true, "wheel:down", 1},
      {wheel(1, true), true, true, "wheel:down", 1},
      {wheel(1, false), false, true, "old", 1},  // dropped without the wheel
      {wheel(0, false), true, true, "old", 1},
  };
  for (const auto& c : cases) {
    LauncherModBindingCapture cap{1, 3, 4, c.accept_wheel, "old"};
    EXPECT_EQ(launcher_ui_capture_event(&cap, c.event), c.consumed) << c.value;
    EXPECT_EQ(cap.value, c.value);
    EXPECT_EQ(cap.active, c.active) << c.value;
  }
  LauncherModBindingCapture idle{};
  EXPECT_FALSE(launcher_ui_capture_event(&idle, key(SDL_SCANCODE_A)));
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  LauncherModBindingCapture on{1, 0, 0, true, ""};
  EXPECT_FALSE(launcher_ui_capture_event(&on, motion));
}

// One pass hands ImGui at most one button change, after the pointer has
// settled: the first event of each pass that would break this waits (with
// everything after it) for the next pass. Each case: the events as they
// arrive ('m' motion, 'd' press, 'u' release, 'k' key, 'w' wheel) and the
// passes they are handed over in.
TEST(LauncherLoop, InputPaceSplitsAZeroLengthClickOverThreePasses) {
  const struct {
    const char* events;
    const char* passes;  // '|' between passes
  } cases[] = {
      {"mdu", "m|d|u"},     // xdotool's click: motion, press, release at once
      {"du", "d|u"},        // a click without motion
      {"dmu", "d|m|u"},     // a drag start: the motion waits for the press
      {"kmkw", "kmkw"},     // keys and the wheel never wait
      {"mmmd", "mmm|d"},    // every motion of the pass, then the press
      {"ukm", "uk|m"},      // a release, keys, and the motion in the next pass
  };
  for (const auto& c : cases) {
    std::string got, queue = c.events;
    LauncherInputPace pace;
    while (!queue.empty()) {
      launcher_input_pace_begin(&pace);
      if (!got.empty()) got += '|';
      size_t i = 0;
      for (; i < queue.size(); ++i) {
        SDL_Event e{};
        e.type = queue[i] == 'm'   ? SDL_MOUSEMOTION
                 : queue[i] == 'd' ? SDL_MOUSEBUTTONDOWN
                 : queue[i] == 'u' ? SDL_MOUSEBUTTONUP
                 : queue[i] == 'w' ? SDL_MOUSEWHEEL
                                   : SDL_KEYDOWN;
        if (launcher_input_pace_defer(&pace, e)) break;
        got += queue[i];
      }
      ASSERT_GT(i, 0u) << c.events << ": a pass handed nothing on";
      queue.erase(0, i);
    }
    EXPECT_EQ(got, c.passes) << c.events;
  }
}

TEST(LauncherLoop, SmokeLimitAndResult) {
  EXPECT_EQ(launcher_ui_smoke_limit(nullptr), 0);
  EXPECT_EQ(launcher_ui_smoke_limit("3"), 3);
  EXPECT_EQ(launcher_ui_smoke_limit("-2"), 0);
  EXPECT_EQ(launcher_ui_smoke_limit("x"), 0);
  const struct {
    bool quit;
    int exit_request;
    bool job;
    int want;
  } cases[] = {{true, 0, false, 2}, {false, 1, false, 1}, {true, 3, false, 3}, {true, 0, true, 0}, {true, 1, false, 1}};
  for (const auto& c : cases) EXPECT_EQ(launcher_ui_result(c.quit, c.exit_request, c.job), c.want);
  EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
}

// A model on which PLAY would be enabled: a disc of known size, verified,
// no BIOS to choose.
LauncherModel& ready(LauncherModel& m) {
  std::memset(&m, 0, sizeof m);
  m.media_word = "disc";
  m.rom_loaded = 1;
  std::strcpy(m.rom_path, "/games/demo.cue");
  std::strcpy(m.rom_file_name, "demo.cue");
  std::strcpy(m.rom_size_text, "700 MB");
  m.disc_verdict = 1;
  return m;
}

TEST(LauncherFooter, GateTextsInOrder) {
  static LauncherModel m;
  char tip[512];
  const struct {
    void (*change)(LauncherModel&);
    const char* want;
  } cases[] = {
      // BIOS before the disc: no disc and no BIOS names the BIOS.
      {[](LauncherModel& x) { x.rom_loaded = 0, x.bios_selectable = 1, x.builtin_bios_offered = 1; },
       "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."},
      {[](LauncherModel& x) { x.bios_selectable = 1; }, "Select a valid BIOS first."},
      {[](LauncherModel& x) { x.rom_loaded = 0; }, "Select a valid disc first"},
      {[](LauncherModel& x) { std::strcpy(x.rom_file_name, "--"); }, "Select a valid disc first"},
      {[](LauncherModel& x) { x.media_word = nullptr, x.rom_loaded = 0; }, "Select a valid ROM first"},
      {[](LauncherModel& x) { x.job_busy = 1; }, "Wait for the current setup job to finish"},
      {[](LauncherModel& x) { x.rom_state = 3, std::strcpy(x.rom_note, "Bad dump."); }, "Wrong disc\nBad dump."},
      {[](LauncherModel& x) { x.bios_selectable = 1, x.bios_ok = 1; }, "Select a valid disc first"},
  };
  for (const auto& c : cases) {
    c.change(ready(m));
    footer_play_tooltip(&m, tip, sizeof tip);
    EXPECT_STREQ(tip, c.want);
  }
  char small[8];
  ready(m).rom_loaded = 0;
  footer_play_tooltip(&m, small, sizeof small);
  EXPECT_STREQ(small, "Select ");
}

struct FakeProvider {
  int result;
  const char* error;
  bool throws;
  std::string path;
  static int commit(void* ctx, const char* path) {
    auto* p = static_cast<FakeProvider*>(ctx);
    p->path = path;
    if (p->throws) throw std::runtime_error("boom");
    return p->result;
  }
  static const char* why(void* ctx) { return static_cast<FakeProvider*>(ctx)->error; }
};

TEST(LauncherFooter, PlayCommitsModsOrShowsTheReason) {
  static LauncherUiModel ui;
  const struct {
    FakeProvider provider;
    bool ok;
    const char* status;
  } cases[] = {
      {{1, nullptr, false, ""}, true, ""},
      {{0, "Pack is missing files.", false, ""}, false, "Pack is missing files."},
      {{0, "", false, ""}, false, "The mod operation failed."},
      {{0, nullptr, false, ""}, false, "The mod operation failed."},
      {{1, nullptr, true, ""}, false, "The mod operation raised an exception."},
  };
  for (const auto& c : cases) {
    std::memset(&ui, 0, sizeof ui);
    ready(ui.jobs);
    std::strcpy(ui.jobs.mod_status, "stale");
    FakeProvider p = c.provider;
    KelvaneLauncherCModProvider table{};
    table.context = &p;
    table.commit = &FakeProvider::commit;
    table.error = &FakeProvider::why;
    ui.jobs.mods = &table;
    EXPECT_EQ(launch_play_now(&ui), c.ok) << c.status;
    EXPECT_EQ(p.path, "/games/demo.cue");
    EXPECT_STREQ(ui.jobs.mod_status, c.status);
    EXPECT_EQ(ui.exit_action, c.ok ? 1 : 0);
    EXPECT_EQ(ui.view, c.ok ? 0 : 4);
  }
  // Without a provider there is nothing to commit: the launch goes ahead.
  std::memset(&ui, 0, sizeof ui);
  EXPECT_TRUE(launch_play_now(&ui));
  EXPECT_EQ(ui.exit_action, 1);
}

// Over a running game the footer offers RESUME, which goes back at once
// (no "Launching..." frame), and QUIT GAME, which closes with action 2;
// outside a game PLAY only requests the launch. NETPLAY shows only with a
// netplay table (the empty one of this build leads to the mode page, where
// no PLAY is drawn).
TEST_F(Headless, FooterInGameResumesAtOnceAndQuitGameCloses) {
  static LauncherUiModel ui;
  static const KelvaneLauncherCNetplayCallbacks empty_table{};
  auto draw = [] { draw_footer(&ui, *g_th); };
  const struct {
    bool in_game;
    const char* press;
    int exit_action, launch_state;
  } cases[] = {
      {true, "##play", 1, 0},
      {true, "QUIT GAME", 2, 0},
      {false, "##play", 0, 1},
  };
  for (const auto& c : cases) {
    std::memset(&ui, 0, sizeof ui);
    ready(ui.jobs);
    ui.jobs.in_game = c.in_game ? 1 : 0;
    ASSERT_TRUE(click(c.press, draw, 800)) << c.press;
    EXPECT_EQ(ui.exit_action, c.exit_action) << c.press;
    EXPECT_EQ(ui.jobs.launch_state, c.launch_state) << c.press;
  }
  std::memset(&ui, 0, sizeof ui);
  ready(ui.jobs);
  EXPECT_FALSE(click("QUIT GAME", draw, 800));
  EXPECT_FALSE(click("NETPLAY", draw, 800));
  ui.jobs.netplay = &empty_table;
  ui.jobs.in_game = 1;
  EXPECT_FALSE(click("NETPLAY", draw, 800));  // in game QUIT GAME has the place
  ui.jobs.in_game = 0;
  ASSERT_TRUE(click("NETPLAY", draw, 800));
  EXPECT_EQ(ui.jobs.view, 8);
  ui.view = 8;
  EXPECT_FALSE(click("##play", draw, 800));
}

}  // namespace
