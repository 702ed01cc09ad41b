// The command table and the core command families: control, liveness and
// quit, guest memory and registers.
//
// Reads of guest memory go through the side-effect-free peek: RAM with its
// mirrors, the scratchpad and the BIOS ROM as stored, device registers as
// 0. A debug read of a device register must not pop a FIFO or acknowledge
// an interrupt behind the game's back. Stores go through the host store
// path, which keeps the code-integrity state of RAM current.
#include <cstdlib>
#include <cstring>

#include "config/game_options.h"
#include "core/memory.h"
#include "debug/crash_trace.h"
#include "debug/debug_protocol.h"
#include "debug/dispatch_history.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "gpu/gpu.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_irq.h"

// Answers debug requests that read or change the guest, and joins the command families into one
// table of tables. A handler receives the request id and the raw request line, pulls named fields
// out of that line and sends a JSON reply carrying the same id. The read handlers rest on the peek
// helpers near the end, where the word read does the address mapping and the byte and hex reads
// build on it. Bulk writes pass through a parser that returns null on success or an error text for
// the reply. The table of families ends with a null pointer.
extern const DebugCommand kFrameHistoryCommands[];
extern const DebugCommand kInputCommands[];
extern const DebugCommand kWriteTraceCommands[];
extern const DebugCommand kDispatchCommands[];
extern const DebugCommand kFntraceCommands[];
extern const DebugCommand kEventCommands[];
extern const DebugCommand kDeviceTraceCommands[];
extern const DebugCommand kStatusCommands[];
extern const DebugCommand kCaptureCommands[];
extern const DebugCommand kDmaCommands[];
extern const DebugCommand kSioCommands[];
extern const DebugCommand kTimingCommands[];
extern const DebugCommand kCdromCommands[];
extern const DebugCommand kFreezeCommands[];
extern const DebugCommand kThreadTraceCommands[];
extern const DebugCommand kIrqCommands[];
extern const DebugCommand kProbeCommands[];
extern const DebugCommand kSpuCommands[];
extern const DebugCommand kScreenshotCommands[];
extern const DebugCommand kDisplayRingCommands[];
extern const DebugCommand kFrameTraceCommands[];
extern const DebugCommand kCardCommands[];
extern const DebugCommand kDiscCommands[];
extern const DebugCommand kSamplerCommands[];
extern const DebugCommand kRuntimeStatusCommands[];
extern const DebugCommand kDirtyCommands[];
extern const DebugCommand kLockstepCommands[];
extern const DebugCommand kOverlayCommands[];
extern const DebugCommand kParityCommands[];
extern const DebugCommand kGpuTimelineCommands[];
extern const DebugCommand kGpuCommands[];
extern const DebugCommand kVideoCommands[];
extern const DebugCommand kLatencyCommands[];
extern const DebugCommand kGeometryCommands[];
extern const DebugCommand kGlCommands[];
extern const DebugCommand kXrCommands[];
extern const DebugCommand kWidescreenCommands[];

namespace {

// ---- Control ----

void handle_pause(int id, const char*) {
  // Changes no state and only points to the alternative; continue, step and run_to_frame below
  // work the same way.
  debug_reply_error(id,
                    "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                    "instead of synthesizing a snapshot");
}
void handle_continue(int id, const char*) {
  debug_reply_error(id, "continue is removed (pause is removed; nothing to resume)");
}
void handle_step(int id, const char*) {
  debug_reply_error(id,
                    "step is removed; query a ring buffer over the window of interest instead of advancing N "
                    "frames synchronously");
}
void handle_run_to_frame(int id, const char*) {
  debug_reply_error(id,
                    "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer "
                    "instead");
}
void handle_synth_recurse(int, const char*) {}

void handle_game_options(int id, const char*) {
  char go[3072];
  const int n = game_options_debug_json(go, sizeof go);
  // With nothing to report the reply still carries an object, so a client can read "go" without a
  // special case.
  if (n <= 0) return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":{}}", id);
  // A single backslash before an ordinary letter is not a valid JSON escape, so a path such as
  // C:\games is sent as C:/games. The swap is done in place, before the text is pasted unquoted
  // into the reply.
  for (char* p = go; *p; ++p)
    if (*p == '\\') *p = '/';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, go);
}

// ---- Liveness and quit ----

void handle_ping(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%u,"
      "\"segment_miss_total\":%llu}",
      id, static_cast<unsigned long long>(s_frame_count),
      static_cast<unsigned long long>(dispatch_history_unknown_count()), psx_unknown_dispatch_unique_count(),
      static_cast<unsigned long long>(psx_segment_miss_total()));
}

void handle_quit(int id, const char*) {
  // The reply has to come before the quit request, so that the client gets its answer.
  debug_reply_ok(id);
  debug_server_quit_after_reply();
}

// ---- Memory and registers ----

void handle_read_ram(int id, const char* line) {
  uint32_t addr = 0;
  if (!debug_get_hex(line, "addr", &addr)) return debug_reply_error(id, "missing addr");
  // A missing len reads one byte, and zero or a negative len is raised to one.
  int len = json_get_int(line, "len", 1);
  if (len < 1) len = 1;
  // The cap bounds the buffer below to twice the RAM size plus the envelope, whatever length is
  // asked for.
  if (static_cast<uint32_t>(len) > g_psx_ram_size) len = static_cast<int>(g_psx_ram_size);
  // Two hex digits for each byte, plus 256 characters for the JSON around them.
  DebugText t(static_cast<size_t>(len) * 2 + 256);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  t.add("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, len);
  debug_peek_hex(addr, static_cast<uint32_t>(len), &t);
  t.close("\"}");
  t.send();
}

void handle_write_ram(int id, const char* line) {
  uint32_t addr = 0, val = 0;
  if (!debug_get_hex(line, "addr", &addr)) return debug_reply_error(id, "missing addr");
  if (!debug_get_hex(line, "val", &val)) return debug_reply_error(id, "missing val");
  // Writes exactly one byte: a val of 0x1234 stores 0x34. Longer runs belong to write_bulk.
  psx_host_write_byte(addr, val & 0xFFu);
  debug_reply_ok(id);
}

void handle_write_bulk(int id, const char* line) {
  // A null result means all bytes were stored; otherwise the text says which check failed and
  // nothing was written.
  const char* why = debug_bulk_write(line);
  if (why) return debug_reply_error(id, why);
  debug_reply_ok(id);
}

void handle_mem_words(int id, const char* line) {
  uint32_t addr = 0;
  if (!debug_get_hex(line, "addr", &addr)) return debug_reply_error(id, "missing addr");
  int count = json_get_int(line, "count", 16);
  if (count < 1) count = 1;
  if (count > 256) count = 256;
  // An entry takes at most 13 characters (comma, two quotes, 0x and eight digits), so 32 for each
  // word leaves ample room.
  DebugText t(static_cast<size_t>(count) * 32 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
  // The peek rounds down to a word boundary, while the reply echoes addr as given: a request for
  // 0x80010002 lists the words from 0x80010000 on.
  for (int i = 0; i < count; ++i) t.add("%s\"0x%08X\"", i ? "," : "", debug_peek_word(addr + 4u * static_cast<uint32_t>(i)));
  t.close("]}");
  t.send();
}

void handle_get_registers(int id, const char*) {
  const CPUState* c = debug_cpu();
  // The CPU pointer is null until one has been registered, so it is tested before any register is
  // read.
  if (!c) return debug_reply_error(id, "no cpu");
  DebugText t(4096);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  t.add("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id, static_cast<unsigned long long>(s_frame_count));
  for (int i = 0; i < 32; ++i) t.add("%s\"0x%08X\"", i ? "," : "", c->gpr[i]);
  t.add("],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
        "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"",
        c->hi, c->lo, c->cop0[PSX_COP0_SR], c->cop0[PSX_COP0_CAUSE], c->cop0[PSX_COP0_EPC], g_psx_i_stat, g_psx_i_mask,
        c->pc);
  t.close("}");
  t.send();
}

void handle_vram_peek(int id, const char* line) {
  const int x = json_get_int(line, "x", 0);
  const int y = json_get_int(line, "y", 0);
  int w = json_get_int(line, "w", 8);
  int h = json_get_int(line, "h", 1);
  // Both sides are limited to 1..128, so the largest reply holds 128 * 128 * 4 = 65536 hex digits
  // plus the envelope.
  w = w < 1 ? 1 : w > 128 ? 128 : w;
  h = h < 1 ? 1 : h > 128 ? 128 : h;
  DebugText t(static_cast<size_t>(w) * static_cast<size_t>(h) * 4 + 256);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  t.add("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", id, x, y, w, h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      // Columns and rows count on as unsigned numbers; outside VRAM reads 0.
      const uint32_t px = static_cast<uint32_t>(x) + static_cast<uint32_t>(c);
      const uint32_t py = static_cast<uint32_t>(y) + static_cast<uint32_t>(r);
      // A negative start wraps: x = -1 with w = 2 gives column 0xFFFFFFFF, printed as 0000, and
      // then column 0, printed from VRAM. The range test must come before the peek so that no
      // coordinate outside 1024 by 512 reaches it.
      t.add("%04x", px < 1024 && py < 512 ? gpu_vram_peek(px, py) : 0u);
    }
  t.close("\"}");
  t.send();
}

// The null pair marks the end of the array, so new entries go above it.
const DebugCommand kControlCommands[] = {
    {"game_options", handle_game_options},
    {"synth_recurse", handle_synth_recurse},
    {"pause", handle_pause},
    {"continue", handle_continue},
    {"step", handle_step},
    {"run_to_frame", handle_run_to_frame},
    {"ping", handle_ping},
    {"quit", handle_quit},
    {nullptr, nullptr},
};

// dump_ram is a second name for read_ram and shares its handler, limits included.
const DebugCommand kMemoryCommands[] = {
    {"get_registers", handle_get_registers},
    {"read_ram", handle_read_ram},
    {"dump_ram", handle_read_ram},
    {"write_ram", handle_write_ram},
    {"write_bulk", handle_write_bulk},
    {"mem_words", handle_mem_words},
    {"vram_peek", handle_vram_peek},
    {nullptr, nullptr},
};

}  // namespace

// Every family, in table order.
const DebugCommand* const s_command_families[] = {
    kControlCommands, kMemoryCommands,      kFrameHistoryCommands, kInputCommands,
    kFntraceCommands,  kDispatchCommands,    kEventCommands,
    kWriteTraceCommands, kDeviceTraceCommands, kCaptureCommands, kStatusCommands, kDmaCommands, kSioCommands, kTimingCommands, kCdromCommands,
    kSamplerCommands, kRuntimeStatusCommands, kLockstepCommands, kOverlayCommands,
    kDirtyCommands, kParityCommands,
    kFreezeCommands, kThreadTraceCommands, kIrqCommands, kProbeCommands, kSpuCommands, kScreenshotCommands,
    kDisplayRingCommands, kFrameTraceCommands, kCardCommands, kDiscCommands, kGpuCommands, kVideoCommands,
    kGpuTimelineCommands, kLatencyCommands, kGeometryCommands, kWidescreenCommands, kGlCommands, kXrCommands, nullptr,
};

// ---- Guest memory as the commands see it ----

uint8_t debug_peek_byte(uint32_t address) {
  // Guest words are little-endian, so the low two address bits pick the shift: 0x80000002 reads
  // the word at 0x80000000 and shifts it right by 16.
  return static_cast<uint8_t>(debug_peek_word(address & ~3u) >> (8 * (address & 3u)));
}

// Reads one aligned word and gives 0 for whatever the peek cannot supply, so callers cannot tell
// an unreadable address from a stored zero. Mirrors are folded first: with a RAM mask of 0x1FFFFF,
// 0x80200010 becomes physical 0x00000010, and the segment bits are put back to give 0x80000010.
uint32_t debug_peek_word(uint32_t address) {
  address &= ~3u;
  uint32_t phys = address & 0x1FFFFFFFu;
  // Main RAM and its mirrors in the first 8 MiB of every segment.
  if (phys < 0x800000u && address < 0xC0000000u) phys &= g_psx_ram_mask;
  uint32_t v = 0;
  if (address >= 0xC0000000u) return 0;
  if (!psx_peek_word(phys | (address & 0xE0000000u), &v)) return 0;
  return v;
}

// Emits bytes in address order from any start, aligned or not, and appends nothing when len is 0.
// The last word is kept, so four neighbouring bytes cost one peek.
void debug_peek_hex(uint32_t address, uint32_t len, DebugText* out) {
  static const char kHex[] = "0123456789abcdef";
  char chunk[512];
  size_t n = 0;
  uint32_t word_addr = 1;  // never equal to an aligned address
  uint32_t word = 0;
  for (uint32_t i = 0; i < len; ++i) {
    const uint32_t a = address + i;
    if ((a & ~3u) != word_addr) {
      word_addr = a & ~3u;
      word = debug_peek_word(word_addr);
    }
    const uint8_t b = static_cast<uint8_t>(word >> (8 * (a & 3u)));
    chunk[n++] = kHex[b >> 4];
    chunk[n++] = kHex[b & 15];
    // Each byte adds two characters and the chunk size is even, so n reaches 512 exactly, after
    // 256 bytes, and cannot step over it.
    if (n == sizeof chunk) {
      out->append(chunk, n);
      n = 0;
    }
  }
  if (n) out->append(chunk, n);
}

// The strict parser of write_bulk: nothing is written unless every check
// passes.
const char* debug_bulk_write(const char* line) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // The quoted string after "key" : (blanks around the colon), or null.
  auto quoted = [&](const char* key, const char** end) -> const char* {
    // The key is passed with its quotes, so "addr" does not match inside a longer name.
    const char* p = std::strstr(line, key);
    if (!p) return nullptr;
    p += std::strlen(key);
    while (blank(*p)) ++p;
    if (*p != ':') return nullptr;
    ++p;
    while (blank(*p)) ++p;
    if (*p != '"') return nullptr;
    const char* s = ++p;
    // Escapes and control characters are refused, so the text between the quotes can be used as it
    // stands, without unescaping.
    for (; *p && *p != '"'; ++p)
      if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20) return nullptr;
    if (*p != '"') return nullptr;
    *end = p;
    // The result is not terminated at the closing quote; its length is known only from the end
    // pointer.
    return s;
  };
  const char* addr_end = nullptr;
  const char* addr_text = quoted("\"addr\"", &addr_end);
  const char* hex_end = nullptr;
  const char* hex = quoted("\"hex\"", &hex_end);
  if (!hex) return "missing or invalid hex string";

  uint64_t address = 0;
  if (addr_text) {
    const char* p = addr_text;
    // The prefix is optional. A bare "0x" passes this test but leaves zero digits and is refused
    // just below.
    if (addr_end - p > 1 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    const long digits = addr_end - p;
    if (digits < 1 || digits > 8) return "bad addr";
    for (; p < addr_end; ++p) {
      const int d = debug_hex_digit(*p);
      if (d < 0) return "bad addr";
      address = address << 4 | static_cast<uint64_t>(d);
    }
  } else {
    // Reached when addr is no well-formed quoted string. Only a plain decimal number is accepted
    // here, so a broken string fails at the first-digit test.
    const char* p = std::strstr(line, "\"addr\"");
    if (!p) return "missing or invalid addr";
    p += 6;
    while (blank(*p)) ++p;
    if (*p != ':') return "missing or invalid addr";
    ++p;
    while (blank(*p)) ++p;
    if (*p < '0' || *p > '9') return "missing or invalid addr";
    const char* s = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
      address = address * 10 + static_cast<uint64_t>(*p - '0');
      // Testing after each digit keeps the 64-bit sum from overflowing, however many digits
      // follow.
      if (address > 0xFFFFFFFFull) return "bad addr";
    }
    // JSON numbers have no leading zeros: 0 passes, 010 is refused.
    if (p - s > 1 && s[0] == '0') return "bad addr";
    // The number must end at a blank, comma or brace, which turns away 1.5 and 1e3 instead of
    // reading them as 1.
    if (!(blank(*p) || *p == ',' || *p == '}')) return "bad addr";
  }
  const long hex_len = hex_end - hex;
  if (hex_len < 2 || hex_len > 2048 || (hex_len & 1)) return "hex must contain 1 to 1024 complete bytes";
  const uint32_t a = static_cast<uint32_t>(address);
  const uint32_t count = static_cast<uint32_t>(hex_len / 2);
  // The first test wants an offset in the first 8 MiB of a segment. The second refuses a run past
  // the end of RAM rather than wrapping it: with 2 MiB, two bytes at 0x801FFFFF give 0x1FFFFF + 2,
  // which is over 0x200000.
  if ((a & 0x1F800000u) != 0 || (a & g_psx_ram_mask & 0x1FFFFFFFu) + count > g_psx_ram_size)
    return "write outside contiguous main RAM";
  // Decoding goes to a local copy first, so a bad digit in the last byte still leaves memory
  // untouched.
  uint8_t bytes[1024];
  for (uint32_t i = 0; i < count; ++i) {
    const int hi = debug_hex_digit(hex[2 * i]), lo = debug_hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return "bad hex";
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  for (uint32_t i = 0; i < count; ++i) psx_host_write_byte(a + i, bytes[i]);
  return nullptr;
}
