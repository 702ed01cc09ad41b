// The settings view without a window, on a headless Dear ImGui context
// over an in-memory mod provider: the tab bar's re-entry rule, the preset
// walk and its failures, the card classes, the audio buffer scale, the
// shader folder and the backdrop's scene.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_audio.h"
#include "launcher/ui/launcher_ui_backdrops.h"
#include "launcher/ui/launcher_ui_settings.h"
#include "launcher/ui/launcher_ui_shaders.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "ui_headless.h"

namespace fs = std::filesystem;

namespace {

// An in-memory provider: features with options and choices, every edit
// logged, and a write that fails on request.
struct FakeOption {
  // The id is what FakeMods::option looks up and what the log prints. The group is the heading an
  // option shows under, empty for most of the options below.
  std::string id, group, value;
  int type = 0;  // 0 boolean, 1 choice, 2 integer, 3 text
  std::vector<std::string> choices;
  // A disabled option takes part in neither a preset's writes nor its comparison;
  // RowsThatCannotBeSetAreSkipped sets this by hand.
  bool disabled = false;
};
struct FakeFeature {
  std::string package, id, name, group;
  bool enabled = false;
  std::vector<FakeOption> options;
  // Takes effect together with enabled: a feature with this set but switched off leaves the
  // model's own vsync value in force.
  bool vsync_off = false;
};
struct FakeMods {
  // The index in this vector is the index feature_get answers to, so the order here is the order
  // the launcher sees.
  std::vector<FakeFeature> features;
  // Holds "id=value" for a write that went through and "feature on" or "feature off" for a switch,
  // in call order. A refused call leaves no line, so tests can compare the whole walk.
  std::vector<std::string> log;
  // The default of -1 matches no count, since writes starts at 0 and goes up.
  int fail_write = -1;  // the write (counted from 0) that fails
  int writes = 0;

  // Needs both ids, because the pages general, display and pgxp share the package
  // "psx.runtime.settings". The pointer goes into the vector and is good until features grows.
  FakeFeature* find(const char* package, const char* feature) {
    for (FakeFeature& f : features)
      if (f.package == package && f.id == feature) return &f;
    return nullptr;
  }
  // A null here stands for a missing feature as well as a missing option. The tests that edit an
  // option through the result name ones that console_mods has put in.
  FakeOption* option(const char* package, const char* feature, const char* id) {
    FakeFeature* f = find(package, feature);
    if (f)
      for (FakeOption& o : f->options)
        if (o.id == id) return &o;
    return nullptr;
  }
  // The callbacks are lambdas without captures, so that they convert to plain function pointers,
  // and they reach the fake through the context pointer. The table therefore holds this object's
  // address: the fake must stay where it is and outlive the table's use.
  KelvaneLauncherCModProvider table() {
    // The braces zero the table first, so a callback not set below is null instead of garbage.
    KelvaneLauncherCModProvider p{};
    p.context = this;
    p.feature_count = [](void* c) { return static_cast<int>(static_cast<FakeMods*>(c)->features.size()); };
    p.feature_get = [](void* c, int i, KelvaneLauncherCModFeature* out) {
      auto& fs_ = static_cast<FakeMods*>(c)->features;
      // An index outside the list gives 0 and leaves the output struct as it was.
      if (i < 0 || i >= static_cast<int>(fs_.size())) return 0;
      const FakeFeature& f = fs_[i];
      // Clears the struct, so that fields the fake knows nothing about read as zero and no text of
      // an earlier feature is left behind.
      std::memset(out, 0, sizeof *out);
      std::snprintf(out->id, sizeof out->id, "%s", f.id.c_str());
      std::snprintf(out->package_id, sizeof out->package_id, "%s", f.package.c_str());
      std::snprintf(out->name, sizeof out->name, "%s", f.name.c_str());
      std::snprintf(out->group, sizeof out->group, "%s", f.group.c_str());
      out->enabled = f.enabled;
      out->vsync_off = f.vsync_off;
      out->option_count = static_cast<int>(f.options.size());
      return 1;
    };
    p.feature_option_get = [](void* c, const char* pk, const char* fe, int i, KelvaneLauncherCModOption* out) {
      FakeFeature* f = static_cast<FakeMods*>(c)->find(pk, fe);
      // The launcher addresses an option by its index, while writes and choices go by id; both end
      // in the same vector.
      if (!f || i < 0 || i >= static_cast<int>(f->options.size())) return 0;
      const FakeOption& o = f->options[i];
      std::memset(out, 0, sizeof *out);
      std::snprintf(out->id, sizeof out->id, "%s", o.id.c_str());
      std::snprintf(out->group, sizeof out->group, "%s", o.group.c_str());
      std::snprintf(out->value, sizeof out->value, "%s", o.value.c_str());
      out->type = o.type;
      out->disabled = o.disabled;
      out->choice_count = static_cast<int>(o.choices.size());
      return 1;
    };
    p.feature_choice_get = [](void* c, const char* pk, const char* fe, const char* op, int i,
                              KelvaneLauncherCModChoice* out) {
      FakeOption* o = static_cast<FakeMods*>(c)->option(pk, fe, op);
      if (!o || i < 0 || i >= static_cast<int>(o->choices.size())) return 0;
      std::memset(out, 0, sizeof *out);
      std::snprintf(out->value, sizeof out->value, "%s", o->choices[i].c_str());
      return 1;
    };
    p.feature_set_option = [](void* c, const char* pk, const char* fe, const char* op, const char* v) {
      auto* m = static_cast<FakeMods*>(c);
      // The count goes up whether or not the write succeeds. With fail_write at 2 the third call
      // is refused and a fourth would go through again, so a caller that carried on after the
      // failure would show up in the log.
      if (m->writes++ == m->fail_write) return 0;
      FakeOption* o = m->option(pk, fe, op);
      // An unknown option is refused too; it has been counted but is not logged.
      if (!o) return 0;
      // The value is stored as given, without a check against the choices, so a test sees exactly
      // what the caller sent.
      o->value = v;
      m->log.push_back(std::string(op) + "=" + v);
      return 1;
    };
    p.feature_enable = [](void* c, const char* pk, const char* fe, int on) {
      auto* m = static_cast<FakeMods*>(c);
      FakeFeature* f = m->find(pk, fe);
      if (!f) return 0;
      // Switching a feature is not counted in writes, so fail_write has no effect on it.
      f->enabled = on != 0;
      m->log.push_back(std::string(fe) + (on ? " on" : " off"));
      return 1;
    };
    p.error = [](void*) { return "the fake refused"; };
    return p;
  }
};

// The choices are taken by value and moved into the option. Their order is the order
// feature_choice_get reports.
FakeOption choice(const char* id, const char* value, std::vector<std::string> choices) {
  FakeOption o;
  o.id = id, o.value = value, o.type = 1, o.choices = std::move(choices);
  return o;
}
// The type stays 0 here even where the value is a number or a text, such as "70" or an empty
// shader path.
FakeOption flag(const char* id, const char* value, const char* group = "") {
  FakeOption o;
  o.id = id, o.value = value, o.group = group;
  return o;
}

// The console's pages and the built-in packages a preset touches, every
// value at Best.
FakeMods console_mods(bool with_pgxp_page = true) {
  FakeMods m;
  // The fields are positional: package, id, name, group, enabled, options. The last one,
  // vsync_off, is left at false.
  m.features.push_back({"psx.enhancement.image-filtering", "image-filtering", "Image filtering", "", true,
                        {choice("smoothing", "smooth", {"sharp", "smooth"}),
                         choice("texture_filtering", "bilinear", {"nearest", "bilinear"}),
                         choice("fmv_filtering", "bicubic", {"nearest", "bicubic"})}});
  m.features.push_back({"psx.enhancement.internal-resolution", "internal-resolution", "Internal resolution", "", true,
                        {choice("resolution", "4x", {"1x", "2x", "4x"})}});
  // An add-on with a switch and no options. It starts off, and the whole set still reads as Best.
  m.features.push_back({"psx.enhancement.pgxp", "pgxp", "PGXP CPU", "", false, {}});
  // Three of these four options land on the page's System, Audio and Input cards;
  // video.bloom_general is the one left over, which CardsAndExtraHeadings counts on.
  m.features.push_back({"psx.runtime.settings", "general", "Startup and input preferences", "General", false,
                        {flag("video.fast_boot", "false"), flag("audio.buffer_ms", "70"),
                         flag("controller.mouse_capture", "true"), flag("video.bloom_general", "0")}});
  // Twelve options, two of them under the "Automatic resolution" heading. Adding or removing one
  // here can change the row counts that CardsAndExtraHeadings expects.
  m.features.push_back({"psx.runtime.settings", "display", "Advanced graphics", "Display", false,
                        {choice("video.antialiasing_mode", "fxaa_hq", {"off", "fxaa", "fxaa_hq"}),
                         choice("video.dithering", "fine", {"on", "off", "fine"}),
                         choice("video.texture_lod", "mipmap", {"off", "mipmap"}),
                         choice("video.anisotropic_filtering", "16", {"1", "4", "16"}),
                         flag("video.fmv_chroma_smoothing", "true"), flag("video.accurate_blending", "true"),
                         flag("video.bloom", "0"), flag("video.post_shader", ""), flag("video.supersample", "1"),
                         flag("video.dynamic_resolution", "false", "Automatic resolution"),
                         flag("video.supersample_disable_at_lines", "0", "Automatic resolution"),
                         flag("video.pgxp_tolerance", "0")}});
  // This page's presence decides whether the view has a PGXP tab, and with it the position of the
  // Hotkeys tab.
  if (with_pgxp_page)
    m.features.push_back({"psx.runtime.settings", "pgxp", "PGXP preferences", "PGXP", false,
                          {flag("video.geometry_correction", "true"), flag("video.perspective_texturing", "true")}});
  return m;
}

class SettingsHeadless : public testing::Test {
 protected:
  // Leaves the model in a state where the presets are available: a disc verdict of 1, with both
  // the renderer and the interpolation offered. Renderer index 1 is OpenGL; a test that wants
  // Software sets 0.
  void SetUp() override {
    create_headless_imgui(1100, 800);
    launcher_theme_for_game(&theme, "psx");
    // The global points at a member of this fixture, which is why TearDown sets it back to null
    // before the fixture goes away.
    g_th = &theme;
    launcher_ui_model_init(&ui, nullptr, nullptr, nullptr);
    LauncherModel& m = ui.jobs;
    m.profile = launcher_system_profile_for("PlayStation");
    m.rom_loaded = 1;
    std::strcpy(m.rom_path, "/games/demo.cue");
    m.disc_verdict = 1;
    m.renderer_offered = 1;
    m.interp_offered = 1;
    m.settings.renderer_index = 1;
  }
  void TearDown() override {
    g_th = nullptr;
    ImGui::DestroyContext();
  }
  // The table is copied into the fixture, so the model's pointer to it holds for the whole test,
  // but the table's context still points at the caller's fake. Edit or extend the fake freely
  // before this call; later edits to existing entries are seen through the same pointer.
  void use(FakeMods& fake) {
    table = fake.table();
    ui.jobs.mods = &table;
    // A loop that builds a new fake in each pass may get the same address again, so an address
    // alone cannot tell the launcher that the rows are others.
    mod_rows_changed();  // the rows of an earlier fake at the same place
  }
  // Runs the body inside one complete Dear ImGui frame, in a window that covers the display from
  // its corner. The window's name "t" is what tab_bar() looks for, and ids the body computes are
  // hashed under that window.
  template <class F>
  void frame(F body) {
    // NewFrame and Render must pair up, so the body may return early but must leave each Begin of
    // its own closed.
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1100, 800));
    ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
    ImGui::Render();
  }
  LauncherModel* m() { return &ui.jobs; }
  LauncherTheme theme{};
  LauncherUiModel ui{};
  KelvaneLauncherCModProvider table{};
};

// The tab bar of the settings view, as Dear ImGui keeps it, and a tab's id.
ImGuiTabBar* tab_bar() {
  // The window is unknown before the first frame, and the bar before the view has been drawn in
  // it; either way the result is null.
  ImGuiWindow* w = ImGui::FindWindowByName("t");
  return w ? ImGui::GetCurrentContext()->TabBars.GetByKey(w->GetID("Settings tabs")) : nullptr;
}
// Dear ImGui hashes a tab's label with the bar's own id as the seed, and this repeats that. It
// reads the bar without a check, so the tests first assert that tab_bar() is not null.
ImGuiID tab_id(const char* label) { return ImHashStr(label, 0, tab_bar()->ID); }

TEST_F(SettingsHeadless, ReenteringTheViewOpensGeneralAndStayingKeepsTheTab) {
  FakeMods fake = console_mods();
  use(fake);
  // Two frames, because Dear ImGui settles a bar's selection when it lays the bar out, which for
  // newly submitted tabs is the following frame.
  frame([&] { draw_settings(m(), theme); });
  frame([&] { draw_settings(m(), theme); });
  ASSERT_NE(tab_bar(), nullptr);
  EXPECT_EQ(tab_bar()->SelectedTabId, tab_id("General"));
  tab_bar()->NextSelectedTabId = tab_id("Display");  // as a click would
  // The request is taken up at the next layout; the further frames show that drawing the view
  // again does not pull the selection back to General.
  for (int i = 0; i < 3; ++i) frame([&] { draw_settings(m(), theme); });
  EXPECT_EQ(tab_bar()->SelectedTabId, tab_id("Display"));
  // A frame in which draw_settings is not called is all that tells the view it was left.
  frame([] {});  // one frame on another view
  frame([&] { draw_settings(m(), theme); });
  frame([&] { draw_settings(m(), theme); });
  EXPECT_EQ(tab_bar()->SelectedTabId, tab_id("General"));
}

TEST_F(SettingsHeadless, WithoutThePgxpPageHotkeysIsTheThirdTab) {
  for (bool pgxp : {true, false}) {
    FakeMods fake = console_mods(pgxp);
    use(fake);
    frame([&] { draw_settings(m(), theme); });
    // In the second pass the bar still holds the PGXP tab of the first. Dear ImGui drops a tab at
    // the layout after a frame that did not submit it, so the count of 3 is right from this frame
    // on.
    frame([&] { draw_settings(m(), theme); });
    ImGuiTabBar* tb = tab_bar();
    ASSERT_NE(tb, nullptr);
    ASSERT_EQ(tb->Tabs.Size, pgxp ? 4 : 3) << pgxp;
    // Index 2 is the third tab: General and Display come before it in both passes.
    EXPECT_EQ(tb->Tabs[2].ID, tab_id(pgxp ? "PGXP" : "Hotkeys")) << pgxp;
    EXPECT_EQ(psx_has_pgxp_page(m()), pgxp);
  }
}

TEST(LauncherSettingsGroup, BuiltInPackagesByExactId) {
  const struct {
    const char* id;
    const char* want;
  } cases[] = {{"psx.enhancement.crt-filter", "Display"},
               {"psx.enhancement.image-filtering", "Display"},
               {"psx.enhancement.internal-resolution", "Display"},
               {"psx.enhancement.pgxp", "Display"},
               {"psx.enhancement.enhanced-audio", "General"},
               {"psx.feature.rewind", "General"},
               {"psx.runtime.settings", "Runtime"},
               {"PSX.Feature.Rewind", nullptr},
               {"psx.enhancement.pgxp.extra", nullptr},
               {"", nullptr},
               {nullptr, nullptr}};
  for (const auto& c : cases) {
    // The cases cover a match that differs in letter case, an id that merely begins with a known
    // one, and a null id; each of these gets null, not a default group.
    const char* got = launcher_settings_group(c.id);
    if (c.want)
      EXPECT_STREQ(got, c.want) << c.id;
    else
      EXPECT_EQ(got, nullptr) << (c.id ? c.id : "(null)");
  }
}

// The default font draws 7 pixels per character and pads frames by 4: a
// 30-character label needs 30 * 7 + 2 * 4 = 218; short labels get 150; a
// window too narrow for the row label and 150 still gets 150.
TEST_F(SettingsHeadless, CycleButtonWidths) {
  // The longer label gives 29 * 7 + 8 = 211, above the floor of 150. The short ones would need 2 *
  // 7 + 8 = 22 and are raised to it.
  static const char* const kLong[] = {"A", "Thirty characters of language"};
  static const char* const kShort[] = {"En", "Fr"};
  // The expected width below is built from the number 29, so this stops the test if the label is
  // edited without it.
  ASSERT_EQ(std::strlen(kLong[1]), 29u);
  const struct {
    const char* const* labels;
    float window;
    float want;
  } cases[] = {{kLong, 800, 29 * 7 + 8}, {kShort, 800, 150}, {kLong, 180, 150}};
  for (const auto& c : cases) {
    m()->language_labels = c.labels;
    m()->language_count = 2;
    float got = 0;
    // Opens its own window instead of using frame(), since the width on offer changes from case to
    // case.
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(c.window, 600));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    got = settings_cycle_w(
        m(), "Language", theme, [](LauncherModel* x) { launcher_model_cycle_language(x); },
        launcher_model_language_label);
    ImGui::End();
    ImGui::Render();
    EXPECT_FLOAT_EQ(got, c.want) << c.window;
  }
}

TEST_F(SettingsHeadless, FaithfulFromSoftwareSwitchesToOpenGl) {
  FakeMods fake = console_mods();
  use(fake);
  EXPECT_STREQ(psx_current_preset(m()), "Best");
  // The options still hold their Best values; the Software renderer alone is enough to make the
  // set Custom.
  m()->settings.renderer_index = 0;
  EXPECT_STREQ(psx_current_preset(m()), "Custom");
  // False selects Faithful and true selects Best.
  psx_apply_preset(m(), false);
  EXPECT_EQ(m()->settings.renderer_index, 1);
  EXPECT_STREQ(psx_current_preset(m()), "Faithful");
  // The walk in table order: rows 1 to 14 that exist, the mod resolution,
  // then the switches.
  const std::vector<std::string> want = {
      "smoothing=sharp",        "texture_filtering=nearest",    "fmv_filtering=nearest",
      "video.geometry_correction=false", "video.perspective_texturing=false", "video.antialiasing_mode=off",
      "video.dithering=on",     "video.texture_lod=off",        "video.anisotropic_filtering=1",
      "video.fmv_chroma_smoothing=false", "video.accurate_blending=true", "video.bloom=0",
      "video.post_shader=",     "video.supersample=1",          "resolution=1x",
      "image-filtering on",     "pgxp off",                     "internal-resolution on"};
  // Compares content and order. The walk also writes values that are already in place:
  // accurate_blending, bloom, post_shader and supersample start out as the preset wants them and
  // are logged all the same. That makes 15 writes followed by 3 switches.
  EXPECT_EQ(fake.log, want);
  // A launcher value off the preset makes it Custom again.
  m()->settings.widescreen = 1;
  // Widescreen belongs to the launcher's settings and not to a mod option, so this shows that the
  // comparison covers both sides.
  EXPECT_STREQ(psx_current_preset(m()), "Custom");
}

// A choice list without the Best value, and a disabled option, take no
// part: neither written nor compared.
TEST_F(SettingsHeadless, RowsThatCannotBeSetAreSkipped) {
  FakeMods fake = console_mods();
  // Without "fine" in the list Best has nothing to set here. The value "off" would count as a
  // difference if the row were compared.
  fake.option("psx.runtime.settings", "display", "video.dithering")->choices = {"on", "off"};
  fake.option("psx.runtime.settings", "display", "video.dithering")->value = "off";
  fake.option("psx.runtime.settings", "display", "video.texture_lod")->disabled = true;
  // A value that neither preset uses, so the final Best can come about only if the disabled row is
  // left out of the comparison.
  fake.option("psx.runtime.settings", "display", "video.texture_lod")->value = "sideways";
  use(fake);
  // The launcher works from the changed fake, since the edits above came before use().
  psx_apply_preset(m(), true);
  for (const std::string& line : fake.log) {
    EXPECT_EQ(line.find("video.dithering"), std::string::npos) << line;
    EXPECT_EQ(line.find("video.texture_lod"), std::string::npos) << line;
  }
  EXPECT_EQ(fake.option("psx.runtime.settings", "display", "video.dithering")->value, "off");
  EXPECT_STREQ(psx_current_preset(m()), "Best");
}

TEST_F(SettingsHeadless, AFailedWriteStopsTheWalkAndNamesTheError) {
  FakeMods fake = console_mods();
  // Writes 0 and 1 are smoothing and texture_filtering; write 2, fmv_filtering, is refused.
  fake.fail_write = 2;
  use(fake);
  // Starts on Software, because a completed Faithful would move the index to 1 and so show that
  // the walk had gone on.
  m()->settings.renderer_index = 0;
  psx_apply_preset(m(), false);
  // The two writes before the failure stay in place; nothing is rolled back.
  EXPECT_EQ(fake.log, (std::vector<std::string>{"smoothing=sharp", "texture_filtering=nearest"}));
  // The message is the text of the provider's error callback, passed on unchanged.
  EXPECT_STREQ(m()->mod_status, "the fake refused");
  EXPECT_EQ(m()->settings.renderer_index, 0);  // the launcher part was not reached
}

// With the model's own resolution list (heights 1 and 1080) the preset
// picks its entries and leaves the mod's resolution alone.
TEST_F(SettingsHeadless, TheModelsResolutionListTakesTheResolution) {
  static const char* const kLabels[] = {"Native", "720p", "1080p"};
  // Runs parallel to kLabels and is as long as ir_count says. The model is handed pointers, so
  // both arrays are static.
  static const int kValues[] = {1, 720, 1080};
  FakeMods fake = console_mods();
  use(fake);
  m()->ir_offered = 1;
  m()->ir_labels = kLabels;
  m()->ir_values = kValues;
  m()->ir_count = 3;
  // 720 is in the list but belongs to neither preset, hence Custom.
  m()->settings.internal_resolution = 720;
  EXPECT_STREQ(psx_current_preset(m()), "Custom");
  psx_apply_preset(m(), true);
  // Best takes the entry 1080 and, further down, Faithful takes the entry 1.
  EXPECT_EQ(m()->settings.internal_resolution, 1080);
  EXPECT_STREQ(psx_current_preset(m()), "Best");
  psx_apply_preset(m(), false);
  EXPECT_EQ(m()->settings.internal_resolution, 1);
  // The search is for a part of a line, so "video.dynamic_resolution=" would match as well; the
  // preset walk does not write that one.
  for (const std::string& line : fake.log) EXPECT_EQ(line.find("resolution="), std::string::npos) << line;
  // The feature starts enabled, so this shows that neither preset switched it off.
  EXPECT_EQ(fake.find("psx.enhancement.internal-resolution", "internal-resolution")->enabled, true);
}

TEST_F(SettingsHeadless, PresetsNeedTheOffersAndAnOpenModsPage) {
  FakeMods fake = console_mods();
  use(fake);
  // The first row has everything in place; the others take away one condition at a time, so each
  // condition is shown to be needed by itself.
  const struct {
    int renderer, interp, verdict;
    bool want;
  } cases[] = {{1, 1, 1, true}, {0, 1, 1, false}, {1, 0, 1, false}, {1, 1, 0, false}};
  for (const auto& c : cases) {
    m()->renderer_offered = static_cast<uint8_t>(c.renderer);
    m()->interp_offered = static_cast<uint8_t>(c.interp);
    m()->disc_verdict = c.verdict;
    EXPECT_EQ(psx_preset_available(m()), c.want) << c.renderer << c.interp << c.verdict;
  }
  // The model still stands as the last row left it, with a disc verdict of 0. Keep a refusing row
  // at the end, or the call below would write.
  fake.log.clear();
  // Applying a preset checks availability on its own, so a caller that did not ask first changes
  // nothing.
  psx_apply_preset(m(), false);
  EXPECT_TRUE(fake.log.empty());
}

// The class of each console option (the ids of this program's pages).
TEST(PsxOptionClass, ByPageAndId) {
  // The class depends on page, id and the presence of a PGXP page together.
  // video.geometry_correction is "Picture" on display and "PGXP" on pgxp, video.pgxp_seam falls
  // back from "PGXP tuning" to "Display" without the page, and on the pgxp page even an audio id
  // is "PGXP".
  const struct {
    const char *page, *id;
    bool pgxp_page;
    const char* want;
  } cases[] = {
      {"general", "video.fast_boot", true, "System"},       {"general", "memcard.dir", true, "System"},
      {"general", "runtime.bios_hle_keep_intro", true, "System"}, {"general", "audio.buffer_ms", true, "Audio"},
      {"general", "controller.select_shortcuts", true, "Input"}, {"general", "video.bloom", true, "Effects"},
      {"display", "video.fov_scale", true, "Image"},        {"display", "video.dithering", true, "Image"},
      {"display", "video.post_shader", true, "Effects"},    {"display", "video.geometry_correction", true, "Picture"},
      {"display", "video.pgxp_seam", true, "PGXP tuning"},  {"display", "video.pgxp_seam", false, "Display"},
      {"pgxp", "video.geometry_correction", true, "PGXP"},  {"pgxp", "audio.anything", true, "PGXP"},
  };
  for (const auto& c : cases) EXPECT_STREQ(psx_option_class(c.page, c.id, c.pgxp_page), c.want) << c.page << c.id;
}

TEST_F(SettingsHeadless, CardsAndExtraHeadings) {
  FakeMods fake = console_mods();
  use(fake);
  // Two options carry this heading and it is listed once.
  EXPECT_EQ(psx_page_headings(m(), "display"), (std::vector<std::string>{"Automatic resolution"}));
  // Rows are picked by card or by heading, with null for the one not used. The two are
  // video.dynamic_resolution and video.supersample_disable_at_lines.
  EXPECT_EQ(psx_runtime_rows(m(), "display", nullptr, "Automatic resolution", false), 2);
  // A general option classed Effects shows on no card of that page.
  int shown = 0;
  // The page holds four options and its three cards add up to three, so a row that also slipped
  // onto another card would raise the sum.
  for (const char* card : {"System", "Audio", "Input"}) shown += psx_runtime_rows(m(), "general", card, nullptr, false);
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(psx_runtime_rows(m(), "display", "PGXP tuning", nullptr, false), 1);
  EXPECT_EQ(psx_runtime_rows(m(), "display", "Image", nullptr, false), 5);
}

// An enabled mod that forces vsync off takes the row; switched off, the
// model's own value comes back untouched.
TEST_F(SettingsHeadless, AModForcingVsyncOffTakesTheRow) {
  FakeMods fake = console_mods();
  // The last field is vsync_off, and the feature is enabled, so both conditions for the override
  // hold.
  fake.features.push_back({"tearing.pkg", "no-vsync", "Tear-free off", "", true, {}, true});
  use(fake);
  m()->vsync_offered = 1;
  // A value other than the usual start, so that an override which wrote to the setting would be
  // noticed at the end.
  m()->settings.vsync_mode = 3;
  bool drawn = false;
  // The function reports whether it drew the row, which tells its caller whether the ordinary
  // vsync row is still to be drawn.
  frame([&] { drawn = draw_vsync_overridden_row(m(), theme); });
  EXPECT_TRUE(drawn);
  // The model gives the feature's display name and not its id, since the row shows it to the
  // player.
  EXPECT_STREQ(launcher_model_vsync_forced_off_by(m()), "Tear-free off");
  // Changes the fake directly, without use() or mod_rows_changed(); the next frame must still see
  // the new state.
  fake.find("tearing.pkg", "no-vsync")->enabled = false;
  frame([&] { drawn = draw_vsync_overridden_row(m(), theme); });
  EXPECT_FALSE(drawn);
  EXPECT_EQ(m()->settings.vsync_mode, 3);
}

TEST(AudioBufferMark, PositionAndWord) {
  const struct {
    int ms, position;
    const char* word;
  } cases[] = {{17, 0, "Experimental"},  {20, 0, "Experimental / Unstable"}, {25, 1, "Experimental"},
               {69, 9, "Experimental"},  {70, 10, "Recommended"},            {75, 11, "More reserve"},
               {180, 32, "More reserve"}, {200, 32, "More reserve"}};
  for (const auto& c : cases) {
    // The positions fit steps of 5 ms from 20, rounded down and held to 0..32: 69 gives 49 / 5 =
    // 9, 180 gives 32, and 200 would give 36 but stays at 32. The word changes at 70 and has a
    // special case at exactly 20, which 17 does not share.
    const AudioBufferMark got = audio_buffer_mark(c.ms);
    EXPECT_EQ(got.position, c.position) << c.ms;
    EXPECT_STREQ(got.word, c.word) << c.ms;
  }
  // The reset lands on the value marked "Recommended", so the two have to move together.
  EXPECT_EQ(kAudioBufferResetMs, 70);
}

// A chain the post-processing loads: one pass whose shader file lies
// beside the preset.
void write_chain(const fs::path& preset) {
  fs::create_directories(preset.parent_path());
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // anything reads it.
  std::ofstream(preset) << "pfx 1\npass p\nshader p.frag\ninput u_tex source\n";
  // Presets in one folder share this file. Writing it again is harmless because the text is the
  // same.
  std::ofstream(preset.parent_path() / "p.frag") << "void main() { o = texture(u_tex, v_uv); }\n";
}

// A shader folder as players fill it: presets of this program's chains,
// and files of other formats (a bare GLSL source, another program's
// preset) that the chain does not load.
class ShaderFolder : public SettingsHeadless {
 protected:
  void SetUp() override {
    SettingsHeadless::SetUp();
    // mkdtemp replaces the X's in the buffer it is given, so the template has to be a writable
    // string.
    std::string t = (fs::temp_directory_path() / "shaders_XXXXXX").string();
    root = mkdtemp(t.data());
    // These files all hold a valid chain, so where one is missing from the list its name is the
    // reason: a wrong extension, or a file or folder name starting with "_" or ".". Bloom.GLSL
    // shows that the extension's letter case does not matter.
    for (const char* f : {"crt-royale/crt_royale.glslp", "Bloom.GLSL", "bloom.glsl.txt", "notes.md", "_wip/x.glsl",
                          ".cache/y.glsl", "_test.glsl", "b.glsl", "A.glsl", "lcd-3x.glsl", "lcd-grid.glsl",
                          "2x.glsl"})
      write_chain(root / f);
    // The names here would qualify, so these two are turned away by their content.
    std::ofstream(root / "plain.glsl") << "void main() { gl_FragColor = vec4(1.0); }\n";
    std::ofstream(root / "other.glslp") << "shaders = 1\nshader0 = plain.glsl\n";
    // Has a folder of its own, so that removing p.frag does not break the presets in the root.
    write_chain(root / "lost" / "gone.glslp");
    fs::remove(root / "lost" / "p.frag");  // its pass's shader is missing
    shader_presets_set_root(root.c_str());
  }
  void TearDown() override {
    // The root is kept outside the fixture and would otherwise still name the deleted folder in
    // the next test.
    shader_presets_set_root(nullptr);
    std::error_code ec;
    // The overload with an error code does not throw, so a failed removal cannot skip the base
    // class's TearDown.
    fs::remove_all(root, ec);
    SettingsHeadless::TearDown();
  }
  fs::path root;
};

TEST_F(ShaderFolder, LabelsTitleCasedHiddenPartsSkippedSortedByBytes) {
  refresh_shader_presets();
  std::vector<std::string> labels;
  // A label is made from the path below the root: crt-royale/crt_royale.glslp becomes "Crt Royale
  // Crt Royale", with the folder, then the name without its extension, and "-" and "_" turned into
  // spaces. In byte order digits come before letters, so "2x" leads and "Lcd 3x" stands before
  // "Lcd Grid".
  for (const ShaderPresetEntry& e : shader_presets()) labels.push_back(e.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"2x", "A", "B", "Bloom", "Crt Royale Crt Royale", "Lcd 3x", "Lcd Grid"}));
  EXPECT_EQ(shader_presets()[4].path, (root / "crt-royale/crt_royale.glslp").generic_string());
}

// What the row offers is what loads; what does not says why.
TEST_F(ShaderFolder, OnlyPresetsThatLoadAreListed) {
  refresh_shader_presets();
  for (const ShaderPresetEntry& e : shader_presets())
    for (const char* gone : {"Plain", "Other", "Lost Gone"}) EXPECT_NE(e.label, gone);
  std::string why;
  EXPECT_TRUE(shader_preset_loads((root / "A.glsl").string(), &why)) << why;
  // Success leaves the reason empty, so a caller can show the string as it is.
  EXPECT_EQ(why, "");
  EXPECT_FALSE(shader_preset_loads((root / "plain.glsl").string(), &why));
  // The reason names the header line the loader looked for; further down it names the shader file
  // that could not be found.
  EXPECT_NE(why.find("pfx 1"), std::string::npos) << why;
  EXPECT_FALSE(shader_preset_loads((root / "lost" / "gone.glslp").string(), &why));
  EXPECT_NE(why.find("p.frag"), std::string::npos) << why;
}

TEST_F(ShaderFolder, AStoredPathMatchesThroughAnotherSpelling) {
  const std::string preset = (root / "A.glsl").generic_string();
  EXPECT_TRUE(shader_path_matches(preset, preset.c_str()));
  // Goes through a folder that exists, so the two spellings lead to the same file although the
  // strings differ.
  const std::string other = (root / "crt-royale" / ".." / "A.glsl").string();
  EXPECT_TRUE(shader_path_matches(preset, other.c_str()));
  EXPECT_FALSE(shader_path_matches(preset, (root / "b.glsl").c_str()));
  EXPECT_FALSE(shader_path_matches(preset, ""));
  // A stored path whose file is gone counts as no match and does not throw.
  EXPECT_FALSE(shader_path_matches(preset, (root / "gone.glsl").c_str()));
}

// The folder is walked when the row first shows and when the combo opens,
// not in every frame.
TEST_F(ShaderFolder, TheFolderIsWalkedOnlyWhenTheListOpens) {
  m()->shader_offered = 1;
  // The counter belongs to the program and not to this test, so the checks compare with its value
  // at the start.
  const int before = shader_presets_walks();
  // Five frames with the combo closed cost one walk, the one for the row's first showing.
  for (int i = 0; i < 5; ++i) frame([&] { draw_shader_row(m(), theme, 0); });
  EXPECT_EQ(shader_presets_walks(), before + 1);
  // Written after that walk, so the list can contain it only if the folder is walked again.
  write_chain(root / "new.glsl");
  frame([&] {
    // Has to be computed inside the window, since the id depends on the window's id stack at this
    // point and must equal the combo's own.
    const ImGuiID id = ImGui::GetID("##shader_preset");
    // Dear ImGui derives a combo's popup id from the combo's id in this way, so opening that popup
    // has the effect of a click on the box.
    ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, id));
    draw_shader_row(m(), theme, 0);
  });
  // The popup stays open over these frames, and the count still rises by one: opening triggers the
  // walk, being open does not.
  for (int i = 0; i < 3; ++i) frame([&] { draw_shader_row(m(), theme, 0); });
  EXPECT_EQ(shader_presets_walks(), before + 2);
  bool listed = false;
  for (const ShaderPresetEntry& e : shader_presets()) listed = listed || e.label == "New";
  EXPECT_TRUE(listed);
}

// The presets the program ships: the amber one is listed, its pass file
// under "_passes" is not.
TEST_F(SettingsHeadless, TheShippedShaderFolderListsItsPreset) {
  const fs::path shipped = fs::path(TAVRUN_SOURCE_DIR) / "assets" / "shaders";
  shader_presets_set_root(shipped.string().c_str());
  refresh_shader_presets();
  // Stops the test here if the list is empty, because the next lines index into it.
  ASSERT_EQ(shader_presets().size(), 1u);
  EXPECT_EQ(shader_presets()[0].label, "Amber Monochrome");
  EXPECT_EQ(shader_presets()[0].path, (shipped / "amber-monochrome.glslp").generic_string());
  // This fixture does not reset the folder in its TearDown, unlike ShaderFolder, so the test does
  // it.
  shader_presets_set_root(nullptr);
}

using namespace ps2_background_detail;

// Reference values from a separate model of the published hash and of the
// field's rule (sorted cells, the first 90).
TEST(Ps2Backdrop, HashAndColumnField) {
  EXPECT_EQ(scene_hash(0), 0u);
  EXPECT_EQ(scene_hash(1), 0x688990C0u);
  EXPECT_EQ(scene_hash(809), 0x4751E0D0u);
  const Column* c = columns();
  // Both calls give the same address, so the field is kept and callers may hold on to the pointer.
  ASSERT_EQ(c, columns());  // built once
  // The first two columns and the last one, index 89 of 90, so an error in the sorting or in the
  // cut-off shows.
  const struct {
    int k;
    float x, z, height;
    uint32_t seed;
  } rows[] = {{0, -3.375f, -4.3f, 5.47969f, 2125}, {1, 5.625f, -0.86f, 8.24676f, 3441},
              {89, -5.625f, 2.58f, 8.72626f, 4334}};
  for (const auto& r : rows) {
    EXPECT_FLOAT_EQ(c[r.k].x, r.x) << r.k;
    EXPECT_NEAR(c[r.k].z, r.z, 1e-5) << r.k;
    EXPECT_NEAR(c[r.k].height, r.height, 1e-4) << r.k;
    // The seed is compared exactly, while z and height, which come out of float arithmetic, get a
    // tolerance.
    EXPECT_EQ(c[r.k].seed, r.seed) << r.k;
  }
  // Goes over the whole field, since the three rows above say nothing about the range of the
  // others.
  for (int k = 0; k < kColumnCount; ++k) {
    EXPECT_GE(c[k].height, 3.3f);
    EXPECT_LE(c[k].height, 11.9f);
  }
}

TEST(Ps2Backdrop, CameraZoomsInOverSixSeconds) {
  // Halfway through, at 3 seconds, the distance is halfway between 31 and 30. After 6 seconds it
  // stays at 30, and a time that is not a number counts as the start.
  const struct {
    float t, distance;
  } cases[] = {{0, 31}, {3, 30.5f}, {6, 30}, {60, 30}, {NAN, 31}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(camera_at(c.t, ImVec2(0, 0), ImVec2(800, 600)).distance, c.distance) << c.t;
}

// Worked by hand: the taller column (6 against 4) shifted by 0.62 in x and
// -0.34 in z overlaps the lower top over x 0.33..0.79, z -0.68..0.34.
TEST(Ps2Backdrop, ShadowsOnlyFromTallerColumns) {
  // The third and fourth values are the full extents in x and z around the centre, so this top
  // covers x -0.79..0.79 and z -0.68..0.68.
  const Column low{0, 0, 1.58f, 1.36f, 4, 1};
  // Covers x -0.29..1.29, which the shift moves to 0.33..1.91, and z -0.68..0.68, which moves to
  // -1.02..0.34. Cutting both by the lower top gives the expected rectangle.
  const Column tall{0.5f, 0, 1.58f, 1.36f, 6, 2};
  // Left unset on purpose of the call: they are read after shadow_on has returned true, which the
  // ASSERT makes sure of.
  float x0, z0, x1, z1;
  ASSERT_TRUE(shadow_on(low, tall, &x0, &z0, &x1, &z1));
  EXPECT_NEAR(x0, 0.33f, 1e-5);
  EXPECT_NEAR(x1, 0.79f, 1e-5);
  EXPECT_NEAR(z0, -0.68f, 1e-5);
  EXPECT_NEAR(z1, 0.34f, 1e-5);
  // Stands in the same place as the tall one but is as high as the lower column, so height alone
  // decides here.
  const Column same{0.5f, 0, 1.58f, 1.36f, 4, 3};
  EXPECT_FALSE(shadow_on(low, same, &x0, &z0, &x1, &z1));
  // The first argument receives the shadow and the second casts it; swapped, the lower column
  // casts none on the taller.
  EXPECT_FALSE(shadow_on(tall, low, &x0, &z0, &x1, &z1));
}

TEST_F(SettingsHeadless, AZeroHighSceneDrawsNothing) {
  frame([] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Vertices are counted instead of pixels, since there is no renderer here to draw them.
    const int before = dl->VtxBuffer.Size;
    draw_ps2_startup_background(dl, ImVec2(0, 0), ImVec2(800, 0), 1.0f);
    EXPECT_EQ(dl->VtxBuffer.Size, before);
    // The counterpart with a real height: it shows that the empty result above comes from the zero
    // height and not from a call that draws nothing at all.
    draw_ps2_startup_background(dl, ImVec2(0, 0), ImVec2(800, 600), 1.0f);
    EXPECT_GT(dl->VtxBuffer.Size, before);
  });
}

}  // namespace
