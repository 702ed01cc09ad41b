// The loop's "same frame" decision on draw data built by hand: a pass is
// skipped only when nothing the renderer reads changed and nothing
// invalidated the window; the events that invalidate it.
#include "launcher/platform/launcher_frame_skip.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

// One frame as the renderer sees it: two lists (a quad in two commands,
// and a triangle), the display and the surface.
struct Frame {
  std::vector<ImDrawVert> vtx[2];
  std::vector<ImDrawIdx> idx[2];
  std::vector<ImDrawCmd> cmds[2];
  ImVec2 size{800, 600}, scale{1, 1};
  LauncherFrameSurface surface{800, 600, {0.1f, 0.2f, 0.3f, 1.0f}};
};

ImDrawCmd command(ImVec4 clip, uintptr_t texture, unsigned idx_offset, unsigned count) {
  ImDrawCmd c;
  c.ClipRect = clip;
  c.TextureId = reinterpret_cast<ImTextureID>(texture);
  c.IdxOffset = idx_offset;
  c.ElemCount = count;
  return c;
}

Frame base() {
  Frame f;
  f.vtx[0] = {{{10, 10}, {0.5f, 0.5f}, 0xFF202020},
              {{90, 10}, {0.5f, 0.5f}, 0xFF202020},
              {{90, 40}, {0.25f, 0.75f}, 0xFF808080},
              {{10, 40}, {0.25f, 0.75f}, 0xFF808080}};
  f.idx[0] = {0, 1, 2, 0, 2, 3};
  f.cmds[0] = {command({0, 0, 800, 600}, 1, 0, 3), command({0, 0, 400, 300}, 2, 3, 3)};
  f.vtx[1] = {{{100, 100}, {0, 0}, 0xFFFFFFFF}, {{200, 100}, {1, 0}, 0xFFFFFFFF}, {{150, 200}, {1, 1}, 0xFFFFFFFF}};
  f.idx[1] = {0, 1, 2};
  f.cmds[1] = {command({0, 0, 800, 600}, 1, 0, 3)};
  return f;
}

// Draw data over fresh copies of a frame's buffers, so that equal frames
// never share memory.
class Built {
 public:
  explicit Built(const Frame& f) : lists_{ImDrawList(nullptr), ImDrawList(nullptr)} {
    for (int i = 0; i < 2; ++i) {
      for (const ImDrawVert& v : f.vtx[i]) lists_[i].VtxBuffer.push_back(v);
      for (ImDrawIdx x : f.idx[i]) lists_[i].IdxBuffer.push_back(x);
      for (const ImDrawCmd& c : f.cmds[i]) lists_[i].CmdBuffer.push_back(c);
      ptrs_[i] = &lists_[i];
    }
    data_.Valid = true;
    data_.CmdLists = ptrs_;
    data_.CmdListsCount = 2;
    data_.TotalVtxCount = lists_[0].VtxBuffer.Size + lists_[1].VtxBuffer.Size;
    data_.TotalIdxCount = lists_[0].IdxBuffer.Size + lists_[1].IdxBuffer.Size;
    data_.DisplayPos = ImVec2(0, 0);
    data_.DisplaySize = f.size;
    data_.FramebufferScale = f.scale;
  }
  const ImDrawData* data() const { return &data_; }

 private:
  ImDrawList lists_[2];
  ImDrawList* ptrs_[2] = {};
  ImDrawData data_;
};

bool pass(LauncherFrameSkip* s, const Frame& f) {
  const Built b(f);
  return launcher_frame_must_draw(s, b.data(), f.surface);
}

// A window past its first frames that shows `f`.
LauncherFrameSkip showing(const Frame& f) {
  LauncherFrameSkip s;
  while (s.first_frames > 0) pass(&s, f);
  return s;
}

TEST(FrameSkip, TheFirstTwoFramesAreDrawnThenAnUnchangedOneIsSkipped) {
  const Frame f = base();
  LauncherFrameSkip s;
  const unsigned long long skipped = launcher_frames_skipped();
  EXPECT_TRUE(pass(&s, f));
  EXPECT_TRUE(pass(&s, f));
  EXPECT_EQ(launcher_frames_skipped(), skipped);
  EXPECT_FALSE(pass(&s, f));
  EXPECT_FALSE(pass(&s, f));
  EXPECT_EQ(launcher_frames_skipped(), skipped + 2);
}

// Each change is drawn once, then skipped while it stays; going back to
// the first frame draws again.
TEST(FrameSkip, EveryChangeTheRendererSeesIsDrawn) {
  const struct {
    const char* what;
    std::function<void(Frame&)> change;
  } cases[] = {
      {"a vertex colour", [](Frame& f) { f.vtx[0][2].col = 0xFF808081; }},
      {"a vertex position", [](Frame& f) { f.vtx[1][2].pos.x += 0.5f; }},
      {"a vertex uv", [](Frame& f) { f.vtx[0][0].uv.y = 0.5001f; }},
      {"one index", [](Frame& f) { f.idx[0][4] = 1; }},
      {"a clip rect", [](Frame& f) { f.cmds[0][1].ClipRect.z = 399; }},
      {"a texture id", [](Frame& f) { f.cmds[1][0].TextureId = reinterpret_cast<ImTextureID>(uintptr_t{7}); }},
      {"a command's count", [](Frame& f) { f.cmds[0][1].ElemCount = 0; }},
      {"a command's first index", [](Frame& f) { f.cmds[0][1].IdxOffset = 0; }},
      {"a command's first vertex", [](Frame& f) { f.cmds[1][0].VtxOffset = 1; }},
      {"a command more", [](Frame& f) { f.cmds[1].push_back(command({0, 0, 800, 600}, 1, 0, 3)); }},
      {"the display size", [](Frame& f) { f.size.x = 801; }},
      {"the framebuffer scale", [](Frame& f) { f.scale = ImVec2(2, 2); }},
      {"the viewport", [](Frame& f) { f.surface.pixel_height = 601; }},
      {"the clear colour", [](Frame& f) { f.surface.clear[2] = 0.31f; }},
  };
  for (const auto& c : cases) {
    const Frame first = base();
    Frame changed = base();
    c.change(changed);
    LauncherFrameSkip s = showing(first);
    EXPECT_FALSE(pass(&s, first)) << c.what;
    EXPECT_TRUE(pass(&s, changed)) << c.what;
    EXPECT_FALSE(pass(&s, changed)) << c.what;
    EXPECT_TRUE(pass(&s, first)) << c.what;
  }
}

TEST(FrameSkip, AnInvalidationDrawsTheSameFrameOnce) {
  const Frame f = base();
  LauncherFrameSkip s = showing(f);
  EXPECT_FALSE(pass(&s, f));
  launcher_frame_invalidate(&s);
  launcher_frame_invalidate(&s);
  EXPECT_TRUE(pass(&s, f));
  EXPECT_FALSE(pass(&s, f));
}

// What a callback draws is not in the frame: such a frame is drawn every
// time. ImGui's render-state reset draws nothing and is no reason.
TEST(FrameSkip, ACallbackOfItsOwnIsDrawnEveryTime) {
  const ImDrawCallback own = [](const ImDrawList*, const ImDrawCmd*) {};
  const struct {
    ImDrawCallback callback;
    bool always;
  } cases[] = {{own, true}, {ImDrawCallback_ResetRenderState, false}};
  for (const auto& c : cases) {
    Frame f = base();
    ImDrawCmd cb;
    cb.UserCallback = c.callback;
    f.cmds[1].push_back(cb);
    LauncherFrameSkip s = showing(f);
    EXPECT_EQ(pass(&s, f), c.always);
    EXPECT_EQ(pass(&s, f), c.always);
  }
}

TEST(FrameSkip, WithoutDrawDataTheFrameIsTheClearedSurface) {
  const LauncherFrameSurface a{800, 600, {0, 0, 0, 1}}, b{800, 600, {1, 0, 0, 1}};
  LauncherFrameSkip s;
  while (s.first_frames > 0) launcher_frame_must_draw(&s, nullptr, a);
  EXPECT_FALSE(launcher_frame_must_draw(&s, nullptr, a));
  EXPECT_TRUE(launcher_frame_must_draw(&s, nullptr, b));
  const Built frame(base());
  EXPECT_TRUE(launcher_frame_must_draw(&s, frame.data(), b));
}

TEST(FrameSkip, WindowEventsOfTheOwnWindowAndRenderResetsInvalidate) {
  constexpr uint32_t kOwn = 3;
  const auto window = [](Uint8 what, uint32_t id) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    e.window.windowID = id;
    return e;
  };
  const auto of_type = [](Uint32 type) {
    SDL_Event e{};
    e.type = type;
    return e;
  };
  const struct {
    const char* what;
    SDL_Event event;
    bool invalidates;
  } cases[] = {
      {"exposed", window(SDL_WINDOWEVENT_EXPOSED, kOwn), true},
      {"resized", window(SDL_WINDOWEVENT_RESIZED, kOwn), true},
      {"size changed", window(SDL_WINDOWEVENT_SIZE_CHANGED, kOwn), true},
      {"shown", window(SDL_WINDOWEVENT_SHOWN, kOwn), true},
      {"restored", window(SDL_WINDOWEVENT_RESTORED, kOwn), true},
      {"focus gained", window(SDL_WINDOWEVENT_FOCUS_GAINED, kOwn), true},
      {"focus lost", window(SDL_WINDOWEVENT_FOCUS_LOST, kOwn), true},
      {"another window exposed", window(SDL_WINDOWEVENT_EXPOSED, kOwn + 1), false},
      {"render targets reset", of_type(SDL_RENDER_TARGETS_RESET), true},
      {"render device reset", of_type(SDL_RENDER_DEVICE_RESET), true},
      {"mouse motion", of_type(SDL_MOUSEMOTION), true},
      {"mouse button down", of_type(SDL_MOUSEBUTTONDOWN), true},
      {"mouse button up", of_type(SDL_MOUSEBUTTONUP), true},
      {"wheel", of_type(SDL_MOUSEWHEEL), true},
      {"key down", of_type(SDL_KEYDOWN), true},
      {"key up", of_type(SDL_KEYUP), true},
      {"gamepad button", of_type(SDL_CONTROLLERBUTTONDOWN), true},
      {"text input (comes with its key)", of_type(SDL_TEXTINPUT), false},
      {"joystick added", of_type(SDL_JOYDEVICEADDED), false},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher_frame_event_invalidates(c.event, kOwn), c.invalidates) << c.what;
}

}  // namespace
