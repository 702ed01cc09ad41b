// The session's widescreen: game.toml's widescreen tables handed to the
// engine at start-up, and the projection kept in step with the display
// aspect once per host frame.
#include "app/session_widescreen.h"

#include <numeric>
#include <vector>

#include "app/host_setters.h"
#include "app/session_state.h"
#include "base/log.h"
#include "psx_debug.h"
#include "gl/gl_wide.h"
#include "gpu/draw_distance.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "core/netplay_hooks.h"
#include "psx_gte.h"

extern "C" {
// Set by the first refresh that finds the game started, and cleared by the first one that finds it
// no longer started.
int g_ws_engaged = 0;
// The aspect last sent to the GPU for a running game, after any doubling for a split screen, so a
// 16:9 display can stand here as 32:9.
int32_t g_ws_projection_num = 4, g_ws_projection_den = 3;
uint32_t g_ws_anchor_addr = 0;
int g_ws_hud_sprt = 0;
int g_netplay_local_viewport = 0;
// 1 for "16:9", 2 for "21:9", 3 for "adaptive", 4 for "fixed", and 0 for any other text.
int g_netplay_local_viewport_aspect = 0;
int g_netplay_local_viewport_projection = 0;
}

namespace {

// An empty list still reaches the setter, with count 0.
void set_list(int (*setter)(const uint32_t*, int), const std::vector<uint32_t>& v) {
  setter(v.data(), static_cast<int>(v.size()));
}

}  // namespace

// Most values go straight to a setter here. The anchor address and the HUD flag are only stored,
// and reach the GPU through the next refresh_widescreen_projection that gets as far as configuring
// it.
void session_widescreen_apply(const TavrunV4::GameConfig& c) {
  gpu_ws_set_full_2d(c.ws_full_2d);
  gpu_ws_set_auto_ui_in_place(c.ws_auto_ui_in_place);
  gpu_ws_set_auto_ui_proportional(c.ws_auto_ui_proportional);
  gpu_ws_set_auto_ui_squash(c.ws_auto_ui_squash);
  gpu_ws_set_clear_reveal(c.ws_clear_reveal);
  gpu_ws_set_gte_game_mode(c.ws_gte_game_mode);
  gpu_ws_set_precise_nclip(c.ws_precise_nclip);
  // Address 0 means no gate is configured. The call is then skipped, so this function does not
  // touch a gate that is already set.
  if (c.ws_gameplay_state_addr)
    gpu_ws_set_gameplay_state_gate(c.ws_gameplay_state_addr, c.ws_gameplay_state_values.data(),
                                   static_cast<int>(c.ws_gameplay_state_values.size()));
  gpu_ws_set_nw_hud_corners(c.ws_nw_hud_corners);
  gpu_ws_set_nw_left_hud_packet_range(c.ws_nw_left_hud_packet_lo, c.ws_nw_left_hud_packet_hi);
  gpu_ws_set_nw_backdrop(c.ws_nw_backdrop);
  gpu_ws_set_nw_flat_backdrop(c.ws_nw_flat_backdrop);
  gpu_ws_set_nw_phase_backdrop(c.ws_nw_phase_backdrop);
  gpu_ws_set_nw_textured_edges(c.ws_nw_textured_edges, c.ws_nw_textured_edge_scale);
  // The sense is inverted: asking for the full mirror turns the fast path off.
  gl_renderer_set_wide_fast(c.ws_nw_full_mirror ? 0 : 1);
  g_ws_native_wide = c.ws_native_wide ? 1 : 0;
  g_ws_anchor_addr = c.ws_sprite_anchor_addr;
  g_ws_hud_sprt = c.ws_hud_sprt_squash ? 1 : 0;
  // The config can only switch this on. When it is false, the value already in the global stays.
  g_ws_adaptive_view = c.ws_adaptive_view ? 1 : g_ws_adaptive_view;

  // [widescreen.cull]
  set_list(gpu_ws_set_cull_screen_x_sites, c.ws_cull_screen_x_sites);
  gpu_ws_set_explicit_cull_sites(c.ws_cull_bias_sites.data(), static_cast<int>(c.ws_cull_bias_sites.size()),
                                 c.ws_cull_slti_sites.data(), static_cast<int>(c.ws_cull_slti_sites.size()),
                                 c.ws_cull_range_sites.data(), static_cast<int>(c.ws_cull_range_sites.size()));
  set_list(gpu_ws_set_bias_lower_cull_sites, c.ws_cull_bias_lower_sites);
  set_list(gpu_ws_set_slti_lower_cull_sites, c.ws_cull_slti_lower_sites);
  set_list(gpu_ws_set_negsub_cull_sites, c.ws_cull_negsub_sites);
  set_list(gpu_ws_set_vxrange_cull_sites, c.ws_cull_vxrange_sites);
  set_list(gpu_ws_set_depth_cull_sites, c.ws_cull_depth_sites);
  set_list(gpu_ws_set_plane_nx_sites, c.ws_cull_plane_nx_sites);
  set_list(gpu_ws_set_xclip_load_sites, c.ws_cull_xclip_load_sites);
  gpu_ws_set_branch_cull_sites(c.ws_cull_bltz_sites.data(), static_cast<int>(c.ws_cull_bltz_sites.size()),
                               c.ws_cull_bgez_sites.data(), static_cast<int>(c.ws_cull_bgez_sites.size()),
                               c.ws_cull_branch_keep_sites.data(), static_cast<int>(c.ws_cull_branch_keep_sites.size()));
  {
    uint32_t width = c.ws_cull_clip_edge_width;
    // An explicit width wins, then the first screen-width immediate, then 320. With width 0 and
    // immediates {512, 320} the setter gets 512; with no immediates it gets 320.
    if (width == 0) width = c.ws_cull_screen_w_imms.empty() ? 320u : c.ws_cull_screen_w_imms.front();
    gpu_ws_set_clip_edge_x_load_sites(c.ws_cull_clip_edge_x_load_sites.data(),
                                      static_cast<int>(c.ws_cull_clip_edge_x_load_sites.size()),
                                      static_cast<int>(width));
  }
  {
    // The setter wants parallel arrays, so each record is split with index i of every array
    // describing the same site. The arrays end with this block, as do those in the blocks below,
    // so a setter has to take what it needs during the call.
    std::vector<uint32_t> a, e, m;
    for (const auto& s : c.ws_cull_masked_reject) a.push_back(s.address), e.push_back(s.expected), m.push_back(s.reject_mask);
    // Unlike the neighbouring blocks, this one makes no call for an empty list.
    if (!a.empty()) gpu_ws_set_masked_reject_sites(a.data(), e.data(), m.data(), static_cast<int>(a.size()));
  }
  {
    std::vector<uint32_t> a, e;
    for (const auto& s : c.ws_cull_packed_x) a.push_back(s.address), e.push_back(s.expected);
    gpu_ws_set_packed_x_sites(a.data(), e.data(), static_cast<int>(a.size()));
  }
  {
    std::vector<uint32_t> a, e, r;
    for (const auto& s : c.ws_cull_keep) a.push_back(s.address), e.push_back(s.expected), r.push_back(s.result);
    gpu_ws_set_cull_keep_sites(a.data(), e.data(), r.data(), static_cast<int>(a.size()));
  }
  {
    std::vector<uint32_t> a, e, o, h;
    for (const auto& s : c.ws_cull_scale)
      a.push_back(s.address), e.push_back(s.expected), o.push_back(s.operand), h.push_back(s.half_extent);
    gpu_ws_set_cull_scale_sites(a.data(), e.data(), o.data(), h.data(), static_cast<int>(a.size()));
  }
  {
    std::vector<uint32_t> a, e;
    for (const auto& s : c.ws_cull_angle) a.push_back(s.address), e.push_back(s.expected);
    gpu_ws_set_angle_sites(a.data(), e.data(), static_cast<int>(a.size()));
  }
  {
    std::vector<uint32_t> a, e;
    for (const auto& s : c.ws_signed_x_bound) a.push_back(s.address), e.push_back(s.expected);
    gpu_ws_set_signed_x_bound_sites(a.data(), e.data(), static_cast<int>(a.size()));
  }
  {
    // [widescreen.cull.aspect_cone]: the loader gives every site its
    // registers (the table's where the site names none).
    std::vector<uint32_t> a, e, cos, obj, x, z, y, guard;
    for (const auto& s : c.ws_aspect_cone_sites) {
      a.push_back(s.address), e.push_back(s.expected), cos.push_back(s.cosine_threshold);
      obj.push_back(s.object_reg), x.push_back(s.x_reg), z.push_back(s.z_reg), y.push_back(s.y_reg);
      guard.push_back(s.queue_guard ? 1u : 0u);
    }
    // The arrays hold one entry per site, while the arguments after the count apply to the whole
    // table.
    gpu_ws_set_aspect_cone(a.data(), e.data(), cos.data(), obj.data(), x.data(), z.data(), y.data(), guard.data(),
                           static_cast<int>(a.size()), c.ws_aspect_cone_forward_addr,
                           c.ws_aspect_cone_forward_offsets, c.ws_aspect_cone_object_type_offset,
                           c.ws_aspect_cone_hysteresis_pixels, c.ws_aspect_cone_queue_reserve,
                           c.ws_aspect_cone_queue_count_addrs, c.ws_aspect_cone_queue_capacities,
                           c.ws_aspect_cone_queue_type_masks);
  }
  gpu_ws_set_cull_guard_pixels(static_cast<int>(c.ws_cull_guard_pixels));
  gpu_ws_set_activation_guard_pixels(static_cast<int>(c.ws_cull_activation_guard_pixels));
  gpu_ws_set_cull_imms(c.ws_cull_screen_w_imms.data(), static_cast<int>(c.ws_cull_screen_w_imms.size()),
                       c.ws_cull_screen_h_imms.data(), static_cast<int>(c.ws_cull_screen_h_imms.size()));
  gpu_ws_set_auto_hooks(c.ws_cull_auto_screen_x, c.ws_cull_auto_backdrop);
  if (!c.ws_backdrop_x_sites.empty())
    psx_ws_set_backdrop_sites(c.ws_backdrop_x_sites.data(), static_cast<int>(c.ws_backdrop_x_sites.size()));
  // [widescreen.dome]: the sky dome's call sites, whose far projections the
  // geometry engine widens instead of squashing.
  gte_ws_configure_dome_sites(c.ws_dome_call_sites.data(), static_cast<int32_t>(c.ws_dome_call_sites.size()));
  gpu_ws_set_local_viewport_width_sites(c.netplay_local_viewport_width_sites.data(),
                                        static_cast<int>(c.netplay_local_viewport_width_sites.size()));
  // [widescreen.bg2d]: the layer description, always; its value sites.
  gpu_ws_bg2d_configure(c.ws_bg2d_layer_base, c.ws_bg2d_ring_base, c.ws_bg2d_map_size_addr,
                        c.ws_bg2d_layer_stride_addr, c.ws_bg2d_ring_cols, c.ws_bg2d_layer_count,
                        c.ws_bg2d_layer_struct_stride, c.ws_bg2d_packet_cap);
  gpu_ws_set_bg2d_sites(c.ws_bg2d_count_site, c.ws_bg2d_startcol_site, c.ws_bg2d_startx_site,
                        c.ws_bg2d_stream_left_site, c.ws_bg2d_stream_right_site, c.ws_bg2d_bufbase_site,
                        c.ws_bg2d_cap_site);
  gpu_ws_set_local_viewport_state_gate(c.netplay_local_viewport_state_addr,
                                       c.netplay_local_viewport_state_values.data(),
                                       static_cast<int>(c.netplay_local_viewport_state_values.size()));
  // Any renderer text other than "projection", an empty one included, selects native wide for a
  // vertical split.
  gpu_ws_set_local_viewport_native_wide(c.netplay_local_viewport == "vertical_split" &&
                                        c.netplay_local_viewport_renderer != "projection");
  g_netplay_local_viewport = c.netplay_local_viewport == "vertical_split" ? 1 : 0;
  {
    const std::string& a = c.netplay_local_viewport_aspect;
    g_netplay_local_viewport_aspect = a == "16:9" ? 1 : a == "21:9" ? 2 : a == "adaptive" ? 3 : a == "fixed" ? 4 : 0;
  }
  g_netplay_local_viewport_projection = c.netplay_local_viewport_renderer == "projection" ? 1 : 0;
  // -1 matches no mode that a refresh can choose, so the next refresh of a started game cannot
  // take its unchanged-settings exit and sends the new anchor address and HUD flag even if the
  // aspect is the same.
  g_ws_projection_mode = -1;

  // [[draw_distance.clamp]]: installed now, applied once a mod switches the
  // clamp on.
  std::vector<PsxDrawDistanceClampSite> clamps;
  for (const auto& d : c.draw_distance_clamps) clamps.push_back({d.address, d.expected, d.reg, d.max});
  psx_draw_distance_set_clamp_sites(clamps.data(), static_cast<int>(clamps.size()));
}

// Picks a mode and an aspect, compares them with the last ones sent, and reconfigures the geometry
// engine and the GPU only on a difference. Mode 1 gives the geometry engine the display aspect;
// modes 0 and 2 leave it at 4:3.
void refresh_widescreen_projection(void) {
  // Once the game no longer counts as started, both engines return to plain 4:3 with the HUD flag
  // off. Setting the mode to -1 makes the next start configure them again.
  if (g_ws_engaged && !fntrace_is_game_started()) {
    g_ws_engaged = 0;
    g_ws_projection_mode = -1;
    gte_set_display_aspect(4, 3);
    gpu_ws_configure(4, 3, g_ws_anchor_addr, 0, 0);
  }
  // The field of view is sent before the engaged check, so it applies even while no game is
  // started. A scale of 1.25 becomes 1000/1250; a scale so small that it rounds to 0 uses
  // denominator 1, and a scale of zero or less counts as 1.
  if (g_fov_scale > 0.0 && g_fov_scale != 1.0) {
    const int den = static_cast<int>(g_fov_scale * 1000 + 0.5);
    gte_set_fov_scale(1000, den < 1 ? 1 : den);
  } else {
    gte_set_fov_scale(1, 1);
  }
  if (!g_ws_engaged) {
    if (!fntrace_is_game_started()) return;
    g_ws_engaged = 1;
  }
  int num = g_video_aspect_num > 0 ? g_video_aspect_num : 4;
  int den = g_video_aspect_den > 0 ? g_video_aspect_den : 3;
  // Cross-multiplied to stay in integers, so 8:6 counts as 4:3 too.
  const bool four_three = 3 * num == 4 * den;
  const bool split = psx_netplay_active() && gpu_last_frame_vertical_split_screen();
  int mode = -1;
  // With the projection renderer, a display that is not 4:3 skips the next block as well and is
  // settled by the mode < 0 step below.
  if (g_netplay_local_viewport && g_netplay_local_viewport_projection && four_three) mode = 0;
  if (mode < 0 && !(g_netplay_local_viewport && g_netplay_local_viewport_projection)) {
    // In a netplay match with a local viewport, the last frame's split decides on native wide;
    // otherwise the game's own setting does.
    const bool wide = g_netplay_local_viewport && !g_netplay_local_viewport_projection && psx_netplay_active()
                          ? split
                          : g_ws_native_wide != 0;
    if (four_three) mode = 0;
    else if (wide) mode = 2;
  }
  if (mode < 0) {
    mode = 1;
    if (gpu_ws_local_view_only()) {
      mode = 0;
    } else if (g_netplay_local_viewport && split && 3 * num > 4 * den) {
      // Only the projection renderer gets here, because a split under the other renderers has
      // already chosen mode 2. Each half is half as wide, so the aspect is doubled: 16:9 becomes
      // 32:9, and 21:9 becomes 42:9, reduced to 14:3. Without a usable display the aspect stays
      // undoubled.
      GpuDisplayInfo di;
      gpu_get_display_info(&di);
      if (!di.depth24 && !di.disabled && di.width > 1 && di.height) {
        const int g = std::gcd(2 * num, den);
        if (2 * num / g && den / g) num = 2 * num / g, den = den / g;
      }
    }
  }
  // The anchor address and HUD flag are not compared here, so changing them alone needs the mode
  // set to -1 to take effect.
  if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den) return;
  g_ws_projection_mode = mode;
  g_ws_projection_num = num;
  g_ws_projection_den = den;
  if (mode == 1) gte_set_display_aspect(num, den);
  else gte_set_display_aspect(4, 3);
  gpu_ws_configure(num, den, g_ws_anchor_addr, static_cast<uint32_t>(g_ws_hud_sprt), mode);
}
