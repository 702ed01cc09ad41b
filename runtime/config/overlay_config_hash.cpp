// The 32-bit FNV-1a hash of the game.toml inputs that change generated
// overlay code. The overlay compiler computes the same value from the same
// file, so the byte stream below is a shared format: section order, tags,
// the sections skipped when empty, sorting and masking must not change.
#include <algorithm>
#include <tuple>

#include "config/game_config.h"

namespace TavrunV4 {

namespace {

// Feeds one GameConfig, byte by byte, into a running 32-bit hash state. ConfigHash offers typed
// writers that all end in byte(), and overlay_codegen_config_hash calls them in one fixed sequence
// and returns the final state. Since each step mixes the state left by the one before, the order
// of the statements is part of the result. Lists whose order should not matter are sorted in a
// copy first, so the configuration itself is never changed.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

struct ConfigHash {
  uint32_t state = 0x811C9DC5u;

  // XOR comes before the multiply, which is what makes this FNV-1a and not FNV-1. The product is
  // meant to wrap modulo 2^32.
  void byte(uint8_t b) { state = (state ^ b) * 16777619u; }
  void word(uint32_t v) {
    // Low byte first by shifting, so the host's byte order has no effect: 0x12345678 goes in as 78
    // 56 34 12.
    for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void flag(bool f) { word(f ? 1u : 0u); }
  void tag(const char* s) {
    for (; *s; ++s) byte(static_cast<uint8_t>(*s));
    // The closing zero keeps neighbouring strings apart: "ab" then "c" hashes differently from "a"
    // then "bc".
    byte(0);
  }
  void count(size_t n) { word(static_cast<uint32_t>(n)); }
  // Takes the list by value, so sorting and removing duplicates touch only the copy. The count is
  // written after that: {8, 4, 8} goes in as the tag, 2, 4, 8. An empty list still writes its tag
  // and a zero count.
  void words(const char* t, std::vector<uint32_t> list) {
    tag(t);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    count(list.size());
    for (uint32_t v : list) word(v);
  }
};

// Returns a sorted copy and, unlike words(), keeps duplicates. The sort is stable, so entries with
// equal keys stay in configuration order, and that order still reaches the hash if their other
// fields differ.
template <typename T, typename Key>
std::vector<T> sorted_by(const std::vector<T>& in, Key key) {
  std::vector<T> out = in;
  std::stable_sort(out.begin(), out.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
  return out;
}

}  // namespace

uint32_t overlay_codegen_config_hash(const GameConfig& c) {
  ConfigHash h;
  h.tag("tavrun-overlay-config-v1");
  h.words("sprite_tag_funcs", c.ws_sprite_tag_funcs);
  h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
  // A guarded section adds no bytes when empty, while an unguarded one adds its tag and a zero
  // count. Adding or dropping a guard therefore changes the hash of configurations that leave the
  // list empty.
  if (!c.geometry_scratch_frames.empty()) {
    h.tag("geometry_scratch_frames-v1");
    h.count(c.geometry_scratch_frames.size());
    for (uint32_t a : c.geometry_scratch_frames) h.word(a);
  }
  if (!c.geometry_control_frames.empty()) {
    h.tag("geometry_control_frames-v1");
    h.count(c.geometry_control_frames.size());
    for (const auto& [addr, ident] : c.geometry_control_frames) {
      h.word(addr);
      h.tag(ident.c_str());
    }
  }
  if (!c.ws_cull_packed_x.empty()) {
    h.tag("cull_packed_x");
    h.count(c.ws_cull_packed_x.size());
    // The mask drops the segment bits from both the sort key and the hashed word, so 0x80012340
    // and 0x00012340 give the same bytes.
    for (const auto& s : sorted_by(c.ws_cull_packed_x, [](const auto& s) { return s.address & kPhysMask; })) {
      h.word(s.address & kPhysMask);
      h.word(s.expected);
    }
  }
  if (!c.ws_cull_masked_reject.empty()) {
    h.tag("cull_masked_reject");
    h.count(c.ws_cull_masked_reject.size());
    for (const auto& s : sorted_by(c.ws_cull_masked_reject, [](const auto& s) { return s.address & kPhysMask; })) {
      h.word(s.address & kPhysMask);
      h.word(s.expected);
      h.word(s.reject_mask);
    }
  }
  if (!c.mod_instruction_sites.empty()) h.words("mod_instruction_sites", c.mod_instruction_sites);
  if (!c.mod_immediate_sites.empty()) {
    h.tag("mod_immediate_sites");
    h.count(c.mod_immediate_sites.size());
    for (const auto& s : sorted_by(c.mod_immediate_sites,
                                   [](const auto& s) { return std::make_tuple(s.address & kPhysMask, s.expected); })) {
      h.word(s.address & kPhysMask);
      h.word(s.expected);
      h.word(s.group);
      // The values vary in number, so their count goes first to mark where the next record starts.
      // They are hashed in stored order, without sorting.
      h.count(s.values.size());
      for (uint16_t v : s.values) h.word(v);
    }
  }
  h.words("cull_bias", c.ws_cull_bias_sites);
  if (!c.ws_cull_bias_lower_sites.empty()) h.words("cull_bias_lower", c.ws_cull_bias_lower_sites);
  h.words("cull_range", c.ws_cull_range_sites);
  h.words("cull_a1", c.ws_cull_a1_sites);
  h.words("cull_screen_x", c.ws_cull_screen_x_sites);
  h.words("cull_slti", c.ws_cull_slti_sites);
  h.words("cull_slti_lower", c.ws_cull_slti_lower_sites);
  h.words("cull_bltz", c.ws_cull_bltz_sites);
  h.words("cull_negsub", c.ws_cull_negsub_sites);
  h.words("cull_vxrange", c.ws_cull_vxrange_sites);
  h.words("cull_depth", c.ws_cull_depth_sites);
  h.words("cull_plane_nx", c.ws_cull_plane_nx_sites);
  h.words("cull_xclip_load", c.ws_cull_xclip_load_sites);
  h.words("cull_nclip_keep", c.ws_cull_nclip_keep_sites);
  h.words("cull_nclip_exact", c.ws_cull_nclip_exact_sites);
  h.words("cull_branch_keep", c.ws_cull_branch_keep_sites);
  h.words("cull_w_imms", c.ws_cull_screen_w_imms);
  h.words("cull_h_imms", c.ws_cull_screen_h_imms);
  h.words("backdrop_x", c.ws_backdrop_x_sites);
  h.words("backdrop_unsquash", c.ws_backdrop_unsquash_funcs);
  if (!c.ws_cull_bgez_sites.empty()) h.words("cull_bgez", c.ws_cull_bgez_sites);
  if (!c.ws_cull_clip_edge_x_load_sites.empty()) {
    h.words("cull_clip_edge_x_load", c.ws_cull_clip_edge_x_load_sites);
    uint32_t width = c.ws_cull_clip_edge_width;
    // A width of 0 is replaced by the value it stands for: the first screen-width immediate as
    // stored, not the smallest, or 320 if there is none. With {384, 320} the word is 384; with an
    // empty list, 0 and an explicit 320 hash alike.
    if (width == 0) width = c.ws_cull_screen_w_imms.empty() ? 320u : c.ws_cull_screen_w_imms.front();
    h.word(width);
  }
  if (!c.netplay_local_viewport_width_sites.empty())
    h.words("local_viewport_width", c.netplay_local_viewport_width_sites);
  h.tag("flags");
  h.flag(c.ws_cull_auto_screen_x);
  h.flag(c.ws_cull_auto_backdrop);
  h.word(c.ws_bg2d_init_func);
  h.word(c.ws_cull_guard_pixels);
  h.word(c.ws_cull_activation_guard_pixels);
  h.tag("signed_x_bounds");
  h.count(c.ws_signed_x_bound.size());
  // Addresses in this section are hashed unmasked, so the same location written in two segments
  // gives two different hashes.
  for (const auto& s : sorted_by(c.ws_signed_x_bound, [](const auto& s) { return std::make_tuple(s.address, s.expected); })) {
    h.word(s.address);
    h.word(s.expected);
  }
  h.tag("cull_keep");
  h.count(c.ws_cull_keep.size());
  for (const auto& s :
       sorted_by(c.ws_cull_keep, [](const auto& s) { return std::make_tuple(s.address, s.expected, s.result); })) {
    h.word(s.address);
    h.word(s.expected);
    h.word(s.result);
  }
  if (!c.ws_cull_sxy.empty()) {
    h.tag("cull_sxy");
    h.count(c.ws_cull_sxy.size());
    // Each record starts with its vertex count, then one address, expected word and register per
    // vertex. The three sequences must hold at least vertex_count entries.
    for (const auto& s : sorted_by(c.ws_cull_sxy, [](const auto& s) { return s.fold_addresses.front(); })) {
      h.word(s.vertex_count);
      for (uint32_t i = 0; i < s.vertex_count; ++i) {
        h.word(s.fold_addresses[i]);
        h.word(s.fold_expected[i]);
        h.word(s.vertex_regs[i]);
      }
      h.word(s.consumer_address);
      h.word(s.consumer_expected);
    }
  }
  if (!c.ws_cull_scale.empty()) {
    h.tag("cull_scale");
    h.count(c.ws_cull_scale.size());
    for (const auto& s : sorted_by(c.ws_cull_scale, [](const auto& s) { return s.address; })) {
      h.word(s.address);
      h.word(s.expected);
      h.word(s.operand);
      h.word(s.half_extent);
    }
  }
  h.tag("cull_angle");
  h.count(c.ws_cull_angle.size());
  for (const auto& s : sorted_by(c.ws_cull_angle, [](const auto& s) { return std::make_tuple(s.address, s.expected); })) {
    h.word(s.address);
    h.word(s.expected);
  }
  h.tag("aspect_cone");
  h.count(c.ws_aspect_cone_sites.size());
  for (const auto& s :
       sorted_by(c.ws_aspect_cone_sites, [](const auto& s) { return std::make_tuple(s.address, s.expected); })) {
    h.word(s.address);
    h.word(s.expected);
    h.word(s.cosine_threshold);
    h.word(s.object_reg);
    h.word(s.x_reg);
    h.word(s.z_reg);
    h.word(s.y_reg);
    h.flag(s.queue_guard);
  }
  h.word(c.ws_aspect_cone_forward_addr);
  const uint32_t* offs = c.ws_aspect_cone_forward_offsets;
  // The offsets 0, 2, 4 add nothing to the stream. Any other triple adds four marker bytes,
  // without the zero that tag() appends, and then the three words, 16 bytes in all.
  if (!(offs[0] == 0 && offs[1] == 2 && offs[2] == 4)) {
    for (uint8_t b : {0x53, 0x49, 0x58, 0x41}) h.byte(b);
    for (int i = 0; i < 3; ++i) h.word(offs[i]);
  }
  // These words carry no tags and are told apart by position alone, so the order of the list is
  // part of the format.
  for (uint32_t v : {c.ws_aspect_cone_object_type_offset, c.ws_aspect_cone_object_reg, c.ws_aspect_cone_x_reg,
                     c.ws_aspect_cone_z_reg, c.ws_aspect_cone_y_reg, c.ws_aspect_cone_hysteresis_pixels,
                     c.ws_aspect_cone_queue_reserve})
    h.word(v);
  // Writes one whole array after another, three counts, three capacities, then three masks, not
  // one queue at a time.
  for (const uint32_t* triple : {c.ws_aspect_cone_queue_count_addrs, c.ws_aspect_cone_queue_capacities,
                                 c.ws_aspect_cone_queue_type_masks})
    for (int i = 0; i < 3; ++i) h.word(triple[i]);
  h.tag("instruction_patches");
  h.count(c.patches.size());
  // The key covers all three hashed fields, so entries that tie are identical and configuration
  // order cannot show in the hash.
  for (const auto& p : sorted_by(c.patches, [](const auto& p) {
         return std::make_tuple(p.address & kPhysMask, p.expected, p.replacement);
       })) {
    h.word(p.address & kPhysMask);
    h.word(p.expected);
    h.word(p.replacement);
  }
  h.tag("load_charge_batch");
  h.flag(c.load_charge_batch);
  // Sorted like words() but with duplicates kept, so {4, 4} and {4} hash differently. The list is
  // hashed even when the flag above is false.
  std::vector<uint32_t> batch = c.load_charge_batch_funcs;
  std::sort(batch.begin(), batch.end());
  h.count(batch.size());
  for (uint32_t v : batch) h.word(v);
  return h.state;
}

}  // namespace TavrunV4
