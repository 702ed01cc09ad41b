// The least launcher window: the theme on Dear ImGui, the scripted driver
// and the exit request. The pages of the interface come on top of this
// loop.
#include "launcher/ui/launcher_backend.h"

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <cstring>
#include <string>

#include "launcher/platform/launcher_debug.h"
#include "launcher/platform/launcher_input.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_theme.h"

namespace {

std::string s_assets_dir;

ImVec4 col(const DavColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

void apply_theme(const LauncherTheme& t) {
  ImGuiStyle& s = ImGui::GetStyle();
  s.WindowRounding = t.window_rounding;
  s.FrameRounding = t.frame_rounding;
  s.ItemSpacing = ImVec2(t.space_sm, t.space_sm);
  s.WindowPadding = ImVec2(t.space_lg, t.space_lg);
  ImVec4* c = s.Colors;
  c[ImGuiCol_WindowBg] = col(t.background);
  c[ImGuiCol_ChildBg] = col(t.panel);
  c[ImGuiCol_PopupBg] = col(t.panel);
  c[ImGuiCol_Border] = col(t.border);
  c[ImGuiCol_Text] = col(t.text);
  c[ImGuiCol_TextDisabled] = col(t.text_muted);
  c[ImGuiCol_FrameBg] = col(t.control);
  c[ImGuiCol_FrameBgHovered] = col(t.control_hovered);
  c[ImGuiCol_Button] = col(t.control);
  c[ImGuiCol_ButtonHovered] = col(t.control_hovered);
  c[ImGuiCol_ButtonActive] = col(t.accent_dim);
  c[ImGuiCol_Header] = col(t.accent_dim);
  c[ImGuiCol_HeaderHovered] = col(t.accent);
  c[ImGuiCol_CheckMark] = col(t.accent);
  c[ImGuiCol_SliderGrab] = col(t.accent);
  c[ImGuiCol_NavHighlight] = col(t.focus_ring);
}

}  // namespace

void launcher_ui_set_assets_dir(const char* dir) { s_assets_dir = dir ? dir : ""; }

void launcher_ui_model_init(LauncherUiModel* m, const KelvaneLauncherCSettings* settings,
                            const KelvaneLauncherCGameInfo* game, const char* disc_path) {
  if (!m) return;
  launcher_model_init_jobs(&m->jobs, game);
  std::memset(reinterpret_cast<char*>(m) + sizeof m->jobs, 0, sizeof *m - sizeof m->jobs);
  if (settings) m->settings = *settings;
  // The model keeps memory-card slots on or off only.
  for (int& e : m->settings.memcard_enabled)
    if (e >= 0) e = 1;
  m->game = game;
  kelvane_copy_text(m->disc_path, sizeof m->disc_path, disc_path);
  kelvane_copy_text(m->jobs.rom_path, sizeof m->jobs.rom_path, disc_path);
}

void launcher_ui_model_commit(const LauncherUiModel* m, KelvaneLauncherCSettings* settings) {
  if (m && settings) *settings = m->settings;
}

int launcher_ui_run(LauncherPlatform* p, LauncherUiModel* m, const LauncherTheme* theme) {
  if (!p || !p->window || !m) return 2;
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the window size file is the entry's
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  LauncherTheme t{};
  if (theme) t = *theme;
  ImGui::StyleColorsDark();
  apply_theme(t);
  ImGui_ImplSDL2_InitForOpenGL(p->window, p->gl_context);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  launcher_debug_init();
  const LauncherGl* gl = launcher_gl();
  const char* title = m->game && m->game->title && *m->game->title ? m->game->title : "Unknown Game";
  LauncherPadInfo pads[8];
  while (!m->exit_action) {
    SDL_Event e;
    // An idle window sleeps in the event wait (a frame every 250 ms keeps
    // the job progress moving); input or a script draws at once.
    bool have = launcher_debug_active() ? SDL_PollEvent(&e) != 0 : SDL_WaitEventTimeout(&e, 250) != 0;
    while (have) {
      ImGui_ImplSDL2_ProcessEvent(&e);
      if (e.type == SDL_QUIT) m->exit_action = 2;
      if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
          e.window.windowID == SDL_GetWindowID(p->window))
        m->exit_action = 2;
      if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        launcher_platform_refresh_metrics(p);
      have = SDL_PollEvent(&e) != 0;
    }
    launcher_input_poll(pads, 8, 0);
    launcher_model_poll_prepare_disc(&m->jobs);
    if (m->jobs.exit_action == 3 && !m->exit_action) m->exit_action = 3;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground);
    ImGui::TextUnformatted(title);
    ImGui::End();
    ImGui::Render();
    if (gl) {
      gl->Viewport(0, 0, p->pixel_width, p->pixel_height);
      gl->ClearColor(t.background.r, t.background.g, t.background.b, 1.0f);
      gl->Clear(0x00004000);  // colour buffer
    }
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // The script runs on the drawn frame, so a screenshot holds it.
    launcher_debug_step(p, m);
    launcher_platform_present(p);
  }
  launcher_input_shutdown();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  const int action = m->exit_action;
  return action == 1 ? 1 : action == 3 ? 3 : 0;
}
