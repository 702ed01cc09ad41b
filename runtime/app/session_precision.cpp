// Precise geometry in the session: the GPU core's hook slots into
// precision geometry, and the arming at start.
#include "app/session_precision.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/log.h"
#include "config/env_switches.h"
#include "config/game_config.h"
#include "config/user_settings.h"
#include "app/session_state.h"
#include "gte/pgxp.h"
#include "psx_gte.h"

// Connects the GPU core to precision geometry through thin forwarding functions, and decides at
// arming which corrections run. Settings come from a player record or the session's variables,
// merge with the game's configuration into one config, and pass through a priority order in the
// arming, which pushes the results to the geometry, texture and CPU-mode setters. The two triangle
// records must share a layout because one is copied bytewise into the other.
static_assert(sizeof(GpuTriangleDetail) == sizeof(PGXPTriangleDetail), "one triangle record");
static_assert(offsetof(GpuTriangleDetail, depth) == offsetof(PGXPTriangleDetail, depth), "one triangle record");

namespace {

// ---- The GPU core's view ----

int load_word(uint32_t key, uint32_t word, uint16_t* z) { return gte_precision_load_word(key, word, nullptr, nullptr, z); }
double unclamped_depth(uint32_t key, uint32_t word) { return pgxp_get_unclamped_depth(key, word); }
void set_enabled(int on) { pgxp_set_enabled(on); }
void set_projection_tracking(int on) { pgxp_set_projection_tracking(on); }

// The GPU core's one render scope.
PGXPProjectiveScope s_scope{};
// Every caller gets the address of the same static scope, so nothing is allocated and the token
// needs no freeing.
int scope_begin(void** token) {
  if (token) *token = &s_scope;
  return pgxp_projective_scope_begin(&s_scope);
}
// A null token, or one holding null, ends the scope with a null pointer instead of being
// dereferenced.
void scope_end(void** token) { pgxp_projective_scope_end(token && *token ? static_cast<PGXPProjectiveScope*>(*token) : nullptr); }

int probe(uint32_t addr, uint32_t word, int x, int y) { return pgxp_probe_precise_vertex(addr, word, x, y); }
void rect_bypass(int all) { pgxp_note_rect_bypass(all); }
int precise_vertex(uint32_t addr, uint32_t word, int nx, int ny, int32_t* x16, int32_t* y16, uint16_t* z) {
  return pgxp_get_precise_vertex(addr, word, nx, ny, x16, y16, z);
}
void note_triangle(int n) { pgxp_note_triangle(n); }
void note_detail(const GpuTriangleDetail* r) {
  PGXPTriangleDetail d;
  // The byte copy relies on the size and depth-offset asserts above; a field added to just one of
  // the records stops the build there.
  std::memcpy(&d, r, sizeof d);
  pgxp_note_triangle_detail(&d);
}

// ---- A player's settings record read as the arming's inputs ----
struct PlayerPrecision {
  // An empty optional means the player made no choice, which is different from false: only the
  // empty one lets the game's value through.
  std::optional<bool> geometry, texture, cpu, preserve, fallback;
  std::optional<float> tolerance;
};
std::optional<bool> player_bool(const TavrunV4::UserSettings& u, const char* key) {
  const auto it = u.extra_player_settings.find(std::string("video.") + key);
  if (it == u.extra_player_settings.end()) return std::nullopt;
  // Matching is exact, so "TRUE" or "yes" yields a present false, not an absent choice.
  return it->second == "true" || it->second == "1";
}

// An override variable: -1 unset, else 1 when its first character is
// neither the end of the text nor "0".
int32_t env_override(PsxEnvSwitch which) {
  const char* v = psx_env_value(which);
  if (!v) return -1;
  // Only the first character counts: "false" gives 1, while "01" and an empty value give 0.
  return v[0] != '\0' && v[0] != '0' ? 1 : 0;
}

}  // namespace

extern "C" {

void session_precision_fill_gpu_hooks(GpuHostHooks* h) {
  // A null table is ignored; otherwise only the slots below are written and the rest keep their
  // contents.
  if (!h) return;
  h->precision_load_word = load_word;
  h->unclamped_depth = unclamped_depth;
  h->pgxp_set_enabled = set_enabled;
  h->pgxp_set_projection_tracking = set_projection_tracking;
  h->pgxp_projective_scope_begin = scope_begin;
  h->pgxp_projective_scope_end = scope_end;
  h->gte_geometry_correction_enabled = gte_geometry_correction_enabled;
  h->pgxp_probe_precise_vertex = probe;
  h->pgxp_note_rect_bypass = rect_bypass;
  h->pgxp_get_precise_vertex = precise_vertex;
  h->pgxp_note_triangle = note_triangle;
  h->pgxp_note_triangle_detail = note_detail;
}

PsxPgxpSessionDecision psx_pgxp_session_arm(const PsxPgxpSessionConfig* config, PsxPgxpSessionReport* report) {
  // A null config acts as an all-zero one, with no player choice marked and no mod-only or netplay
  // limit.
  const PsxPgxpSessionConfig c = config ? *config : PsxPgxpSessionConfig{};
  const int32_t eg = env_override(PSX_ENV_GEOMETRY_CORRECTION), et = env_override(PSX_ENV_PERSPECTIVE_TEXTURING);
  const int32_t ec = env_override(PSX_ENV_PGXP_CPU_MODE), eu = env_override(PSX_ENV_PGXP_CULLING);
  int32_t mcpu = 0, mcull = 0;
  const int32_t req = pgxp_mod_request_take(&mcpu, &mcull);
  int32_t rg = 0, rt = 0;
  const int32_t corr = pgxp_session_corrections_take(&rg, &rt);
  const int32_t mo = c.pgxp_mod_only != 0, np = c.netplay_enabled != 0;
  PsxPgxpSessionDecision d{};
  // First match wins: environment, player's choice, mod request, mod-only, then configuration.
  // With no override or player choice, a request gives 1, unless corrections were supplied: then
  // rg decides, so rg 0 turns geometry off despite the request.
  d.geometry = eg >= 0 ? eg
               : c.player_geometry_set ? (c.geometry_correction != 0)
               : req ? (corr ? rg : 1)
               : mo ? 0
                    : (c.geometry_correction != 0);
  d.texture = et >= 0 ? et
              : c.player_texture_set ? (c.perspective_texturing != 0)
              : req ? (corr ? rt : 1)
              : mo ? 0
                   : (c.perspective_texturing != 0);
  // A mod can only switch CPU mode on here; its 0 falls through to mod-only and the configuration.
  // An override of 0 still beats a mod's 1.
  d.cpu = ec >= 0 ? ec : mcpu ? 1 : mo ? 0 : (c.pgxp_cpu_mode != 0);
  // Culling needs geometry and no netplay, and this test precedes the override: with netplay on,
  // eu 1 still gives 0. It must follow the geometry decision it reads.
  d.culling = (d.geometry == 0 || np) ? 0 : eu >= 0 ? eu : mcull;

  // The config's tolerance counts only when marked as set; otherwise 0.5 applies, whatever number
  // the field holds. The position fallback likewise defaults to on.
  pgxp_set_tolerance(c.tolerance_set ? c.pgxp_tolerance : 0.5f);
  pgxp_set_position_fallback(c.position_fallback_set ? c.pgxp_position_fallback : 1);
  pgxp_set_preserve_projection(c.pgxp_preserve_projection);
  pgxp_set_culling(d.culling);
  gte_geometry_correction_set(d.geometry);
  gpu_texture_correction_set(d.texture);
  pgxp_set_cpu_mode(d.cpu);

  // The report keeps the inputs, not the outcome: overrides stay -1 when unset, so a reader can
  // trace which step decided.
  if (report) {
    *report = PsxPgxpSessionReport{c.geometry_correction != 0, c.perspective_texturing != 0, c.pgxp_cpu_mode != 0,
                                   eg, et, ec, eu, req, mcpu, mcull, mo, np, corr, rg, rt,
                                   c.player_geometry_set != 0, c.player_texture_set != 0};
  }
  return d;
}

}  // extern "C"

namespace {

PlayerPrecision read_player(const TavrunV4::UserSettings& u) {
  PlayerPrecision p;
  p.geometry = player_bool(u, "geometry_correction");
  p.texture = player_bool(u, "perspective_texturing");
  p.preserve = player_bool(u, "pgxp_preserve_projection");
  p.fallback = player_bool(u, "pgxp_position_fallback");
  const auto it = u.extra_player_settings.find("video.pgxp_tolerance");
  // Text with no leading number converts to 0 but still counts as a chosen tolerance, so the 0.5
  // default does not replace it.
  if (it != u.extra_player_settings.end()) p.tolerance = std::strtof(it->second.c_str(), nullptr);
  return p;
}

// The session's variables: game.toml's values with the player's settings
// applied over them (at start and again when the launcher returns), the
// marks set where the player chose.
PlayerPrecision read_session() {
  PlayerPrecision p;
  if (g_player_geometry_set) p.geometry = g_video_geometry_correction != 0;
  if (g_player_texture_set) p.texture = g_video_perspective_texturing != 0;
  // This variable has no mark of its own, so it is always taken as present and the game's value is
  // not consulted for it.
  p.preserve = g_video_pgxp_preserve_projection != 0;
  if (g_video_pgxp_position_fallback_set) p.fallback = g_video_pgxp_position_fallback != 0;
  if (g_video_pgxp_tolerance_set) p.tolerance = g_video_pgxp_tolerance;
  return p;
}

}  // namespace

PsxPgxpSessionConfig session_precision_config(const TavrunV4::RuntimeConfig& rc, const TavrunV4::UserSettings* player,
                                              bool netplay) {
  // A given player record is read directly; null selects the session's variables.
  const PlayerPrecision p = player ? read_player(*player) : read_session();
  PsxPgxpSessionConfig c{};
  c.geometry_correction = p.geometry.value_or(rc.geometry_correction);
  c.perspective_texturing = p.texture.value_or(rc.perspective_texturing);
  c.pgxp_cpu_mode = rc.pgxp_cpu_mode;
  c.pgxp_tolerance = p.tolerance.value_or(static_cast<float>(rc.pgxp_tolerance));
  // Either source marks the tolerance as set, the player's number winning: 0.25 from the player
  // over 1.0 from the game arms with 0.25.
  c.tolerance_set = p.tolerance.has_value() || rc.has_pgxp_tolerance;
  c.pgxp_position_fallback = p.fallback.value_or(rc.pgxp_position_fallback);
  c.position_fallback_set = p.fallback.has_value() || rc.has_pgxp_position_fallback;
  c.pgxp_preserve_projection = p.preserve.value_or(rc.pgxp_preserve_projection);
  c.pgxp_mod_only = rc.pgxp_mod_only;
  c.netplay_enabled = netplay;
  // Records that a choice exists, not its value, so a player's explicit off reaches the arming as
  // value 0 with the mark set and outranks a mod request.
  c.player_geometry_set = p.geometry.has_value();
  c.player_texture_set = p.texture.has_value();
  return c;
}

PsxPgxpSessionDecision session_precision_arm(const TavrunV4::RuntimeConfig& rc, bool netplay) {
  const PsxPgxpSessionConfig c = session_precision_config(rc, nullptr, netplay);
  const PsxPgxpSessionDecision d = psx_pgxp_session_arm(&c, nullptr);
  // Logs only when a correction is on; CPU mode alone stays silent.
  if (d.geometry || d.texture)
    psx_log_progress("tavrun: precise geometry: vertices %s, perspective textures %s, cpu mode %s, culling %s",
                     d.geometry ? "on" : "off", d.texture ? "on" : "off", d.cpu ? "on" : "off",
                     d.culling ? "on" : "off");
  return d;
}
