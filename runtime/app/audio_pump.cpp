// Host audio pump: moves the SPU's mixed 44100 Hz frames (at most 2048 a
// run) to the audio device, once per presented frame and from the scheduler's
// SPU sample event in between. Frames go either into the resampling buffer
// (default; the device thread pulls them through sdl_drc_callback) or, with
// TAVRUN_AUDIO_LEGACY set, straight into the stream's queue.
//
// Threads: everything here runs on the emulation thread except
// sdl_drc_callback, which SDL calls on its audio thread with the stream lock
// held; the emulation thread takes the same lock around every access to s_drc.
#include <cstdlib>
#include <cstring>

#include "app/audio.h"
#include "config/env_switches.h"
#include "psx_irq.h"
#include "base/log.h"
#include "core/netplay_hooks.h"
#include "core/state_hooks.h"
#include "devices/spu.h"

namespace {

// Each pump run has two stages: resync_check() lets the SPU catch up and handles a pending resync,
// then drain() empties the SPU's ring towards the resampler, the legacy queue or nowhere. The ring
// is emptied even when nothing can play, so frames do not pile up in it. audio_host_start() opens
// the device and installs the hooks through which the SPU reaches this code; audio_host_stop()
// undoes the device side. s_drc_ready decides whether s_drc may be used at all.
constexpr int kTraceTapHost = 2;
// Two channels of 16-bit samples; the device format requested in audio_host_start() has to match.
constexpr int kFrameBytes = 4;
constexpr uint32_t kRequestRate = 44100;

// Interleaved stereo for one run. drain() limits its count to AUDIO_PUMP_MAX_FRAMES before
// popping, which keeps the pop inside this buffer.
int16_t sdl_audio_buf[AUDIO_PUMP_MAX_FRAMES * 2];
// The resampler's underrun count up to the last pump; only the increase since then is traced.
uint64_t prev_underruns;
// Set once frames have been queued, so the empty queue before the first delivery does not count as
// an underrun.
int had_audio;

// Reads sdl_audio_device both when locking and when unlocking, so the device must not change while
// one is alive.
struct DrcLock {
  DrcLock() { psx_sdl_audio_lock(sdl_audio_device); }
  ~DrcLock() { psx_sdl_audio_unlock(sdl_audio_device); }
};

enum class Deliver { None, Resampler, Legacy };

// Returns true when a pending resync emptied the SPU output ring: the pump
// stops there.
bool resync_check(bool legacy) {
  // Comes before the flag test and before drain() reads the ring's count, so both see its effects.
  spu_catch_up_deferred();
  if (!g_audio_cycle_resync) return false;
  g_audio_cycle_resync = 0;
  if (legacy && sdl_audio_device) {
    ++audio_stream_clears;
    psx_sdl_audio_clear(sdl_audio_device);
  } else {
    // Makes the next resampler pump take the current underrun count as its new baseline, so the
    // gap caused by the resync is not reported.
    g_audio_unmute_resync = 1;
  }
  spu_output_flush();
  return true;
}

// Linear ramp that continues across calls: sdl_audio_fadein_left holds the frames still to ramp.
// With the full length left, the first frame gets gain 0 and the halfway frame one half. A count
// above the full length would give a negative gain, hence the clamp to silence.
void apply_fadein(int16_t* pcm, int n) {
  int left = sdl_audio_fadein_left;
  if (left <= 0) return;
  int m = left < n ? left : n;
  for (int i = 0; i < m; ++i) {
    int g = AUDIO_FADEIN_FRAMES - (left - i);
    if (g < 0) g = 0;
    pcm[i * 2] = static_cast<int16_t>(pcm[i * 2] * g / AUDIO_FADEIN_FRAMES);
    pcm[i * 2 + 1] = static_cast<int16_t>(pcm[i * 2 + 1] * g / AUDIO_FADEIN_FRAMES);
  }
  sdl_audio_fadein_left = left - m;
}

// Volume is a percentage: 100 and above leaves the samples untouched, below 0 is silence. At 50 a
// sample of 10000 becomes 5000.
void apply_volume(int16_t* pcm, int n) {
  int v = host_volume_get();
  if (v >= 100) return;
  if (v < 0) v = 0;
  for (int i = 0; i < n * 2; ++i) pcm[i] = static_cast<int16_t>(pcm[i] * v / 100);
}

// recorded goes only into the trace event. Frames that are dropped skip the fade-in, so the ramp
// waits for the first frames that are played.
void drain(bool discard, Deliver deliver, uint32_t recorded) {
  uint32_t a = static_cast<uint32_t>(spu_output_available());
  if (a == 0) return;
  // With 3000 frames waiting, 952 are dropped here and 2048 go on. In discard mode both parts
  // reach the sink counter, 3000 in total.
  if (a > AUDIO_PUMP_MAX_FRAMES) {
    uint32_t extra = a - AUDIO_PUMP_MAX_FRAMES;
    spu_output_drop(extra);
    if (discard) g_turbo_audio_sink_frames += extra;
    a = AUDIO_PUMP_MAX_FRAMES;
  }
  audio_trace_event(AUDIO_EV_RENDER, a, recorded);
  if (discard || deliver == Deliver::None) {
    // Nothing plays them: the frames go without a copy.
    spu_output_drop(a);
    if (discard) {
      g_turbo_audio_sink_frames += a;
      audio_trace_event(AUDIO_EV_SINK_DROP, a, 0);
    }
    return;
  }
  int n = static_cast<int>(spu_output_pop(sdl_audio_buf, a));
  apply_fadein(sdl_audio_buf, n);
  apply_volume(sdl_audio_buf, n);
  if (deliver == Deliver::Resampler) {
    DrcLock lock;
    rab_push(&s_drc, sdl_audio_buf, n);
  } else {
    // The legacy path is traced here because it has no callback; resampled audio is traced in
    // sdl_drc_callback, after conversion.
    audio_trace_pcm(kTraceTapHost, sdl_audio_buf, n);
    psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, static_cast<uint32_t>(n * kFrameBytes));
    had_audio = 1;
  }
}

}  // namespace

RabBuffer s_drc;
bool s_drc_ready;
uint32_t sdl_audio_device;
// 1 suppresses the SPU's output and skips the mid-frame pump, 2 keeps pumping but discards the
// frames, other values play normally.
int s_audio_gate;
int sdl_audio_fadein_left;
int g_audio_cycle_resync;
int g_audio_unmute_resync;
uint64_t g_turbo_audio_sink_frames;
uint64_t g_legacy_underruns;
uint64_t audio_stream_clears;
uint64_t audio_host_closes;
uint64_t audio_bridge_inits;
int g_audio_host_rate;

extern "C" {

int spu_output_suppressed(void) {
  return psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || s_audio_gate == 1;
}

bool audio_legacy_mode(void) {
  // The switch is read once and then fixed. The stream is opened with or without a callback
  // according to it, so a later change would leave pump and stream in different modes.
  static int cached = -1;
  if (cached < 0) {
    cached = psx_env_flag(PSX_ENV_AUDIO_LEGACY, 0);
  }
  return cached != 0;
}

void sdl_audio_pump(bool discard) {
  const bool legacy = audio_legacy_mode();
  if (discard || !sdl_audio_device) {
    if (resync_check(legacy)) return;
    drain(discard, Deliver::None, 0);
    return;
  }
  if (legacy) {
    uint32_t q = psx_sdl_audio_queued_size(sdl_audio_device);
    if (q == 0 && had_audio) {
      ++g_legacy_underruns;
      audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
    }
    // Too much is already queued, so this run's frames are dropped to let the delay shrink; the
    // queue itself is left to play out.
    if (q > AUDIO_LEGACY_SKIP_BYTES) {
      audio_trace_event(AUDIO_EV_SKIP, q, 0);
      if (resync_check(legacy)) return;
      drain(false, Deliver::None, q);
      return;
    }
    if (resync_check(legacy)) return;
    drain(false, Deliver::Legacy, q);
    return;
  }
  if (s_drc_ready) {
    uint64_t u;
    {
      DrcLock lock;
      u = s_drc.underruns;
    }
    if (g_audio_unmute_resync) {
      prev_underruns = u;
      // A growth of the count from 3 to 5 is traced as 2; after a resync the first branch only
      // moves the baseline.
      g_audio_unmute_resync = 0;
    } else if (u > prev_underruns) {
      audio_trace_event(AUDIO_EV_UNDERRUN, static_cast<uint32_t>(u - prev_underruns), 1);
      prev_underruns = u;
    }
    if (resync_check(legacy)) return;
    double fill;
    {
      // The lock is released again before drain(), which takes it itself around the push. The fill
      // is used for the trace only.
      DrcLock lock;
      fill = s_drc.fill_ms;
    }
    drain(false, Deliver::Resampler, static_cast<uint32_t>(fill));
    return;
  }
  if (resync_check(legacy)) return;
  drain(false, Deliver::None, 0);
}

void sdl_audio_pump_midframe(void) {
  if (s_audio_gate == 1) return;
  sdl_audio_pump(s_audio_gate == 2);
}

void sdl_drc_callback(void*, uint8_t* buffer, int length) {
  if (!buffer || length <= 0) return;
  // Until the resampler is set up the device gets silence, which is all zero bytes in signed
  // 16-bit format. No DrcLock is taken here, as SDL already holds the stream lock.
  if (!s_drc_ready) {
    std::memset(buffer, 0, static_cast<size_t>(length));
    return;
  }
  int16_t* pcm = reinterpret_cast<int16_t*>(buffer);
  int frames = length / kFrameBytes;
  rab_pull(&s_drc, pcm, frames);
  audio_trace_pcm(kTraceTapHost, pcm, frames);
}

// Any output pointer may be null. Returns 1 when the resampler is ready or a device is open.
// Outside resampler mode the target, overruns and rate adjustment are reported as 0.
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overruns,
                        double* rate_adjust, int* legacy, int* device_rate) {
  const bool leg = audio_legacy_mode();
  if (legacy) *legacy = leg ? 1 : 0;
  if (device_rate) *device_rate = g_audio_host_rate;
  double f = 0, t = 0, ra = 0;
  uint64_t u = 0, o = 0;
  int result;
  if (s_drc_ready && !leg) {
    // Read under the stream lock: the device thread writes these.
    DrcLock lock;
    f = s_drc.fill_ms;
    t = s_drc.cfg.target_ms;
    u = s_drc.underruns;
    o = s_drc.overruns;
    ra = s_drc.rate_adjust;
    result = 1;
  } else {
    // 176400 is the byte rate, 44100 frames of 4 bytes: 17640 queued bytes are 100 ms.
    if (sdl_audio_device) f = psx_sdl_audio_queued_size(sdl_audio_device) / 176400.0 * 1000.0;
    u = g_legacy_underruns;
    result = sdl_audio_device ? 1 : 0;
  }
  if (fill_ms) *fill_ms = f;
  if (target_ms) *target_ms = t;
  if (underruns) *underruns = u;
  if (overruns) *overruns = o;
  if (rate_adjust) *rate_adjust = ra;
  return result;
}

uint32_t audio_host_start(double target_ms) {
  audio_trace_init();
  const bool legacy = audio_legacy_mode();
  uint32_t dev = 0;
  if (psx_sdl_audio_subsystem_init() == 0) {
    PsxSdlAudioSpec req{};
    req.rate = kRequestRate;
    req.format = PSX_SDL_AUDIO_S16LSB;
    req.channels = 2;
    req.buffer_frames = 1024;
    req.callback = legacy ? nullptr : sdl_drc_callback;
    PsxSdlAudioSpec got{};
    dev = psx_sdl_audio_open(&req, &got);
    // Must be stored before the DrcLock below is made, since the lock takes its device from this
    // variable.
    sdl_audio_device = dev;
    if (dev && !legacy) {
      RabConfig cfg;
      rab_config_defaults(&cfg);
      cfg.in_rate = kRequestRate;
      // The rate the device really opened with, which may differ from the requested one; the
      // resampler converts to it.
      cfg.out_rate = got.rate;
      cfg.target_ms = target_ms > 0 ? target_ms : 180;
      DrcLock lock;
      int rc = rab_init(&s_drc, &cfg);
      if (rc == 0) {
        ++audio_bridge_inits;
        s_drc_ready = true;
      } else {
        // The device stays open: the callback keeps sending silence and the pump keeps dropping
        // frames.
        psx_log_problem("tavrun: audio resampler unavailable (code %d); audio is silent", rc);
      }
    }
    if (dev) {
      g_audio_host_rate = got.rate;
      audio_trace_set_tap_rate(kTraceTapHost, got.rate);
      psx_sdl_audio_resume(dev);
    }
  }
  // The hooks are installed even if no device opened, so the SPU's ring is still drained without
  // sound.
  psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
  spu_set_output_gate(spu_output_suppressed);
  sdl_audio_pump_midframe();
  return dev;
}

void audio_host_stop(void) {
  if (sdl_audio_device) {
    ++audio_stream_clears;
    psx_sdl_audio_clear(sdl_audio_device);
    ++audio_host_closes;
    // The device is closed before the buffer is freed; in the other order the callback could still
    // be pulling from freed memory.
    psx_sdl_audio_close();
    sdl_audio_device = 0;
  }
  if (s_drc_ready) {
    rab_free(&s_drc);
    s_drc_ready = false;
  }
  psx_sdl_audio_subsystem_quit();
}

}  // extern "C"
