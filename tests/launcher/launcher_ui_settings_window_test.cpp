// The settings view in the real window under a private Xvfb on llvmpipe,
// over the real mod runtime (a fixture mods folder) behind the player
// settings pages: each tab against a picture checked by eye once, and a
// Faithful preset and an audio buffer reset that reach settings.toml and
// state.toml by the time PLAY has launched.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../mods/mods_fixture.h"
#include "../support/file_contents.h"
#include "app/player_settings.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_mod_jobs.h"
#include "launcher/ui/launcher_ui_mods.h"
#include "mods/mod_provider.h"
#include "mods/mod_session.h"
#include "ui_window_fixture.h"
#include "../support/x_clicker.h"

namespace fs = std::filesystem;

namespace {

using uipic::largest_difference;


// The renderer labels of this program; Vulkan's is offered only where a
// test says the machine has lavapipe.
const char* const kRenderers[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
const char* const kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// The built-in packages the console pages draw, as a mods folder holds
// them: image filtering with the preset's choices, the PGXP add-on and the
// low-latency audio buffer.
const char* kImageFiltering =
    "[[feature]]\nid = \"image-filtering\"\nname = \"Image filtering\"\n"
    "[[option]]\nfeature = \"image-filtering\"\nid = \"smoothing\"\nlabel = \"Smoothing\"\ntype = \"choice\"\n"
    "default = \"smooth\"\n[[option.choice]]\nvalue = \"sharp\"\nlabel = \"Sharp\"\n"
    "[[option.choice]]\nvalue = \"smooth\"\nlabel = \"Smooth\"\n"
    "[[option]]\nfeature = \"image-filtering\"\nid = \"texture_filtering\"\nlabel = \"Texture filtering\"\n"
    "type = \"choice\"\ndefault = \"bilinear\"\n[[option.choice]]\nvalue = \"nearest\"\nlabel = \"Nearest\"\n"
    "[[option.choice]]\nvalue = \"bilinear\"\nlabel = \"Bilinear\"\n"
    "[[option]]\nfeature = \"image-filtering\"\nid = \"fmv_filtering\"\nlabel = \"FMV filtering\"\n"
    "type = \"choice\"\ndefault = \"bicubic\"\n[[option.choice]]\nvalue = \"nearest\"\nlabel = \"Nearest\"\n"
    "[[option.choice]]\nvalue = \"bicubic\"\nlabel = \"Bicubic\"\n";
const char* kPgxp = "[[feature]]\nid = \"pgxp\"\nname = \"PGXP CPU\"\ndefault_enabled = true\n";
const char* kLowLatency =
    "[[feature]]\nid = \"low-latency-audio\"\nname = \"Low-latency audio\"\ndefault_enabled = true\n"
    "[[option]]\nfeature = \"low-latency-audio\"\nid = \"target_ms\"\nlabel = \"Target\"\ntype = \"integer\"\n"
    "min = 20\nmax = 180\nstep = 5\ndefault = 120\n";

const std::pair<const char*, const char*> kShownValues[] = {
    {"video.pgxp_tolerance", "-1"},          {"video.pgxp_position_fallback", "true"},
    {"video.pgxp_preserve_projection", "false"}, {"video.pgxp_depth_buffer", "false"},
    {"video.fmv_chroma_smoothing", "true"},  {"video.texture_lod", "mipmap"},
    {"video.anisotropic_filtering", "16"},   {"video.accurate_blending", "true"},
    {"video.dithering", "fine"},             {"video.pgxp_color_correction", "false"},
    {"video.pgxp_seam", "fine"},             {"video.pgxp_depth_threshold", "0"},
    {"video.texture_window_batching", "true"}, {"video.frame_generation_method", "reprojection"},
    {"video.geometry_correction", "true"},   {"video.perspective_texturing", "true"},
    {"video.antialiasing_mode", "fxaa_hq"},  {"video.bloom", "0"},
    {"video.post_shader", ""},               {"video.supersample", "1"},
    {"controller.mouse_sensitivity", "1"},   {"controller.mouse_capture", "true"},
    {"video.low_latency_input", "true"},     {"controller.anti_deadzone", "0"},
};

class LauncherSettingsWindow : public uipic::WindowTest {
 protected:
  void SetUp() override {
    make_dir("launcher_settings");
    if (HasFatalFailure()) return;
    put("psx.enhancement.image-filtering", kImageFiltering);
    put("psx.enhancement.pgxp", kPgxp);
    put("psx.audio.low-latency", kLowLatency);
    // The bezel package as the program ships it.
    fs::copy(fs::path(TAVRUN_SOURCE_DIR) / "assets" / "mods" / "bundled" / "psx.enhancement.bezel",
             dir_ / "mods" / "installed" / "psx.enhancement.bezel", fs::copy_options::recursive);
    std::string why;
    testing::internal::CaptureStderr();
    const bool ok = TavrunV4::mod_runtime_initialize(dir_ / "mods", "VLTD", 0x80010000u, {}, &why);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << why << log;
    // The pages' values fixed here, not taken from the session's defaults.
    TavrunV4::PlayerSettingsMap baseline =
        TavrunV4::player_settings_baseline(false, false, false, 70, "/srv/cards");
    for (const auto& [id, value] : kShownValues) baseline[id] = value;
    TavrunV4::player_settings_configure(dir_ / "settings.toml", baseline);
    mods_ = TavrunV4::player_settings_provider(TavrunV4::mod_runtime_launcher_provider());

    open_window();
    if (HasFatalFailure()) return;
    init_model();
    LauncherModel& m = ui_.jobs;
    m.rom_loaded = 1;
    // PLAY commits the mods for this disc, which the mod runtime reads.
    const std::string cue = (fs::path(TAVRUN_BINARY_DIR) / "demo" / "demo.cue").string();
    std::snprintf(m.rom_path, sizeof m.rom_path, "%s", cue.c_str());
    std::strcpy(m.rom_file_name, "demo.cue");
    std::strcpy(m.rom_size_text, "700 MB");
    m.disc_verdict = 1;
    m.bios_selectable = 0;
    m.memcard_slots = 2;
    // What this program's game record offers.
    m.window_size_offered = 1;
    m.renderer_offered = 1;
    m.renderer_labels = kRenderers;
    m.renderer_count = 2;
    m.interp_offered = 1;
    m.vsync_offered = 1;
    m.vrr_offered = 1;
    m.render_pipeline_offered = 1;
    m.frame_generation_hidden = 1;
    m.linear_filter_hidden = 1;
    m.settings.window_width = 1280;
    m.settings.volume = 80;
    m.settings.vsync_mode = 1;
    m.settings.renderer_index = 1;
    m.settings.render_thread = 1;
    m.mods = mods_;
    ASSERT_TRUE(clicker_.open()) << "no XTest on the server";
    clicker_.watch(p_.window);
  }
  void TearDown() override {
    clicker_.close();
    WindowTest::TearDown();
  }
  void put(const std::string& id, const std::string& body) {
    modfix::write_file(dir_ / "mods" / "installed" / id / "1.0.0" / "manifest.toml",
                       modfix::head(13, id, "1.0.0") + body);
  }
  // The model ready for another run of the window (the last one ended it).
  void again() {
    ui_.exit_action = 0;
    ui_.jobs.exit_action = 0;
  }
  const KelvaneLauncherCModProvider* mods_ = nullptr;
  XClicker clicker_;
};

// The tab bar's tabs as the settings view lays them out at 1100 x 880:
// General, Display, PGXP and Hotkeys side by side at y 140.
constexpr int kTabY = 140;
constexpr int kTabX[4] = {74, 179, 269, 360};
// On the Display tab: FMV chroma smoothing's box, the Renderer box, and
// the drop-down's first entry below it (the box's height and the list's
// frame padding).
constexpr int kChromaX = 777, kChromaY = 596, kRendererX = 352, kRendererY = 376, kFirstEntryDy = 30;
// Automatic resolution's box: below Display's four rows under Software,
// its seven under OpenGL.
constexpr int kAutoResX = 254, kAutoResSoftwareY = 584, kAutoResVulkanY = 636, kAutoResOpenGlY = 720;

// A tab takes the press in the frame the button goes down, when the back
// end still has the pointer where it was: the first click brings the
// pointer over, the second selects.
std::string click(int x, int y) {
  const std::string c = "click:" + std::to_string(x) + "," + std::to_string(y) + ";";
  return c + "wait:1;" + c;
}
// One click, for a control that a second click would undo.
std::string once(int x, int y) { return "click:" + std::to_string(x) + "," + std::to_string(y) + ";"; }

TEST_F(LauncherSettingsWindow, TabsMatchTheirPictures) {
  const char* const names[4] = {"settings_general_1100x880", "settings_display_1100x880", "settings_pgxp_1100x880",
                                "settings_hotkeys_1100x880"};
  std::string s = "view:settings;wait:3;";
  for (int i = 0; i < 4; ++i) s += click(kTabX[i], kTabY) + "wait:3;shot:" + shot(names[i]) + ";";
  run(s + "quit");
  for (const char* n : names) uipic::expect_matches(shot(n), n, 2, err_);
}

// The backdrop in the window's right margin (past the 24 of padding, where
// no view draws), worked from the
// theme by hand: the background fading into the second background down to
// 0.42 of the height, and the accent at a tenth of its alpha fading out
// over the top 90 lines.
TEST_F(LauncherSettingsWindow, GradientBackdropBehindTheView) {
  const std::string png = shot("backdrop");
  run("view:settings;wait:3;shot:" + png + ";quit");
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr) << err_;
  auto u8 = [](float v) { return static_cast<float>(static_cast<int>(v * 255.0f + 0.5f)); };
  const DavColor& a = theme_.background;
  const DavColor& b = theme_.background2;
  const DavColor& g = theme_.accent;
  const int rows[] = {45, 200, 300, 369, 600, 700, 870};
  for (int y : rows) {
    const float band = 0.42f * 880;
    const float f = y + 0.5f < band ? (y + 0.5f) / band : 1.0f - (y + 0.5f - band) / (880 - band);
    const float glow = y < 90 ? 0.1f * g.a * (1.0f - (y + 0.5f) / 90.0f) : 0.0f;
    const float base[3] = {u8(a.r) + (u8(b.r) - u8(a.r)) * f, u8(a.g) + (u8(b.g) - u8(a.g)) * f,
                           u8(a.b) + (u8(b.b) - u8(a.b)) * f};
    const float accent[3] = {u8(g.r), u8(g.g), u8(g.b)};
    for (int c = 0; c < 3; ++c) {
      const float want = base[c] * (1 - glow) + accent[c] * glow;
      EXPECT_NEAR(px[(static_cast<size_t>(y) * w + 1088) * 3 + c], want, 2.0f) << "y " << y << " channel " << c;
    }
  }
  stbi_image_free(px);
}

// The renderers other than OpenGL: the Renderer row's index and where
// Automatic resolution's box lies (below Display's four rows under
// Software; under Vulkan Frame interpolation's row, two lines high,
// comes before it).
struct OtherRenderer {
  const char* name;
  int index;
  int auto_res_y;
};
const OtherRenderer kOtherRenderers[] = {{"Software", 0, kAutoResSoftwareY}, {"Vulkan", 2, kAutoResVulkanY}};

// Under Software, and under Vulkan where the machine has lavapipe, the rows
// only OpenGL draws with are greyed with "OpenGL only" and take no click;
// under OpenGL the same click changes the setting (settings.toml). The
// clicks are the X server's (XTest). Software's page matches the picture
// checked by eye; Vulkan's Image quality card is that same card, pixel for
// pixel. The drop-down opens on its first entry: a click just under the
// Renderer box picks Software.
TEST_F(LauncherSettingsWindow, OpenGlRowsAreGreyedUnderOtherRenderers) {
  // On the server's 1024 x 768 screen from its corner, so that the pointer
  // reaches every place clicked.
  SDL_SetWindowPosition(p_.window, 0, 0);
  const bool lavapipe = fs::exists(kLavapipe);
  if (!lavapipe && std::getenv("CI")) ADD_FAILURE() << "lavapipe is missing in CI";
  ui_.jobs.renderer_count = lavapipe ? 3 : 2;
  clicker_.places = {{"display", {kTabX[1], kTabY}},
                     {"chroma", {kChromaX, kChromaY}},
                     {"renderer", {kRendererX, kRendererY}},
                     {"first", {kRendererX, kRendererY + kFirstEntryDy}},
                     {"auto_opengl", {kAutoResX, kAutoResOpenGlY}}};
  const std::string software = shot("Software");
  for (const OtherRenderer& r : kOtherRenderers) {
    if (r.index >= ui_.jobs.renderer_count) continue;
    SCOPED_TRACE(r.name);
    const std::string png = shot(r.name);
    clicker_.places["auto"] = {kAutoResX, r.auto_res_y};
    again();
    ui_.jobs.settings.renderer_index = r.index;
    // The Display tab, then FMV chroma smoothing's box and Automatic
    // resolution's.
    run("view:settings;wait:2;text:display;wait:3;shot:" + png + ";text:chroma;wait:3;text:auto;wait:3;quit");
    if (const char* keep = std::getenv("TAV_SHOT_DIR"))
      fs::copy_file(png, fs::path(keep) / fs::path(png).filename(), fs::copy_options::overwrite_existing);
    if (r.index == 0)
      uipic::expect_matches(png, "settings_display_software_1100x880", 2, err_);
    else {
      // The Renderer row names the other renderer; the Image quality card,
      // its greyed rows and their "OpenGL only", is Software's.
      EXPECT_GT(largest_difference(png, software, 238, 360, 498, 392), 60) << "the Renderer row shows Software";
      EXPECT_LE(largest_difference(png, software, 548, 260, 1062, 764), 2) << "the Image quality card differs";
    }
    EXPECT_EQ(TavrunV4::player_settings_values().at("video.fmv_chroma_smoothing"), "true");
    EXPECT_EQ(file_text(dir_ / "settings.toml").find("fmv_chroma_smoothing"), std::string::npos);
    // The automatic resolution moves only OpenGL's scale: greyed too.
    EXPECT_EQ(TavrunV4::player_settings_values().at("video.dynamic_resolution"), "false");
    EXPECT_EQ(file_text(dir_ / "settings.toml").find("dynamic_resolution"), std::string::npos);
  }
  // Software chosen from the drop-down's first place under its box.
  again();
  ui_.jobs.settings.renderer_index = 1;
  run("view:settings;wait:2;text:display;wait:3;text:renderer;wait:3;text:first;wait:3;quit");
  EXPECT_EQ(ui_.jobs.settings.renderer_index, 0) << "the click under the box missed the drop-down's first entry";
  // Under OpenGL the same box takes the click: the setting goes off.
  again();
  ui_.jobs.settings.renderer_index = 1;
  run("view:settings;wait:2;text:display;wait:3;text:chroma;wait:3;text:auto_opengl;wait:3;quit");
  EXPECT_EQ(TavrunV4::player_settings_values().at("video.fmv_chroma_smoothing"), "false");
  EXPECT_NE(file_text(dir_ / "settings.toml").find("fmv_chroma_smoothing = false"), std::string::npos);
  EXPECT_EQ(TavrunV4::player_settings_values().at("video.dynamic_resolution"), "true");
  EXPECT_NE(file_text(dir_ / "settings.toml").find("dynamic_resolution = true"), std::string::npos);
}

// Faithful on the Display tab with the renderer at Software, then the
// audio buffer's reset on General, then PLAY: the launch carries OpenGL,
// the preset's console options are in settings.toml and its mod switches
// and values, with the 70 ms target, in state.toml.
TEST_F(LauncherSettingsWindow, PlayKeepsWhatThePagesSet) {
  ui_.jobs.settings.renderer_index = 0;
  ui_.jobs.settings.frame_interp = 1;
  // The server's screen is 1024 x 768: the window goes up by 120 so that
  // the pointer reaches PLAY, 817 down the window.
  SDL_SetWindowPosition(p_.window, 0, -120);
  const std::string s = "view:settings;wait:2;" + click(kTabX[1], kTabY) + "wait:2;" + click(78, 224) + "wait:2;" +
                        click(kTabX[0], kTabY) + "wait:2;" + click(669, 318) + "wait:2;" + click(971, 817) + "wait:4";
  // PLAY commits the mods on a worker; each frame waits for a started
  // worker, so the script's end never comes before the commit does.
  kelvane_launcher_set_host_frame_hook(
      [](void*, LauncherModel*, LauncherPlatform*, int) {
        LauncherModPreparation* job = s_launch_commit;
        if (!job || !job->running || job->start_pending) return;
        while (!job->done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      nullptr);
  const int rc = run(s);
  kelvane_launcher_set_host_frame_hook(nullptr, nullptr);
  EXPECT_EQ(rc, 1) << ui_.jobs.mod_status << "\n" << err_;
  KelvaneLauncherCSettings out{};
  launcher_ui_model_commit(&ui_, &out);
  EXPECT_EQ(out.renderer_index, 1);
  EXPECT_EQ(out.frame_interp, 0);
  const std::string settings = file_text(dir_ / "settings.toml");
  const std::string state = file_text(dir_ / "mods" / "state.toml");
  // Rows 4 to 14 of the preset at their Faithful values (row 13 empty).
  for (const char* line : {"geometry_correction = false", "perspective_texturing = false",
                           "antialiasing_mode = \"off\"", "dithering = \"on\"", "texture_lod = \"off\"",
                           "anisotropic_filtering = 1", "fmv_chroma_smoothing = false", "accurate_blending = true",
                           "bloom = 0", "post_shader = \"\"", "supersample = 1"})
    EXPECT_NE(settings.find(line), std::string::npos) << line << "\n" << settings;
  // The image filter on with rows 1 to 3, the PGXP add-on off, the buffer
  // back at 70 ms.
  for (const char* block :
       {"id = \"image-filtering\"\nenabled = true\n[feature.values]\n\"fmv_filtering\" = \"nearest\"\n"
        "\"smoothing\" = \"sharp\"\n\"texture_filtering\" = \"nearest\"",
        "id = \"pgxp\"\nenabled = false", "id = \"low-latency-audio\"\nenabled = true\n[feature.values]\n"
        "\"target_ms\" = \"70\""})
    EXPECT_NE(state.find(block), std::string::npos) << block << "\n" << state;
}

// A profile that offers Smooth motion (this program's hides it): the
// Effects card's "Smooth-motion method" row belongs to the Smooth motion
// row, shown wherever it is offered and gone where the profile hides both,
// whatever the tick (a window 1500 high, so that the card is on the page).
constexpr int kSmoothX = 255, kSmoothY = 502;
constexpr int kEffectsX0 = 555, kEffectsY0 = 830, kEffectsX1 = 1075, kEffectsY1 = 1200;

TEST_F(LauncherSettingsWindow, SmoothMotionMethodShowsWithTheSmoothMotionRow) {
  SDL_SetWindowPosition(p_.window, 0, 0);
  clicker_.places = {{"display", {kTabX[1], kTabY}}, {"smooth", {kSmoothX, kSmoothY}}};
  const std::string hidden = shot("hidden"), off = shot("off"), on = shot("on"), back = shot("back");
  run("size:1100x1500;view:settings;wait:2;text:display;wait:4;shot:" + hidden + ";quit");
  again();
  ui_.jobs.frame_generation_hidden = 0;
  run("size:1100x1500;view:settings;wait:2;text:display;wait:4;shot:" + off + ";text:smooth;wait:4;shot:" + on +
      ";text:smooth;wait:4;shot:" + back + ";quit");
  if (const char* keep = std::getenv("TAV_SHOT_DIR"))
    for (const std::string& f : {hidden, off, on, back})
      fs::copy_file(f, fs::path(keep) / fs::path(f).filename(), fs::copy_options::overwrite_existing);
  EXPECT_GT(largest_difference(off, hidden, kEffectsX0, kEffectsY0, kEffectsX1, kEffectsY1), 60)
      << "the method is missing where Smooth motion is offered";
  EXPECT_LE(largest_difference(on, off, kEffectsX0, kEffectsY0, kEffectsX1, kEffectsY1), 2)
      << "the tick changed the Effects card";
  EXPECT_LE(largest_difference(back, off, kEffectsX0, kEffectsY0, kEffectsX1, kEffectsY1), 2)
      << "the tick changed the Effects card";
  EXPECT_GT(largest_difference(on, off, 0, 0, kEffectsX0, kEffectsY0), 2) << "the tick was not clicked";
  EXPECT_EQ(ui_.jobs.settings.frame_generation, 0);
}

// The bezel package's page on Mods says what it needs, whole (a window
// wider than the picture, and the OpenGL renderer, which the game starts
// under); ticked there, the Display page's Renderer row under Software
// says the game starts under OpenGL. Both against pictures checked by eye.
constexpr int kBezelTickX = 65, kBezelTickY = 324;

TEST_F(LauncherSettingsWindow, TheBezelSaysItNeedsOpenGlOnItsPageAndUnderTheRenderer) {
  SDL_SetWindowPosition(p_.window, 0, 0);
  KelvaneLauncherCModFeature f;
  int bezel = -1;
  for (int i = 0; i < mods_->feature_count(nullptr); ++i)
    if (mods_->feature_get(nullptr, i, &f) && std::string(f.id) == "bezel") bezel = i;
  ASSERT_GE(bezel, 0);
  mods_page_state() = ModsPageState{};
  mods_page_state().feature_selected = bezel;
  ui_.jobs.settings.renderer_index = 0;
  clicker_.places = {{"display", {kTabX[1], kTabY}}, {"tick", {kBezelTickX, kBezelTickY}}};
  const std::string page = shot("bezel_page"), display = shot("bezel_display");
  run("view:mods;wait:4;shot:" + page + ";text:tick;wait:4;view:settings;wait:2;text:display;wait:4;shot:" + display +
      ";quit");
  if (const char* keep = std::getenv("TAV_SHOT_DIR"))
    for (const std::string& png : {page, display})
      fs::copy_file(png, fs::path(keep) / fs::path(png).filename(), fs::copy_options::overwrite_existing);
  uipic::expect_matches(page, "mods_bezel_1100x880", 2, err_);
  ASSERT_TRUE(mods_->feature_get(nullptr, bezel, &f));
  EXPECT_TRUE(f.enabled) << "the tick on the bezel's page did not switch it on";
  uipic::expect_matches(display, "settings_display_bezel_software_1100x880", 2, err_);
}

}  // namespace
