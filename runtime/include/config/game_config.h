// game.toml: the per-game configuration shipped beside the executable.
//
// load_game_config reads the whole file strictly: the first problem throws a
// std::runtime_error whose text names the file or the table and key, and no
// partial record escapes. try_load_game_config is the same behind a bool.
//
// Addresses, instruction words and masks are written in game.toml as strings
// of hexadecimal digits ("0x80010000" or "80010000"); counts and limits are
// TOML integers. Guest addresses are stored as written; comparisons use the
// physical address (addr & 0x1FFFFFFF).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace TavrunV4 {

// One predicate of the guest cycle scale gate ([timing] guest_cycle_scale_gate).
struct GuestCycleScaleGate {
  uint32_t addr = 0;
  int32_t size = 4;  // 1, 2 or 4
  uint32_t mask = 0xFFFFFFFFu;
  uint32_t value = 0;
  bool operator==(const GuestCycleScaleGate&) const = default;
};

// [runtime] and its sibling tables [localization], [quendle_timing], [timing],
// [video], [launcher], [audio] and [controller]. has_* members tell a value
// the file named apart from the default.
struct RuntimeConfig {
  struct LanguageOption {
    std::string code;
    std::string label;
    bool operator==(const LanguageOption&) const = default;
  };
  struct WarmCdRoute {
    int32_t arm_lba = 0;
    std::vector<int32_t> lbas;  // 1..64 entries
    int32_t instant_max_per_frame = 32;
    bool operator==(const WarmCdRoute&) const = default;
  };

  bool has_debug_port = false;
  uint16_t debug_port = 0;
  std::string language = "en";
  std::vector<LanguageOption> languages;
  bool has_window_title = false;
  std::string window_title;
  bool has_controller = false;
  std::string controller;
  bool has_memcard_dir = false;
  std::filesystem::path memcard_dir;
  bool has_disc_speed = false;
  std::string disc_speed;
  bool has_instant_max_per_frame = false;
  int32_t instant_max_per_frame = 0;
  std::vector<WarmCdRoute> warm_cd_routes;
  bool fast_boot = false;
  bool openbios = true;
  bool bios_hle = true;
  bool bios_hle_keep_intro = false;
  bool hide_hidden_mod_features = false;
  bool hle_scheduler = true;
  bool overlay_cache = false;
  bool overlay_capture_history = false;
  std::string overlay_capture_persist_dir;
  bool turbo_loads = false;
  bool has_turbo_loads = false;
  bool fast_loading_optout = false;
  bool offer_turbo_loads = false;
  bool has_offer_turbo_loads = false;
  bool turbo_audio_sink = false;
  bool idle_skip = false;
  bool idle_skip_store_counters = false;
  std::vector<uint32_t> idle_skip_store_counter_sites;
  // The overlay compiler commands are stored as text. They must be run as an
  // argument vector (split_command_words) and never through a shell.
  bool has_overlay_autocompile_cmd = false;
  std::string overlay_autocompile_cmd;
  bool has_overlay_autocompile_cmd_tcc = false;
  std::string overlay_autocompile_cmd_tcc;
  std::string overlay_backend;
  bool has_overlay_region_floor = false;
  uint32_t overlay_region_floor = 0;
  std::vector<uint32_t> overlay_native_block;
  bool has_quendle_timing = false;
  std::string quendle_timing_mode = "stock";
  int32_t quendle_extra_early = 0;
  int32_t quendle_extra_late = 0;
  int32_t supersampling = 1;
  int32_t depth24_trailing_margin = 8;
  int32_t internal_resolution = 0;  // 0: game.toml named none
  bool dynamic_resolution = false;
  int32_t dynamic_resolution_min = 720;
  int32_t resolution_reference_lines = 240;
  int32_t match_display_max_lines = 0;
  int32_t supersample_disable_at_lines = 0;
  int32_t window_width = 0;
  bool antialiasing = true;
  int32_t antialiasing_mode = 0;  // 0 off, 1 fxaa, 2 fxaa_hq
  float bloom = 0.0f;
  std::filesystem::path post_shader;
  int32_t supersample_milli = 1000;
  int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear, 3 xbr
  int32_t fmv_filter = 0;         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
  int32_t renderer = 1;           // 0 software, 1 opengl, 2 vulkan
  bool geometry_correction = false;
  bool perspective_texturing = false;
  bool pgxp_cpu_mode = false;
  double pgxp_tolerance = 0.5;
  bool has_pgxp_tolerance = false;
  bool pgxp_position_fallback = true;
  bool has_pgxp_position_fallback = false;
  bool pgxp_preserve_projection = false;
  bool pgxp_depth_buffer = false;
  bool fmv_chroma_smoothing = false;
  bool texture_lod_mipmap = false;
  int32_t anisotropic_filtering = 1;
  bool accurate_blending = true;
  int32_t dithering = 1;  // 0 off, 1 on, 2 fine
  bool pgxp_color_correction = false;
  int32_t pgxp_seam = 0;  // 0 off, 1 fine, 2 wide
  double pgxp_depth_threshold = 4096.0;
  bool pgxp_mod_only = false;
  bool offer_vulkan = false;
  bool offer_render_pipeline = true;
  bool quick_controls = false;
  bool texture_window_batching = false;
  bool render_thread = false;
  bool frame_generation = false;
  bool frame_generation_reprojection = false;
  int32_t guest_cycle_scale = 1;
  bool guest_cycle_scale_gated = false;
  bool guest_cycle_scale_batch = false;
  std::vector<GuestCycleScaleGate> guest_cycle_scale_gate;
  bool present_thread = false;
  bool low_latency_input = true;
  int32_t vsync = 1;  // 1 on, 0 immediate, -1 adaptive, 2 vrr
  bool frame_interpolation = false;
  int32_t frame_interpolation_fps = 0;
  bool offer_frame_interpolation = true;
  int32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
  bool scanlines = false;
  double scanline_strength = 0.5;
  bool auto_skip_fmv = false;
  bool offer_skip_fmv = true;
  int32_t fmv_skip_total_table = 0;
  int32_t fmv_skip_movie_id = 0;
  int32_t fmv_skip_end_total = 0;
  bool fmv_skip_no_xa = false;
  int32_t fmv_skip_no_xa_hold = 4;
  int32_t aspect_w = 4;
  int32_t aspect_h = 3;
  int32_t audio_buffer_ms = 180;
  bool spu_hq = false;
  bool has_pad_modes = false;
  int32_t p1_mode = 1;  // pad modes: 1 analog, 2 digital
  int32_t p2_mode = 1;
  bool has_p1_device = false;
  bool has_p2_device = false;
  std::string p1_device;
  std::string p2_device;
  bool lock_mode = false;
  bool lock_device = false;
  bool has_deadzone = false;
  int32_t deadzone = 0;
  bool has_multitap_port = false;
  int32_t multitap_port = 1;
  std::string direct_shortcut;
  std::string direct_shortcut_button;
  bool select_shortcuts = true;
  bool experimental_jogcon_force_feedback = false;
  bool experimental_jogcon_force_feedback_invert = false;
  bool has_multitap_analog = false;
  bool multitap_analog = true;
  bool has_multitap = false;
  bool multitap = true;
  bool legacy_pad_config = false;
  bool has_anti_deadzone = false;
  int32_t anti_deadzone = 0;

  bool operator==(const RuntimeConfig&) const = default;
};

// One [[draw_distance.clamp]] entry: an ALU instruction whose register input
// is clamped to max.
struct DrawDistanceClamp {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t reg = 0;
  int32_t max = 0;
};

// One [[mod_immediate.sites]] entry: an instruction whose 16-bit immediate a
// mod may replace by one of values, chosen by selector slot group.
struct ModImmediateSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t group = 0;
  std::vector<uint16_t> values;
};

// One [[recompiler.patch]] entry: an instruction the code generator replaces.
struct RecompilerPatch {
  std::string id;
  uint32_t address = 0;  // as written
  uint32_t expected = 0;
  uint32_t replacement = 0;
  std::string note;
};

// One [[widescreen.signed_x_bound]] entry: an instruction that loads a signed
// screen-x bound (LUI, or ADDIU/ORI from $zero).
struct WidescreenSignedBoundSite {
  uint32_t address = 0;  // as written
  uint32_t expected = 0;
  bool operator==(const WidescreenSignedBoundSite&) const = default;
};

// [widescreen.cull] site records; the run-time meaning belongs to the
// widescreen engine. Addresses are stored as written.
struct WidescreenMaskedRejectSite {  // BNE rs,$zero or BLTZ rs
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t reject_mask = 0;
  bool operator==(const WidescreenMaskedRejectSite&) const = default;
};
struct WidescreenPackedXSite {  // SLTU rd,rs,rt on packed screen x
  uint32_t address = 0;
  uint32_t expected = 0;
  bool operator==(const WidescreenPackedXSite&) const = default;
};
struct WidescreenCullKeepSite {  // SLT/SLTU/SLTI/SLTIU with a forced result
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t result = 0;
  bool operator==(const WidescreenCullKeepSite&) const = default;
};
struct WidescreenSxyCullSite {  // AND fold of vertex screen words and its branch
  uint32_t vertex_count = 0;    // 3 tri, 4 quad
  std::vector<uint32_t> fold_addresses;
  std::vector<uint32_t> fold_expected;
  std::vector<uint32_t> vertex_regs;
  uint32_t consumer_address = 0;
  uint32_t consumer_expected = 0;
  bool operator==(const WidescreenSxyCullSite&) const = default;
};
struct WidescreenCullScaleSite {  // SLT/SLTU whose operand is scaled
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t operand = 0;  // 0 rs, 1 rt
  uint32_t half_extent = 0;
  bool operator==(const WidescreenCullScaleSite&) const = default;
};
struct WidescreenAngleSite {  // ADDI/ADDIU rt,$zero,half-angle
  uint32_t address = 0;
  uint32_t expected = 0;
  bool operator==(const WidescreenAngleSite&) const = default;
};
struct WidescreenAspectConeSite {  // SLT, or SLTI with the cosine threshold
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t cosine_threshold = 0;
  uint32_t object_reg = 0;
  uint32_t x_reg = 0;
  uint32_t z_reg = 0;
  uint32_t y_reg = 0;
  bool queue_guard = true;
  bool operator==(const WidescreenAspectConeSite&) const = default;
};

struct GameConfig {
  std::filesystem::path config_path;   // absolute path of the file read
  std::filesystem::path project_root;  // find_project_root(config_path)
  std::string name;
  std::string id;
  std::string region;
  int32_t players = 1;
  std::filesystem::path exe;
  uint32_t load_address = 0;
  uint32_t entry_pc = 0;
  uint32_t text_size = 0;
  uint32_t stack_base = 0;
  std::vector<std::filesystem::path> discs;
  std::vector<std::string> disc_serials;
  std::vector<int32_t> program_discs;
  bool has_disc_crc = false;
  uint32_t disc_crc = 0;
  std::string disc_sha1;                          // lower case
  std::vector<std::string> required_disc_sha256;  // 64 lower-case hex digits each
  std::vector<std::string> required_disc_fps;
  // [netplay]: disc rules between peers and the split-screen viewport.
  bool netplay_require_cue = false;
  int32_t netplay_required_tracks = 0;
  bool netplay_has_required_leadout_lba = false;
  int32_t netplay_required_leadout_lba = 0;
  std::string netplay_required_disc_fp;  // lower case
  std::vector<std::string> netplay_required_disc_fps;
  std::string netplay_local_viewport;           // "" or "vertical_split"
  std::string netplay_local_viewport_aspect;    // "", 16:9, 21:9, fixed, adaptive
  std::string netplay_local_viewport_renderer;  // "", native_wide, projection
  std::vector<uint32_t> netplay_local_viewport_width_sites;
  uint32_t netplay_local_viewport_state_addr = 0;
  std::vector<uint32_t> netplay_local_viewport_state_values;
  bool netplay_content_negotiation = false;
  // [recompiler]
  std::filesystem::path seeds;
  std::filesystem::path bios_thunks;
  std::filesystem::path bios_config;
  std::filesystem::path out_dir;
  bool strict = true;
  std::string discovery = "whole-image";  // or "reachable"
  std::string out_stem;
  std::vector<RecompilerPatch> patches;
  RuntimeConfig runtime;
  // [widescreen] top-level keys.
  std::vector<uint32_t> ws_sprite_tag_funcs;
  uint32_t ws_sprite_anchor_addr = 0;
  bool ws_hud_sprt_squash = false;
  bool ws_auto_ui_squash = false;
  bool ws_auto_ui_in_place = false;      // auto_ui_anchor = "in_place"
  bool ws_auto_ui_proportional = false;  // auto_ui_size = "proportional"
  std::vector<uint32_t> data_shard_funcs;  // [data_shards] funcs
  std::vector<uint32_t> mod_function_entry_funcs;
  std::vector<uint32_t> mod_instruction_sites;
  std::vector<uint32_t> hot_funcs;
  bool load_charge_batch = false;
  std::vector<uint32_t> load_charge_batch_funcs;
  // [load_accel.vsync_query]: all five addresses or none.
  uint32_t vsync_query_func = 0;
  uint32_t vsync_query_counter_addr = 0;
  uint32_t vsync_query_gpustat_ptr_addr = 0;
  uint32_t vsync_query_timer1_ptr_addr = 0;
  uint32_t vsync_query_timer1_cache_addr = 0;
  std::vector<uint32_t> vsync_query_event_horizon_sites;
  std::vector<uint32_t> vsync_query_event_horizon_extra_sites;
  bool vsync_query_event_horizon_any = false;
  // [widescreen.cull] site lists.
  std::vector<uint32_t> ws_cull_bias_sites;
  std::vector<uint32_t> ws_cull_bias_lower_sites;
  std::vector<uint32_t> ws_cull_range_sites;
  std::vector<uint32_t> ws_cull_a1_sites;
  std::vector<uint32_t> ws_cull_screen_x_sites;
  std::vector<uint32_t> ws_cull_slti_sites;
  std::vector<uint32_t> ws_cull_slti_lower_sites;
  std::vector<uint32_t> ws_cull_bltz_sites;
  std::vector<uint32_t> ws_cull_negsub_sites;
  std::vector<uint32_t> ws_cull_vxrange_sites;
  std::vector<uint32_t> ws_cull_depth_sites;
  std::vector<uint32_t> ws_cull_plane_nx_sites;
  std::vector<uint32_t> ws_cull_xclip_load_sites;
  std::vector<uint32_t> ws_cull_nclip_keep_sites;
  std::vector<uint32_t> ws_cull_nclip_exact_sites;
  std::vector<uint32_t> ws_cull_branch_keep_sites;
  std::vector<WidescreenCullKeepSite> ws_cull_keep;
  std::vector<WidescreenSxyCullSite> ws_cull_sxy;
  std::vector<WidescreenCullScaleSite> ws_cull_scale;
  std::vector<WidescreenAngleSite> ws_cull_angle;
  std::vector<WidescreenAspectConeSite> ws_aspect_cone_sites;
  // [widescreen.cull.aspect_cone]
  uint32_t ws_aspect_cone_forward_addr = 0;
  uint32_t ws_aspect_cone_forward_offsets[3] = {0, 2, 4};
  uint32_t ws_aspect_cone_object_type_offset = 0;
  uint32_t ws_aspect_cone_object_reg = 0;
  uint32_t ws_aspect_cone_x_reg = 0;
  uint32_t ws_aspect_cone_z_reg = 0;
  uint32_t ws_aspect_cone_y_reg = 0;
  uint32_t ws_aspect_cone_hysteresis_pixels = 0;
  uint32_t ws_aspect_cone_queue_reserve = 0;
  uint32_t ws_aspect_cone_queue_count_addrs[3] = {0, 0, 0};
  uint32_t ws_aspect_cone_queue_capacities[3] = {0, 0, 0};
  uint32_t ws_aspect_cone_queue_type_masks[3] = {0, 0, 0};
  uint32_t ws_cull_guard_pixels = 0;
  uint32_t ws_cull_activation_guard_pixels = 0;
  std::vector<uint32_t> ws_cull_screen_w_imms{320, 321};
  std::vector<uint32_t> ws_cull_screen_h_imms{224, 241};
  std::vector<uint32_t> ws_backdrop_x_sites;         // [widescreen.backdrop]
  std::vector<uint32_t> ws_backdrop_unsquash_funcs;
  std::vector<uint32_t> ws_dome_call_sites;          // [widescreen.dome]
  bool ws_cull_auto_screen_x = false;
  bool ws_cull_auto_backdrop = false;
  bool ws_full_2d = false;
  bool ws_gte_game_mode = false;
  bool ws_precise_nclip = false;
  uint32_t ws_gameplay_state_addr = 0;
  std::vector<uint32_t> ws_gameplay_state_values;
  bool ws_native_wide = true;
  bool ws_nw_hud_corners = false;
  uint32_t ws_nw_left_hud_packet_lo = 0;
  uint32_t ws_nw_left_hud_packet_hi = 0;
  bool ws_nw_backdrop = false;
  bool ws_clear_reveal = false;
  bool ws_nw_flat_backdrop = false;
  bool ws_nw_phase_backdrop = false;
  bool ws_nw_textured_edges = false;
  int32_t ws_nw_textured_edge_scale = 0;  // 0 or 100..400
  bool ws_nw_full_mirror = false;
  std::vector<WidescreenSignedBoundSite> ws_signed_x_bound;
  bool ws_offer = true;
  bool offer_vulkan = false;  // [video] offer_vulkan
  bool ws_adaptive_view = false;
  bool ws_offer_ultrawide = false;
  // [widescreen.bg2d]: guest layout of the scrolling background layers.
  uint32_t ws_bg2d_count_site = 0;
  uint32_t ws_bg2d_startcol_site = 0;
  uint32_t ws_bg2d_startx_site = 0;
  uint32_t ws_bg2d_stream_left_site = 0;
  uint32_t ws_bg2d_stream_right_site = 0;
  uint32_t ws_bg2d_bufbase_site = 0;
  uint32_t ws_bg2d_cap_site = 0;
  uint32_t ws_bg2d_layer_base = 0x800971F8u;
  uint32_t ws_bg2d_ring_base = 0x800A21B8u;
  uint32_t ws_bg2d_map_size_addr = 0x800CD338u;
  uint32_t ws_bg2d_layer_stride_addr = 0x8008EC10u;
  uint32_t ws_bg2d_ring_cols = 64;  // a power of two
  uint32_t ws_bg2d_layer_count = 3;
  uint32_t ws_bg2d_layer_struct_stride = 84;
  uint32_t ws_bg2d_init_func = 0;
  uint32_t ws_bg2d_packet_cap = 1000;
  std::vector<uint32_t> ws_cull_bgez_sites;
  std::vector<uint32_t> ws_cull_clip_edge_x_load_sites;
  uint32_t ws_cull_clip_edge_width = 0;  // 0: the start-up code picks the screen width
  std::vector<WidescreenMaskedRejectSite> ws_cull_masked_reject;
  std::vector<DrawDistanceClamp> draw_distance_clamps;
  std::vector<ModImmediateSite> mod_immediate_sites;
  std::vector<WidescreenPackedXSite> ws_cull_packed_x;
  std::map<uint32_t, std::string> geometry_control_frames;
  std::set<uint32_t> geometry_scratch_frames;
};

// Throws std::runtime_error (or toml11's error for a wrong TOML type or a
// missing required key) with the user-facing text.
GameConfig load_game_config(const std::filesystem::path& path);

// The same without exceptions: false and the message on failure.
bool try_load_game_config(const std::filesystem::path& path, GameConfig& out, std::string& error);

// True when the MIPS instruction word is an ALU form that reads register reg
// (1..31): ADDI..XORI by rs, SLL/SRL/SRA by rt, the variable shifts and the
// three-register ALU forms by rs or rt.
bool draw_distance_clamp_reads(uint32_t instruction, uint32_t reg);

// Empty when the site is acceptable, else the reason.
std::string mod_immediate_site_error(const ModImmediateSite& site);

// FNV-1a hash of the inputs that change generated overlay code (the "gc%08x"
// part of the overlay cache folder name). Lists are hashed sorted, so the
// order in game.toml does not matter.
uint32_t overlay_codegen_config_hash(const GameConfig& config);

// Sets key = true/false in the [controller] table of an existing game.toml,
// editing it as text: at most one line changes or is added (or the table is
// appended), the rest stays byte for byte. A missing or unreadable file is
// refused (false, one log line), never created; the file is replaced
// atomically.
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const std::string& key,
                                      bool value);

// Splits a command line into words without a shell: blanks separate words,
// double quotes group, a backslash escapes the next character inside quotes
// or outside. False (and the reason) for an unterminated quote or a control
// character. The overlay compiler commands of [runtime] are run this way.
bool split_command_words(const std::string& text, std::vector<std::string>& words,
                         std::string& error);

}  // namespace TavrunV4
