// The session record shared by the session (gpu_hd_textures.cpp) and its
// draw path (gpu_hd_textures_draw.cpp).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "textures/duck_texture_pack.h"
#include "textures/gpu_hd_textures.h"
#include "textures/hd_texture_pack.h"

namespace hd_session {

struct HdTextureSession {
  std::string root;
  HdTexturePack* beetle_pack = nullptr;
  DuckTexturePack* duck_pack = nullptr;  // always present in an open session
  bool replacements = false;
  bool dump = false;
  bool dump_failed = false;
  bool copy_pending = false;
  std::string last_error;
  std::deque<std::string> diagnostic_texts;
  std::vector<uint64_t> restage_uploads;
  uint64_t draw_queries = 0, matched_draws = 0, ready_draws = 0, applied_draws = 0, composition_hits = 0,
           composition_builds = 0, composition_pixels = 0, gl_uploads = 0, gl_evictions = 0;

  ~HdTextureSession() {
    hd_texture_pack_destroy(beetle_pack);
    duck_texture_pack_destroy(duck_pack);
  }
};

struct State {
  std::unique_ptr<HdTextureSession> session;
  uint16_t* native_vram = nullptr;
  uint64_t generation = 0;
  bool dumps_suppressed = false;
  const GpuHdTexturesRenderer* renderer = nullptr;
};

State& state();

// Offers a valid draw to the DuckStation-layout pack for dumping, while
// dumping is on and not stopped by a failure or a suppression.
void dump_query(HdTextureSession& s, const HdTextureDrawQuery& q, int semi_transparent);

}  // namespace hd_session
