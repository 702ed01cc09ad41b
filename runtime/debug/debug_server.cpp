// The debug server's transport: the listening socket, the I/O thread, the
// one request slot between it and the emulation thread, and the poll that
// runs a posted request.
//
// The I/O thread "psx-dbg-io" takes one connection at a time, reads one
// line (at most 8191 bytes; the first line feed ends it, the rest of the
// connection is ignored), posts it and waits for the emulation thread's
// reply, at most 30 seconds; then it sends the reply and closes. A longer
// line is refused whole with an error reply: no part of it runs. Every post
// carries a sequence number and the emulation thread marks only the line it
// ran as done, so a reply that comes too late for its client never reaches
// the next one.
//
// The emulation thread never waits for the network: the poll takes the slot
// lock only to pick the line up and to mark it done, and the reply is sent
// after the I/O thread has released the lock.
#include "config/env_switches.h"
#include "debug/debug_server.h"
#include "debug/freeze_heartbeat.h"
#include "debug/gpu_timeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "base/log.h"
#include "debug/crash_trace.h"
#include "debug/run_report.h"
#include "debug_trace_internal.h"
#include "debug/debug_protocol.h"
#include "debug/dispatch_history.h"
#include "debug/fntrace.h"
#include "debug/guest_tty.h"
#include "debug/host_sampler.h"
#include "debug/interp_report.h"
#include "debug/trace_hooks.h"
#include "debug_server_internal.h"
#include "fn_entry_ring.h"
#include "platform/net.h"
#include "platform/crypto.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "psx_debug.h"

namespace {

constexpr int kDefaultPort = 4370;
constexpr size_t kLineMax = 8191;
constexpr uint32_t kWaitSliceMs = 1000;
constexpr uint32_t kGiveUpMs = 29999;
constexpr uint64_t kLineGiveUpMs = 30000;  // an unfinished request line is given up after this
constexpr int64_t kSendPieceMs = 2000;
constexpr int64_t kSendTotalMs = 15000;
constexpr char kBusyReply[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
constexpr char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";

int s_port = kDefaultPort;
int s_listen = -1;
int s_client = -1;  // connections are held by the I/O thread; stays -1
int s_listen_err = 0;
std::atomic<int> s_io_running{0};
PlatThread* s_io_thread = nullptr;
PlatMutex* s_io_mutex = nullptr;
PlatCond* s_io_req_cv = nullptr;
PlatCond* s_io_resp_cv = nullptr;
// The slot, under s_io_mutex: 0 idle, 1 pending, 2 done.
int s_io_state = 0;
char s_io_req[kLineMax + 1];
uint64_t s_io_seq = 0;       // lines posted
uint64_t s_io_done_seq = 0;  // the line the done reply answers
uint64_t s_io_sent_seq = 0;  // the last line whose reply went out
int s_in_command = 0;
std::atomic<uint64_t> s_tcp_send_stall_ms{0};
std::atomic<int> s_tcp_drops{0};  // clients dropped for an unfinished line
uint64_t (*s_io_clock)(void) = nullptr;
void (*s_host_shutdown)(void) = nullptr;
int s_fmv_feature = -1;  // PSX_DEBUG_FMV_QUIET as read once
int s_requested = 0;
const DebugHostHooks* s_host = nullptr;
bool s_quit_after_reply = false;
bool s_token_on = false;
char s_token[65];
char s_token_path[4096];  // empty: no token file

// PSX_DEBUG_SERVER, when set, overrides the request either way.
int env_override() { return psx_env_choice(PSX_ENV_DEBUG_SERVER); }

bool same_token(const char* given) {
  // Constant time over the token's length: the answer does not tell how
  // much of a guess was right.
  const size_t n = std::strlen(given);
  unsigned diff = n != 64 ? 1u : 0u;
  for (size_t i = 0; i < 64; ++i)
    diff |= static_cast<unsigned>(static_cast<unsigned char>(s_token[i]) ^
                                  static_cast<unsigned char>(i < n ? given[i] : 0));
  return diff == 0;
}

// A fresh token in a file only the player can read, written whole.
bool write_token_file(const char* path) {
  uint8_t raw[32];
  if (!plat_random_bytes(raw, sizeof raw)) return false;
  debug_hex_bytes(s_token, raw, sizeof raw);
  s_token[64] = '\0';
  char temp[4200];
  if (std::snprintf(temp, sizeof temp, "%s.tmp%d", path, static_cast<int>(getpid())) >= static_cast<int>(sizeof temp))
    return false;
  unlink(temp);
  const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  char text[66];
  std::memcpy(text, s_token, 64);
  text[64] = '\n';
  bool ok = write(fd, text, 65) == 65 && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp, path) != 0) {
    unlink(temp);
    return false;
  }
  return true;
}

size_t send_reply(int sock, const char* data, size_t size) {
  const uint64_t t0 = plat_mono_ms();
  const size_t sent = size ? plat_sock_send_timed(sock, data, size, kSendPieceMs, kSendTotalMs) : 0;
  s_tcp_send_stall_ms.fetch_add(plat_mono_ms() - t0, std::memory_order_relaxed);
  return sent;
}

uint64_t io_now() { return s_io_clock ? s_io_clock() : plat_mono_ms(); }

enum LineRead { kLineRead, kLineGone, kLineTooLong };

// Reads one request line into buf (kLineMax + 2 bytes). kLineGone: the
// peer left, an error, the server is stopping, or the line was not
// finished within 30 seconds of the connection: one client that connects
// and sends nothing (or half a line) would otherwise hold every other
// client off. kLineTooLong: no line feed within kLineMax + 1 bytes, buf
// holding the first kLineMax of them.
LineRead read_line(int sock, char* buf, size_t* len_out) {
  size_t len = 0;
  buf[0] = '\0';
  const uint64_t start = io_now();
  for (;;) {
    const int w = plat_sock_wait(sock, 0, 200);
    if (!s_io_running.load()) return kLineGone;
    if (w == 0) {
      if (io_now() - start < kLineGiveUpMs) continue;
      s_tcp_drops.fetch_add(1, std::memory_order_relaxed);
      std::fprintf(stderr,
                   "tavrun: debug server: no request line within %llu s (%zu bytes received); connection closed\n",
                   static_cast<unsigned long long>(kLineGiveUpMs / 1000), len);
      return kLineGone;
    }
    if (w < 0) return kLineGone;
    // One byte past the longest line: room for the line feed that ends it.
    const long n = plat_sock_recv(sock, buf + len, kLineMax + 1 - len, 0);
    if (n <= 0) return kLineGone;
    len += static_cast<size_t>(n);
    buf[len] = '\0';
    if (char* nl = static_cast<char*>(std::memchr(buf, '\n', len))) {
      *nl = '\0';
      len = static_cast<size_t>(nl - buf);
      break;
    }
    if (len > kLineMax) {
      buf[kLineMax] = '\0';
      *len_out = kLineMax;
      return kLineTooLong;
    }
  }
  if (len > 0 && buf[len - 1] == '\r') buf[--len] = '\0';
  *len_out = len;
  return kLineRead;
}

// The reply to a line over kLineMax bytes, with the id it carries. Nothing
// of the line is run: a command cut at the limit could do something else
// than the one sent (a write of a shorter value, a path cut short).
void refuse_long_line(int sock, const char* head) {
  char reply[112];
  const int n = std::snprintf(reply, sizeof reply,
                              "{\"id\":%d,\"ok\":false,\"error\":\"request line longer than %zu bytes\"}\n",
                              json_get_int(head, "id", 0), kLineMax);
  std::fprintf(stderr, "tavrun: debug server: a request line longer than %zu bytes refused\n", kLineMax);
  send_reply(sock, reply, static_cast<size_t>(n));
}

void serve_connection(int sock, char* line) {
  char word[80];
  if (s_token_on && !(json_get_str(line, "token", word, sizeof word) && same_token(word))) {
    char reply[96];
    const int n = std::snprintf(reply, sizeof reply, "{\"id\":%d,\"ok\":false,\"error\":\"token required\"}\n",
                                json_get_int(line, "id", 0));
    send_reply(sock, reply, static_cast<size_t>(n));
    return;
  }
  // Liveness: answered here, also while the emulation thread is stuck.
  if (json_get_str(line, "cmd", word, sizeof word) && std::strcmp(word, "ping") == 0) {
    send_reply(sock, kPong, sizeof kPong - 1);
    return;
  }
  plat_mutex_lock(s_io_mutex);
  std::memcpy(s_io_req, line, std::strlen(line) + 1);
  const uint64_t seq = ++s_io_seq;
  s_io_state = 1;
  plat_cond_signal(s_io_req_cv);
  uint32_t waited = 0;
  while (!(s_io_state == 2 && s_io_done_seq == seq)) {
    if (!s_io_running.load()) break;
    if (!plat_cond_wait_ms(s_io_resp_cv, s_io_mutex, kWaitSliceMs)) {
      waited += kWaitSliceMs;
      if (waited > kGiveUpMs) break;
    }
  }
  const bool done = s_io_state == 2 && s_io_done_seq == seq;
  size_t len = 0;
  const char* data = nullptr;
  if (done) {
    // The emulation thread writes the reply buffer only while it runs a
    // posted line, and only this thread posts: it stays as it is until
    // this connection is served.
    data = debug_reply_data(&len);
    s_io_state = 0;
  }
  plat_mutex_unlock(s_io_mutex);
  if (!done) {
    send_reply(sock, kBusyReply, sizeof kBusyReply - 1);
    return;
  }
  if (len > 0 && send_reply(sock, data, len) < len) {
    char err[112];
    const int n = std::snprintf(err, sizeof err, "\n{\"id\":%d,\"ok\":false,\"error\":\"reply send timed out\"}\n",
                                json_get_int(line, "id", 0));
    plat_sock_send_timed(sock, err, static_cast<size_t>(n), 500, 1000);
  }
  plat_mutex_lock(s_io_mutex);
  s_io_sent_seq = seq;
  plat_cond_broadcast(s_io_resp_cv);
  plat_mutex_unlock(s_io_mutex);
}

void io_main(void*) {
  static char line[kLineMax + 2];
  while (s_io_running.load()) {
    const uint64_t t0 = plat_mono_ms();
    const int sock = plat_tcp_accept(s_listen, 200);
    if (sock < 0) {
      // A time-out loops at once; an error backs off a little.
      if (s_io_running.load() && plat_mono_ms() - t0 < 150) plat_sleep_ns(5000000);
      continue;
    }
    size_t len = 0;
    switch (read_line(sock, line, &len)) {
      case kLineRead: serve_connection(sock, line); break;
      case kLineTooLong: refuse_long_line(sock, line); break;
      case kLineGone: break;
    }
    plat_sock_close(sock);
  }
}

// After quit's reply has gone out (or its client gave up): the orderly end.
[[noreturn]] void finish_quit(uint64_t seq) {
  if (s_io_mutex) {
    plat_mutex_lock(s_io_mutex);
    for (int i = 0; i < 50 && s_io_sent_seq < seq && s_io_running.load(); ++i)
      plat_cond_wait_ms(s_io_resp_cv, s_io_mutex, 100);
    plat_mutex_unlock(s_io_mutex);
  }
  psx_crash_trace_set_exit_origin("tcp_quit");
  if (s_host_shutdown) s_host_shutdown();
  debug_server_shutdown();
  std::fflush(nullptr);
  std::exit(0);
}

// A poll does nothing until the server starts (debug_server_init).
int server_running() { return s_io_mutex != nullptr ? 1 : 0; }

void server_poll() {
  if (!s_io_mutex || s_in_command) return;
  plat_mutex_lock(s_io_mutex);
  if (s_io_state != 1) {
    plat_mutex_unlock(s_io_mutex);
    return;
  }
  static char line[kLineMax + 1];
  std::memcpy(line, s_io_req, sizeof line);
  line[kLineMax] = '\0';
  const uint64_t seq = s_io_seq;
  plat_mutex_unlock(s_io_mutex);

  debug_reply_begin();
  debug_run_request(line);
  debug_reply_end();

  plat_mutex_lock(s_io_mutex);
  if (s_io_state == 1 && s_io_seq == seq) {
    s_io_state = 2;
    s_io_done_seq = seq;
    plat_cond_broadcast(s_io_resp_cv);
  }
  plat_mutex_unlock(s_io_mutex);
  if (s_quit_after_reply) finish_quit(seq);
}

// The fatal stop's services: the report, and the server kept answering on
// the frozen machine until the process is ended from outside or by quit.
int fatal_server_listening() { return s_listen != -1; }

[[noreturn]] void fatal_serve(const char* reason) {
  std::fprintf(stderr,
               "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
               "ring queries.\n",
               reason, s_port);
  std::fflush(stderr);
  if (s_in_command) {
    // Stopped inside a command: that request ends here with the error, so
    // that the server can take the next one.
    debug_reply_error(json_get_int(s_io_req, "id", 0), "fatal halt during the command");
    debug_reply_end();
    plat_mutex_lock(s_io_mutex);
    if (s_io_state == 1) {
      s_io_state = 2;
      s_io_done_seq = s_io_seq;
      plat_cond_broadcast(s_io_resp_cv);
    }
    plat_mutex_unlock(s_io_mutex);
  }
  for (;;) {
    server_poll();
    if (const int sig = plat_stop_signal_pending()) {
      psx_crash_trace_note_stop_signal(sig);
      std::fflush(nullptr);
      std::_Exit(1);
    }
    plat_sleep_ns(1000000);
  }
}

void fatal_report(const char* reason) {
  psx_crash_trace_dump(reason, nullptr);
  freeze_heartbeat_fatal_dump(reason);
}

const PsxFatalServices kFatalServices = {fatal_report, fatal_server_listening, fatal_serve};

}  // namespace
void debug_thread_log_event(int kind, CPUState* cpu, uint32_t a, uint32_t b, uint32_t pc);
void debug_thread_log_restore(int kind, uint32_t pc, int code);
namespace {

#ifdef TAVRUN_DEBUG_SERVER_ABSENT
// The program's twin built without the debug server, for the benchmark of
// what the server costs when nobody uses it: of this floor only what the
// machine itself needs, the game-start marking and the guest's TTY.
const PsxDebugHooks kDebugHooks = [] {
  PsxDebugHooks h{};
  h.fntrace_record = fntrace_record_dispatch;
  h.guest_tty_putchar = guest_tty_put;
  return h;
}();
#else
const PsxDebugHooks kDebugHooks = [] {
  PsxDebugHooks h{};
  h.server_poll = server_poll;
  h.server_running = server_running;
  h.fntrace_record = fntrace_record_dispatch;
  h.fntrace_quiet = fntrace_dispatch_quiet_impl;
  h.log_call_entry = fn_ring_call_entry;
  h.log_transfer = fn_ring_transfer;
  h.trace_write_check = debug_trace_write_check;
  h.parity_trace_note_write = parity_trace_note_write_impl;
  h.trace_ram_read_watch = debug_trace_ram_read_watch;
  h.trace_mmio_read = debug_trace_mmio_read;
  h.trace_mmio_write = debug_trace_mmio_write;
  h.trace_mmio_read_sized[0] = debug_trace_mmio_read8;
  h.trace_mmio_read_sized[1] = debug_trace_mmio_read16;
  h.trace_mmio_read_sized[2] = debug_trace_mmio_read32;
  h.trace_mmio_write_sized[0] = debug_trace_mmio_write8;
  h.trace_mmio_write_sized[1] = debug_trace_mmio_write16;
  h.trace_mmio_write_sized[2] = debug_trace_mmio_write32;
  h.event_ring_record = event_ring_record_impl;
  h.event_ring_record_aux = event_ring_record_aux_impl;
  h.device_trace_note = device_trace_note_impl;
  h.unknown_dispatch_record = dispatch_history_unknown_record;
  h.unknown_dispatch_count = dispatch_history_unknown_count;
  h.host_clock_ns = plat_mono_ns;
  h.guest_tty_putchar = guest_tty_put;
  h.log_thread_event = debug_thread_log_event;
  h.log_restore_event = debug_thread_log_restore;
  h.card_read_summary_record = debug_card_read_summary_record;
  h.card_data_writes_arm = debug_card_data_writes_arm;
  h.card_data_writes_check = debug_card_data_writes_check;
  h.gpu_timeline_note = gpu_timeline_note_event;
  return h;
}();
#endif

}  // namespace

void debug_frame_history_init();
void debug_probe_boot();
void debug_frame_history_set_record_frame(int64_t frame);

// ---- Start-up switches and rings ----

void debug_boot_switches(void) {
  if (const char* v = psx_env_value(PSX_ENV_DEBUG_INITIAL_PAD_TYPE); v && *v) {
    char* end = nullptr;
    const long type = std::strtol(v, &end, 0);
    if (end != v && *end == '\0' && type >= 0 && type <= 2) {
      debug_input_set_initial_pad_type(static_cast<int>(type));
      std::printf("tavrun: debug cold-boot pad type=%ld\n", type);
    } else {
      std::fprintf(stderr, "tavrun: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
    }
  }
  if (const char* v = psx_env_value(PSX_ENV_RECORD_FRAME); v && *v) {
    char* end = nullptr;
    const unsigned long long f = std::strtoull(v, &end, 0);
    if (end != v && v[0] != '-') debug_frame_history_set_record_frame(static_cast<int64_t>(f & 0x7FFFFFFFFFFFFFFFull));
  }
  debug_read_watch_boot();
  debug_probe_boot();
  std::fflush(stdout);
}

void debug_thread_trace_init();

void debug_rings_init(void) {
  debug_frame_history_init();
  debug_thread_trace_init();
  debug_server_history_init();
}

// ---- Shared with the server's files ----

int debug_server_in_command() { return s_in_command; }
void debug_server_set_in_command(int on) { s_in_command = on; }
int debug_server_listening() { return s_listen != -1; }
void debug_server_quit_after_reply() { s_quit_after_reply = true; }
const DebugHostHooks* debug_host() { return s_host; }
CPUState* debug_cpu() { return debug_cpu_ptr; }

void debug_hex_bytes(char* out, const uint8_t* data, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[data[i] >> 4];
    out[2 * i + 1] = kHex[data[i] & 15];
  }
}

extern "C" {

void debug_install(void) {
  psx_set_debug_hooks(&kDebugHooks);
  // The interpreter's boot counters close when the game's code starts.
  g_fntrace_game_load_hook = psx_interp_game_loaded;
  static bool s_parity_booted = false;
  if (!s_parity_booted) {
    s_parity_booted = true;
    debug_parity_boot();
  }
  psx_fatal_set_services(&kFatalServices);
}

void debug_server_set_host_hooks(const DebugHostHooks* hooks) { s_host = hooks; }

int debug_server_request(int on) {
  s_requested = on != 0;
  return s_requested;
}

int debug_server_requested(void) {
  const int e = env_override();
  return e >= 0 ? e : s_requested;
}

void debug_server_apply_request(int port) {
  int listening = 0;
  debug_server_get_status(&listening, nullptr, nullptr);
  if (debug_server_requested()) {
    if (!listening) debug_server_init(port);
  } else if (listening) {
    debug_server_shutdown();
  }
}

void debug_server_init(int port) {
#ifdef TAVRUN_DEBUG_SERVER_ABSENT
  (void)port;
  return;
#endif
  if (s_listen != -1) return;
  if (port > 0) s_port = port;
  debug_boot_switches();

  // A TCP port is 1 to 65535: a larger number is refused as it stands, not
  // cut down to 16 bits.
  const int sock = s_port <= 65535 ? plat_tcp_listen(static_cast<uint16_t>(s_port), 16) : -1;
  if (sock < 0) {
    s_listen_err = s_port > 65535 ? EINVAL : errno ? errno : -1;
    std::printf("tavrun: debug server bind(%d) FAILED\n", s_port);
    std::fflush(stdout);
    debug_server_shutdown();
    return;
  }
  s_listen = sock;

  // An access token when the player asked for one; without its file the
  // server does not run at all.
  const char* token_path = psx_env_value(PSX_ENV_DEBUG_TOKEN_FILE);
  s_token_on = token_path && *token_path;
  if (s_token_on) {
    if (std::strlen(token_path) >= sizeof s_token_path || !write_token_file(token_path)) {
      std::fprintf(stderr, "tavrun: debug server token file %s could not be written; server not started\n",
                   token_path);
      s_listen_err = errno ? errno : -1;
      debug_server_shutdown();
      return;
    }
    std::snprintf(s_token_path, sizeof s_token_path, "%s", token_path);
  }
  std::printf("tavrun: debug server LISTENING on 127.0.0.1:%d\n", s_port);
  std::fflush(stdout);

  s_io_mutex = plat_mutex_create();
  s_io_req_cv = plat_cond_create();
  s_io_resp_cv = plat_cond_create();
  const bool reply = debug_reply_reserve_start();
  if (s_io_mutex && s_io_req_cv && s_io_resp_cv && reply) {
    s_io_running.store(1);
    s_io_thread = plat_thread_create(io_main, nullptr, "psx-dbg-io");
    if (!s_io_thread) s_io_running.store(0);
  }
  if (!s_io_thread) {
    debug_server_shutdown();
    return;
  }
  debug_rings_init();
  debug_fntrace_boot();
  debug_device_trace_boot();
  debug_trace_set_server_on(1);
  // The samplers run while the server does: the PC sampler interrupts the
  // emulation thread (this one) a thousand times a second, which a run
  // nobody inspects should not pay for. The phase sampler rides on the PC
  // sampler's ticks when that one runs, so it starts second.
  host_sampler_start();
  phase_sampler_start();
}

int debug_server_shutdown(void) {
  host_sampler_stop();
  phase_sampler_stop();
  s_io_running.store(0);
  if (s_io_thread) {
    if (s_io_mutex) {
      plat_mutex_lock(s_io_mutex);
      plat_cond_broadcast(s_io_resp_cv);
      plat_mutex_unlock(s_io_mutex);
    }
    plat_thread_join(s_io_thread);
    s_io_thread = nullptr;
  }
  if (s_listen != -1) plat_sock_close(s_listen);
  if (s_client != -1) plat_sock_close(s_client);
  s_listen = s_client = -1;
  if (s_io_mutex) plat_mutex_destroy(s_io_mutex);
  if (s_io_req_cv) plat_cond_destroy(s_io_req_cv);
  if (s_io_resp_cv) plat_cond_destroy(s_io_resp_cv);
  s_io_mutex = nullptr;
  s_io_req_cv = s_io_resp_cv = nullptr;
  s_io_state = 0;
  if (!s_in_command) debug_reply_release();
  if (s_token_path[0]) unlink(s_token_path);
  s_token_path[0] = '\0';
  s_token_on = false;
  debug_trace_set_server_on(0);
  return 0;
}

void debug_server_get_status(int* listening, int* port, int* error) {
  if (listening) *listening = s_listen != -1;
  if (port) *port = s_port;
  if (error) *error = s_listen_err;
}

int debug_server_is_connected(void) { return s_client != -1; }
uint64_t debug_server_get_tcp_stall_ms(void) { return s_tcp_send_stall_ms.load(std::memory_order_relaxed); }
int debug_server_get_tcp_drops(void) { return s_tcp_drops.load(std::memory_order_relaxed); }
void debug_server_set_io_clock(uint64_t (*milliseconds)(void)) { s_io_clock = milliseconds; }
void debug_server_set_shutdown_callback(void (*shutdown)(void)) { s_host_shutdown = shutdown; }

uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[PSX_R_RA] : 0; }
uint32_t debug_guest_sp(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[PSX_R_SP] : 0; }

int debug_server_set_fmv_quiet(int movie_active) {
  if (s_fmv_feature < 0) s_fmv_feature = psx_env_flag(PSX_ENV_DEBUG_FMV_QUIET, 1);
  g_dbg_fmv_quiet = s_fmv_feature && movie_active != 0;
  dbg_store_path_update();
  debug_mmio_path_update();
  return g_dbg_fmv_quiet;
}

int debug_server_fmv_quiet(void) { return g_dbg_fmv_quiet != 0; }

}  // extern "C"
