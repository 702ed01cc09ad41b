// The launcher window's frame loop: fonts and style at the window's UI
// scale, events into logical units, the binding capture, the scripted
// driver, the launch of PLAY and the exit request.
#include "launcher/ui/launcher_backend.h"
#include "launcher/platform/launcher_env.h"

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_debug.h"
#include "launcher/platform/launcher_frame_skip.h"
#include "launcher/platform/launcher_gl_render.h"
#include "launcher/platform/launcher_input.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_assets.h"
#include "launcher/ui/launcher_ui_cards.h"
#include "launcher/ui/launcher_ui_controls.h"
#include "launcher/ui/launcher_ui_cover.h"
#include "launcher/ui/launcher_ui_dashboard.h"
#include "launcher/ui/launcher_ui_discs.h"
#include "launcher/ui/launcher_ui_emoji.h"
#include "launcher/ui/launcher_ui_footer.h"
#include "launcher/ui/launcher_ui_hotkeys.h"
#include "launcher/ui/launcher_ui_loop.h"
#include "launcher/ui/launcher_ui_mod_jobs.h"
#include "launcher/ui/launcher_ui_players.h"
#include "launcher/ui/launcher_ui_router.h"
#include "launcher/ui/launcher_ui_start_from.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "menus/imgui_fonts.h"

namespace {

LauncherHostFrameHook s_host_frame = nullptr;
void* s_host_frame_context = nullptr;

// The pictures of one launcher run; freed at its end.
struct Images {
  LauncherTexture boxart, pad, pad_analog, pad_digital, brand, wordmark, verdict_ok, verdict_warn, verdict_bad,
      verdict_none, memcard;
};
Images s_img{};

void load_img(LauncherTexture* t, const std::string& name) {
  *t = LauncherTexture{};
  if (!name.empty()) launcher_texture_load(t, asset(name.c_str()).c_str());
}

std::string img(const char* name) { return name && *name ? std::string("assets/img/") + name : std::string(); }

// A pad picture with its own alpha (a PNG, or a 32-bit TGA) loads as it
// is; any other, a short or a missing file is keyed on its corner colour.
void load_pad(LauncherTexture* t, const std::string& name) {
  *t = LauncherTexture{};
  const std::string path = asset(name.c_str());
  unsigned char head[18] = {};
  size_t got = 0;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
  }
  static const unsigned char kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  const bool own_alpha = got == sizeof head && (std::memcmp(head, kPng, 8) == 0 || head[16] == 32);
  if (own_alpha)
    launcher_texture_load(t, path.c_str());
  else
    launcher_texture_load_colorkey(t, path.c_str(), 24);
}

void load_images(const LauncherModel& m) {
  const LauncherSystemProfile* prof = m.profile;
  load_img(&s_img.boxart, "assets/img/boxart.tga");
  launcher_ui_set_boxart(s_img.boxart.id, s_img.boxart.width, s_img.boxart.height);
  load_pad(&s_img.pad, img(prof && prof->pad_image && *prof->pad_image ? prof->pad_image : "pad.tga"));
  load_img(&s_img.pad_analog, img(prof ? prof->pad_image_analog : nullptr));
  load_img(&s_img.pad_digital, img(prof ? prof->pad_image_digital : nullptr));
  launcher_ui_set_pad_image(0, s_img.pad.id, s_img.pad.width, s_img.pad.height);
  launcher_ui_set_pad_image(1, s_img.pad_analog.id, s_img.pad_analog.width, s_img.pad_analog.height);
  launcher_ui_set_pad_image(2, s_img.pad_digital.id, s_img.pad_digital.width, s_img.pad_digital.height);
  load_img(&s_img.brand, "assets/img/brand_game.tga");
  if (!s_img.brand.id) load_img(&s_img.brand, img(prof && prof->brand_image ? prof->brand_image : "brand_mark.tga"));
  g_brand = s_img.brand;
  load_img(&s_img.wordmark, img(prof ? prof->wordmark_image : nullptr));
  load_img(&s_img.verdict_ok, "assets/img/verdict_ok.tga");
  load_img(&s_img.verdict_warn, "assets/img/verdict_warn.tga");
  load_img(&s_img.verdict_bad, "assets/img/verdict_bad.tga");
  load_img(&s_img.verdict_none, "assets/img/verdict_none.tga");
  g_verdict_ok = s_img.verdict_ok, g_verdict_warn = s_img.verdict_warn;
  g_verdict_bad = s_img.verdict_bad, g_verdict_none = s_img.verdict_none;
  load_img(&s_img.memcard, "assets/img/memcard.tga");
}

void free_images() {
  launcher_ui_set_boxart(0, 0, 0);
  for (int i = 0; i < 3; ++i) launcher_ui_set_pad_image(i, 0, 0, 0);
  cover_gallery_clear();
  g_verdict_ok = g_verdict_warn = g_verdict_bad = g_verdict_none = g_brand = LauncherTexture{};
  start_thumbs_clear();
  for (LauncherTexture* t : {&s_img.boxart, &s_img.pad, &s_img.pad_analog, &s_img.pad_digital, &s_img.brand,
                             &s_img.wordmark, &s_img.verdict_ok, &s_img.verdict_warn, &s_img.verdict_bad,
                             &s_img.verdict_none, &s_img.memcard})
    launcher_texture_free(t);
}

ImVec4 col(const DavColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

void apply_style(const LauncherTheme& t) {
  ImGuiStyle s;
  ImGui::StyleColorsDark(&s);
  s.WindowPadding = ImVec2(24, 24);
  s.WindowRounding = s.ChildRounding = t.window_rounding;
  s.FrameRounding = s.GrabRounding = t.frame_rounding;
  s.FramePadding = ImVec2(kGap, kHalfGap);
  s.ItemSpacing = ImVec2(kGap, kHalfGap);
  s.ChildBorderSize = s.FrameBorderSize = 1.0f;
  ImVec4* c = s.Colors;
  c[ImGuiCol_Text] = col(t.text);
  c[ImGuiCol_TextDisabled] = col(t.text_muted);
  c[ImGuiCol_WindowBg] = col(t.background);
  c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = col(t.panel);
  c[ImGuiCol_Border] = col(t.border);
  c[ImGuiCol_FrameBg] = col(t.control);
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = col(t.control_hovered);
  c[ImGuiCol_ScrollbarBg] = col(t.panel);
  c[ImGuiCol_ScrollbarGrab] = col(t.border);
  c[ImGuiCol_ScrollbarGrabHovered] = col(t.control_hovered);
  c[ImGuiCol_CheckMark] = col(t.accent);
  c[ImGuiCol_Button] = col(t.control);
  c[ImGuiCol_ButtonHovered] = col(t.control_hovered);
  c[ImGuiCol_ButtonActive] = col(t.accent);
  c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = col(t.control_hovered);
  c[ImGuiCol_HeaderActive] = col(t.accent);
  c[ImGuiCol_Separator] = col(t.border);
  // 1.86 has no link colour or navigation cursor of its own: its
  // navigation highlight takes the focus ring.
  c[ImGuiCol_NavHighlight] = col(t.focus_ring);
  ImGui::GetStyle() = s;
}

// 1.86 has no rasteriser density: fonts are rasterised at size x density
// and drawn back at 1 / density, which gives the same sharpness.
void apply_scale(const LauncherTheme& t, float ui_scale) {
  ImGuiIO& io = ImGui::GetIO();
  const float size = t.font_size > 0 ? t.font_size : 18.0f;
  const float density = ui_scale > 0 ? ui_scale : 1.0f;
  io.Fonts->Clear();
  const auto font_file = [](const char* name) { return asset((std::string("assets/fonts/") + name).c_str()); };
  const ImguiFontFiles files{font_file(kImguiFontMain), font_file(kImguiFontJapanese), font_file(kImguiFontSymbols)};
  ImFont* font = imgui_fonts_add(io.Fonts, files, size, density);
  // Emoji sprites are glyphs of the main font, rasterised at its size.
  emoji_set_pixel_size(static_cast<int>(std::lround(size * density)));
  emoji_font_add_glyphs(io.Fonts, font, size * density);
  io.Fonts->Build();
  emoji_font_copy_pixels(io.Fonts, font);
  io.FontDefault = font;
  io.FontGlobalScale = 1.0f / density;
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  apply_style(t);
}

}  // namespace

const char* launcher_backend_name(void) { return "Dear ImGui"; }

void kelvane_launcher_set_host_frame_hook(LauncherHostFrameHook hook, void* context) {
  s_host_frame = hook;
  s_host_frame_context = context;
}

void launcher_ui_set_assets_dir(const char* dir) { launcher_backend_set_assets_directory(dir); }

void launcher_ui_model_init(LauncherUiModel* m, const KelvaneLauncherCSettings* settings,
                            const KelvaneLauncherCGameInfo* game, const char* disc_path) {
  if (!m) return;
  std::memset(reinterpret_cast<char*>(m) + sizeof m->jobs, 0, sizeof *m - sizeof m->jobs);
  launcher_model_init(&m->jobs, settings, game, disc_path);
  // The window edits the model's normalised copy of the settings.
  m->settings = m->jobs.settings;
  m->game = game;
  kelvane_copy_text(m->disc_path, sizeof m->disc_path, disc_path);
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
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  s_mod_binding_capture = LauncherModBindingCapture{};
  LauncherTheme t{};
  if (theme) t = *theme;
  g_th = &t;
  ImGui_ImplSDL2_InitForOpenGL(p->window, p->gl_context);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  const bool own_render = launcher_gl_render_init();
  load_images(m->jobs);
  controls_binds_open(&m->jobs, launcher_ui_binds_dir());
  // The game record's memory-card service, when it offers one: the SAVES
  // panel then opens the card manager over it.
  if (m->game)
    card_manager_ui::set_host(static_cast<const KelvaneLauncherCCardService*>(m->game->card_service),
                              m->jobs.in_game != 0);
  launcher_ui_set_assist_labels(m->game ? m->game->assist_labels : nullptr);
  // The game's cover source, and a cover downloaded on an earlier run.
  cover_set_source(m->game ? m->game->cover_url_template : nullptr);
  if (m->jobs.profile && m->jobs.profile->runner && std::strcmp(m->jobs.profile->runner, "psx") == 0)
    cover_show(&m->jobs);
  launcher_debug_init();
  const int smoke = launcher_ui_smoke_limit(launcher_env_value(LAUNCHER_ENV_DAV_SMOKE_FRAMES));
  int frames = 0;
  float last_scale = 0.0f;
  bool quit_requested = false;
  bool pad_nav_armed = false;
  const LauncherGl* gl = launcher_gl();
  const Uint32 own_window = SDL_GetWindowID(p->window);
  // The one mod commit job of this window; its destructor joins the worker.
  LauncherModPreparation commit_job;
  s_launch_commit = &commit_job;
  // A pass whose frame the window already shows draws nothing (see
  // launcher_frame_skip.h); the textures the last drawn frame saw.
  LauncherFrameSkip skip;
  unsigned long long textures_seen = launcher_texture_generation();
  std::deque<SDL_Event> held;
  LauncherInputPace pace;
  for (;;) {
    // A relaunch asked by a job that ended is taken before the close test,
    // so that a close waiting for that job still relaunches.
    if (m->jobs.exit_action == 3 && !m->exit_action) m->exit_action = 3;
    // A close or an exit waits for a running job of the model: the job ends
    // on its own and the launcher closes after it.
    if ((m->exit_action || quit_requested) && commit_job.running) commit_job.close_requested = 1;
    if ((m->exit_action || quit_requested) && !m->jobs.job_busy && !commit_job.running) break;
    if (smoke > 0 && ++frames > smoke) quit_requested = true;
    // Events held back by the input pace come first, and keep the pass
    // from waiting.
    SDL_Event e;
    const auto next_event = [&held](SDL_Event* out) {
      if (held.empty()) return SDL_PollEvent(out) != 0;
      *out = held.front();
      held.pop_front();
      return true;
    };
    launcher_input_pace_begin(&pace);
    bool have = !held.empty() || launcher_debug_active() ? next_event(&e) : SDL_WaitEventTimeout(&e, 16) != 0;
    while (have) {
      if (launcher_input_pace_defer(&pace, e)) {
        // This event and every later one wait for the next pass, in order.
        std::deque<SDL_Event> later{e};
        later.insert(later.end(), held.begin(), held.end());
        while (SDL_PollEvent(&e)) later.push_back(e);
        held.swap(later);
        break;
      }
      launcher_ui_scale_mouse_event(&e, p->coord_scale);
      const bool close = e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
                                                e.window.windowID == own_window);
      if (launcher_frame_event_invalidates(e, own_window)) launcher_frame_invalidate(&skip);
      if (close) {
        quit_requested = true;
      } else if (!try_capture(&m->jobs, e) && !launcher_ui_capture_event(&s_mod_binding_capture, e)) {
        if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_JOYBUTTONDOWN) pad_nav_armed = true;
        ImGui_ImplSDL2_ProcessEvent(&e);
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          launcher_platform_refresh_metrics(p);
      }
      have = next_event(&e);
    }
    if (p->ui_scale != last_scale || emoji_atlas_dirty()) {
      apply_scale(t, p->ui_scale);
      last_scale = p->ui_scale;
      launcher_frame_invalidate(&skip);  // a new font atlas, maybe under the old id
    }
    g_pad_count = launcher_input_poll(g_pads, 8, m->jobs.gyro_offered);
    controls_frame(&m->jobs);
    launcher_model_poll_prepare_disc(&m->jobs);
    if (s_host_frame && !m->jobs.job_busy) s_host_frame(s_host_frame_context, &m->jobs, p, 0);
    ImGui_ImplOpenGL3_NewFrame();
    // Gamepad navigation waits for the first pad press and stays off while
    // a binding is captured.
    if (pad_nav_armed && !m->jobs.capture_active && !m->jobs.hotkey_capture_active)
      io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    else
      io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    if (launcher_model_launch_due(&m->jobs)) {
      controls_prepare_launch(&m->jobs);
      launcher_model_launch_finish(&m->jobs, launch_play_now(m));
    }
    ImGui_ImplSDL2_NewFrame();
    launcher_ui_pointer_from_events(p->window, &io.MousePos.x, &io.MousePos.y);
    if (p->coord_scale != 1.0f && p->logical_width > 0 && p->logical_height > 0) {
      io.DisplaySize = ImVec2(static_cast<float>(p->logical_width), static_cast<float>(p->logical_height));
      io.DisplayFramebufferScale = ImVec2(p->ui_scale, p->ui_scale);
      // The pointer is in window pixels here: it is fed again in logical
      // units.
      if (io.MousePos.x > -1e30f && io.MousePos.y > -1e30f)
        io.MousePos = ImVec2(io.MousePos.x / p->coord_scale, io.MousePos.y / p->coord_scale);
    }
    controls_mouse_filter(io.MouseDown, IM_ARRAYSIZE(io.MouseDown), SDL_GetMouseState(nullptr, nullptr));
    ImGui::NewFrame();
    // The scripted driver switches views on the window's record; the model
    // takes them through its own switch.
    if (m->view != m->jobs.view) launcher_model_set_view(&m->jobs, m->view);
    mod_jobs_poll(m, !ImGui::IsAnyItemActive() && !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId));
    // While a commit job is armed or runs, only its progress is drawn.
    if (!draw_mod_job_progress(t)) draw_ui(m, t, p->logical_width);
    m->view = m->jobs.view;
    ImGui::Render();
    // The host's hook draws over the frame in its second phase, and a
    // screenshot reads the back buffer: both need this pass drawn.
    if (s_host_frame || launcher_debug_reads_pixels() || launcher_texture_generation() != textures_seen)
      launcher_frame_invalidate(&skip);
    const LauncherFrameSurface surface{p->pixel_width, p->pixel_height,
                                       {t.background.r, t.background.g, t.background.b, 1.0f}};
    const bool drawn = launcher_frame_must_draw(&skip, ImGui::GetDrawData(), surface);
    if (drawn) {
      textures_seen = launcher_texture_generation();
      if (gl) {
        gl->Viewport(0, 0, p->pixel_width, p->pixel_height);
        gl->ClearColor(surface.clear[0], surface.clear[1], surface.clear[2], surface.clear[3]);
        gl->Clear(0x00004000);  // colour buffer
      }
      if (own_render)
        launcher_gl_render(ImGui::GetDrawData());
      else
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    mod_jobs_frame_end();
    if (s_host_frame) s_host_frame(s_host_frame_context, &m->jobs, p, 1);
    // The script runs on the drawn frame, so a screenshot holds it. While a
    // job of the model runs, only commands that need no model go ahead.
    if (!m->jobs.job_busy)
      launcher_debug_step(p, m);
    else if (launcher_debug_step_pending(p))
      quit_requested = true;
    if (drawn) launcher_platform_present(p);
  }
  s_launch_commit = nullptr;
  launcher_input_shutdown();
  controls_binds_close();
  launcher_ui_set_assist_labels(nullptr);
  free_images();
  launcher_gl_render_shutdown();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  g_th = nullptr;
  m->settings = m->jobs.settings;
  return launcher_ui_result(quit_requested, m->exit_action, m->jobs.job_busy != 0);
}
