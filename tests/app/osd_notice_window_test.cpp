// Quick save (F5) and quick load (Shift+F5) say so on the screen under
// every renderer: the demo in a real window on a private X server (Mesa's
// llvmpipe for OpenGL, lavapipe for Vulkan), real key presses (XTest), and
// the window read back from the server shows the notice's own picture in
// its top-left corner while the notice is "Quick saved", then while it is
// "Quick loaded". Each renderer runs in a child process of its own (the
// program's state is one per process).
#include <gtest/gtest.h>
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/demo_program.h"
#include "app/host_frame.h"
#include "app/host_setters.h"
#include "app/host_window.h"
#include "menus/host_osd.h"

namespace fs = std::filesystem;

namespace {

const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr uint64_t kSaveFrame = 200, kLoadFrame = 320;
constexpr int kFrames = 440;

// What the child saw: per notice (0 "Quick saved", 1 "Quick loaded") the
// frame at which the window first showed it, and the fewest pixels of the
// notice's picture that the window did not show.
struct Seen {
  XKeys* keys = nullptr;
  std::string display;
  long shown_at[2] = {-1, -1};
  long least_mismatch[2] = {-1, -1};
} s;

using demoprog::x11_window;

// Pixels of the notice's picture that the window does not show where every
// renderer puts it (at the window's 480-line multiple, 1 here), each
// channel within 2. -1 unread.
long notice_mismatches() {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  if (!x_window_rgb(s.display, x11_window(), &w, &h, &rgb)) return -1;
  return demoprog::notice_mismatches(rgb, w, h, 2);
}

// One look at the window while a notice shows: the fewest pixels of its
// picture missed so far, and the frame at which the window showed it all.
void look_at_notice(uint64_t frame, long* shown_at, long* least_missed) {
  const long bad = notice_mismatches();
  if (bad >= 0 && (*least_missed < 0 || bad < *least_missed)) *least_missed = bad;
  if (bad == 0) *shown_at = static_cast<long>(frame);
}

void on_frame() {
  const uint64_t f = host_frame_count();
  if (f == 5) s.keys->focus(x11_window());
  if (f == kSaveFrame) s.keys->key("F5", true);
  if (f == kSaveFrame + 1) s.keys->key("F5", false);
  if (f == kLoadFrame) {
    s.keys->key("Shift_L", true);
    s.keys->key("F5", true);
  }
  if (f == kLoadFrame + 1) {
    s.keys->key("F5", false);
    s.keys->key("Shift_L", false);
  }
  const std::string notice = host_osd_message();
  const int which = notice == "Quick saved" ? 0 : notice == "Quick loaded" ? 1 : -1;
  if (which < 0 || s.shown_at[which] >= 0) return;
  look_at_notice(f, &s.shown_at[which], &s.least_mismatch[which]);
}

// The demo with `renderer` in a child; its report line and output.
demoprog::ChildReport run_child(const std::string& renderer, const fs::path& root, const std::string& display) {
  return demoprog::run_in_child(
      root, renderer, "\n[video]\nantialiasing = false\nrenderer = \"" + renderer + "\"\n", kFrames,
      [&] {
        static XKeys keys(display);
        s.keys = &keys;
        s.display = display;
        if (renderer == "vulkan") setenv("VK_ICD_FILENAMES", kIcd, 1);
        mod_register_frame_hook(on_frame);
      },
      [] {
        return std::to_string(s.shown_at[0]) + " " + std::to_string(s.least_mismatch[0]) + " " +
               std::to_string(s.shown_at[1]) + " " + std::to_string(s.least_mismatch[1]);
      });
}

TEST(OsdNoticeWindow, QuickSaveAndQuickLoadShowTheirNoticeUnderEveryRenderer) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_osd_notice");
  ASSERT_TRUE(win.ok()) << "no X server, keyboard or scratch folder";
  for (const demoprog::RendererRun& c : demoprog::kRendererRuns) {
    if (std::string(c.renderer) == "vulkan" && !fs::exists(kIcd)) {
      if (std::getenv("CI")) ADD_FAILURE() << "lavapipe is missing in CI";
      continue;
    }
    const demoprog::ChildReport r = run_child(c.renderer, win.root, win.x.display());
    ASSERT_EQ(r.status, 0) << c.renderer << "\n" << r.out;
    EXPECT_NE(r.out.find(c.active), std::string::npos) << c.renderer << "\n" << r.out;
    long saved = -1, saved_bad = -1, loaded = -1, loaded_bad = -1;
    ASSERT_EQ(std::sscanf(r.report.c_str(), "%ld %ld %ld %ld", &saved, &saved_bad, &loaded, &loaded_bad), 4)
        << c.renderer << " report \"" << r.report << "\"";
    EXPECT_GT(saved, static_cast<long>(kSaveFrame))
        << c.renderer << ": the window never showed \"Quick saved\" (fewest pixels missing " << saved_bad << ")";
    EXPECT_GT(loaded, static_cast<long>(kLoadFrame))
        << c.renderer << ": the window never showed \"Quick loaded\" (fewest pixels missing " << loaded_bad << ")";
  }
}

// A shader preset the player chose that does not come to draw says why on
// the screen, under OpenGL (the renderer that runs presets): one whose
// chain names a shader file that is not there (refused as it is read), and
// one whose pass does not compile (refused when the first frame builds it).
struct Told {
  long shown_at = -1, least_bad = -1;
  std::string text;
} s_told;

void on_shader_frame() {
  const uint64_t f = host_frame_count();
  if (f == 5) s.keys->focus(x11_window());
  const std::string notice = host_osd_message();
  if (s_told.shown_at >= 0 || notice.rfind("Shader preset not loaded: ", 0) != 0) return;
  s_told.text = notice;
  look_at_notice(f, &s_told.shown_at, &s_told.least_bad);
}

TEST(OsdNoticeWindow, AShaderPresetThatFailsSaysWhyOnTheScreen) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_shader_notice");
  ASSERT_TRUE(win.ok()) << "no X server, keyboard or scratch folder";
  const struct {
    const char* name;
    const char* shader;  // the pass's shader file; null: none
    const char* why;     // in the notice
  } cases[] = {
      {"missing", nullptr, "missing.glsl"},
      {"broken", "void main() { o = vec4(not_a_name); }\n", "pass 'tint' did not compile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = win.root / c.name;
    fs::create_directories(dir);
    std::ofstream(dir / "preset.glslp") << "pfx 1\npass tint\nshader " << (c.shader ? "tint.glsl" : "missing.glsl")
                                        << "\ninput u_tex source\n";
    if (c.shader) std::ofstream(dir / "tint.glsl") << c.shader;
    const std::string display = win.x.display();
    const demoprog::ChildReport r = demoprog::run_in_child(
        win.root, c.name,
        "\n[video]\nantialiasing = false\nrenderer = \"opengl\"\npost_shader = \"" + (dir / "preset.glslp").string() +
            "\"\n",
        60,
        [&] {
          static XKeys keys(display);
          s.keys = &keys;
          s.display = display;
          mod_register_frame_hook(on_shader_frame);
        },
        [] { return std::to_string(s_told.shown_at) + " " + std::to_string(s_told.least_bad) + " " + s_told.text; });
    ASSERT_EQ(r.status, 0) << r.out;
    long shown = -1, bad = -1;
    ASSERT_EQ(std::sscanf(r.report.c_str(), "%ld %ld", &shown, &bad), 2) << r.report;
    EXPECT_GT(shown, 0) << "the window never showed the notice (fewest pixels missing " << bad << ")\n" << r.out;
    EXPECT_NE(r.report.find(c.why), std::string::npos) << r.report;
    EXPECT_NE(r.out.find("tavrun: Shader preset not loaded: "), std::string::npos) << r.out;
  }
}

}  // namespace
