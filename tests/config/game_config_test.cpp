// game.toml reader: the full fixture, defaults, the documented refusals and
// the executable-header fallback.
#include <cstring>
#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "config_test_util.h"
#include "config/ps1_exe_parser.h"
#include "config/game_config.h"

#include <toml.hpp>

using namespace TavrunV4;
using config_test::read_file;
namespace fs = std::filesystem;

namespace {

// [recompiler] comes first so that tests can append any other table.
const char* kMinimalGame =
    "[recompiler]\nseeds = \"seeds.txt\"\n"
    "[game]\nname = \"t\"\nexe = \"x.exe\"\nload_address = \"80010000\"\ntext_size = \"1000\"\n";
// The same text kMinimalGame begins with, for tests that write their own [game] table. Refusals
// relies on the two being equal: it cuts kSeeds.size() characters off kMinimalGame to get a file
// without [recompiler]. Change both together.
const std::string kSeeds = "[recompiler]\nseeds = \"seeds.txt\"\n";

}  // namespace

// Fixture for the reader tests. Each text is written as game.toml in the scratch folder dir_, so
// relative paths in the results are expected below dir_. load is for files that should be
// accepted, refusal for files that should be turned down with a message.
class GameToml : public config_test::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    write("licenses/tavrun-LICENSE", "");  // makes the scratch folder the project root
  }
  // Uses the loader that throws, so an unexpected refusal ends the test with the exception. The
  // file name is the same on each call, which lets one test load many texts in turn.
  GameConfig load(const std::string& text) { return load_game_config(write("game.toml", text)); }
  // The refusal text, with the game.toml path written as {path}.
  std::string refusal(const std::string& text) {
    fs::path p = write("game.toml", text);
    // Uses the loader that returns false and fills err, so the text can be compared in full.
    GameConfig cfg;
    std::string err;
    // EXPECT and not ASSERT, since ASSERT can only leave a function that returns void. If the text
    // is wrongly accepted, the caller's comparison runs as well and shows which case it was.
    EXPECT_FALSE(try_load_game_config(p, cfg, err));
    size_t at = err.find(p.string());
    // Replaces the first occurrence only. A message without the path comes back unchanged, which
    // is why some expected texts begin with {path} and others with the key or table.
    if (at != std::string::npos) err.replace(at, p.string().size(), "{path}");
    return err;
  }
};

TEST_F(GameToml, FullFixtureLoadsEveryValue) {
  // The text comes from the source tree but is loaded from the scratch folder, so the expected
  // paths lie below dir_ and not beside the fixture.
  std::string text = read_file(fs::path(TAVRUN_SOURCE_DIR) / "tests/config/fixtures/full/game.toml");
  ASSERT_FALSE(text.empty());
  // Keeps whatever the load prints out of the test log. The capture has to be ended by
  // GetCapturedStderr before another one can start; the text itself is not checked here.
  testing::internal::CaptureStderr();
  GameConfig c = load(text);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.config_path, dir_ / "game.toml");
  EXPECT_EQ(c.project_root, dir_);
  EXPECT_EQ(c.name, "Vellum Tide");
  EXPECT_EQ(c.id, "SLUS-01234");
  EXPECT_EQ(c.region, "NTSC-U");
  EXPECT_EQ(c.players, 2);
  EXPECT_EQ(c.exe, dir_ / "boot/GAME.EXE");
  EXPECT_EQ(c.load_address, 0x80010000u);
  EXPECT_EQ(c.entry_pc, 0x80010040u);
  EXPECT_EQ(c.text_size, 0x2000u);
  EXPECT_EQ(c.stack_base, 0x801FFF00u);
  // Relative entries are joined to the project root, while an absolute path is kept as it is.
  EXPECT_EQ(c.discs, (std::vector<fs::path>{dir_ / "discs/disc1.cue", "/abs/disc2.cue"}));
  EXPECT_EQ(c.disc_serials, (std::vector<std::string>{"SLUS_012.34", "SLUS_012.35"}));
  EXPECT_EQ(c.program_discs, (std::vector<int32_t>{2, 1}));
  EXPECT_TRUE(c.has_disc_crc);
  EXPECT_EQ(c.disc_crc, 0xDEADBEEFu);
  EXPECT_EQ(c.disc_sha1, "abcdef0123456789abcdef0123456789abcdef01");
  EXPECT_EQ(c.required_disc_sha256, (std::vector<std::string>{std::string(64, 'a')}));
  EXPECT_EQ(c.required_disc_fps.size(), 1u);
  EXPECT_TRUE(c.offer_vulkan);
  EXPECT_TRUE(c.netplay_content_negotiation && c.netplay_require_cue);
  EXPECT_EQ(c.netplay_required_tracks, 3);
  // The leadout value is 0, so only the separate flag tells a written 0 from a missing key. The
  // off configuration in Refusals shows the flag false when the key is not given.
  EXPECT_TRUE(c.netplay_has_required_leadout_lba);
  EXPECT_EQ(c.netplay_required_leadout_lba, 0);
  EXPECT_EQ(c.netplay_required_disc_fp, "abcdef");
  EXPECT_EQ(c.netplay_required_disc_fps, (std::vector<std::string>{"aa", "bb"}));
  EXPECT_EQ(c.netplay_local_viewport, "vertical_split");
  EXPECT_EQ(c.netplay_local_viewport_aspect, "21:9");
  EXPECT_EQ(c.netplay_local_viewport_renderer, "projection");
  EXPECT_EQ(c.netplay_local_viewport_width_sites, (std::vector<uint32_t>{0x80018000u, 0x80018004u}));
  EXPECT_EQ(c.netplay_local_viewport_state_addr, 0x80019000u);
  EXPECT_EQ(c.netplay_local_viewport_state_values, (std::vector<uint32_t>{1u, 2u}));
  EXPECT_EQ(c.seeds, dir_ / "recomp/seeds.txt");
  EXPECT_EQ(c.bios_thunks, fs::path("/abs/thunks.toml"));
  EXPECT_EQ(c.bios_config, dir_ / "recomp/bios.toml");
  EXPECT_EQ(c.out_dir, dir_ / "out");
  EXPECT_FALSE(c.strict);
  EXPECT_EQ(c.discovery, "reachable");
  EXPECT_EQ(c.out_stem, "GAME");
  ASSERT_EQ(c.patches.size(), 2u);
  EXPECT_EQ(c.patches[0].id, "skip-intro");
  EXPECT_EQ(c.patches[0].address, 0x80015000u);
  EXPECT_EQ(c.patches[0].expected, 0x10400003u);
  EXPECT_EQ(c.patches[0].note, "jump over the logo");
  // The KSEG1 address keeps its segment bits. Only the duplicate check in the reader compares
  // patch addresses physically.
  EXPECT_EQ(c.patches[1].address, 0xA0015004u);
  EXPECT_EQ(c.patches[1].replacement, 0x24020002u);
  EXPECT_EQ(c.data_shard_funcs, (std::vector<uint32_t>{0x80016000u}));
  EXPECT_EQ(c.mod_function_entry_funcs, (std::vector<uint32_t>{0x80013000u}));
  // One address is in KUSEG form and one in KSEG0 form, so this list is not brought to a single
  // form on loading.
  EXPECT_EQ(c.mod_instruction_sites, (std::vector<uint32_t>{0x00010000u, 0x80010004u}));
  EXPECT_EQ(c.hot_funcs, (std::vector<uint32_t>{0x80014000u, 0x80014100u}));
  EXPECT_TRUE(c.load_charge_batch);
  // With load_charge_batch on, the batch list equals hot_funcs. RecompilerDefaults checks the
  // other side: hot_funcs without the switch leaves the batch list empty.
  EXPECT_EQ(c.load_charge_batch_funcs, c.hot_funcs);
  EXPECT_EQ(c.vsync_query_func, 0x80017000u);
  EXPECT_EQ(c.vsync_query_counter_addr, 0x80017100u);
  EXPECT_EQ(c.vsync_query_gpustat_ptr_addr, 0x80017104u);
  EXPECT_EQ(c.vsync_query_timer1_ptr_addr, 0x80017108u);
  EXPECT_EQ(c.vsync_query_timer1_cache_addr, 0x8001710Cu);
  EXPECT_EQ(c.vsync_query_event_horizon_sites, (std::vector<uint32_t>{0x80017200u}));
  EXPECT_EQ(c.vsync_query_event_horizon_extra_sites, (std::vector<uint32_t>{0x80017300u, 0x80017304u}));
  EXPECT_TRUE(c.vsync_query_event_horizon_any);

  EXPECT_EQ(c.ws_sprite_tag_funcs, (std::vector<uint32_t>{0x80020000u, 0x80020040u}));
  EXPECT_EQ(c.ws_sprite_anchor_addr, 0x80020100u);
  EXPECT_TRUE(c.ws_hud_sprt_squash && c.ws_auto_ui_squash && c.ws_auto_ui_in_place && c.ws_auto_ui_proportional);
  EXPECT_TRUE(c.ws_full_2d && c.ws_gte_game_mode && c.ws_precise_nclip);
  EXPECT_EQ(c.ws_gameplay_state_addr, 0x80021000u);
  EXPECT_EQ(c.ws_gameplay_state_values, (std::vector<uint32_t>{2u, 3u}));
  EXPECT_FALSE(c.ws_native_wide);
  EXPECT_TRUE(c.ws_nw_hud_corners);
  EXPECT_EQ(c.ws_nw_left_hud_packet_lo, 0x80010000u);
  EXPECT_EQ(c.ws_nw_left_hud_packet_hi, 0x80020000u);
  EXPECT_TRUE(c.ws_nw_backdrop && c.ws_clear_reveal && c.ws_nw_flat_backdrop && c.ws_nw_phase_backdrop);
  EXPECT_TRUE(c.ws_nw_textured_edges);
  EXPECT_EQ(c.ws_nw_textured_edge_scale, 400);
  EXPECT_TRUE(c.ws_nw_full_mirror);
  // Both instruction forms of a screen edge: LUI with 0x0140, which is 320, and ADDIU with 0xFEC0,
  // which is -320 as a signed 16-bit number.
  EXPECT_EQ(c.ws_signed_x_bound, (std::vector<WidescreenSignedBoundSite>{{0x80022000u, 0x3C000140u},
                                                                         {0x80022010u, 0x2402FEC0u}}));
  EXPECT_FALSE(c.ws_offer);
  EXPECT_TRUE(c.ws_offer_ultrawide && c.ws_adaptive_view);
  EXPECT_EQ(c.ws_bg2d_count_site, 0x80023000u);
  EXPECT_EQ(c.ws_bg2d_cap_site, 0x80023018u);
  EXPECT_EQ(c.ws_bg2d_startx_site, 0u);
  EXPECT_EQ(c.ws_bg2d_layer_base, 0u) << "written as 0: no fallback to the default";
  EXPECT_EQ(c.ws_bg2d_ring_base, 0x800A21B8u);
  // 1 is the smallest ring width allowed, being a power of two; Refusals shows 0 and 48 turned
  // down.
  EXPECT_EQ(c.ws_bg2d_ring_cols, 1u);
  EXPECT_EQ(c.ws_bg2d_layer_count, 4u);
  EXPECT_EQ(c.ws_bg2d_layer_struct_stride, 96u);
  EXPECT_EQ(c.ws_bg2d_init_func, 0x80023100u);
  // The largest cap that fits 32 bits. One more, 4294967296, is refused.
  EXPECT_EQ(c.ws_bg2d_packet_cap, 0xFFFFFFFFu);
  EXPECT_EQ(c.ws_backdrop_x_sites, (std::vector<uint32_t>{0x80024000u, 0x80024004u}));
  EXPECT_EQ(c.ws_backdrop_unsquash_funcs, (std::vector<uint32_t>{0x80024100u}));
  EXPECT_EQ(c.ws_dome_call_sites, (std::vector<uint32_t>{0x80025000u}));
  // The order here decides which address each list is expected to hold, so a new list belongs at
  // the end unless the fixture is renumbered as well.
  const std::vector<uint32_t>* cull_lists[] = {
      &c.ws_cull_bias_sites,       &c.ws_cull_bias_lower_sites, &c.ws_cull_range_sites,     &c.ws_cull_a1_sites,
      &c.ws_cull_screen_x_sites,   &c.ws_cull_slti_sites,       &c.ws_cull_slti_lower_sites, &c.ws_cull_bltz_sites,
      &c.ws_cull_negsub_sites,     &c.ws_cull_vxrange_sites,    &c.ws_cull_depth_sites,     &c.ws_cull_plane_nx_sites,
      &c.ws_cull_xclip_load_sites, &c.ws_cull_nclip_keep_sites, &c.ws_cull_nclip_exact_sites,
      &c.ws_cull_branch_keep_sites, &c.ws_cull_bgez_sites,      &c.ws_cull_clip_edge_x_load_sites};
  // Each list holds one address of its own, 0x80026000 plus four times its index: the first has
  // 0x80026000, index 3 has 0x8002600C and the last, index 17, has 0x80026044. A key read into the
  // wrong list therefore shows up, and the index is printed.
  for (size_t i = 0; i < std::size(cull_lists); ++i)
    EXPECT_EQ(*cull_lists[i], (std::vector<uint32_t>{0x80026000u + 4 * static_cast<uint32_t>(i)})) << i;
  // The highest width accepted; 1025 is refused in WidescreenCullRefusals.
  EXPECT_EQ(c.ws_cull_clip_edge_width, 1024u);
  EXPECT_EQ(c.ws_cull_guard_pixels, 16u);
  EXPECT_EQ(c.ws_cull_activation_guard_pixels, 256u);
  EXPECT_EQ(c.ws_cull_screen_w_imms, (std::vector<uint32_t>{384u}));
  // Without the table this list holds 224 and 241, so being empty here means the default was
  // replaced and not added to.
  EXPECT_TRUE(c.ws_cull_screen_h_imms.empty());
  EXPECT_TRUE(c.ws_cull_auto_screen_x && c.ws_cull_auto_backdrop);
  // 0x14400003 is BNE of register 2 against $zero, one of the two branch forms this table takes;
  // the last value is the reject mask.
  EXPECT_EQ(c.ws_cull_masked_reject, (std::vector<WidescreenMaskedRejectSite>{{0x80026100u, 0x14400003u, 0x8000u}}));
  // 0x00A6202B decodes as SLTU with rd 4, rs 5 and rt 6. All three must be nonzero registers.
  EXPECT_EQ(c.ws_cull_packed_x, (std::vector<WidescreenPackedXSite>{{0x80026200u, 0x00A6202Bu}}));
  EXPECT_EQ(c.ws_cull_keep, (std::vector<WidescreenCullKeepSite>{{0x80026302u, 0x28620064u, 1}}));
  ASSERT_EQ(c.ws_cull_sxy.size(), 1u);
  EXPECT_EQ(c.ws_cull_sxy[0].vertex_count, 3u);
  // A triangle has three vertices, so three registers. The consumer at 0x80012014 has to lie close
  // behind the last AND; WidescreenCullRefusals tests how close.
  EXPECT_EQ(c.ws_cull_sxy[0].vertex_regs, (std::vector<uint32_t>{8, 9, 10}));
  EXPECT_EQ(c.ws_cull_sxy[0].consumer_address, 0x80012014u);
  EXPECT_EQ(c.ws_cull_scale, (std::vector<WidescreenCullScaleSite>{{0x80026402u, 0x0064102Au, 1, 160}}));
  // 0x240203FF loads 1023 into register 2, the top of the allowed range 1 to 1023.
  EXPECT_EQ(c.ws_cull_angle, (std::vector<WidescreenAngleSite>{{0x80026500u, 0x240203FFu}}));
  EXPECT_EQ(c.ws_aspect_cone_forward_addr, 0x80027000u);
  // The member is a plain array, so its three elements are copied into a vector to be compared and
  // printed as a whole. The order 4, 0, 2 differs from the default, which proves that the key was
  // read.
  EXPECT_EQ(std::vector<uint32_t>(c.ws_aspect_cone_forward_offsets, c.ws_aspect_cone_forward_offsets + 3),
            (std::vector<uint32_t>{4, 0, 2}));
  EXPECT_EQ(c.ws_aspect_cone_object_type_offset, 12u);
  EXPECT_EQ(c.ws_aspect_cone_y_reg, 7u);
  EXPECT_EQ(c.ws_aspect_cone_hysteresis_pixels, 8u);
  EXPECT_EQ(c.ws_aspect_cone_queue_reserve, 2u);
  EXPECT_EQ(c.ws_aspect_cone_queue_count_addrs[2], 0x80027104u);
  EXPECT_EQ(c.ws_aspect_cone_queue_capacities[1], 20u);
  EXPECT_EQ(c.ws_aspect_cone_queue_type_masks[2], 4u);
  // The first site is an SLTI whose immediate 0x0300 is its threshold, 768. The second is an SLT,
  // which has no immediate, so its threshold 500 must be written in the file. It also has register
  // 9 where the first has 5, so registers are held per site.
  EXPECT_EQ(c.ws_aspect_cone_sites,
            (std::vector<WidescreenAspectConeSite>{{0x80027200u, 0x28620300u, 768, 4, 5, 6, 7, true},
                                                   {0x80027300u, 0x0064102Au, 500, 4, 9, 6, 7, false}}));

  const RuntimeConfig& r = c.runtime;
  EXPECT_EQ(r.language, "de");  // default wins over language; no [runtime] language
  ASSERT_EQ(r.languages.size(), 2u);
  EXPECT_EQ(r.languages[0], (RuntimeConfig::LanguageOption{"en", "English"}));
  EXPECT_EQ(r.languages[1], (RuntimeConfig::LanguageOption{"ja", "ja"}));
  EXPECT_TRUE(r.has_debug_port);
  EXPECT_EQ(r.debug_port, 4370);
  EXPECT_EQ(r.window_title, "Vellum");
  EXPECT_EQ(r.controller, "dualshock");
  EXPECT_EQ(r.memcard_dir, dir_ / "cards");
  EXPECT_EQ(r.disc_speed, "fast");
  EXPECT_EQ(r.instant_max_per_frame, 64);
  ASSERT_EQ(r.warm_cd_routes.size(), 2u);
  // Both routes share arm 100 and are still accepted, because their first LBAs differ, 200 and
  // 201. The pair of arm and first LBA is what must be unique.
  EXPECT_EQ(r.warm_cd_routes[0], (RuntimeConfig::WarmCdRoute{100, {200, 201}, 32}));
  EXPECT_EQ(r.warm_cd_routes[1], (RuntimeConfig::WarmCdRoute{100, {201}, 8}));
  EXPECT_TRUE(r.fast_boot);
  EXPECT_FALSE(r.openbios);
  EXPECT_FALSE(r.bios_hle);
  EXPECT_TRUE(r.bios_hle_keep_intro);
  EXPECT_TRUE(r.hide_hidden_mod_features);
  EXPECT_FALSE(r.hle_scheduler);
  EXPECT_TRUE(r.overlay_cache);
  EXPECT_TRUE(r.overlay_capture_history);
  // Kept as text with its backslash, neither joined to the project root nor rewritten with forward
  // slashes.
  EXPECT_EQ(r.overlay_capture_persist_dir, "captures\\sub");
  EXPECT_TRUE(r.turbo_loads && r.has_turbo_loads);
  EXPECT_TRUE(r.fast_loading_optout);
  EXPECT_TRUE(r.offer_turbo_loads && r.has_offer_turbo_loads);
  EXPECT_TRUE(r.turbo_audio_sink);
  EXPECT_TRUE(r.idle_skip && r.idle_skip_store_counters);
  EXPECT_EQ(r.idle_skip_store_counter_sites, (std::vector<uint32_t>{0x80012340u, 0x80012344u}));
  EXPECT_TRUE(r.has_overlay_autocompile_cmd);
  EXPECT_EQ(r.overlay_autocompile_cmd, "cc -O2");
  EXPECT_FALSE(r.has_overlay_autocompile_cmd_tcc);
  EXPECT_EQ(r.overlay_backend, "tcc");
  EXPECT_TRUE(r.has_overlay_region_floor);
  EXPECT_EQ(r.overlay_region_floor, 0x80010000u);
  EXPECT_EQ(r.overlay_native_block, (std::vector<uint32_t>{0x80020000u}));
  EXPECT_TRUE(r.has_quendle_timing);
  EXPECT_EQ(r.quendle_timing_mode, "medium");
  EXPECT_EQ(r.quendle_extra_early, 3);
  EXPECT_EQ(r.quendle_extra_late, 60);
  EXPECT_EQ(r.guest_cycle_scale, 2);
  EXPECT_TRUE(r.guest_cycle_scale_gated && r.guest_cycle_scale_batch);
  ASSERT_EQ(r.guest_cycle_scale_gate.size(), 2u);
  EXPECT_EQ(r.guest_cycle_scale_gate[0], (GuestCycleScaleGate{0x80001000u, 4, 0xFFFFFFFFu, 3}));
  // 0x1002 is accepted because the size is 2. In Refusals 0x80001002 without a size is turned
  // down, since the size is then 4 and the address is not a multiple of it.
  EXPECT_EQ(r.guest_cycle_scale_gate[1], (GuestCycleScaleGate{0x1002u, 2, 0xFFu, 1}));
  EXPECT_EQ(r.supersampling, 4);
  EXPECT_EQ(r.depth24_trailing_margin, 16);
  EXPECT_EQ(r.internal_resolution, 4320);
  EXPECT_TRUE(r.dynamic_resolution);
  EXPECT_EQ(r.dynamic_resolution_min, 1080);
  EXPECT_EQ(r.resolution_reference_lines, 480);
  EXPECT_EQ(r.match_display_max_lines, 2160);
  EXPECT_EQ(r.supersample_disable_at_lines, 1440);
  EXPECT_EQ(r.window_width, 1920);
  // The switch and the mode are separate values: a mode of 2 is kept although antialiasing is off.
  EXPECT_FALSE(r.antialiasing);
  EXPECT_EQ(r.antialiasing_mode, 2);
  EXPECT_FLOAT_EQ(r.bloom, 1.5f);
  EXPECT_EQ(r.post_shader, dir_ / "shaders/crt.pfx");
  // The factor is stored in thousandths, so 1250 means 1.25.
  EXPECT_EQ(r.supersample_milli, 1250);
  EXPECT_EQ(r.texture_filtering, 3);
  EXPECT_EQ(r.fmv_filter, 3);
  EXPECT_EQ(r.renderer, 2);
  EXPECT_TRUE(r.offer_vulkan);
  EXPECT_TRUE(r.geometry_correction && r.perspective_texturing && r.pgxp_cpu_mode);
  EXPECT_EQ(r.pgxp_tolerance, 2.0);
  EXPECT_TRUE(r.has_pgxp_tolerance);
  EXPECT_FALSE(r.pgxp_position_fallback);
  EXPECT_TRUE(r.has_pgxp_position_fallback);
  EXPECT_TRUE(r.pgxp_preserve_projection && r.fmv_chroma_smoothing && r.texture_lod_mipmap);
  EXPECT_EQ(r.anisotropic_filtering, 8);
  EXPECT_FALSE(r.accurate_blending);
  EXPECT_EQ(r.dithering, 2);
  EXPECT_TRUE(r.pgxp_depth_buffer && r.pgxp_color_correction && r.pgxp_mod_only);
  EXPECT_EQ(r.pgxp_depth_threshold, 1024.5);
  EXPECT_EQ(r.pgxp_seam, 2);
  EXPECT_EQ(r.crt_filter, 3);
  EXPECT_TRUE(r.scanlines);
  EXPECT_EQ(r.scanline_strength, 1.0);
  EXPECT_TRUE(r.auto_skip_fmv);
  EXPECT_FALSE(r.offer_skip_fmv);
  EXPECT_EQ(r.fmv_skip_total_table, 2);
  EXPECT_EQ(r.fmv_skip_movie_id, 7);
  EXPECT_EQ(r.fmv_skip_end_total, -1);
  EXPECT_TRUE(r.fmv_skip_no_xa);
  // The upper limit of the range; Refusals tests the value just below the lower limit, 3 against
  // 4.
  EXPECT_EQ(r.fmv_skip_no_xa_hold, 3600);
  EXPECT_FALSE(r.low_latency_input);
  EXPECT_TRUE(r.texture_window_batching && r.render_thread && r.present_thread);
  EXPECT_FALSE(r.offer_render_pipeline);
  EXPECT_TRUE(r.frame_generation && r.frame_generation_reprojection);
  EXPECT_EQ(r.vsync, -1);
  EXPECT_TRUE(r.frame_interpolation);
  EXPECT_EQ(r.frame_interpolation_fps, 120);
  EXPECT_FALSE(r.offer_frame_interpolation);
  EXPECT_EQ(r.aspect_w, 16);
  EXPECT_EQ(r.aspect_h, 9);
  EXPECT_TRUE(r.quick_controls);
  EXPECT_EQ(r.audio_buffer_ms, 60);
  EXPECT_TRUE(r.spu_hq);
  EXPECT_TRUE(r.has_pad_modes);
  EXPECT_EQ(r.p1_mode, 2);
  EXPECT_EQ(r.p2_mode, 1);
  EXPECT_TRUE(r.has_p1_device);
  EXPECT_EQ(r.p1_device, "gamepad");
  EXPECT_FALSE(r.has_p2_device);
  EXPECT_TRUE(r.lock_mode && r.lock_device);
  EXPECT_TRUE(r.has_deadzone);
  EXPECT_EQ(r.deadzone, 1000);
  EXPECT_EQ(r.multitap_port, 2);
  // Written as false is not the same as left out: the flag is set although the value is false. The
  // analog setting below works the same way.
  EXPECT_TRUE(r.has_multitap && !r.multitap);
  EXPECT_TRUE(r.has_multitap_analog && !r.multitap_analog);
  EXPECT_TRUE(r.legacy_pad_config);
  EXPECT_EQ(r.direct_shortcut, "rewind");
  EXPECT_EQ(r.direct_shortcut_button, "l3");
  EXPECT_FALSE(r.select_shortcuts);
  EXPECT_TRUE(r.experimental_jogcon_force_feedback && r.experimental_jogcon_force_feedback_invert);
  EXPECT_TRUE(r.has_anti_deadzone);
  EXPECT_EQ(r.anti_deadzone, 2000);

  ASSERT_EQ(c.draw_distance_clamps.size(), 1u);
  EXPECT_EQ(c.draw_distance_clamps[0].address, 0x80011000u);
  EXPECT_EQ(c.draw_distance_clamps[0].reg, 5u);
  // The lowest signed 32-bit number is a valid limit; Refusals covers 2147483648, one above the
  // highest.
  EXPECT_EQ(c.draw_distance_clamps[0].max, INT32_MIN);
  EXPECT_EQ(c.geometry_control_frames,
            (std::map<uint32_t, std::string>{{0x80030000u, "frame_a"}, {0x80030010u, "frame_b"}}));
  // The scratch entry is also a key of geometry_control_frames above. It has to be, in exactly the
  // same form: A0030000 is refused for a guard at 80030000.
  EXPECT_EQ(c.geometry_scratch_frames, (std::set<uint32_t>{0x80030010u}));
  ASSERT_EQ(c.mod_immediate_sites.size(), 1u);
  EXPECT_EQ(c.mod_immediate_sites[0].group, 3u);
  EXPECT_EQ(c.mod_immediate_sites[0].values, (std::vector<uint16_t>{1, 0xFFFF, 0x8000}));
}

TEST_F(GameToml, DefaultsWithoutTheOptionalTables) {
  GameConfig c = load(kMinimalGame);
  // Compares the whole struct, so the reader may not alter a runtime value when no table asks for
  // it. The lines below pin some of the defaults by number, because a changed default in the
  // struct would pass this comparison.
  EXPECT_EQ(c.runtime, RuntimeConfig{});
  EXPECT_EQ(c.runtime.language, "en");
  EXPECT_TRUE(c.runtime.openbios && c.runtime.bios_hle && c.runtime.hle_scheduler);
  EXPECT_EQ(c.runtime.renderer, 1);
  EXPECT_EQ(c.runtime.vsync, 1);
  EXPECT_EQ(c.runtime.audio_buffer_ms, 180);
  EXPECT_EQ(c.runtime.p1_mode, 1);
  EXPECT_EQ(c.players, 1);
  EXPECT_EQ(c.entry_pc, 0x80010000u) << "no header: the load address";
  // The same fallback stack that ExecutableHeaderFillsMissingValues gets from a header whose stack
  // word is 0.
  EXPECT_EQ(c.stack_base, 0x801FFFF0u);
  EXPECT_TRUE(c.discs.empty());
  EXPECT_FALSE(c.has_disc_crc);
  EXPECT_TRUE(c.draw_distance_clamps.empty() && c.mod_immediate_sites.empty());
  EXPECT_TRUE(c.ws_native_wide && c.ws_offer);
  EXPECT_FALSE(c.ws_hud_sprt_squash || c.ws_adaptive_view);
  EXPECT_TRUE(c.ws_signed_x_bound.empty() && c.ws_sprite_tag_funcs.empty());
  // The bg2d addresses and sizes are filled in even when the table is absent, so a nonzero value
  // here does not show that the file has such a table. The init function is the exception and
  // stays 0.
  EXPECT_EQ(c.ws_bg2d_layer_base, 0x800971F8u);
  EXPECT_EQ(c.ws_bg2d_ring_base, 0x800A21B8u);
  EXPECT_EQ(c.ws_bg2d_map_size_addr, 0x800CD338u);
  EXPECT_EQ(c.ws_bg2d_layer_stride_addr, 0x8008EC10u);
  EXPECT_EQ(c.ws_bg2d_ring_cols, 64u);
  EXPECT_EQ(c.ws_bg2d_layer_count, 3u);
  EXPECT_EQ(c.ws_bg2d_layer_struct_stride, 84u);
  EXPECT_EQ(c.ws_bg2d_packet_cap, 1000u);
  EXPECT_EQ(c.ws_bg2d_init_func, 0u);
  EXPECT_EQ(c.ws_cull_screen_w_imms, (std::vector<uint32_t>{320, 321}));
  EXPECT_EQ(c.ws_cull_screen_h_imms, (std::vector<uint32_t>{224, 241}));
  // The middle offset is 2, in line with the rule that the three offsets are some order of 0, 2
  // and 4.
  EXPECT_EQ(c.ws_aspect_cone_forward_offsets[1], 2u);
  EXPECT_TRUE(c.ws_cull_keep.empty() && c.ws_cull_sxy.empty() && c.ws_aspect_cone_sites.empty());
}

// Checks the cull tables one mistake at a time. The builders below produce text that is valid
// apart from what a case changes or leaves out, so that the message compared belongs to the rule
// under test and not to another one met earlier.
TEST_F(GameToml, WidescreenCullRefusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string g = std::string(kMinimalGame) + "[widescreen.cull]\n";
  // Adds one entry of an array of tables under widescreen.cull; body gives the keys of that entry.
  auto arr = [&](const char* name, const std::string& body) {
    return std::string(kMinimalGame) + "[[widescreen.cull." + name + "]]\n" + body;
  };
  // Builds a triangle entry. The three expected words are ANDs of registers 8, 9 and 10 into
  // register 2, and the default consumer 0x10400005 is BEQ of register 2 against $zero, so it
  // tests the result of the folds. The refused 0x10600005 tests register 3 instead.
  auto sxy = [&](const char* folds, const char* consumer, const char* consumer_expected = "10400005") {
    return arr("sxy", std::string("kind = \"tri\"\nvertex_regs = [8, 9, 10]\nfold_addresses = [") + folds +
                          "]\nfold_expected = [\"01031024\", \"01221024\", \"01421024\"]\nconsumer_address = \"" +
                          consumer + "\"\nconsumer_expected = \"" + consumer_expected + "\"\n");
  };
  // The last fold is at 0x80012010. A consumer at 0x80012014 is one instruction later and
  // accepted; 0x80012024 is five later, past the limit of four.
  const char* good_folds = "\"80012000\", \"80012008\", \"80012010\"";
  // Stops inside the aspect_cone table, without capacities, masks or sites, so cases can add plain
  // keys to it. The site text must come after those keys, because it opens a table of its own and
  // later keys would belong to that one; the x_reg = 32 case makes use of this.
  const std::string cone =
      std::string(kMinimalGame) +
      "[widescreen.cull.aspect_cone]\nforward_addr = \"80027000\"\nobject_type_offset = 0\nobject_reg = 1\n"
      "x_reg = 2\nz_reg = 3\ny_reg = 4\nqueue_count_addrs = [\"0\", \"2\", \"4\"]\n";
  const std::string masks = "queue_type_masks = [\"1\", \"2\", \"4\"]\n";
  const std::string site = "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80027200\"\nexpected = \"28620300\"\n";
  // 257 entries that are valid one by one, four bytes apart, so only the count is wrong: the limit
  // is 256.
  std::string rejects257;
  for (int i = 0; i < 257; ++i)
    rejects257 += fmt::format("[[widescreen.cull.masked_reject]]\naddress = \"{:08X}\"\nexpected = \"14400003\"\n"
                              "reject_mask = \"1\"\n", 0x80030000 + 4 * i);
  // Near misses of the right instruction: 0x04410003 is BGEZ and 0x10400003 is BEQ, where
  // masked_reject wants BNE against $zero or BLTZ. 0x00A0202B is an SLTU whose rt is register 0.
  // 0x28620064 is an SLTI, which keep accepts and scale does not. The cone site 0x2862FC00 carries
  // -1024 as its immediate, so it gives no usable threshold.
  const Case cases[] = {
      {g + "clip_edge_width = 0\n", "{path}: [widescreen.cull] clip_edge_width must be 1..1024"},
      {g + "clip_edge_width = 1025\n", "{path}: [widescreen.cull] clip_edge_width must be 1..1024"},
      {g + "guard_pixels = -1\n", "{path}: [widescreen.cull] guard_pixels must be in [0, 256]"},
      {g + "activation_guard_pixels = 257\n", "{path}: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
      {g + "bias_sites = [\"x\"]\n", "config field 'widescreen.cull.bias_sites': expected hex string, got 'x' (stoul)"},
      {std::string(kMinimalGame) + rejects257, "masked_reject supports at most 256 sites"},
      {arr("masked_reject", "address = \"80026100\"\nexpected = \"04410003\"\nreject_mask = \"1\"\n"),
       "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
      {arr("masked_reject", "address = \"80026100\"\nexpected = \"10400003\"\nreject_mask = \"1\"\n"),
       "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
      {arr("masked_reject", "address = \"80026100\"\nexpected = \"14400003\"\nreject_mask = \"0\"\n"),
       "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
      {arr("packed_x", "address = \"80026200\"\nexpected = \"00A0202B\"\n"),
       "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
      {arr("keep", "address = \"1\"\nexpected = \"24020001\"\nresult = 0\n"),
       "{path}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
      {arr("keep", "address = \"1\"\nexpected = \"28620064\"\nresult = 2\n"),
       "{path}: [[widescreen.cull.keep]] result must be 0 or 1"},
      {arr("scale", "address = \"1\"\nexpected = \"0064102A\"\noperand = \"rd\"\nhalf_extent = 1\n"),
       "{path}: [[widescreen.cull.scale]] operand must be rs or rt"},
      {arr("scale", "address = \"1\"\nexpected = \"0064102A\"\noperand = \"rs\"\nhalf_extent = 1025\n"),
       "{path}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
      {arr("scale", "address = \"1\"\nexpected = \"28620064\"\noperand = \"rs\"\nhalf_extent = 1\n"),
       "{path}: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
      {arr("angle", "address = \"80026500\"\nexpected = \"24020400\"\n"),
       "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
      {arr("angle", "address = \"80026502\"\nexpected = \"240203FF\"\n"),
       "{path}: cull-angle address 0x80026502 is not instruction-aligned"},
      {sxy(good_folds, "80012024"), "{path}: [[widescreen.cull.sxy]] consumer_address must be within 4 instructions of the last AND"},
      {sxy(good_folds, "00012014"),
       "{path}: [[widescreen.cull.sxy]] 0x00012014 must be word-aligned and in the segment of the first AND"},
      {sxy(good_folds, "80012014") + "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 9, 10]\n"
           "fold_addresses = [\"00012010\", \"00012018\", \"00012020\"]\n"
           "fold_expected = [\"01031024\", \"01221024\", \"01421024\"]\nconsumer_address = \"00012024\"\n"
           "consumer_expected = \"10400005\"\n",
       "{path}: [[widescreen.cull.sxy]] address 0x00012010 is already used by another sxy site"},
      {sxy("\"80012000\", \"80012008\", \"80012004\"", "80012014"),
       "{path}: [[widescreen.cull.sxy]] 0x80012004 must follow 0x80012008"},
      {sxy(good_folds, "80012014", "10600005"),
       "{path}: [[widescreen.cull.sxy]] consumer_expected 0x10600005 must be beq/bne of the fold register 2 against $zero"},
      {cone + "queue_capacities = [10, 20, 30]\n" + masks,
       "{path}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
      {cone + "queue_capacities = [10, 0, 30]\n" + masks + site,
       "{path}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
      {cone + "queue_capacities = [10, 20, 32768]\n" + masks + site,
       "{path}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
      {cone + "queue_reserve = 10\nqueue_capacities = [10, 20, 30]\n" + masks + site,
       "{path}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity"},
      {cone + "queue_capacities = [10, 20, 30]\nqueue_type_masks = [\"1\", \"2\", \"3\"]\n" + site,
       "{path}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
      {cone + "forward_offsets = [0, 2, 2]\nqueue_capacities = [10, 20, 30]\n" + masks + site,
       "{path}: [widescreen.cull.aspect_cone] forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)"},
      {cone + "forward_offsets = [0, 2]\nqueue_capacities = [10, 20, 30]\n" + masks + site,
       "{path}: [widescreen.cull.aspect_cone] forward_offsets must contain exactly three values"},
      {cone + "queue_capacities = [10, 20, 30]\n" + masks +
           "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80027200\"\nexpected = \"0064102A\"\n",
       "{path}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
      {cone + "queue_capacities = [10, 20, 30]\n" + masks +
           "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80027200\"\nexpected = \"2862FC00\"\n",
       "{path}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
      {cone + "queue_capacities = [10, 20, 30]\n" + masks + site + "x_reg = 32\n",
       "{path}: [[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]"},
  };
  // The whole message must match, so rewording one in the reader means changing it here. The
  // failing text is printed to identify the case.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.error) << c.text;
  // The same SLTI that was refused above for its immediate of -1024 now loads, because a written
  // cosine_threshold takes the place of the immediate.
  GameConfig ok = load(cone + "queue_capacities = [10, 20, 30]\n" + masks +
                       "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80027200\"\nexpected = \"2862FC00\"\n"
                       "cosine_threshold = 5\n");
  EXPECT_EQ(ok.ws_aspect_cone_sites.at(0).cosine_threshold, 5u);
  EXPECT_EQ(load(g + "clip_edge_width = 1\n").ws_cull_clip_edge_width, 1u);
}

TEST_F(GameToml, MissingFileNamesTheAbsolutePath) {
  // The current folder belongs to the whole process. It is put back before the message is
  // compared, and the checks are EXPECTs, so a failure cannot leave later tests in the scratch
  // folder.
  fs::path old = fs::current_path();
  fs::current_path(dir_);
  GameConfig cfg;
  std::string err;
  // Calls the reader directly, since refusal would create the file first. The name is relative,
  // and the message must still give the full path.
  EXPECT_FALSE(try_load_game_config("nope.toml", cfg, err));
  fs::current_path(old);
  EXPECT_EQ(err, "game config not found: " + (dir_ / "nope.toml").string());
}

// Hexadecimal values are strings read the way std::stoul does in base 16: leading blanks and the
// 0x prefix are optional, reading stops at the first character that is no digit, and a minus sign
// wraps, so "-1" becomes 0xFFFFFFFF.
TEST_F(GameToml, HexStrings) {
  struct Case {
    const char* value;
    uint32_t expect;
  } cases[] = {{"0x80010000", 0x80010000u}, {"80010000", 0x80010000u}, {"  0x80010000", 0x80010000u},
               {"80010000 ; note", 0x80010000u}, {"-1", 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    // The text size is given, so the header of the executable is not needed and the load address
    // is the only thing that varies.
    std::string text = kSeeds + std::string("[game]\nname=\"t\"\nexe=\"x\"\ntext_size=\"1000\"\nload_address=\"") +
                       c.value + "\"\n";
    EXPECT_EQ(load(text).load_address, c.expect) << c.value;
  }
  EXPECT_EQ(refusal(kSeeds + "[game]\nname=\"t\"\nexe=\"x\"\ntext_size=\"1000\"\nload_address=\"zz\"\n"),
            "config field 'game.load_address': expected hex string, got 'zz' (stoul)");
  // 100000000 in hexadecimal is 2 to the 32nd, one more than 32 bits hold. It is refused and not
  // cut down to 0.
  EXPECT_EQ(refusal(kSeeds + "[game]\nname=\"t\"\nexe=\"x\"\ntext_size=\"1000\"\nload_address=\"100000000\"\n"),
            "config field 'game.load_address': expected hex string, got '100000000' (stoul)");
  // A TOML integer where a hexadecimal string belongs is toml11's type error.
  EXPECT_THROW(load(kSeeds + "[game]\nname=\"t\"\nexe=\"x\"\ntext_size=\"1000\"\nload_address=0x80010000\n"),
               toml::type_error);
}

TEST_F(GameToml, ExecutableHeaderFillsMissingValues) {
  // A 2048-byte header followed by 0x1800 bytes of program, zero except for the fields set below.
  std::vector<uint8_t> b(2048 + 0x1800, 0);
  std::memcpy(b.data(), "PS-X EXE", 8);
  // Writes a header word with its low byte first: 0x80010100 at offset 0x10 becomes the bytes 00
  // 01 01 80.
  auto put = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0x10, 0x80010100);
  put(0x18, 0x80010000);
  // The header says 0x1800 but 0x2000 is expected as text_size below, so the reader does not hand
  // on this field as it stands.
  put(0x1C, 0x1800);
  put(0x30, 0x80100000);  // s_addr is not the stack default
  put(0x38, 0x801FFE00);
  write("boot/GAME.EXE", std::string(b.begin(), b.end()));
  // Also covers the other spelling, [program] with rom in place of [game] with exe. None of the
  // four addresses and sizes is given, so all come from the header.
  GameConfig c = load(kSeeds + "[program]\nname = \"p\"\nrom = \"boot/GAME.EXE\"\n");
  EXPECT_EQ(c.load_address, 0x80010000u);
  EXPECT_EQ(c.entry_pc, 0x80010100u);
  EXPECT_EQ(c.text_size, 0x2000u);
  EXPECT_EQ(c.stack_base, 0x801FFE00u);
  put(0x38, 0);
  // put changes only the buffer in memory, so the file has to be written again. With the stack
  // word 0, the fixed default is used and not the other stack field at 0x30.
  write("boot/GAME.EXE", std::string(b.begin(), b.end()));
  EXPECT_EQ(load(kSeeds + "[game]\nname = \"p\"\nexe = \"boot/GAME.EXE\"\n").stack_base, 0x801FFFF0u);
  // All four given: the executable is never opened.
  c = load(kSeeds + "[game]\nname=\"p\"\nexe=\"missing.exe\"\nload_address=\"80010000\"\nentry_pc=\"80010000\"\n"
           "text_size=\"1000\"\nstack_base=\"801FFF00\"\n");
  EXPECT_EQ(c.stack_base, 0x801FFF00u);
}

TEST_F(GameToml, RecompilerDefaults) {
  GameConfig c = load(kMinimalGame);
  EXPECT_EQ(c.seeds, dir_ / "seeds.txt");
  EXPECT_TRUE(c.bios_thunks.empty());
  EXPECT_EQ(c.out_dir, dir_ / "generated");
  EXPECT_TRUE(c.strict);
  // The default differs from the full fixture's "reachable", so the two tests together cover both
  // allowed values.
  EXPECT_EQ(c.discovery, "whole-image");
  // The stem comes from the name of the executable, here x.exe. The cases below show that folders
  // are dropped, that .BIN is cut off while the .57 of a boot name stays, and that a path ending
  // in a slash gives an empty stem.
  EXPECT_EQ(c.out_stem, "x");
  EXPECT_TRUE(c.patches.empty());
  // A [game] table without exe, so that each case can add its own as the last key.
  const std::string game = "[game]\nname=\"t\"\nload_address=\"80010000\"\ntext_size=\"1000\"\n";
  EXPECT_EQ(load(kSeeds + game + "exe = \"disc/GAME.BIN\"\n").out_stem, "GAME");
  EXPECT_EQ(load(kSeeds + game + "exe = \"VLTD_103.57\"\n").out_stem, "VLTD_103.57");
  EXPECT_EQ(load(kSeeds + game + "exe = \"disc/\"\n").out_stem, "");
  c = load("[recompiler]\nseeds=\"s\"\nhot_funcs=[\"80010000\"]\n" + game + "exe=\"x\"\n");
  EXPECT_TRUE(c.load_charge_batch_funcs.empty());
  // Without func the whole query counts as unset: the event horizon site is dropped without an
  // error. Once func is given, all five addresses are required, as Refusals shows.
  c = load(std::string(kMinimalGame) + "[load_accel.vsync_query]\nevent_horizon_sites = [\"80010000\"]\n");
  EXPECT_EQ(c.vsync_query_func, 0u);
  EXPECT_TRUE(c.vsync_query_event_horizon_sites.empty());
}

TEST_F(GameToml, GameTableRules) {
  // With both tables present the name is taken from [game], not from [program].
  EXPECT_EQ(load(kSeeds + "[game]\nname=\"g\"\nexe=\"x\"\nload_address=\"80010000\"\ntext_size=\"1000\"\n"
                 "[program]\nname=\"p\"\n").name,
            "g");
  // kMinimalGame ends inside [game], so the added key belongs to that table. 4294967298 is 2 to
  // the 32nd plus 2, and the low 32 bits leave 2.
  EXPECT_EQ(load(std::string(kMinimalGame) + "players = 4294967298\n").players, 2);
  // The single key disc gives the same kind of list as discs, with one entry.
  EXPECT_EQ(load(std::string(kMinimalGame) + "disc = \"one.cue\"\n").discs,
            (std::vector<fs::path>{dir_ / "one.cue"}));
  EXPECT_TRUE(load(std::string(kMinimalGame) + "program_discs = []\n").program_discs.empty());
}

// Gives the reader files with one thing wrong and compares the complete message. The cases are
// grouped by table, and each group has a base text that is valid up to the added lines. When a
// file breaks two rules, the expected message also fixes which rule is looked at first.
TEST_F(GameToml, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string g = kMinimalGame;
  // Two discs are enough for the position rule: positions count from 1, so 3 is past the end, and
  // 1 given twice is a repeat.
  const std::string two_discs = g + "discs = [\"a.cue\", \"b.cue\"]\n";
  // A SHA-256 hash has 64 hexadecimal digits. Dropping one letter gives the wrong length; dropping
  // one and adding 'g' keeps the length but puts in a character that is no digit.
  const std::string sha = std::string(64, 'a');
  const std::string quality =
      "{path}: [quality.*] graphics presets are no longer supported; delete the [quality] tables "
      "(the title's [video] keys are its only look, and players adjust it through the built-in "
      "CRT Filter and Image Filtering mods, docs/config_schema.md)";
  // The start of two messages. The offending number follows it, as 0x00800000 when it fits 32 bits
  // and as the decimal 4294967296 when it does not.
  const std::string floor_msg =
      "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
      "prefix allowed): ";
  // Seventeen routes with different arms, so none is a duplicate and only the limit of 16 is
  // broken.
  std::string routes17 = g;
  for (int i = 0; i < 17; ++i) routes17 += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(i) + "\nlbas = [1]\n";
  // Nine predicates in an array of inline tables, one over the limit of 8. TOML allows the comma
  // after the last one.
  std::string gates9 = g + "[timing]\nguest_cycle_scale_gate = [";
  for (int i = 0; i < 9; ++i) gates9 += "{addr = 0, value = 0},";
  gates9 += "]\n";
  // Some numbers aim at a conversion. 4294967300 would become a valid 4 if cut to 32 bits, and
  // 4.0004 would round to 4000 thousandths, so both must be tested at full precision. The
  // controller words are put in lower case before the test ('analog', "hybrid"), while "Bilinear"
  // is refused as written. Clamps at 80011000 and 00011000 are one physical address and count as
  // duplicates.
  const Case cases[] = {
      {"[other]\nx = 1\n", "{path}: missing [game] (or [program]) block"},
      {"[game]\nname = \"t\"\n", "{path}: [game] missing 'exe' or 'rom' field"},
      {"[game]\nname=\"t\"\nexe=\"x\"\ntext_size=\"1000\"\n",
       "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
      {"[game]\nname=\"t\"\nexe=\"x\"\nload_address=\"80010000\"\n",
       "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
      {two_discs + "program_discs = [1, 1]\n",
       "[game] program_discs must list distinct 1-based positions in [game] discs; got 1 with 2 disc(s)"},
      {two_discs + "program_discs = [3]\n",
       "[game] program_discs must list distinct 1-based positions in [game] discs; got 3 with 2 disc(s)"},
      {g + "program_discs = [1]\n",
       "[game] program_discs must list distinct 1-based positions in [game] discs; got 1 with 0 disc(s)"},
      {g + "required_disc_sha256 = []\n", "game.required_disc_sha256 must not be empty"},
      {g + "required_disc_fps = [\"" + sha.substr(1) + "\"]\n",
       "game.required_disc_fps requires 64 hexadecimal characters per hash"},
      {g + "required_disc_sha256 = [\"" + sha.substr(1) + "g\"]\n",
       "game.required_disc_sha256 requires 64 hexadecimal characters per hash"},
      {kSeeds + "[game]\nname=\"t\"\nexe=\"x\"\nload_address=\"80010000\"\ntext_size=\"1000\"\ndisc_crc=\"\"\n",
       "config field 'game.disc_crc': expected hex string, got '' (stoul)"},
      {g + "[runtime]\ndebug_port = 65536\n", "[runtime] debug_port out of range (0..65535): 65536"},
      {g + "[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
      {g + "[runtime]\ncontroller = \"Analog\"\n",
       "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
      {g + "[runtime]\ninstant_max_per_frame = 0\n",
       "[runtime] instant_max_per_frame out of range (1..4096): 0"},
      {g + "[runtime]\noverlay_region_floor = 0x800000\n", floor_msg + "0x00800000"},
      {g + "[runtime]\noverlay_region_floor = 0x100000000\n", floor_msg + "4294967296"},
      {g + "[runtime]\noverlay_capture_persist_dir = \"captures/../x\"\n",
       "runtime.overlay_capture_persist_dir must stay inside the project"},
      {g + "[runtime]\noverlay_capture_persist_dir = \"C:captures\"\n",
       "runtime.overlay_capture_persist_dir must be project-relative"},
      {g + "[runtime]\noverlay_capture_persist_dir = \"/abs\"\n",
       "runtime.overlay_capture_persist_dir must be project-relative"},
      {g + "[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"\n",
       "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
      {routes17, "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {g + "[runtime]\nwarm_cd_routes = []\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {g + "[runtime.warm_cd_routes]\narm_lba = 1\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {g + "[runtime]\nwarm_cd_routes = [1]\n", "[[runtime.warm_cd_routes]] entries must be tables"},
      {g + "[[runtime.warm_cd_routes]]\narm_lba = 1\n",
       "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
      {g + "[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = [1]\n",
       "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
      {g + "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []\n",
       "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
      {g + "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2147483648]\n",
       "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
      {g + "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 4097\n",
       "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
      {g + "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [200, 201]\n"
           "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [200, 300]\n",
       "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 100 / first LBA 200"},
      {g + "[quendle_timing]\nextra_early = 61\n", "[quendle_timing] extra_early out of range (0..60): 61"},
      {g + "[timing]\nguest_cycle_scale = 65\n", "[timing] guest_cycle_scale must be 1..64"},
      {gates9, "[timing] guest_cycle_scale_gate: at most 8 predicates"},
      {g + "[timing]\nguest_cycle_scale_gate = { addr = 0x80001002, value = 1 }\n",
       "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
      {g + "[timing]\nguest_cycle_scale_gate = { addr = 0x00800000, value = 1 }\n",
       "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
      {g + "[timing]\nguest_cycle_scale_gate = { addr = 0, value = 1, size = 3 }\n",
       "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
      {g + "[timing]\nguest_cycle_scale_gate = { addr = 0, value = -1 }\n",
       "[timing] guest_cycle_scale_gate: value must be 0..0xFFFFFFFF"},
      {g + "[video]\nsupersampling = 33\n", "[video] supersampling out of range (1..32): 33"},
      {g + "[video]\ninternal_resolution = 1\n",
       "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of lines"},
      {g + "[video]\ninternal_resolution = \"1\"\n",
       "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of lines"},
      {g + "[video]\ninternal_resolution = 8641\n",
       "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a number of lines"},
      {g + "[video]\ndynamic_resolution_min = \"auto\"\n",
       "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines"},
      {g + "[video]\nmatch_display_max_lines = 239\n",
       "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 239"},
      {g + "[video]\nsupersample_disable_at_lines = 100\n",
       "[video] supersample_disable_at_lines must be 0 or 240..8640: 100"},
      {g + "[video]\nwindow_width = 639\n", "[video] window_width out of range (640..7680): 639"},
      {g + "[video]\nsupersample = 4.0004\n", "[video] supersample out of range (1.0..4.0): 4.0004"},
      {g + "[video]\nbloom = -0.1\n", "[video] bloom out of range (0.0..2.0): -0.1"},
      {g + "[video]\nantialiasing_mode = \"msaa\"\n",
       "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": msaa"},
      {g + "[video]\ntexture_filtering = \"Bilinear\"\n",
       "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": Bilinear"},
      {g + "[video]\nrenderer = \"d3d\"\n", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": d3d"},
      {g + "[video]\nvsync = \"fast\"\n",
       "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": fast"},
      {g + "[video]\ncrt_filter = \"pvm\"\n",
       "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm"},
      {g + "[video]\nframe_generation_method = \"x\"\n",
       "[video] frame_generation_method must be \"redraw\"|\"reprojection\": x"},
      {g + "[video]\npgxp_seam = \"x\"\n", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
      {g + "[video]\ntexture_lod = \"x\"\n", "[video] texture_lod must be \"off\" or \"mipmap\": x"},
      {g + "[video]\ndithering = \"x\"\n", "[video] dithering must be \"on\", \"fine\" or \"off\": x"},
      {g + "[video]\nanisotropic_filtering = 17\n", "[video] anisotropic_filtering must be 1..16: 17"},
      {g + "[video]\nframe_interpolation_fps = 60\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {g + "[video]\nframe_interpolation_fps = -5\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {g + "[video]\nfmv_skip_no_xa_hold = 3\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
      {g + "[video]\nfmv_skip_no_xa_hold = 4294967300\n",
       "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
      {g + "[video]\naspect_ratio = \"5:4\"\n",
       "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 5:4"},
      {g + "[audio]\nbuffer_ms = 29\n", "[audio] buffer_ms out of range (30..500): 29"},
      {g + "[controller]\np1_mode = \"HYBRID\"\n",
       "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. Use \"analog\" or \"digital\" here."},
      {g + "[controller]\ndeadzone = 32768\n", "[controller] deadzone out of range (0..32767): 32768"},
      {g + "[controller]\nanti_deadzone = -1\n", "[controller] anti_deadzone out of range (0..32767): -1"},
      {g + "[controller]\nmultitap_port = 3\n", "[controller] multitap_port must be 1 or 2, got 3"},
      {g + "[controller]\ndirect_shortcut = \"jump\"\n",
       "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got 'jump'"},
      {g + "[controller]\ndirect_shortcut = \"rewind\"\n", "[controller] direct_shortcut needs direct_shortcut_button"},
      {g + "[quality.low]\n", quality},
      {g + "[quality]\n", quality},
      {g + "[[draw_distance.clamp]]\naddress=\"80011002\"\nexpected=\"24A50010\"\nreg=5\nmax=1\n",
       "{path}: draw-distance clamp address 0x80011002 is not instruction-aligned"},
      {g + "[[draw_distance.clamp]]\naddress=\"80011000\"\nexpected=\"24A50010\"\nreg=5\nmax=1\n"
           "[[draw_distance.clamp]]\naddress=\"00011000\"\nexpected=\"24A50010\"\nreg=5\nmax=1\n",
       "{path}: duplicate draw-distance clamp address 0x00011000"},
      {g + "[[draw_distance.clamp]]\naddress=\"80011000\"\nexpected=\"24A50010\"\nreg=0\nmax=1\n",
       "{path}: draw-distance clamp at 0x80011000: reg must be 1..31"},
      {g + "[[draw_distance.clamp]]\naddress=\"80011000\"\nexpected=\"24A50010\"\nreg=5\nmax=2147483648\n",
       "{path}: draw-distance clamp at 0x80011000: max is not a signed 32-bit value"},
      {g + "[[draw_distance.clamp]]\naddress=\"80011000\"\nexpected=\"3C050010\"\nreg=5\nmax=1\n",
       "{path}: draw-distance clamp at 0x80011000: expected 0x3C050010 must be an ALU instruction that reads reg 5"},
      {g + "[recompiler.geometry_control_frames]\n\"80030000\" = \"1frame\"\n",
       "geometry_control_frames requires aligned entries and C guard identifiers"},
      {g + "[recompiler.geometry_control_frames]\n\"80030002\" = \"frame\"\n",
       "geometry_control_frames requires aligned entries and C guard identifiers"},
      {"[recompiler]\nseeds = \"s\"\ngeometry_scratch_frames = [\"A0030000\"]\n"
       "[recompiler.geometry_control_frames]\n\"80030000\" = \"frame\"\n" + g.substr(kSeeds.size()),
       "geometry_scratch_frames requires an exact geometry_control_frames guard"},
      {g + "[[mod_immediate.sites]]\naddress=\"80012000\"\nexpected=\"24020005\"\ngroup=0\nvalues=[65536]\n",
       "{path}: mod_immediate site 0x80012000: value 65536 does not fit 16 bits"},
      {g + "[[mod_immediate.sites]]\naddress=\"80012000\"\nexpected=\"24020005\"\ngroup=0\nvalues=[]\n",
       "{path}: mod_immediate site 0x80012000: values must list at least one immediate"},
      {g + "[[mod_immediate.sites]]\naddress=\"80012000\"\nexpected=\"24020005\"\ngroup=0\n"
           "values=[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]\n",
       "{path}: mod_immediate site 0x80012000: at most 15 values"},
      {g + "[[mod_immediate.sites]]\naddress=\"80012000\"\nexpected=\"9C020005\"\ngroup=0\nvalues=[1]\n",
       "{path}: mod_immediate site 0x80012000: expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
      {g + "[[mod_immediate.sites]]\naddress=\"80812000\"\nexpected=\"24020005\"\ngroup=0\nvalues=[1]\n",
       "{path}: mod_immediate site 0x80812000: address is not main RAM"},
      {g + "[[mod_immediate.sites]]\naddress=\"80012000\"\nexpected=\"24020005\"\ngroup=64\nvalues=[1]\n",
       "{path}: mod_immediate site 0x80012000: group must be 0..63"},
      {g + "[[mod_immediate.sites]]\naddress=\"80012000\"\nexpected=\"24020005\"\ngroup=0\nvalues=[1]\n"
           "[[mod_immediate.sites]]\naddress=\"A0012000\"\nexpected=\"24020005\"\ngroup=1\nvalues=[2]\n",
       "{path}: duplicate mod_immediate site 0xA0012000"},
  };
  // kMinimalGame without its [recompiler] table. TOML does not allow a table to be defined twice,
  // so cases that need other [recompiler] keys have to start from this.
  const std::string game = g.substr(kSeeds.size());
  // The rest of a valid patch entry; cases put the id in front of it.
  const std::string patch = "address=\"80010000\"\nexpected=\"0\"\nreplacement=\"0\"\n";
  // Alignment is tested before duplicate ids: the second patch 'a' at 80010006 breaks both rules
  // and reports the alignment. At 80010008 only the id is wrong. The patches at 80010000 and
  // A0010000 have different ids but the same physical address 0x00010000.
  const Case recompiler_cases[] = {
      {game, "{path}: missing [recompiler] block"},
      {game + "[recompiler]\nstrict = true\n", "{path}: [recompiler] missing 'seeds' field"},
      {game + "[recompiler]\nseeds = \"s\"\ndiscovery = \"Reachable\"\n",
       "{path}: [recompiler].discovery must be 'whole-image' or 'reachable'"},
      {g + "[[recompiler.patch]]\nid = \"\"\n" + patch, "recompiler.patch.id must not be empty"},
      {g + "[[recompiler.patch]]\nid=\"a\"\naddress=\"80010002\"\nexpected=\"0\"\nreplacement=\"0\"\n",
       "{path}: recompiler patch 'a' address 0x80010002 is not instruction-aligned"},
      {g + "[[recompiler.patch]]\nid=\"a\"\n" + patch + "[[recompiler.patch]]\nid=\"a\"\n"
           "address=\"80010006\"\nexpected=\"0\"\nreplacement=\"0\"\n",
       "{path}: recompiler patch 'a' address 0x80010006 is not instruction-aligned"},
      {g + "[[recompiler.patch]]\nid=\"a\"\n" + patch + "[[recompiler.patch]]\nid=\"a\"\n"
           "address=\"80010008\"\nexpected=\"0\"\nreplacement=\"0\"\n",
       "{path}: duplicate [[recompiler.patch]] id 'a'"},
      {g + "[[recompiler.patch]]\nid=\"a\"\n" + patch + "[[recompiler.patch]]\nid=\"b\"\n"
           "address=\"A0010000\"\nexpected=\"0\"\nreplacement=\"0\"\n",
       "{path}: duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)"},
      {"[recompiler]\nseeds = \"s\"\nmod_instruction_sites = [\"C0001000\"]\n" + game,
       "mod instruction site must be aligned main RAM"},
      {"[recompiler]\nseeds = \"s\"\nmod_instruction_sites = [\"80010002\"]\n" + game,
       "mod instruction site must be aligned main RAM"},
      {g + "[load_accel.vsync_query]\nfunc = \"80010000\"\ncounter_addr = \"80010004\"\n",
       "{path}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
       "timer1_cache_addr must be set together"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.error) << c.text;
  for (const Case& c : recompiler_cases) EXPECT_EQ(refusal(c.text), c.error) << c.text;

  // A valid split viewport still inside [netplay], so the cases can add further keys to that
  // table.
  const std::string vp = g + "[netplay]\nlocal_viewport = \"vertical_split\"\n";
  // Seventeen sites, one too many. The address "1" is not aligned either, so the expected message
  // shows that the count is tested before the addresses.
  std::string sites17 = vp + "local_viewport_renderer = \"projection\"\nlocal_viewport_width_sites = [";
  for (int i = 0; i < 17; ++i) sites17 += "\"1\",";
  sites17 += "]\n";
  // The viewport options depend on each other: aspect, renderer and state address need
  // local_viewport, and width sites also need the projection renderer. 80018000 and 00018000 are
  // one physical address and so a duplicate. 80018002 fails on alignment, 80800000 on its range.
  const Case netplay_cases[] = {
      {g + "[netplay]\nlocal_viewport = \"Horizontal\"\n",
       "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
      {vp + "local_viewport_aspect = \"4:3\"\n",
       "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
      {g + "[netplay]\nlocal_viewport_aspect = \"16:9\"\n", "[netplay] local_viewport_aspect requires local_viewport"},
      {vp + "local_viewport_renderer = \"\"\n",
       "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
      {g + "[netplay]\nlocal_viewport_renderer = \"projection\"\n",
       "[netplay] local_viewport_renderer requires local_viewport"},
      {vp + "local_viewport_renderer = \"native_wide\"\nlocal_viewport_width_sites = [\"80018000\"]\n",
       "[netplay] local_viewport_width_sites requires projection renderer"},
      {sites17, "[netplay] local_viewport_width_sites supports at most 16 sites"},
      {vp + "local_viewport_renderer = \"projection\"\nlocal_viewport_width_sites = [\"80018002\"]\n",
       "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
      {vp + "local_viewport_renderer = \"projection\"\nlocal_viewport_width_sites = [\"80800000\"]\n",
       "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
      {vp + "local_viewport_renderer = \"projection\"\nlocal_viewport_width_sites = [\"80018000\", \"00018000\"]\n",
       "[netplay] duplicate local_viewport_width_sites address"},
      {g + "[netplay]\nlocal_viewport_state_addr = \"80019000\"\n",
       "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
      {g + "[netplay]\nlocal_viewport_state_addr = \"1\"\nlocal_viewport_state_values = [\"1\"]\n",
       "[netplay] local_viewport_state_addr requires local_viewport"},
      {vp + "local_viewport_state_addr = \"1\"\nlocal_viewport_state_values = []\n",
       "[netplay] local_viewport_state_values must not be empty"},
  };
  for (const Case& c : netplay_cases) EXPECT_EQ(refusal(c.text), c.error) << c.text;

  const std::string ws = g + "[widescreen]\n";
  // One signed_x_bound entry at a fixed, valid address, so the instruction word decides the
  // result.
  auto bound = [&](const char* expected) {
    return ws + "[[widescreen.signed_x_bound]]\naddress = \"80022000\"\nexpected = \"" + expected + "\"\n";
  };
  // The four bad words each break one rule: 0x2422FEC0 adds to register 1 and not to $zero,
  // 0x3400FEC0 writes to $zero, 0x24020000 has an edge of 0, and 0x8C020000 is a load. A
  // sprite_anchor_addr of "0" counts as not given, and a HUD range whose two ends are equal counts
  // as empty.
  const Case widescreen_cases[] = {
      {ws + "sprite_tag_funcs = [\"80020000\"]\n", "{path}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
      {ws + "sprite_tag_funcs = [\"80020000\"]\nsprite_anchor_addr = \"0\"\n",
       "{path}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
      {ws + "auto_ui_anchor = \"Edges\"\n",
       "{path}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"Edges\""},
      {ws + "auto_ui_size = \"big\"\n",
       "{path}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
      {ws + "gameplay_state_addr = \"80021000\"\n",
       "{path}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
      {ws + "gameplay_state_values = [\"1\"]\n",
       "{path}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
      {ws + "gameplay_state_addr = \"80021000\"\ngameplay_state_values = []\n",
       "{path}: [widescreen] gameplay_state_values must not be empty"},
      {ws + "nw_left_hud_packet_lo = \"1\"\n",
       "{path}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
      {ws + "nw_left_hud_packet_lo = \"80010000\"\nnw_left_hud_packet_hi = \"80010000\"\n",
       "{path}: [widescreen] nw_left_hud_packet range is empty or reversed"},
      {ws + "nw_left_hud_packet_lo = \"80020000\"\nnw_left_hud_packet_hi = \"80010000\"\n",
       "{path}: [widescreen] nw_left_hud_packet range is empty or reversed"},
      {ws + "nw_textured_edge_scale = 99\n", "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
      {ws + "nw_textured_edge_scale = 401\n", "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
      {bound("2422FEC0"), "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
      {bound("3400FEC0"), "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
      {bound("24020000"), "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
      {bound("8C020000"), "{path}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
      {bound("3C000140") + "[[widescreen.signed_x_bound]]\naddress = \"00022000\"\nexpected = \"3C000140\"\n",
       "{path}: duplicate [[widescreen.signed_x_bound]] address 0x00022000"},
  };
  for (const Case& c : widescreen_cases) EXPECT_EQ(refusal(c.text), c.error) << c.text;
  const std::string bg = g + "[widescreen.bg2d]\n";
  // 48 is positive but no power of two. 0 gets the other message, so the test for a positive
  // number comes first.
  EXPECT_EQ(refusal(bg + "ring_cols = 48\n"), "widescreen.bg2d.ring_cols must be a power of two");
  EXPECT_EQ(refusal(bg + "ring_cols = 0\n"), "widescreen.bg2d.ring_cols must be a positive 32-bit integer");
  EXPECT_EQ(refusal(bg + "packet_cap = -1\n"), "widescreen.bg2d.packet_cap must be a positive 32-bit integer");
  EXPECT_EQ(refusal(bg + "packet_cap = 4294967296\n"), "widescreen.bg2d.packet_cap must be a positive 32-bit integer");
  EXPECT_EQ(refusal(bg + "layer_base = \"q\"\n"),
            "config field 'widescreen.bg2d.layer_base': expected hex string, got 'q' (stoul)");
  std::string dome = g + "[widescreen.dome]\ncall_sites = [";
  // The same address forty times over: repeats are neither refused nor merged, and all forty
  // entries are kept.
  for (int i = 0; i < 40; ++i) dome += "\"80025000\",";
  EXPECT_EQ(load(dome + "]\n").ws_dome_call_sites.size(), 40u);
  // The values at the limits that must pass, next to the refused 99 and 401. 0 is allowed on its
  // own, outside the range from 100 to 400.
  for (int scale : {0, 100, 400})
    EXPECT_EQ(load(ws + "nw_textured_edge_scale = " + std::to_string(scale) + "\n").ws_nw_textured_edge_scale, scale);
  // An empty list needs no anchor address; a list with one function does.
  EXPECT_TRUE(load(ws + "sprite_tag_funcs = []\n").ws_sprite_tag_funcs.empty());
  // Empty strings switch the split viewport off. The empty aspect is then accepted too, although a
  // real aspect without a viewport is refused.
  GameConfig off = load(g + "[netplay]\nlocal_viewport = \"\"\nlocal_viewport_aspect = \"\"\n");
  EXPECT_TRUE(off.netplay_local_viewport.empty());
  EXPECT_FALSE(off.netplay_has_required_leadout_lba);
  // Only the beginning is compared, because the rest of the message is the TOML library's own
  // account of the error.
  EXPECT_EQ(refusal("[game\n").rfind("TOML syntax error in {path}: ", 0), 0u);
  // An empty file is valid TOML, so it gets as far as the table checks; [game] is looked for
  // before [recompiler].
  EXPECT_EQ(refusal(""), "{path}: missing [game] (or [program]) block");
}

// The counterpart of Refusals: values at the edge of a range, other spellings of a key and the
// order of precedence, all of which must load. When a limit changes, both tests need a look.
TEST_F(GameToml, AcceptedEdgeValues) {
  const std::string g = kMinimalGame;
  EXPECT_EQ(load(g + "[runtime]\ndebug_port = 65535\n").runtime.debug_port, 65535);
  EXPECT_EQ(load(g + "[runtime]\nmemcard_dir = \"/cards\"\n").runtime.memcard_dir, fs::path("/cards"));
  EXPECT_EQ(load(g + "[runtime]\noverlay_region_floor = 0x10000\n").runtime.overlay_region_floor, 0x10000u);
  // A folder named with three dots is an ordinary name and "." stays in place. Only a ".." part
  // leads out of the project, and that is refused.
  EXPECT_EQ(load(g + "[runtime]\noverlay_capture_persist_dir = \"./.../x\"\n").runtime.overlay_capture_persist_dir,
            "./.../x");
  // "auto" is stored as -2, apart from the positive numbers of lines. It is allowed here but not
  // for dynamic_resolution_min.
  EXPECT_EQ(load(g + "[video]\ninternal_resolution = \"auto\"\n").runtime.internal_resolution, -2);
  EXPECT_EQ(load(g + "[video]\ninternal_resolution = 8640\n").runtime.internal_resolution, 8640);
  // A whole number without a decimal point is accepted where a fraction is usual, here and for
  // bloom.
  EXPECT_EQ(load(g + "[video]\nsupersample = 2\n").runtime.supersample_milli, 2000);
  EXPECT_EQ(load(g + "[video]\nbloom = 2\n").runtime.bloom, 2.0f);
  // Out of range, but pulled to the nearest limit and not refused as bloom is.
  EXPECT_EQ(load(g + "[video]\nscanline_strength = -2\n").runtime.scanline_strength, 0.0);
  EXPECT_EQ(load(g + "[video]\nmatch_display_max_lines = 240\n").runtime.match_display_max_lines, 240);
  // An accepted word that the refusal message for dithering does not list.
  EXPECT_EQ(load(g + "[video]\ndithering = \"scaled\"\n").runtime.dithering, 1);
  EXPECT_EQ(load(g + "[controller]\np1_mode = \"negcon\"\n").runtime.p1_mode, 1);
  // All three places name a language, and the one in [runtime] wins. Without it the default of
  // [localization] comes before its language, as the full fixture shows.
  EXPECT_EQ(load(g + "[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n[runtime]\nlanguage = \"it\"\n")
                .runtime.language,
            "it");
  // A single inline table is taken as a list of one.
  EXPECT_EQ(load(g + "[timing]\nguest_cycle_scale_gate = { addr = 0x80001000, value = 1 }\n")
                .runtime.guest_cycle_scale_gate.size(),
            1u);
  testing::internal::CaptureStderr();
  // The old singular table still works and gives one route. The warning is compared in full, so
  // nothing else may be printed during the load.
  GameConfig c = load(g + "[runtime.warm_cd_route]\narm_lba = 5\nlbas = [6]\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
  EXPECT_EQ(c.runtime.warm_cd_routes.size(), 1u);
  // Two sites at one address are accepted when their expected words differ, 0x24020005 and
  // 0x24030005. In Refusals the word is the same and the physical address is the same, and there
  // the second site is a duplicate.
  c = load(g + "[[mod_immediate.sites]]\naddress=\"80012000\"\nexpected=\"24020005\"\ngroup=0\nvalues=[1]\n"
               "[[mod_immediate.sites]]\naddress=\"80012000\"\nexpected=\"24030005\"\ngroup=0\nvalues=[1]\n");
  EXPECT_EQ(c.mod_immediate_sites.size(), 2u);
}

// Tables which register fields count as read by an instruction word. The clamp refusals rest on
// this check. JR does read register 5 but is no ALU instruction, so the answer is false; register
// 0 and the out-of-range 32 are false as well.
TEST(DrawDistanceClampReads, Table) {
  struct Case {
    uint32_t ins, reg;
    bool reads;
  } cases[] = {
      {0x24A50010, 5, true},   // addiu a1, a1, 16: rs = 5
      {0x24A50010, 4, false},
      {0x3C050010, 5, false},  // lui
      {0x00052080, 5, true},   // sll a0, a1, 2: rt = 5
      {0x00A02080, 5, false},  // sll with rs = 5 only
      {0x00A42004, 5, true},   // sllv
      {0x00A42021, 4, true},   // addu
      {0x00A00008, 5, false},  // jr
      {0x00A4202A, 5, true},   // slt
      {0x24A50010, 0, false},
      {0x24A50010, 32, false},
  };
  // The instruction word is printed in hexadecimal, in the form used in the table.
  for (const Case& c : cases) EXPECT_EQ(draw_distance_clamp_reads(c.ins, c.reg), c.reads) << std::hex << c.ins;
}

// A command line is cut into words without a shell. Quotes and a backslash keep blanks inside a
// word, and ';' is an ordinary character, so it stays in "x y;" and does not start a second
// command.
TEST(SplitCommandWords, NoShellInterpretation) {
  std::vector<std::string> w;
  std::string err;
  ASSERT_TRUE(split_command_words("cc -O2 \"a b.c\" x\\ y; rm -rf /", w, err));
  EXPECT_EQ(w, (std::vector<std::string>{"cc", "-O2", "a b.c", "x y;", "rm", "-rf", "/"}));
  // An open quote and a line break are refused, so the caller gets no half-split command to run.
  EXPECT_FALSE(split_command_words("cc \"open", w, err));
  EXPECT_FALSE(split_command_words("cc\nrm", w, err));
}

class ControllerEdit : public config_test::ScratchDir {
 protected:
  // Writes the text, sets the one key and returns the whole new file, so a case also shows that
  // the other lines were left as they were.
  std::string edit(const std::string& before, bool value = true) {
    fs::path p = write("game.toml", before);
    EXPECT_TRUE(upsert_game_toml_controller_bool(p, "multitap_analog", value));
    return read_file(p);
  }
};

TEST_F(ControllerEdit, Cases) {
  // When [controller] is missing it is added at the end after a blank line. Otherwise the key's
  // line is replaced whole, losing its indent and trailing remark, or a new line goes in after the
  // table's last line that is not blank. A commented-out key, a longer key name and
  // [controller.extra] do not count as matches, and CRLF line ends become LF.
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"[game]\nname = \"x\"\n", "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
      {"[video]\nx = [1]", "[video]\nx = [1]\n\n[controller]\nmultitap_analog = true\n"},
      {"# top\n[controller]\n  multitap_analog = false # chosen\nother = 1\n",
       "# top\n[controller]\nmultitap_analog = true\nother = 1\n"},
      {"[controller]\n[audio]\nspu_hq = true\n", "[controller]\nmultitap_analog = true\n[audio]\nspu_hq = true\n"},
      {"[controller]\nmultitap = true\n\n\n[audio]\n", "[controller]\nmultitap = true\nmultitap_analog = true\n\n\n[audio]\n"},
      {"[controller]\n# multitap_analog = false\n", "[controller]\n# multitap_analog = false\nmultitap_analog = true\n"},
      // The key however many blanks stand before its "=" (a second line
      // for it would make the file refuse to read).
      {"[controller]\nmultitap_analog_extra = 1\nmultitap_analog  = false\n",
       "[controller]\nmultitap_analog_extra = 1\nmultitap_analog = true\n"},
      {"[controller]\nmultitap_analog\t= false\n", "[controller]\nmultitap_analog = true\n"},
      {"[controller.extra]\na = 1\n[controller] # pads\nmultitap_analog=false",
       "[controller.extra]\na = 1\n[controller] # pads\nmultitap_analog = true"},
      {"[controller]\r\nmultitap_analog = false\r\n", "[controller]\nmultitap_analog = true\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(edit(c.before), c.after) << c.before;
  // The other value, and the case where the key is already there with a different setting.
  EXPECT_EQ(edit("[controller]\nmultitap_analog = true\n", false), "[controller]\nmultitap_analog = false\n");
}

// A layout the text edit does not follow would give a file that does not
// read (a second [controller] table, a second key): the edit is refused, the
// file stays as it was, and the log says why.
TEST_F(ControllerEdit, ALayoutTheEditDoesNotFollowIsLeftAlone) {
  // Four valid TOML spellings that a line-by-line search misses: an inline table, blanks inside
  // the brackets, a quoted key and a dotted key.
  for (const char* before : {"controller = { multitap = true }\n", "[ controller ]\nmultitap = true\n",
                             "[controller]\n\"multitap_analog\" = false\n", "controller.multitap_analog = false\n"}) {
    const fs::path p = write("game.toml", before);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(upsert_game_toml_controller_bool(p, "multitap_analog", true)) << before;
    const std::string err = testing::internal::GetCapturedStderr();
    // The file must still be exactly what was written, since a refused edit may not leave a partly
    // changed file.
    EXPECT_EQ(read_file(p), before);
    EXPECT_NE(err.find("tavrun: game.toml not updated (" + p.string() + ": its [controller] table is laid out in a way "
                       "the edit does not follow)"),
              std::string::npos)
        << err;
  }
  // One that does not read as TOML is not edited either.
  const fs::path p = write("game.toml", "[controller\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(upsert_game_toml_controller_bool(p, "multitap_analog", true));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("it does not read as TOML"), std::string::npos);
  EXPECT_EQ(read_file(p), "[controller\n");
}

TEST_F(ControllerEdit, NeverCreatesOrBlanksAFile) {
  testing::internal::CaptureStderr();
  // The edit is for existing files only. A missing file stays missing, and a folder of that name
  // is refused.
  EXPECT_FALSE(upsert_game_toml_controller_bool(dir_ / "missing.toml", "multitap_analog", true));
  EXPECT_FALSE(fs::exists(dir_ / "missing.toml"));
  fs::create_directories(dir_ / "folder.toml");
  EXPECT_FALSE(upsert_game_toml_controller_bool(dir_ / "folder.toml", "multitap_analog", true));
  // Ends the capture so that the messages stay out of the log; their text is not checked.
  testing::internal::GetCapturedStderr();
  fs::path p = write("game.toml", "[game]\n");
  // An empty key would give a line that is not TOML, so it is refused before the file is touched.
  EXPECT_FALSE(upsert_game_toml_controller_bool(p, "", true));
  EXPECT_EQ(read_file(p), "[game]\n");
}

// Compares the hash of an untouched configuration with a fixed number. A change to the record's
// layout, or to a default that goes into it, appears here even when the tests that compare two
// hashes with each other still pass.
TEST(OverlayConfigHash, DefaultRecord) {
  // Worked out byte by byte from the section table, independently of the
  // implementation.
  EXPECT_EQ(overlay_codegen_config_hash(GameConfig{}), 0x2dfd39c3u);
}

TEST(OverlayConfigHash, OrderDuplicatesAndMasking) {
  GameConfig a;
  a.ws_cull_bias_sites = {0x80010000u, 0x80010010u};
  a.ws_cull_packed_x = {{0x80012340u, 0x00A6202Bu}, {0x80012350u, 0x00A6202Bu}};
  a.load_charge_batch_funcs = {1, 2};
  GameConfig b = a;
  // The same two sites in another order with one repeated. The hash must not change, because the
  // list stands for a set of addresses.
  b.ws_cull_bias_sites = {0x80010010u, 0x80010000u, 0x80010010u};
  std::reverse(b.ws_cull_packed_x.begin(), b.ws_cull_packed_x.end());
  EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b)) << "order and repeats in a words list";
  // Clears the segment bits, turning 0x80012350 into 0x00012350, the same place in RAM.
  b.ws_cull_packed_x[0].address &= 0x1FFFFFFFu;
  EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b)) << "packed-x sites hash physically";
  // This list is hashed as it stands, unlike the sites above. From here on b differs from a, so
  // checks that expect equal hashes have to come before this line.
  b.load_charge_batch_funcs = {2, 1, 1};
  EXPECT_NE(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b)) << "the batch list keeps repeats";

  GameConfig k0, k1;
  k0.ws_cull_angle = {{0x80026500u, 0x240203FFu}};
  // The same physical address as in k0 without the KSEG0 bit. Packed-x sites would hash alike
  // here, angle sites do not.
  k1.ws_cull_angle = {{0x00026500u, 0x240203FFu}};
  EXPECT_NE(overlay_codegen_config_hash(k0), overlay_codegen_config_hash(k1)) << "angle sites hash as written";

  GameConfig o;
  const uint32_t base = overlay_codegen_config_hash(o);
  // Changes the order of the forward offsets; which axis has which offset is part of the hash.
  o.ws_aspect_cone_forward_offsets[0] = 2;
  o.ws_aspect_cone_forward_offsets[1] = 0;
  EXPECT_NE(overlay_codegen_config_hash(o), base);
  // Changes settings that the hash has to leave out, so that editing them does not alter it.
  GameConfig ignored;
  ignored.hot_funcs = {1};
  ignored.name = "other";
  ignored.draw_distance_clamps = {{0x80011000u, 0x24A50010u, 5, 1}};
  EXPECT_EQ(overlay_codegen_config_hash(ignored), base) << "members outside the code-generator inputs";
  GameConfig empty_frames;
  empty_frames.ws_cull_keep.clear();
  EXPECT_EQ(overlay_codegen_config_hash(empty_frames), base);
}

// With clip-edge load sites present and no width set, the hash is the same as for a written width
// of 256, taken from the screen widths 256 and 320. Writing 320 gives another hash, so the
// fallback does not use the second width.
TEST(OverlayConfigHash, ClipEdgeWidthFallback) {
  GameConfig a;
  a.ws_cull_clip_edge_x_load_sites = {0x80010000u};
  a.ws_cull_screen_w_imms = {256, 320};
  GameConfig b = a;
  b.ws_cull_clip_edge_width = 256;
  EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
  b.ws_cull_clip_edge_width = 320;
  EXPECT_NE(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
}

// Malformed widescreen tables are refused with the key's path: keys the
// engine does not know, lists longer than it keeps, sites outside main RAM,
// overlapping queue groups; and the demo's own table loads.
TEST_F(GameToml, MalformedWidescreenTablesNameTheKey) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string g = kMinimalGame;
  std::string many;
  // 257 aligned addresses in main RAM, from 80030000 to 80030400, so only the length can be wrong.
  // The comma goes before each entry except the first. The same text also serves as a list of
  // state values, where the limit is 16.
  for (int i = 0; i < 257; ++i) many += fmt::format("{}\"{:08X}\"", i ? ", " : "", 0x80030000 + 4 * i);
  // The messages give the path of the key, with a position counted from 0 where a list or an array
  // of tables is involved: call_sites[1] is the second entry. 0x1F800100 lies in the scratchpad
  // and 0x80810000 beyond the main RAM window, so both are outside.
  const Case cases[] = {
      {g + "[widescreen]\nfull2d = true\n", "{path}: widescreen.full2d: unknown key"},
      {g + "[widescreen.cull]\nbias_sitez = [\"80010000\"]\n", "{path}: widescreen.cull.bias_sitez: unknown key"},
      {g + "[[widescreen.cull.keep]]\naddress = \"80010000\"\nexpected = \"28620064\"\nresult = 1\nextra = 1\n",
       "{path}: widescreen.cull.keep[0].extra: unknown key"},
      {g + "[widescreen.bg2d]\nring_colz = 64\n", "{path}: widescreen.bg2d.ring_colz: unknown key"},
      {g + "[widescreen.dome]\ncall_site = []\n", "{path}: widescreen.dome.call_site: unknown key"},
      {g + "[widescreen.dome]\ncall_sites = [\"80025000\", \"1F800100\"]\n",
       "{path}: widescreen.dome.call_sites[1]: 0x1F800100 is outside main RAM"},
      {g + "[widescreen.dome]\ncall_sites = [" + many + "]\n",
       "{path}: widescreen.dome.call_sites: 257 sites, at most 256"},
      {g + "[widescreen.cull]\nslti_sites = [" + many + "]\n", "{path}: widescreen.cull.slti_sites: 257 sites, at most 256"},
      {g + "[widescreen.cull]\nbltz_sites = [\"80010000\", \"80810000\"]\n",
       "{path}: widescreen.cull.bltz_sites[1]: 0x80810000 is outside main RAM"},
      {g + "[widescreen.bg2d]\ncount_site = \"1F800000\"\n",
       "{path}: widescreen.bg2d.count_site: 0x1F800000 is outside main RAM"},
      {g + "[widescreen]\ngameplay_state_addr = \"80010000\"\ngameplay_state_values = [" + many + "]\n",
       "{path}: widescreen.gameplay_state_values: 257 values, at most 16"},
      {g + "[widescreen.cull]\nscreen_w_imms = [\"1\", \"2\", \"3\", \"4\", \"5\", \"6\", \"7\", \"8\", \"9\"]\n",
       "{path}: widescreen.cull.screen_w_imms: 9 values, at most 8"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.error) << c.text;
  // A value of the wrong type is the TOML reader's error, which shows the
  // file and the offending line.
  for (const std::string line : {"call_sites = \"80025000\"", "call_sites = [\"80025000\", 5]"}) {
    // The wording belongs to the TOML library, so the checks look only for the path and the faulty
    // line within it.
    const std::string e = refusal(g + "[widescreen.dome]\n" + line + "\n");
    EXPECT_NE(e.find("{path}"), std::string::npos) << e;
    EXPECT_NE(e.find(line), std::string::npos) << e;
  }
  // The demo's table as the build fills it in.
  const fs::path demo = fs::path(TAVRUN_BINARY_DIR) / "game.toml";
  // The file exists only where the build has written it; elsewhere this part is skipped without a
  // failure.
  if (fs::exists(demo)) {
    GameConfig cfg;
    std::string err;
    // Stops here on a refusal, since the lines below read the first element of lists that would be
    // empty.
    ASSERT_TRUE(try_load_game_config(demo, cfg, err)) << err;
    EXPECT_TRUE(cfg.ws_full_2d && cfg.ws_nw_backdrop && cfg.ws_native_wide);
    EXPECT_EQ(cfg.ws_cull_bltz_sites.size(), 1u);
    EXPECT_EQ(cfg.ws_cull_slti_sites.size(), 1u);
    // Fixes how the demo's sites lie to each other and not their addresses, which may move with a
    // rebuild: the SLTI is two instructions after the BLTZ, and the count site is the instruction
    // right after the start-x site.
    EXPECT_EQ(cfg.ws_cull_slti_sites[0], cfg.ws_cull_bltz_sites[0] + 8);
    EXPECT_EQ(cfg.ws_bg2d_count_site, cfg.ws_bg2d_startx_site + 4);
    EXPECT_LT(cfg.ws_nw_left_hud_packet_lo, cfg.ws_nw_left_hud_packet_hi);
  }
}
