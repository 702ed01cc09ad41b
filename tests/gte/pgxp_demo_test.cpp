// Precise geometry on the demo disc, booted by our BIOS with the program
// translated (and, as "interp:", every dispatch interpreted). The demo's
// torus is drawn from precise vertices: every vertex of every torus
// triangle the GPU core hands the renderer comes from its own shadow and
// lies within 1/16 pixel of a float projection of the demo's model
// computed here (its vertex table, rotation and projection written out
// again from the demo's source), frame after frame. A state image taken
// mid-run and loaded again continues with the same precise triangles and
// the same pictures, whether the code after the load runs translated or
// interpreted; without its precision section the same image brings no
// shadows back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/session_precision.h"
#include "base/crc32.h"
#include "bios_machine.h"
#include "config/env_switches.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "gte/pgxp.h"
#include "psx_core_seams.h"
#include "psx_gte.h"
#include "saves/boot_state.h"
#include "saves/savestate.h"

namespace {

// ---- The demo's model, from demo/fixed.c and demo/scene.c ----
const int16_t kQuarter[65] = {
    0,    101,  201,  301,  401,  501,  601,  700,  799,  897,  995,  1092, 1189, 1285, 1380, 1474, 1567,
    1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359, 2440, 2520, 2598, 2675, 2751, 2824, 2896, 2967,
    3035, 3102, 3166, 3229, 3290, 3349, 3406, 3461, 3513, 3564, 3612, 3659, 3703, 3745, 3784, 3822, 3857,
    3889, 3920, 3948, 3973, 3996, 4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095, 4096};
int32_t fsin(int angle) {
  const int a = angle & 255;
  if (a < 64) return kQuarter[a];
  if (a < 128) return kQuarter[128 - a];
  if (a < 192) return -kQuarter[a - 128];
  return -kQuarter[256 - a];
}
int32_t fcos(int angle) { return fsin(angle + 64); }

constexpr int kRings = 12, kSides = 8, kVertices = kRings * kSides;

struct Model {
  int32_t v[kVertices][3];
  Model() {
    for (int i = 0; i < kRings; ++i)
      for (int j = 0; j < kSides; ++j) {
        const int a = i * 256 / kRings, b = j * 256 / kSides;
        const int32_t r = 300 + (120 * fcos(b) >> 12);
        int32_t* p = v[i * kSides + j];
        p[0] = static_cast<int16_t>(r * fcos(a) >> 12);
        p[1] = static_cast<int16_t>(120 * fsin(b) >> 12);
        p[2] = static_cast<int16_t>(r * fsin(a) >> 12);
      }
  }
  // The screen positions of every vertex at rotation angle t.
  void project(int t, double out[kVertices][2]) const {
    const int32_t sx = fsin(t), cx = fcos(t), sy = fsin(t / 2 + 32), cy = fcos(t / 2 + 32);
    const int32_t m[3][3] = {{cy, 0, sy}, {sx * sy >> 12, cx, -(sx * cy >> 12)}, {-(cx * sy >> 12), sx, cx * cy >> 12}};
    for (int n = 0; n < kVertices; ++n) {
      double c[3];
      for (int r = 0; r < 3; ++r)
        c[r] = (double(m[r][0]) * v[n][0] + double(m[r][1]) * v[n][1] + double(m[r][2]) * v[n][2]) / 4096.0 +
               (r == 2 ? 1100.0 : 0.0);
      out[n][0] = 160.0 + 300.0 * c[0] / c[2];
      out[n][1] = 120.0 + 300.0 * c[1] / c[2];
    }
  }
};

constexpr double kSixteenth = 1.0 / 16.0;

// ---- Triangles as the ring holds them ----
struct Tri {
  uint32_t source;
  uint8_t opcode, result[3];
  int16_t nx[3], ny[3];
  uint32_t word[3];
  int32_t fx[3], fy[3];
  uint16_t depth[3];
  bool operator==(const Tri& o) const {
    return source == o.source && opcode == o.opcode && std::memcmp(result, o.result, 3) == 0 &&
           std::memcmp(nx, o.nx, sizeof nx) == 0 && std::memcmp(ny, o.ny, sizeof ny) == 0 &&
           std::memcmp(word, o.word, sizeof word) == 0 && std::memcmp(fx, o.fx, sizeof fx) == 0 &&
           std::memcmp(fy, o.fy, sizeof fy) == 0 && std::memcmp(depth, o.depth, sizeof depth) == 0;
  }
};

// The drawing offset of the buffer a triangle went to (0 or 256 lines): the
// final position less the native one, which the precise one may leave by a
// few pixels.
int buffer_offset(const Tri& t, int v) {
  return static_cast<int>(std::lround((t.fy[v] / 65536.0 - t.ny[v]) / 256.0)) * 256;
}

uint64_t ring_total() { return pgxp_tri_ring(nullptr, nullptr); }

std::vector<Tri> ring(uint64_t from, uint64_t to) {
  const PGXPTriangleDetail* base = nullptr;
  uint32_t cap = 0;
  const uint64_t total = pgxp_tri_ring(&base, &cap);
  std::vector<Tri> out;
  if (!base || to > total || from + cap < total) return out;
  for (uint64_t s = from; s < to; ++s) {
    const PGXPTriangleDetail& r = base[s & (cap - 1)];
    Tri t;
    t.source = r.source;
    t.opcode = r.opcode;
    std::memcpy(t.result, r.result, 3);
    std::memcpy(t.nx, r.nx, sizeof t.nx);
    std::memcpy(t.ny, r.ny, sizeof t.ny);
    std::memcpy(t.word, r.word, sizeof t.word);
    std::memcpy(t.fx, r.fx, sizeof t.fx);
    std::memcpy(t.fy, r.fy, sizeof t.fy);
    std::memcpy(t.depth, r.depth, sizeof t.depth);
    out.push_back(t);
  }
  return out;
}

// ---- The run ----
struct Frame {
  uint64_t ring_at;  // ring total at this vblank
};

// Warm-up to the checkpoint, pass A after it, a load and pass B (translated),
// a load and pass C (interpreted), then the end checks.
enum Phase { kWarm, kPassA, kWaitB, kPassB, kWaitC, kPassC, kDone };

struct DemoRun {
  CPUState cpu{};
  std::string save_root;
  std::vector<Frame> frames;
  Phase phase = kWarm;
  int phase_frames = 0;
  bool checkpoint_requested = false;
  std::vector<uint8_t> image;
  uint64_t pass_start[3] = {};
  std::vector<uint32_t> vram[3];
  // Shadows of the packet words of the last triangles before the
  // checkpoint, as it saw them.
  struct Word {
    uint32_t address, word;
    int32_t x, y;
    uint32_t flags;
  };
  std::vector<Word> shadows;
  int shadows_after_load_ok = -1;
  bool strip_checked = false;
  std::string failure;
};

DemoRun* s_run = nullptr;
constexpr int kPassFrames = 24;

int pass_of(Phase p) { return p == kPassA ? 0 : p == kPassB ? 1 : p == kPassC ? 2 : -1; }

void on_vblank() {
  DemoRun& r = *s_run;
  r.frames.push_back({ring_total()});
  ++r.phase_frames;
  const int pass = pass_of(r.phase);
  if (pass >= 0 && r.vram[pass].size() < kPassFrames)
    r.vram[pass].push_back(crc32_compute(gpu_get_vram(), 1024 * 512 * 2));
}

std::vector<DemoRun::Word> packet_words(uint64_t upto) {
  std::vector<DemoRun::Word> out;
  const std::vector<Tri> last = ring(upto > 40 ? upto - 40 : 0, upto);
  for (const Tri& t : last) {
    if (t.opcode != 0x34 || t.source == 0xFFFFFFFFu) continue;
    for (int v = 0; v < 3; ++v) {
      const uint32_t address = t.source + 4u * (1u + 3u * static_cast<uint32_t>(v));
      int32_t live = 0, x = 0, y = 0;
      uint32_t value = 0, flags = 0, z = 0;
      if (pgxp_debug_shadow(0, address, &live, &value, &flags, &x, &y, &z) && live && value == t.word[v])
        out.push_back({address, value, x, y, flags});
    }
  }
  return out;
}

int shadows_match(const std::vector<DemoRun::Word>& want) {
  for (const DemoRun::Word& w : want) {
    int32_t live = 0, x = 0, y = 0;
    uint32_t value = 0, flags = 0, z = 0;
    if (!pgxp_debug_shadow(0, w.address, &live, &value, &flags, &x, &y, &z) || !live || value != w.word ||
        x != w.x || y != w.y || flags != w.flags)
      return 0;
  }
  return 1;
}

std::vector<uint8_t> without_shadows(const std::vector<uint8_t>& image);

// At the checkpoint's safe point: the machine's image, and the start of pass A.
void take_image(const CPUState* copy, uint32_t bios, uint32_t entry, uint32_t resume_pc) {
  DemoRun& r = *s_run;
  // The image resumes in the game's own code: a safe point inside the
  // kernel's ROM routines (the TTY's printf) is passed over for the next.
  const uint32_t phys = resume_pc & 0x1FFFFFFFu;
  if (phys < 0x10000u || phys >= 0x200000u) {
    if (!savestate_request_checkpoint(take_image)) r.failure = "the checkpoint was refused";
    return;
  }
  CPUState c = *copy;
  void* p = nullptr;
  size_t n = 0;
  if (!boot_state_save_buffer_raw(&c, bios, entry, &p, &n)) {
    r.failure = "the checkpoint image could not be taken";
    return;
  }
  r.image.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
  std::free(p);
  r.pass_start[0] = ring_total();
  r.shadows = packet_words(r.pass_start[0]);
  r.phase = kPassA;
  r.phase_frames = 0;
}

// In the safe point that loads the image, just before the load: the start
// of pass B or C.
void mark_load(const CPUState*, uint32_t, uint32_t, uint32_t) {
  DemoRun& r = *s_run;
  r.phase = r.phase == kWaitB ? kPassB : kPassC;
  r.pass_start[pass_of(r.phase)] = ring_total();
  r.phase_frames = 0;
}

void request_load(Phase waiting) {
  DemoRun& r = *s_run;
  r.phase = waiting;
  r.phase_frames = -1000000;  // until the load's safe point
  if (!savestate_request_checkpoint(mark_load) ||
      !savestate_request_load_blob_protocol(r.image.data(), r.image.size()))
    r.failure = "the load was refused";
}

// The image without its precision section (ids from 32 are optional).
std::vector<uint8_t> without_shadows(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> out(image.begin(), image.begin() + BOOT_STATE_HEADER_BYTES);
  size_t pos = BOOT_STATE_HEADER_BYTES;
  uint32_t count = 0;
  auto le32 = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
  while (pos + 16 <= image.size()) {
    const uint32_t id = le32(&image[pos]);
    uint64_t len = le32(&image[pos + 8]) | uint64_t(le32(&image[pos + 12])) << 32;
    len &= (1ull << 40) - 1;
    if (id != BS_SEC_PGXP) {
      out.insert(out.end(), image.begin() + static_cast<long>(pos), image.begin() + static_cast<long>(pos + 16 + len));
      ++count;
    }
    pos += 16 + len;
  }
  for (int i = 0; i < 4; ++i) out[28 + i] = static_cast<uint8_t>(count >> (8 * i));
  return out;
}

bool has_shadow_section(const std::vector<uint8_t>& image) { return without_shadows(image).size() != image.size(); }

bool on_dispatch(CPUState& cpu, const std::vector<std::string>& tty) {
  DemoRun& r = *s_run;
  static bool hooked = false;
  if (!hooked) {
    gpu_set_vblank_callback(on_vblank);
    savestate_set_disc_scope(0);
    savestate_set_content_scope("");
    savestate_configure(r.save_root.c_str(), memory_get_bios_checksum(), 0x80010000u, "openbios", 0);
    hooked = true;
  }
  if (savestate_take_load_completed() && r.shadows_after_load_ok < 0) r.shadows_after_load_ok = shadows_match(r.shadows);
  if (!r.failure.empty()) return true;
  switch (r.phase) {
    case kWarm:
      if (!r.checkpoint_requested && !tty.empty() && tty.back().find("demo: frame 100") != std::string::npos) {
        r.checkpoint_requested = true;
        if (!savestate_request_checkpoint(take_image)) r.failure = "the checkpoint was refused";
      }
      return false;
    case kPassA:
      if (r.phase_frames >= kPassFrames + 2) request_load(kWaitB);
      return false;
    case kPassB:
      if (r.phase_frames >= kPassFrames + 2) {
        dirty_ram_set_force_interp(1);
        request_load(kWaitC);
      }
      return false;
    case kPassC:
      if (r.phase_frames >= kPassFrames + 2) {
        // The end: the image without its precision section brings back a
        // machine without shadows; the whole image brings them back.
        const std::vector<uint8_t> bare = without_shadows(r.image);
        const uint32_t bios = memory_get_bios_checksum();
        if (!boot_state_load_buffer(bare.data(), bare.size(), bios, 0x80010000u, &cpu)) r.failure = "stripped load";
        const int bare_match = shadows_match(r.shadows);
        if (!boot_state_load_buffer(r.image.data(), r.image.size(), bios, 0x80010000u, &cpu)) r.failure = "full load";
        r.strip_checked = bare_match == 0 && shadows_match(r.shadows) == 1;
        r.phase = kDone;
        return true;
      }
      return false;
    default: return r.phase == kDone;
  }
}

class PgxpDemo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_run = new DemoRun;
    static GpuHostHooks hooks{};
    session_precision_fill_gpu_hooks(&hooks);
    gpu_set_host_hooks(&hooks);
    PsxPgxpSessionConfig cfg{};
    cfg.geometry_correction = 1;
    cfg.perspective_texturing = 1;
    cfg.pgxp_preserve_projection = 1;
    cfg.tolerance_set = 1;
    cfg.pgxp_tolerance = -1.0f;
    psx_pgxp_session_arm(&cfg, nullptr);
    s_dir = new discfix::TempDir;
    s_run->save_root = (s_dir->path() / "saves").string();
    biosrig::Options o;
    o.disc = DEMO_CUE;
    o.text_exe = DEMO_EXE;
    o.entry_pc = 0x80010000u;
    o.card_dir = s_dir->path().string();
    o.boot_skip = true;
    o.max_cycles = 33868800ull * 40;
    o.on_dispatch = on_dispatch;
    s_result = new biosrig::Result(biosrig::run(s_run->cpu, o));
    dirty_ram_set_force_interp(s_interp_env);
  }
  static void TearDownTestSuite() {
    gpu_set_vblank_callback(nullptr);
    PsxPgxpSessionConfig off{};
    psx_pgxp_session_arm(&off, nullptr);
    gpu_set_host_hooks(nullptr);
    delete s_result;
    delete s_dir;
    delete s_run;
  }
  static inline biosrig::Result* s_result = nullptr;
  static inline discfix::TempDir* s_dir = nullptr;
  static inline int s_interp_env = [] {
    return psx_env_flag(PSX_ENV_FORCE_INTERP, 0);
  }();
};

TEST_F(PgxpDemo, TheRunReachedEveryPhase) {
  ASSERT_TRUE(s_run->failure.empty()) << s_run->failure;
  EXPECT_EQ(s_run->phase, kDone) << s_result->tty;
  EXPECT_TRUE(has_shadow_section(s_run->image));
  EXPECT_GT(s_run->shadows.size(), 20u);
  EXPECT_EQ(biosrig::check_mode(*s_result), "");
}

TEST_F(PgxpDemo, TorusVerticesAreThePreciseProjectionOfTheModel) {
  const Model model;
  static double proj[kVertices][2];
  const std::vector<Frame>& f = s_run->frames;
  int frames_checked = 0, vertices = 0, t = -1;
  double worst = 0;
  const uint64_t end = s_run->pass_start[0];  // the warm-up run, before any load
  for (size_t k = 1; k < f.size() && f[k].ring_at <= end; ++k) {
    std::vector<Tri> tris = ring(f[k - 1].ring_at, f[k].ring_at);
    std::vector<const Tri*> torus;
    for (const Tri& tr : tris)
      if (tr.opcode == 0x34) torus.push_back(&tr);
    if (torus.empty()) continue;
    // The frame's angle: the one at which every vertex is a model vertex's
    // projection (after the last frame's, a step or a few on).
    auto fits = [&](int angle, double* worst_out) {
      model.project(angle, proj);
      double w = 0;
      for (const Tri* tr : torus)
        for (int v = 0; v < 3; ++v) {
          const int off = buffer_offset(*tr, v);
          const double x = tr->fx[v] / 65536.0, y = tr->fy[v] / 65536.0 - off;
          double best = 1e9;
          for (int n = 0; n < kVertices; ++n) best = std::min(best, std::max(std::fabs(x - proj[n][0]), std::fabs(y - proj[n][1])));
          w = std::max(w, best);
          if (best > kSixteenth) return false;
        }
      *worst_out = w;
      return true;
    };
    int found = -1;
    double w = 0;
    const int from = t < 0 ? 0 : t + 1, to = t < 0 ? 512 : t + 4;
    for (int a = from; a < to && found < 0; ++a)
      if (fits(a, &w)) found = a;
    if (found < 0) {
      // The nearest angle for the first vertex, for the message.
      const Tri* tr = torus[0];
      const int off = buffer_offset(*tr, 0);
      double best = 1e9;
      int best_a = -1;
      for (int a = 0; a < 512; ++a) {
        model.project(a, proj);
        for (int n = 0; n < kVertices; ++n) {
          const double d = std::max(std::fabs(tr->fx[0] / 65536.0 - proj[n][0]), std::fabs(tr->fy[0] / 65536.0 - off - proj[n][1]));
          if (d < best) best = d, best_a = a;
        }
      }
      model.project(best_a, proj);
      std::string bad;
      int nbad = 0;
      for (const Tri* q : torus)
        for (int v = 0; v < 3; ++v) {
          const int o = buffer_offset(*q, v);
          double b = 1e9;
          for (int n = 0; n < kVertices; ++n)
            b = std::min(b, std::max(std::fabs(q->fx[v] / 65536.0 - proj[n][0]), std::fabs(q->fy[v] / 65536.0 - o - proj[n][1])));
          if (b > kSixteenth && nbad++ < 4)
            bad += " (" + std::to_string(q->fx[v] / 65536.0) + "," + std::to_string(q->fy[v] / 65536.0 - o) + " r" +
                   std::to_string(q->result[v]) + " d" + std::to_string(b) + ")";
        }
      ADD_FAILURE() << nbad << " of " << torus.size() * 3 << " off:" << bad;
      FAIL() << "frame " << k << ": the torus is not the model at any angle after " << t << "; its first vertex ("
             << tr->fx[0] / 65536.0 << ", " << tr->fy[0] / 65536.0 - off << ") result " << int(tr->result[0])
             << " is " << best << " px from the model at angle " << best_a;
    }
    t = found;
    worst = std::max(worst, w);
    for (const Tri* tr : torus)
      for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(tr->result[v], 2) << "frame " << k << ": a torus vertex without its own shadow";
        EXPECT_GT(tr->depth[v], 0) << "frame " << k;
        ++vertices;
      }
    ++frames_checked;
  }
  EXPECT_GT(frames_checked, 60);
  EXPECT_GT(vertices, 60 * 150);
  EXPECT_LE(worst, kSixteenth);
  RecordProperty("worst_px", std::to_string(worst));
}

TEST_F(PgxpDemo, ALoadedStateContinuesWithTheSameTrianglesAndPictures) {
  const DemoRun& r = *s_run;
  ASSERT_EQ(r.phase, kDone);
  EXPECT_EQ(r.shadows_after_load_ok, 1) << "the shadows of the checkpoint's packets did not come back";
  EXPECT_TRUE(r.strip_checked);
  const uint64_t span = 800;
  const std::vector<Tri> a = ring(r.pass_start[0], r.pass_start[0] + span);
  const std::vector<Tri> b = ring(r.pass_start[1], r.pass_start[1] + span);
  const std::vector<Tri> c = ring(r.pass_start[2], r.pass_start[2] + span);
  ASSERT_EQ(a.size(), span);
  ASSERT_EQ(b.size(), span);
  ASSERT_EQ(c.size(), span);
  int precise = 0;
  for (const Tri& t : a) precise += t.opcode == 0x34 && t.result[0] == 2;
  EXPECT_GT(precise, 400);
  for (uint64_t i = 0; i < span; ++i) {
    ASSERT_TRUE(a[i] == b[i]) << "triangle " << i << " after the load differs";
    ASSERT_TRUE(a[i] == c[i]) << "triangle " << i << " after the interpreted load differs";
  }
  ASSERT_EQ(r.vram[0].size(), static_cast<size_t>(kPassFrames));
  EXPECT_EQ(r.vram[0], r.vram[1]);
  EXPECT_EQ(r.vram[0], r.vram[2]);
}

}  // namespace
