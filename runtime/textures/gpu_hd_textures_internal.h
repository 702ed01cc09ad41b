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

struct DuckTextureMatch;

namespace hd_session {

// One composed replacement: the native texels of a draw with the
// replacement images of its parts drawn over them. Shared by the session's
// list and every image holder that hands it out.
struct Composition {
  std::vector<uint64_t> key;  // what was composed (see compose_draw)
  std::vector<uint8_t> rgba;  // width x height x 4, rows top to bottom
  uint32_t width = 0, height = 0;
  uint64_t image_key = 0;  // serial with bit 63 set
  uint64_t last_use = 0;   // composition clock at the last use
  uint64_t part_mask = 0;  // bit i: part i gave decoded pixels
};

// What an image's holder points to: at most one of the three is in use.
struct ImageHolder {
  HdTexturePixels beetle{};
  DuckTexturePixels duck{};
  std::shared_ptr<const Composition> composition;
};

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
  // Compositions, least recently used first out (bounded by count and bytes).
  std::vector<std::shared_ptr<Composition>> compositions;
  uint64_t composition_bytes = 0, composition_serial = 0, composition_clock = 0;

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

// Answers a draw that no single DuckStation-layout part covers with a
// composition of its `count` parts over the native texels: true with
// `image` filled and `holder` holding the composition, false when there is
// nothing to hand out (no part decoded yet, too large, off the edge of VRAM).
bool compose_draw(HdTextureSession& s, const HdTextureDrawQuery& q, const DuckTextureMatch* parts, size_t count,
                  ImageHolder& holder, GpuHdTextureImage* image);

// Empties the composition list (a reset of the tracking).
void clear_compositions(HdTextureSession& s);

}  // namespace hd_session
