// The OpenXR bridge without a runtime: records, validation and overrides.
#include "vulkan/psx_openxr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Keeps headset input, hand, pose and surface records in one static Bridge, s_xr, and checks
// injected records in full before storing them. An armed override replaces the empty record that a
// poll would otherwise return. Polling input also resets the stored hand record unless a focused
// input override is armed. Surfaces are copied into one buffer per eye, and reading one back needs
// the eye's bit in surface_mask, an open frame and no quad distance. The view, begin, quad and end
// calls return 0 and touch nothing, while enable starts by running the full shutdown.
static_assert(sizeof(PsxOpenXrInput) == 96, "input record");
static_assert(sizeof(PsxOpenXrHands) == 240, "hands record");
static_assert(sizeof(PsxOpenXrSurface) == 64, "surface record");

namespace {

struct Bridge {
  PsxOpenXrStats stats;
  PsxOpenXrInput input;
  PsxOpenXrHands hands;
  // Counts hand records issued. It lives outside the records themselves, so clearing hands or
  // shutting down does not restart the numbering.
  uint64_t hands_sequence;
  int input_override;
  PsxOpenXrInput injected_input;
  int hands_override;
  PsxOpenXrHands injected_hands;
  double pose_offset[3];
  double pitch_deg;
  int pose_armed;
  PsxOpenXrSurface surface[2];
  // Owned heap buffers, one per eye. They grow in psx_openxr_surface and are freed only in
  // psx_openxr_shutdown; capacity holds their size in bytes.
  uint8_t* pixels[2];
  size_t capacity[2];
  // Bit 0 is eye 0 and bit 1 is eye 1; a set bit means surface[eye] and its pixel copy are filled.
  uint32_t surface_mask;
  double quad_distance;
};
Bridge s_xr{};

// Both bounds are inclusive, and NaN or infinity fails.
bool finite_in(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }
bool bool_word(uint32_t v) { return v <= 1; }

// Publishes an empty hand record under a new sequence number, so a reader that compares sequences
// sees the change. An age of all ones marks the record as having no real sample. An armed hands
// override is left alone.
void reset_hands() {
  std::memset(&s_xr.hands, 0, sizeof s_xr.hands);
  s_xr.hands.size = sizeof(PsxOpenXrHands);
  s_xr.hands.age_ms = 0xFFFFFFFFu;
  s_xr.hands.sequence = ++s_xr.hands_sequence;
}

// Finite, within 100 m, and a quaternion of squared length 0.5..1.5.
bool plausible(const double q[4], const double pos[3]) {
  double len = 0;
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(q[i])) return false;
    len += q[i] * q[i];
  }
  for (int i = 0; i < 3; ++i)
    if (!finite_in(pos[i], -100.0, 100.0)) return false;
  // The length test is loose because it works on the squared length: 0.5 to 1.5 admits real
  // lengths of about 0.71 to 1.22.
  return len >= 0.5 && len <= 1.5;
}

// Every range is checked even for a hand marked inactive, so an accepted record holds no NaN or
// out-of-range value anywhere. Button words may use only their low four bits.
bool input_ok(const PsxOpenXrInput& in) {
  if (in.size != sizeof(PsxOpenXrInput) || !bool_word(in.focused)) return false;
  for (int h = 0; h < 2; ++h) {
    if (!bool_word(in.active[h]) || !bool_word(in.trigger_active[h]) || !bool_word(in.squeeze_active[h])) return false;
    if (!finite_in(in.stick[h][0], -1, 1) || !finite_in(in.stick[h][1], -1, 1)) return false;
    if (!finite_in(in.trigger[h], 0, 1) || !finite_in(in.squeeze[h], 0, 1)) return false;
    if (in.buttons[h] > 15 || in.buttons_active[h] > 15) return false;
  }
  return true;
}

}  // namespace

extern "C" {

// Turning the bridge on reports 0, turning it off reports 1. Both paths release the surfaces first
// and then clear the counters, which shutdown alone would leave in place.
int psx_openxr_enable(int on) {
  psx_openxr_shutdown();
  std::memset(&s_xr.stats, 0, sizeof s_xr.stats);
  s_xr.stats.stage = "not_compiled";
  return on ? 0 : 1;
}

// Can be called repeatedly: freed pointers are nulled and capacities zeroed, so the next upload
// allocates again. Both overrides are disarmed, but the pose offset and pitch stay as they were
// until psx_openxr_pose_clear.
void psx_openxr_shutdown(void) {
  for (int e = 0; e < 2; ++e) {
    std::free(s_xr.pixels[e]);
    s_xr.pixels[e] = nullptr;
    s_xr.capacity[e] = 0;
  }
  s_xr.surface_mask = 0;
  s_xr.stats.enabled = 0;
  s_xr.quad_distance = 0;
  std::memset(&s_xr.input, 0, sizeof s_xr.input);
  reset_hands();
  s_xr.input_override = 0;
  s_xr.hands_override = 0;
  std::memset(&s_xr.injected_hands, 0, sizeof s_xr.injected_hands);
}

int psx_openxr_session_active(void) {
  const PsxOpenXrStats& s = s_xr.stats;
  return s.compiled && s.enabled && s.initialized && s.running ? 1 : 0;
}

void psx_openxr_stats(PsxOpenXrStats* out) {
  if (out) *out = s_xr.stats;
}

// Returns the number of the empty record just published, so the caller can tell later hand records
// from earlier ones.
uint64_t psx_openxr_recenter(void) {
  reset_hands();
  return s_xr.hands_sequence;
}

int psx_openxr_input(PsxOpenXrInput* out) {
  // The caller must fill in size before the call; a mismatch means a different record layout and
  // nothing is written.
  if (!out || out->size != sizeof(PsxOpenXrInput)) return 0;
  // Saved before the clear below, so the sequence rises by one with each successful poll, whether
  // or not an override is armed.
  const uint64_t seq = s_xr.input.sequence + 1;
  std::memset(&s_xr.input, 0, sizeof s_xr.input);
  s_xr.input.size = sizeof(PsxOpenXrInput);
  s_xr.input.sequence = seq;
  PsxOpenXrInput& in = s_xr.input;
  if (s_xr.input_override) {
    in = s_xr.injected_input;
    // Set after the copy, since the injected record brings its own synthetic and sequence values.
    in.synthetic = 1;
    in.sequence = seq;
  }
  if (s_xr.input_override && in.focused) {
    for (int h = 0; h < 2; ++h) {
      // Values whose source is inactive are zeroed. For buttons the same is done bit by bit:
      // buttons 7 with buttons_active 5 gives 5.
      if (!in.active[h]) in.stick[h][0] = in.stick[h][1] = 0.0f;
      if (!in.trigger_active[h]) in.trigger[h] = 0.0f;
      if (!in.squeeze_active[h]) in.squeeze[h] = 0.0f;
      in.buttons[h] &= in.buttons_active[h];
    }
  } else {
    // Without focus the controls read as released, but the active flags of an injected record are
    // kept.
    for (int h = 0; h < 2; ++h) {
      in.stick[h][0] = in.stick[h][1] = 0.0f;
      in.trigger[h] = in.squeeze[h] = 0.0f;
      in.buttons[h] = 0;
    }
    reset_hands();
  }
  *out = in;
  return 1;
}

void psx_openxr_input_snapshot(PsxOpenXrInput* out) {
  if (out) *out = s_xr.input;
}

// Null disarms the override. A rejected record returns 0 and leaves any earlier override armed,
// because nothing is stored until input_ok passes.
int psx_openxr_input_override(const PsxOpenXrInput* in) {
  if (!in) {
    s_xr.input_override = 0;
    return 1;
  }
  if (!input_ok(*in)) return 0;
  s_xr.injected_input = *in;
  s_xr.input_override = 1;
  return 1;
}

int psx_openxr_hands(PsxOpenXrHands* out) {
  if (!out || out->size != sizeof(PsxOpenXrHands)) return 0;
  if (s_xr.hands_override) {
    *out = s_xr.injected_hands;
  } else {
    *out = s_xr.hands;
    // s_xr.hands is all zero before the first reset, so size and age are written here to make the
    // result well formed even then.
    out->size = sizeof(PsxOpenXrHands);
    out->age_ms = 0xFFFFFFFFu;
  }
  return 1;
}

int psx_openxr_hands_override(const PsxOpenXrHands* in) {
  if (!in) {
    s_xr.hands_override = 0;
    reset_hands();
    return 1;
  }
  // All checks run on the caller's record before injected_hands is touched, so a refusal keeps the
  // previous override intact.
  if (in->size != sizeof(PsxOpenXrHands) || !bool_word(in->focused) || !bool_word(in->origin_valid)) return 0;
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(in->origin_orientation_xyzw[i])) return 0;
  for (int i = 0; i < 3; ++i)
    if (!finite_in(in->origin_position_m[i], -100, 100)) return 0;
  // An origin marked invalid still has to be finite and in range, but its quaternion length is not
  // tested, so all zeros pass.
  if (in->origin_valid && !plausible(in->origin_orientation_xyzw, in->origin_position_m)) return 0;
  for (int h = 0; h < 2; ++h)
    for (int k = 0; k < 2; ++k) {
      const PsxOpenXrHandPose& p = in->hands[h][k];
      if (!bool_word(p.active) || p.flags > 15) return 0;
      double q[4], pos[3];
      for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(p.orientation_xyzw[i])) return 0;
        q[i] = p.orientation_xyzw[i];
      }
      for (int i = 0; i < 3; ++i) {
        if (!finite_in(p.position_m[i], -100, 100)) return 0;
        pos[i] = p.position_m[i];
      }
      // The length test applies only when one of the two low flag bits is set; a pose without them
      // may carry a zero quaternion.
      if ((p.flags & 3u) && !plausible(q, pos)) return 0;
    }
  s_xr.injected_hands = *in;
  s_xr.injected_hands.synthetic = 1;
  s_xr.injected_hands.sequence = ++s_xr.hands_sequence;
  for (int h = 0; h < 2; ++h)
    for (int k = 0; k < 2; ++k) {
      PsxOpenXrHandPose& p = s_xr.injected_hands.hands[h][k];
      // Poses are wiped when focus, origin or the hand itself is missing, so a reader that skips
      // the flags finds zeros rather than leftover coordinates.
      if (!in->focused || !in->origin_valid || !p.active) std::memset(&p, 0, sizeof p);
    }
  s_xr.hands_override = 1;
  return 1;
}

// Checks everything the copy depends on: eye indexes two-element arrays, and the 1024 limit caps
// the image at 1024 * 1024 * 4 = 4,194,304 bytes.
int psx_openxr_surface_valid(const PsxOpenXrSurface* s) {
  if (!s || s->size != sizeof(PsxOpenXrSurface) || s->eye > 1 || !s->pixels) return 0;
  if (s->width < 1 || s->width > 1024 || s->height < 1 || s->height > 1024 || s->format > 1) return 0;
  for (int i = 0; i < 3; ++i)
    if (!finite_in(s->position[i], -100, 100)) return 0;
  double len = 0;
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(s->orientation[i])) return 0;
    len += static_cast<double>(s->orientation[i]) * s->orientation[i];
  }
  // Tighter than the hand check: the squared length may differ from 1 by at most 0.01.
  if (std::fabs(len - 1.0) > 0.01) return 0;
  if (!finite_in(s->scale_x, 0.001, 2) || !finite_in(s->scale_y, 0.001, 2)) return 0;
  return 1;
}

int psx_openxr_surface(const PsxOpenXrSurface* s) {
  if (!psx_openxr_surface_valid(s)) return 0;
  if (!s_xr.stats.tracking || !s_xr.stats.frame_open || s_xr.quad_distance != 0.0) return 0;
  const size_t bytes = static_cast<size_t>(s->width) * s->height * 4;
  if (bytes > s_xr.capacity[s->eye]) {
    // On failure realloc leaves the old block valid, and pointer and capacity are updated only on
    // success, so the eye's earlier image survives.
    void* p = std::realloc(s_xr.pixels[s->eye], bytes);
    if (!p) {
      s_xr.stats.surface_failures++;
      return 0;
    }
    s_xr.pixels[s->eye] = static_cast<uint8_t*>(p);
    s_xr.capacity[s->eye] = bytes;
  }
  std::memcpy(s_xr.pixels[s->eye], s->pixels, bytes);
  s_xr.surface[s->eye] = *s;
  // The copied record still points at the caller's pixels, so it is redirected to the owned
  // buffer. Readers of psx_openxr_surface_get borrow that pointer; a later upload for the eye or a
  // shutdown can invalidate it.
  s_xr.surface[s->eye].pixels = s_xr.pixels[s->eye];
  s_xr.stats.surface_uploads++;
  s_xr.surface_mask |= 1u << s->eye;
  return 1;
}

int psx_openxr_surface_get(uint32_t eye, PsxOpenXrSurface* out) {
  if (!out || eye > 1 || !(s_xr.surface_mask & (1u << eye)) || !s_xr.stats.frame_open ||
      s_xr.quad_distance != 0.0)
    return 0;
  *out = s_xr.surface[eye];
  return 1;
}

// Stores all three offsets or none. Arming is shared with the pitch override, so setting either
// one makes psx_openxr_pose_bob apply both.
int psx_openxr_pose_override(double x, double y, double z) {
  if (!finite_in(x, -10, 10) || !finite_in(y, -10, 10) || !finite_in(z, -10, 10)) return 0;
  s_xr.pose_offset[0] = x;
  s_xr.pose_offset[1] = y;
  s_xr.pose_offset[2] = z;
  s_xr.pose_armed = 1;
  return 1;
}

int psx_openxr_pose_pitch_override(double degrees) {
  if (!finite_in(degrees, -90, 90)) return 0;
  s_xr.pitch_deg = degrees;
  s_xr.pose_armed = 1;
  return 1;
}

void psx_openxr_pose_clear(void) {
  s_xr.pose_offset[0] = s_xr.pose_offset[1] = s_xr.pose_offset[2] = 0.0;
  s_xr.pitch_deg = 0.0;
  s_xr.pose_armed = 0;
}

// Changes both eyes in place: adds the offset to each position, then turns each orientation about
// the X axis.
void psx_openxr_pose_bob(double orientation[2][4], double position[2][3]) {
  if (!s_xr.pose_armed || !orientation || !position) return;
  const double p = s_xr.pitch_deg * 3.14159265358979323846 / 180.0;
  const double s = std::sin(p / 2), c = std::cos(p / 2);
  for (int e = 0; e < 2; ++e) {
    for (int i = 0; i < 3; ++i) position[e][i] += s_xr.pose_offset[i];
    if (s_xr.pitch_deg == 0.0) continue;
    const double x = orientation[e][0], y = orientation[e][1], z = orientation[e][2], w = orientation[e][3];
    // Multiplies the X rotation (s, 0, 0, c) from the left, so the pitch is applied after the
    // existing orientation. The old components are read first because each result needs several of
    // them. An identity orientation with 90 degrees becomes about (0.707, 0, 0, 0.707).
    orientation[e][0] = x * c + w * s;
    orientation[e][1] = y * c - z * s;
    orientation[e][2] = z * c + y * s;
    orientation[e][3] = w * c - x * s;
  }
}

int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d ? 1 : 0; }

int psx_openxr_view(uint32_t, GteRenderPose*) { return 0; }
int psx_openxr_begin(int, int) { return 0; }
int psx_openxr_quad(double, double, double) { return 0; }
int psx_openxr_end(int, int (*)(uint32_t, uint32_t, int, int)) { return 0; }
void psx_openxr_pair_metadata(uint64_t, uint64_t) {}
void psx_openxr_native_metadata(uint64_t) {}

}  // extern "C"
