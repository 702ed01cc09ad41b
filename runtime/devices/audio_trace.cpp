// Audio trace: four PCM taps along the road to the speakers, the audio event
// ring of the host path, and the audio-sync settings.
//
// Taps: 0 "spu_out" (every mixed SPU block), 1 "cd_in" (CD audio pushed into
// the SPU), 2 "host" (what reaches the device), 3 the SPU's voice sum. Tap 2
// is written from the audio device's thread, so every tap's ring is written
// and copied out under its own lock and its header counters are atomics that
// readers on other threads load without the lock.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "devices/audio_trace.h"
#include "base/files.h"
#include "base/log.h"

namespace {

constexpr uint32_t kTapMask = AUDIO_TRACE_TAP_FRAMES - 1;
constexpr uint32_t kEventMask = AUDIO_TRACE_EVENT_RECORDS - 1;
static_assert((AUDIO_TRACE_TAP_FRAMES & kTapMask) == 0, "tap size is a power of two");
static_assert((AUDIO_TRACE_EVENT_RECORDS & kEventMask) == 0, "event ring size is a power of two");

struct Tap {
  std::mutex lock;
  std::atomic<uint64_t> total{0};
  std::atomic<uint64_t> nonzero{0};
  std::atomic<uint64_t> audible{0};
  std::atomic<int32_t> peak{0};
  std::atomic<int> rate{44100};
  // Silent frames at the ring's newest end that are counted but not yet
  // written (at most a ring's worth): their zeros reach the ring when
  // sounding frames follow or a reader copies the ring out, so that a
  // silent block costs no copy. Under the lock.
  uint32_t zeros_owed = 0;
  int16_t frames[AUDIO_TRACE_TAP_FRAMES * 2];
};

Tap s_taps[AUDIO_TRACE_TAPS];

AudioTraceEvent s_events[AUDIO_TRACE_EVENT_RECORDS];
uint64_t s_event_head;
uint32_t s_noted_frame;
uint64_t s_pump_calls, s_pump_skips, s_underruns, s_mutes, s_unmutes;
uint32_t s_queue_high;
uint32_t s_queue_low = 0xFFFFFFFFu;

inline int32_t magnitude(int16_t v) { return v < 0 ? -static_cast<int32_t>(v) : v; }

// Whether any sample of n stereo frames is not zero.
bool any_sample(const int16_t* frames, uint32_t n) {
  uint32_t bits = 0;
  for (uint32_t i = 0; i < n * 2; ++i) bits |= static_cast<uint16_t>(frames[i]);
  return bits != 0;
}

// Writes the owed zeros into the ring (the tap's lock held): they end at
// frame `total`.
void settle_zeros(Tap& t, uint64_t total) {
  const uint32_t n = t.zeros_owed;
  if (n == 0) return;
  t.zeros_owed = 0;
  const uint32_t pos = static_cast<uint32_t>((total - n) & kTapMask);
  const uint32_t first = std::min(n, AUDIO_TRACE_TAP_FRAMES - pos);
  std::memset(&t.frames[pos * 2], 0, first * 4ull);
  std::memset(&t.frames[0], 0, (n - first) * 4ull);
}

// n silent frames (the tap's lock held): counted, and owed to the ring.
void owe_zeros(Tap& t, uint64_t total, uint32_t n) {
  t.zeros_owed = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{t.zeros_owed} + n, AUDIO_TRACE_TAP_FRAMES));
  t.total.store(total + n, std::memory_order_relaxed);
}

// A dump name is one plain file name inside the dump folder.
bool dump_name_ok(const char* name) {
  if (!name || !*name || name[0] == '.') return false;
  size_t n = std::strlen(name);
  if (n > 128) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void put_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

extern "C" {

uint64_t audio_trace_init(void) {
  uint64_t old = s_event_head;
  for (Tap& t : s_taps) {
    std::lock_guard<std::mutex> g(t.lock);
    t.total.store(0, std::memory_order_relaxed);
    t.nonzero.store(0, std::memory_order_relaxed);
    t.audible.store(0, std::memory_order_relaxed);
    t.peak.store(0, std::memory_order_relaxed);
    t.zeros_owed = 0;  // frames before the restart are never read again
  }
  s_event_head = 0;
  s_noted_frame = 0;
  s_pump_calls = s_pump_skips = s_underruns = s_mutes = s_unmutes = 0;
  s_queue_high = 0;
  s_queue_low = 0xFFFFFFFFu;
  return old;
}

void audio_trace_set_tap_rate(int tap, int rate) {
  if (tap < 0 || tap >= AUDIO_TRACE_TAPS || rate == 0) return;
  s_taps[tap].rate.store(rate, std::memory_order_relaxed);
}

int audio_trace_tap_rate(int tap) {
  if (tap < 0 || tap >= AUDIO_TRACE_TAPS) return 44100;
  return s_taps[tap].rate.load(std::memory_order_relaxed);
}

void audio_trace_note_frame(uint32_t frame) { s_noted_frame = frame; }

void audio_trace_pcm(int tap, const int16_t* frames, int n) {
  if (!frames || n <= 0 || tap < 0 || tap >= AUDIO_TRACE_TAPS) return;
  Tap& t = s_taps[tap];
  const uint32_t count = static_cast<uint32_t>(n);
  // Silence (a quiet or switched-off SPU, most frames) counts nothing and
  // is owed to the ring: one pass that only looks for a sample that is not
  // zero, which vectorizes.
  const bool sounding = any_sample(frames, count);
  std::lock_guard<std::mutex> g(t.lock);
  uint64_t total = t.total.load(std::memory_order_relaxed);
  if (!sounding) return owe_zeros(t, total, count);
  settle_zeros(t, total);
  uint64_t nonzero = 0, audible = 0;
  int32_t pk = t.peak.load(std::memory_order_relaxed);
  // The ring keeps the newest frames, in at most two copies; the counts
  // run over every frame in one pass without branches.
  const uint32_t skip = count > AUDIO_TRACE_TAP_FRAMES ? count - AUDIO_TRACE_TAP_FRAMES : 0;
  const uint32_t pos = static_cast<uint32_t>((total + skip) & kTapMask);
  const uint32_t keep = count - skip;
  const uint32_t first = std::min(keep, AUDIO_TRACE_TAP_FRAMES - pos);
  std::memcpy(&t.frames[pos * 2], frames + skip * 2, first * 4ull);
  std::memcpy(&t.frames[0], frames + (skip + first) * 2, (keep - first) * 4ull);
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t m = std::max(magnitude(frames[i * 2]), magnitude(frames[i * 2 + 1]));
    nonzero += m > 0;
    audible += m > 256;
    pk = std::max(pk, m);
  }
  t.nonzero.fetch_add(nonzero, std::memory_order_relaxed);
  t.audible.fetch_add(audible, std::memory_order_relaxed);
  t.peak.store(pk, std::memory_order_relaxed);
  t.total.store(total + static_cast<uint64_t>(n), std::memory_order_relaxed);
}

void audio_trace_silence(int tap, int n) {
  if (n <= 0 || tap < 0 || tap >= AUDIO_TRACE_TAPS) return;
  Tap& t = s_taps[tap];
  std::lock_guard<std::mutex> g(t.lock);
  owe_zeros(t, t.total.load(std::memory_order_relaxed), static_cast<uint32_t>(n));
}

void audio_trace_event(int kind, uint32_t a, uint32_t b) {
  AudioTraceEvent& e = s_events[s_event_head & kEventMask];
  e.seq = s_event_head;
  e.smp = s_taps[0].total.load(std::memory_order_relaxed);
  e.frame = s_noted_frame;
  e.kind = static_cast<uint16_t>(kind);
  e.zero = 0;
  e.a = a;
  e.b = b;
  ++s_event_head;
  switch (kind) {
    case AUDIO_EV_RENDER:
      ++s_pump_calls;
      s_queue_high = std::max(s_queue_high, b);
      s_queue_low = std::min(s_queue_low, b);
      break;
    case AUDIO_EV_SKIP: ++s_pump_skips; break;
    case AUDIO_EV_UNDERRUN: ++s_underruns; break;
    case AUDIO_EV_MUTE: ++s_mutes; break;
    case AUDIO_EV_UNMUTE: ++s_unmutes; break;
    default: break;
  }
}

void audio_trace_get_stats(AudioTraceStats* out) {
  if (!out) return;
  std::memset(out, 0, sizeof(*out));
  for (int i = 0; i < AUDIO_TRACE_TAPS; ++i) {
    out->taps[i].total = s_taps[i].total.load(std::memory_order_relaxed);
    out->taps[i].nonzero = s_taps[i].nonzero.load(std::memory_order_relaxed);
    out->taps[i].audible = s_taps[i].audible.load(std::memory_order_relaxed);
    out->taps[i].peak = s_taps[i].peak.load(std::memory_order_relaxed);
  }
  out->pump_calls = s_pump_calls;
  out->pump_skips = s_pump_skips;
  out->underruns = s_underruns;
  out->queue_high_water = s_queue_high;
  out->queue_low_water = s_queue_low == 0xFFFFFFFFu ? 0 : s_queue_low;
  out->mutes = s_mutes;
  out->unmutes = s_unmutes;
  out->event_total = s_event_head;
}

uint64_t audio_trace_tap_total(int tap) {
  if (tap < 0 || tap >= AUDIO_TRACE_TAPS) return 0;
  return s_taps[tap].total.load(std::memory_order_relaxed);
}

uint64_t audio_trace_events_total(void) { return s_event_head; }

uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t n) {
  if (!out) return 0;
  uint64_t avail = std::min<uint64_t>(s_event_head, AUDIO_TRACE_EVENT_RECORDS);
  uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(n, avail));
  uint64_t first = s_event_head - m;
  for (uint32_t i = 0; i < m; ++i) out[i] = s_events[(first + i) & kEventMask];
  return m;
}

int64_t audio_trace_dump_wav(int tap, const char* name, int64_t start, uint64_t max_frames) {
  if (tap < 0 || tap >= AUDIO_TRACE_TAPS || !dump_name_ok(name)) return -1;
  Tap& t = s_taps[tap];
  std::vector<int16_t> pcm;
  {
    std::lock_guard<std::mutex> g(t.lock);
    uint64_t total = t.total.load(std::memory_order_relaxed);
    if (total == 0) return -1;
    settle_zeros(t, total);
    uint64_t avail = std::min<uint64_t>(total, AUDIO_TRACE_TAP_FRAMES);
    uint64_t oldest = total - avail;
    uint64_t first, frames;
    if (start < 0) {
      first = oldest;
      frames = max_frames == 0 ? avail : std::min(max_frames, avail);
    } else {
      first = std::max<uint64_t>(static_cast<uint64_t>(start), oldest);
      if (first >= total) return -1;
      frames = std::min<uint64_t>(total - first, AUDIO_TRACE_TAP_FRAMES);
      if (max_frames != 0) frames = std::min(frames, max_frames);
    }
    pcm.resize(frames * 2);
    for (uint64_t i = 0; i < frames; ++i) {
      uint32_t pos = static_cast<uint32_t>((first + i) & kTapMask);
      pcm[i * 2] = t.frames[pos * 2];
      pcm[i * 2 + 1] = t.frames[pos * 2 + 1];
    }
  }
  const uint64_t frames = pcm.size() / 2;
  const uint32_t rate = static_cast<uint32_t>(audio_trace_tap_rate(tap));
  const uint32_t data_bytes = static_cast<uint32_t>(frames * 4);
  uint8_t hdr[44];
  std::memcpy(hdr, "RIFF", 4);
  put_le32(hdr + 4, 36 + data_bytes);
  std::memcpy(hdr + 8, "WAVEfmt ", 8);
  put_le32(hdr + 16, 16);
  hdr[20] = 1;  // PCM
  hdr[21] = 0;
  hdr[22] = 2;  // channels
  hdr[23] = 0;
  put_le32(hdr + 24, rate);
  put_le32(hdr + 28, rate * 4);
  hdr[32] = 4;  // block align
  hdr[33] = 0;
  hdr[34] = 16;  // bits per sample
  hdr[35] = 0;
  std::memcpy(hdr + 36, "data", 4);
  put_le32(hdr + 40, data_bytes);

  std::vector<uint8_t> bytes(sizeof hdr + data_bytes);
  std::memcpy(bytes.data(), hdr, sizeof hdr);
  if (data_bytes) std::memcpy(bytes.data() + sizeof hdr, pcm.data(), data_bytes);
  // The dump folder is a real folder in the working folder, never a
  // symbolic link to another place.
  if (::mkdir(AUDIO_DUMP_DIR, 0755) != 0 && errno != EEXIST) return -1;
  struct stat st;
  if (::lstat(AUDIO_DUMP_DIR, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  if (!psx::atomic_write_file(std::string(AUDIO_DUMP_DIR) + "/" + name, bytes.data(), bytes.size(), nullptr)) {
    psx_log_problem("tavrun: audio dump %s/%s failed", AUDIO_DUMP_DIR, name);
    return -1;
  }
  return static_cast<int64_t>(frames);
}

}  // extern "C"
