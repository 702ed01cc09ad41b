// The Dear ImGui renderer's layout in a context without a backend: the
// window's size and place and the sections pane's width for a display
// size, worked out by hand from the look's metrics, and the status flash
// counted down by elapsed time.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>

#include "menus/runtime_ui.h"

namespace {

struct Ctx {
  ImGuiContext* ctx;
  Ctx() {
    ctx = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }
  ~Ctx() { ImGui::DestroyContext(ctx); }
  void frame(KelvaneRuntimeUi* ui, float w, float h, float dt = 1.0f / 60.0f) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(w, h);
    io.DeltaTime = dt;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    ImGui::NewFrame();
    kelvane_runtime_ui_render_imgui(ui);
    ImGui::Render();
  }
  ImGuiWindow* window_exact(const char* name) {
    for (ImGuiWindow* w : ctx->Windows)
      if (!std::strcmp(w->Name, name) && w->Active) return w;
    return nullptr;
  }
  ImGuiWindow* window_named(const char* part) {
    for (ImGuiWindow* w : ctx->Windows)
      if (std::strstr(w->Name, part) && w->Active) return w;
    return nullptr;
  }
};

int get_zero(void*, const KelvaneRuntimeUiItem*, int* out) {
  *out = 0;
  return 1;
}

struct Menu {
  KelvaneRuntimeUiItem items[2] = {
      {"a.one", "Alpha", "One", "First", KELVANE_RUNTIME_UI_KIND_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
      {"b.two", "Beta", "Two", nullptr, KELVANE_RUNTIME_UI_KIND_RANGE, 0, 10, 1, nullptr, 0, nullptr}};
  KelvaneRuntimeUi* ui;
  // hints: the in-game menu's accept and back hints (null: the defaults).
  explicit Menu(const char* accept_hint = nullptr, const char* back_hint = nullptr) {
    KelvaneRuntimeUiDesc d{};
    d.title = "Game menu";
    d.accept_hint = accept_hint;
    d.back_hint = back_hint;
    d.items = items;
    d.item_count = 2;
    d.get = get_zero;
    d.theme = "psx";
    ui = kelvane_runtime_ui_create(&d);
    kelvane_runtime_ui_open(ui);
  }
  ~Menu() { kelvane_runtime_ui_destroy(ui); }
};

TEST(ImGuiMenu, TheWindowIsSizedAndCentredFromTheDisplay) {
  Ctx c;
  Menu m;
  // 1280 x 720: scale 1, min(1280 - 48, 780) x min(720 - 48, 680) = 780 x
  // 672 centred at (250, 24); two panes (780 >= 640), sections 190 wide.
  c.frame(m.ui, 1280, 720);
  ImGuiWindow* w = c.window_exact("##kelvane-runtime-ui");
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->Size.x, 780);
  EXPECT_FLOAT_EQ(w->Size.y, 672);
  EXPECT_FLOAT_EQ(w->Pos.x, 250);
  EXPECT_FLOAT_EQ(w->Pos.y, 24);
  ImGuiWindow* sections = c.window_named("##sections");
  ASSERT_NE(sections, nullptr);
  EXPECT_FLOAT_EQ(sections->Size.x, 190);
  // 2560 x 1440: scale 2, 1560 x min(1440 - 96, 1360) = 1560 x 1344, the
  // sections pane 380.
  c.frame(m.ui, 2560, 1440);
  w = c.window_exact("##kelvane-runtime-ui");
  EXPECT_FLOAT_EQ(w->Size.x, 1560);
  EXPECT_FLOAT_EQ(w->Size.y, 1344);
  EXPECT_FLOAT_EQ(w->Pos.x, 500);
  EXPECT_FLOAT_EQ(w->Pos.y, 48);
  EXPECT_FLOAT_EQ(c.window_named("##sections")->Size.x, 380);
  // 640 x 480: 592 x 432, one pane (592 < 640).
  c.frame(m.ui, 640, 480);
  w = c.window_exact("##kelvane-runtime-ui");
  EXPECT_FLOAT_EQ(w->Size.x, 592);
  EXPECT_FLOAT_EQ(w->Size.y, 432);
  EXPECT_EQ(c.window_named("##sections"), nullptr);
  EXPECT_NE(c.window_named("##content"), nullptr);
}

TEST(ImGuiMenu, TheStatusLastsThreeSecondsAtAnyFrameRate) {
  Ctx c;
  Menu m;
  kelvane_runtime_ui_set_status(m.ui, "Applies with a quick restart when you close the menu");
  for (int i = 0; i < 89; ++i) c.frame(m.ui, 1280, 720, 1.0f / 30.0f);
  EXPECT_EQ(kelvane_runtime_ui_status_ticks(m.ui), 2u);
  c.frame(m.ui, 1280, 720, 1.0f / 30.0f);
  EXPECT_EQ(kelvane_runtime_ui_status_ticks(m.ui), 0u);
  kelvane_runtime_ui_set_status(m.ui, "x");
  for (int i = 0; i < 179; ++i) c.frame(m.ui, 1280, 720, 1.0f / 60.0f);
  EXPECT_GT(kelvane_runtime_ui_status_ticks(m.ui), 0u);
  c.frame(m.ui, 1280, 720, 1.0f / 60.0f);
  c.frame(m.ui, 1280, 720, 1.0f / 60.0f);
  EXPECT_EQ(kelvane_runtime_ui_status_ticks(m.ui), 0u);
}

TEST(ImGuiMenu, AClosedMenuDrawsOnlyItsToastAtTheTopCentre) {
  Ctx c;
  Menu m;
  kelvane_runtime_ui_close(m.ui);
  kelvane_runtime_ui_set_toast(m.ui, "Disc 2", "inserted");
  c.frame(m.ui, 1280, 720);
  c.frame(m.ui, 1280, 720);  // auto-sized windows take their size on the second frame
  EXPECT_EQ(c.window_exact("##kelvane-runtime-ui"), nullptr);
  ImGuiWindow* toast = c.window_named("##kelvane-runtime-ui-toast");
  ASSERT_NE(toast, nullptr);
  EXPECT_FLOAT_EQ(toast->Pos.y, 24);  // window_pad from the top
  EXPECT_NEAR(toast->Pos.x + toast->Size.x / 2, 640, 0.5);
}

}  // namespace

// The footer at the program's default window size (640 x 480) with the
// in-game menu's hints, which wrap to two lines there: every glyph of the
// footer lies inside the clip rectangle it is drawn with, so nothing of
// the hint is cut off (the default font draws its glyphs a pixel below the
// line, so a child exactly as tall as the text cut the descenders).
TEST(ImGuiMenu, TheFooterShowsItsWrappedHintWhole) {
  Ctx c;
  Menu m("Enter / Cross", "Esc / Circle");
  for (const ImVec2 size : {ImVec2(640, 480), ImVec2(800, 600), ImVec2(1280, 720)}) {
    c.frame(m.ui, size.x, size.y);
    ImGuiWindow* f = c.window_named("##footer");
    ASSERT_NE(f, nullptr);
    const ImDrawList* dl = f->DrawList;
    int glyph_vertices = 0, outside = 0;
    unsigned idx = 0;
    for (const ImDrawCmd& cmd : dl->CmdBuffer) {
      for (unsigned k = 0; k < cmd.ElemCount; ++k) {
        const ImDrawVert& v = dl->VtxBuffer[dl->IdxBuffer[idx + k]];
        ++glyph_vertices;
        outside += v.pos.y > cmd.ClipRect.w + 0.01f || v.pos.y < cmd.ClipRect.y - 0.01f;
      }
      idx += cmd.ElemCount;
    }
    EXPECT_GT(glyph_vertices, 0) << size.x;
    EXPECT_EQ(outside, 0) << size.x << " x " << size.y;
  }
  // At 640 x 480 the hint takes two lines.
  c.frame(m.ui, 640, 480);
  EXPECT_GE(c.window_named("##footer")->Size.y, 2 * ImGui::GetFontSize());
}
