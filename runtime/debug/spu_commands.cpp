// SPU and audio commands: the sound processor's registers and counters,
// its 24 voices, SPU RAM, its voice-event ring, the audio trace's taps and
// events, and a WAV file of any tap. They read the getters of the SPU and
// the audio trace (and the host audio output through the host table) and
// change nothing but the event ring that spu_events_reset wipes.
//
// Unlike the other families these answer their errors under "err".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "devices/spu_shadow.h"

namespace {

// The text goes into the JSON string unescaped, so it must hold no quote, backslash or control
// character; the callers here pass fixed literals.
void reply_err(int id, const char* text) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text);
}

// One bit per voice. Masking with it also holds a value to six hex digits, which "%06X" pads to
// but does not enforce.
constexpr uint32_t kVoiceMask = 0xFFFFFFu;

// Two snapshots make up the reply: volumes, peaks and frame counters come from the first, the
// per-voice masks, IRQ, reverb and noise state from the second. They are taken one after the
// other, so the two halves need not describe the same instant.
void handle_spu_status(int id, const char*) {
  SpuDebugInfo d;
  spu_debug_info(&d);
  SpuGlobalState g;
  spu_get_global_state(&g);
  // The three sample_ counters are literal zeros in the format text and take no argument, which
  // matters when matching the argument list to it. The 64-bit counters are cast because %llu
  // expects unsigned long long, and uint64_t is a different type on some platforms.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
      "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"render_blocks\":%llu,"
      "\"sample_queries\":0,\"sample_checks\":0,\"sample_pumps\":0,\"last_peak\":%d,\"peak\":%d,\"cd_frames\":%u,"
      "\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,\"pmon\":\"0x%06X\","
      "\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,\"irq_addr\":\"0x%05X\","
      "\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\","
      "\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
      id, d.spucnt, d.active_mask & kVoiceMask, d.main_volume_left, d.main_volume_right, d.cd_volume_left,
      d.cd_volume_right, d.key_on_count, static_cast<unsigned long long>(d.render_frames),
      static_cast<unsigned long long>(d.nonzero_frames), static_cast<unsigned long long>(spu_render_blocks()),
      d.last_peak, d.peak, d.cd_frames, static_cast<unsigned long long>(d.cd_push_frames),
      static_cast<unsigned long long>(d.cd_overflow_frames), static_cast<unsigned long long>(d.cd_underflow_frames),
      g.pmon & kVoiceMask, g.non & kVoiceMask, g.eon & kVoiceMask, g.endx & kVoiceMask, g.irq_flag,
      g.irq_address & 0xFFFFFu, g.reverb_on, g.reverb_base & 0xFFFFFu, g.rev_cur & 0xFFFFFu, g.capture_pos & 0xFFFu,
      g.noise_lfsr, g.sweep_left_mask & kVoiceMask, g.sweep_right_mask & kVoiceMask, g.main_sweep_mode & 3u);
}

void handle_spu_voices(int id, const char*) {
  SpuGlobalState g;
  spu_get_global_state(&g);
  // 16384 bytes leave about 680 for each of the 24 rows, roughly twice what a row takes, so a few
  // more fields fit before this number has to grow.
  DebugText t(16384);
  if (!t.ok()) return reply_err(id, "alloc");
  t.add("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
        "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"noise_lfsr\":\"0x%04X\","
        "\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
        id, g.spucnt, g.main_volume_left, g.main_volume_right, g.kon_latch & kVoiceMask, g.koff_latch & kVoiceMask,
        g.pmon & kVoiceMask, g.non & kVoiceMask, g.eon & kVoiceMask, g.noise_lfsr, g.endx & kVoiceMask,
        g.active_mask & kVoiceMask);
  for (int v = 0; v < 24; ++v) {
    SpuVoiceState s;
    spu_get_voice_state(v, &s);
    // The start and repeat registers count in units of 8 bytes, so they are multiplied to give
    // byte addresses: 0x0200 prints as 0x01000. cur_addr and repeat_addr are printed without that
    // step. The cast on env holds it to four hex digits.
    t.add("%s{\"v\":%d,\"active\":%u,\"vol_l\":%u,\"vol_r\":%u,\"pitch\":\"0x%04X\",\"start\":\"0x%05X\","
          "\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"cur_addr\":\"0x%05X\","
          "\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%u,\"phase\":\"0x%04X\",\"env\":\"0x%04X\","
          "\"env_phase\":%u,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
          v ? "," : "", v, s.active, s.volume_left, s.volume_right, s.pitch, (s.start * 8u) & 0xFFFFFu,
          (s.repeat * 8u) & 0xFFFFFu, s.adsr1, s.adsr2, s.cur_addr & 0xFFFFFu, s.repeat_addr & 0xFFFFFu, s.flags,
          s.sample_idx, s.phase, static_cast<uint16_t>(s.env), s.env_phase, s.cur_volume_left, s.cur_volume_right);
  }
  t.close("]}");
  t.send();
}

void handle_spu_ram(int id, const char* line) {
  // A negative address turns into a huge unsigned one and is then caught by the range test below.
  const uint32_t addr = static_cast<uint32_t>(json_get_int(line, "addr", 0));
  const uint32_t len = static_cast<uint32_t>(std::clamp(json_get_int(line, "len", 16), 1, 4096));
  std::vector<uint8_t> bytes(len);
  // SPU RAM is 0x80000 bytes. The range test has to come first, because 0x80000 - addr would wrap
  // for a larger address. A read that crosses the end is cut short: addr 0x7FFF0 with len 64 asks
  // for 16 bytes. An address past the end gives n = 0, which is answered as a success with an
  // empty hex string.
  const uint32_t n = addr > 0x7FFFFu ? 0 : spu_ram_peek(addr, bytes.data(), std::min(len, 0x80000u - addr));
  // Two hex digits per byte read, and 128 bytes for the text around them.
  DebugText t(static_cast<size_t>(n) * 2 + 128);
  if (!t.ok()) return reply_err(id, "alloc");
  t.add("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"", id, addr, n);
  for (uint32_t i = 0; i < n; ++i) t.add("%02X", bytes[i]);
  t.close("\"}");
  t.send();
}

// The event kind is the index into this table. A new kind needs both a new entry and a higher
// bound in the test; until then it shows as "?".
const char* spu_event_name(unsigned kind) {
  static const char* const k[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
  return kind <= 5 ? k[kind] : "?";
}

void handle_spu_events(int id, const char* line) {
  // The clamp keeps the request between 1 and 4096 records, so the vector below has at least one
  // element and a bounded size.
  const uint32_t want = static_cast<uint32_t>(std::clamp(json_get_int(line, "count", 256), 1, 4096));
  std::vector<SpuEvent> ev(want);
  const uint32_t n = spu_event_get(ev.data(), want);
  // Sized by the n records received rather than by the number requested. The extra row's worth
  // holds the opening and closing text, so an empty ring still gets 256 bytes.
  DebugText t((static_cast<size_t>(n) + 1) * 256);
  if (!t.ok()) return reply_err(id, "alloc");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
        static_cast<unsigned long long>(spu_event_total()), n);
  for (uint32_t i = 0; i < n; ++i) {
    const SpuEvent& e = ev[i];
    t.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%u,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
          "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
          i ? "," : "", static_cast<unsigned long long>(e.seq), e.frame, spu_event_name(e.kind), e.voice, e.pitch,
          e.address & 0xFFFFFu, e.adsr1, e.adsr2, e.volume_left, e.volume_right);
  }
  t.close("]}");
  t.send();
}

void handle_spu_events_reset(int id, const char*) {
  spu_event_reset();
  debug_reply_ok(id);
}

// Same scheme as spu_event_name: kinds 1 to 10 have names, and anything else becomes "?".
const char* audio_event_name(unsigned kind) {
  static const char* const k[] = {"?",    "REG",    "RENDER",  "SKIP", "UNDERRUN", "MUTE",
                                  "UNMUTE", "CD_PUSH", "DMA", "XA_ZERO", "SINK_DROP"};
  return kind <= 10 ? k[kind] : "?";
}

// Works like handle_spu_events with a higher limit of 8192 records. The values a and b are printed
// as raw hex whatever the kind, so the reader has to interpret them by the event's name.
void handle_audio_events(int id, const char* line) {
  const uint32_t want = static_cast<uint32_t>(std::clamp(json_get_int(line, "count", 256), 1, 8192));
  std::vector<AudioTraceEvent> ev(want);
  const uint32_t n = audio_trace_events_get(ev.data(), want);
  DebugText t(static_cast<size_t>(n) * 192 + 256);
  if (!t.ok()) return reply_err(id, "alloc");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
        static_cast<unsigned long long>(audio_trace_events_total()), n);
  for (uint32_t i = 0; i < n; ++i) {
    const AudioTraceEvent& e = ev[i];
    t.add("%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}", i ? "," : "",
          static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.smp), e.frame,
          audio_event_name(e.kind), e.a, e.b);
  }
  t.close("]}");
  t.send();
}

void handle_audio_stats(int id, const char*) {
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  // The position is the tap number: the same index picks the name, the counters and the rate, so
  // the order here must follow the tap numbering of the audio trace.
  static const char* const kNames[3] = {"spu_out", "cd_in", "host"};
  char taps[768];
  size_t p = 0;
  // p grows by what snprintf wanted to write, not by what fitted, so it stays inside the buffer
  // only while the three pieces fit. With counters of 20 digits a piece takes 149 bytes at most,
  // 447 together out of 768. Longer names or more fields must respect that sum.
  for (int i = 0; i < 3; ++i)
    p += static_cast<size_t>(std::snprintf(
        taps + p, sizeof taps - p, "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,"
                                   "\"rate\":%d}",
        i ? "," : "", kNames[i], static_cast<unsigned long long>(s.taps[i].total),
        static_cast<unsigned long long>(s.taps[i].nonzero), static_cast<unsigned long long>(s.taps[i].audible),
        s.taps[i].peak, audio_trace_tap_rate(i)));
  // Initialised up front, so that without a host hook the "out" part of the reply is built from
  // defined values.
  DebugAudioOut out{};
  const DebugHostHooks* h = debug_host();
  // Both the host table and this one entry in it may be missing; either case reports active 0.
  const int active = h && h->audio_out_stats ? h->audio_out_stats(&out) : 0;
  // In legacy mode there is no target, overrun count or rate correction to report, so these three
  // print as 0 whatever the host filled in.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"taps\":[%s],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,"
      "\"queue_hiwater\":%u,\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,"
      "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,"
      "\"overflow_drops\":%llu,\"correction\":%.5f},\"spu_out\":{\"queued\":%d,\"drops\":%llu}}",
      id, taps, static_cast<unsigned long long>(s.pump_calls), static_cast<unsigned long long>(s.pump_skips),
      static_cast<unsigned long long>(s.underruns), s.queue_high_water, s.queue_low_water,
      static_cast<unsigned long long>(s.mutes), static_cast<unsigned long long>(s.unmutes),
      static_cast<unsigned long long>(s.event_total), active ? 1 : 0, out.legacy ? "legacy-push" : "bridge-pull",
      out.device_rate, out.legacy ? out.fill_ms : out.fill_ms, out.legacy ? 0.0 : out.target_ms,
      static_cast<unsigned long long>(out.underruns), static_cast<unsigned long long>(out.legacy ? 0 : out.overruns),
      out.legacy ? 0.0 : out.rate_adjust, spu_output_available(),
      static_cast<unsigned long long>(spu_output_overflow_drops()));
}

// A number read as text with base detection, else as an integer.
int64_t get_i64(const char* line, const char* key, int64_t def) {
  // The text form carries 64-bit values, which the integer fallback can't. Base 0 takes "0x10" as
  // 16, "010" as 8 and "10" as 10, and ignores what follows the digits.
  char buf[32];
  if (json_get_str(line, key, buf, sizeof buf)) {
    char* end = nullptr;
    const long long v = std::strtoll(buf, &end, 0);
    // end still equals buf when no digits were found, as with "abc"; the key is then read as a
    // plain integer.
    if (end != buf) return v;
  }
  // The default passes through int here, so it must fit one; the caller's -1 does.
  return json_get_int(line, key, static_cast<int>(def));
}
uint64_t get_u64(const char* line, const char* key, uint64_t def) {
  char buf[32];
  if (json_get_str(line, key, buf, sizeof buf)) {
    // strtoull accepts a minus sign and wraps, turning "-1" into the largest 64-bit value, so text
    // with a leading minus yields the default instead.
    if (buf[0] == '-') return def;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(buf, &end, 0);
    if (end != buf) return v;
  }
  const int v = json_get_int(line, key, static_cast<int>(def));
  // A negative integer gives the default as well, in line with the text form.
  return v < 0 ? def : static_cast<uint64_t>(v);
}

// Start and count are read in their 64-bit forms because sample positions can outgrow an int. When
// absent they go to the dump as -1 and 0.
void handle_audio_wav(int id, const char* line) {
  char path[512];
  if (!json_get_str(line, "path", path, sizeof path) || !path[0]) return reply_err(id, "missing path");
  const int tap = json_get_int(line, "tap", 0);
  const int64_t start = get_i64(line, "start", -1);
  const uint64_t count = get_u64(line, "count", 0);
  // The file goes into the audio dump folder under a plain name; anything
  // else (a folder part, "..", a link in its place) is refused.
  const int64_t frames = tap < 0 || tap > 3 ? -1 : audio_trace_dump_wav(tap, path, start, count);
  // A tap outside 0 to 3 becomes -1 without the dump being called, so a bad tap and a failed dump
  // share this one answer.
  if (frames < 0) return reply_err(id, "dump failed (bad tap/path or empty ring)");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%d,\"tap_total\":%llu}", id, tap,
                        static_cast<long long>(frames), audio_trace_tap_rate(tap),
                        static_cast<unsigned long long>(audio_trace_tap_total(tap)));
}

}  // namespace

// A const object at namespace scope is local to its file by default; extern makes the table
// visible to the rest of the server. The null row marks its end and must stay last.
extern const DebugCommand kSpuCommands[] = {
    {"spu_status", handle_spu_status},
    {"spu_voices", handle_spu_voices},
    {"spu_ram", handle_spu_ram},
    {"spu_events", handle_spu_events},
    {"spu_events_reset", handle_spu_events_reset},
    {"audio_events", handle_audio_events},
    {"audio_stats", handle_audio_stats},
    {"audio_wav", handle_audio_wav},
    {nullptr, nullptr},
};
