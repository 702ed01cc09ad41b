// The overlay capture store. What the interpreter learned about code that
// exists only in RAM (which words it executed, where dispatch entered and
// through which segment) is written with the bytes themselves into one JSON
// file for the overlay compiler. A CD-ROM transfer about to overwrite
// executed code first snapshots it (queued for a writer thread, written at
// once when the queue is full), so no overlay is lost to the next load.
#include "overlay/overlay_capture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"

// Copies RAM together with the marks of what ran in it, turns both into JSON text and commits that
// text to disk. A transfer about to land has its page window checked for executed words; if there
// are some, a snapshot goes to the queue, or the caller commits directly, and then the window's
// marks are cleared. The writer thread and direct callers share commit_text, where one mutex
// orders the files and sequence numbers decide which capture is the newest. The path must be set
// first, and the writer is drained before a reset clears the shared state.
struct CaptureSnapshot {
  std::vector<uint8_t> ram;
  // dispatch and exec hold one bit per RAM word, seg holds three such bitmaps back to back (kuseg,
  // kseg0, kseg1), and pages holds one bit per 4096-byte page.
  std::vector<uint32_t> dispatch, seg, exec, pages;
  // result stays 0 until a commit succeeds; seq gives the order in which snapshots were taken, not
  // the order in which they reach the disk.
  uint64_t result = 0, seq = 0;
};

namespace {

// One bitmap word covers 32 instruction words, or 128 bytes, so a RAM offset becomes a bitmap
// index with a >> 7.
constexpr uint32_t kBitmapWords = PSX_INTERP_PC_BITMAP_WORDS;
// Each entry carries a whole RAM copy of up to 8 MB, so 64 entries bound the queue at about 512 MB
// plus bitmaps. The DMA path checks this cap; the enqueue call does not.
constexpr int kQueueCap = 64;
// At this many rows, transfers to new addresses are ignored, while rows already present are still
// updated.
constexpr int kTableCap = 4096;
// The history keeps this many distinct captures; the addendum stops growing
// at this size. A game that streams overlays for hours fills neither disk.
constexpr int kHistoryCap = 512;
// The size is compared before an append, so the file can end up longer than this by one line.
constexpr long kAddendumCap = 64L << 20;
const char kSchema[] = "tavrun overlay capture v3";

// The last bytes that a transfer delivered to one exact address.
struct Row {
  uint32_t address, length;
  std::vector<uint8_t> bytes;
};

// Empty means that no store is set up, and the entry points that would write return early.
std::string s_path;
// s_enabled is the caller's switch; s_active turns on by itself at the first transfer seen after
// the game has started.
int s_enabled = 0, s_active = 0;
std::atomic<uint32_t> s_snapshot_seq{0};
// Sequence number of the capture now in the store file; read and written under s_commit_mutex.
uint64_t s_latest_commit_seq = 0;
PlatMutex* s_commit_mutex = nullptr;
std::vector<Row> s_rows;

// Durable history (addendum lines).
PlatMutex* s_history_mutex = nullptr;
int s_history_enabled = 0;
// An empty s_history_persist means that captures are written inline into the addendum.
std::string s_history_game = "UNKNOWN", s_history_session, s_history_addendum, s_history_persist;
uint32_t s_history_sequence = 0;
uint64_t s_history_last_sig = 0;
// Tells whether s_history_last_sig holds a real signature, so no signature value has to stand for
// "none".
int s_history_written = 0;

// The preserve queue.
struct Entry {
  // Owned by the queue from a successful enqueue until the writer frees it.
  CaptureSnapshot* snap;
  uint32_t retries;
};
PlatMutex* s_q_mutex = nullptr;
PlatCond* s_q_cond = nullptr;
PlatThread* s_q_thread = nullptr;
std::vector<Entry> s_queue;
// s_q_busy is 1 while the writer works on an entry it has already taken out of s_queue, so that
// entry still counts towards the cap.
int s_q_busy = 0, s_q_stop = 0;
// s_held counts snapshots queued or being written, and falls only when one is freed.
// s_write_failures counts attempts, so one snapshot can add to it several times.
uint32_t s_enqueued = 0, s_held = 0, s_held_peak = 0, s_write_failures = 0, s_abandoned = 0, s_written = 0;
// Counted by the DMA path itself, not by the writer, and therefore kept outside s_q_mutex.
uint32_t s_sync_commits = 0, s_lost = 0;

// Holds a mutex for the length of a scope. A null mutex is accepted and locks nothing, so callers
// work before the mutex has been created.
struct Lock {
  PlatMutex* m;
  explicit Lock(PlatMutex* mm) : m(mm) {
    if (m) plat_mutex_lock(m);
  }
  ~Lock() {
    if (m) plat_mutex_unlock(m);
  }
};

bool get_bit(const uint32_t* b, uint32_t i) { return (b[i >> 5] >> (i & 31)) & 1u; }

// Capped at 8 MB, in step with the 0x7FFFFF masks applied to offsets.
uint32_t ram_size() { return g_psx_ram_size < 0x800000u ? g_psx_ram_size : 0x800000u; }

// Sets a page bit for each page of [start, end) that holds at least one executed word. With widen,
// one page on either side is considered too: 0x10000 to 0x12000 covers pages 16 and 17, widened to
// 15 through 18.
void executed_pages(uint32_t start, uint32_t end, bool widen, const uint32_t* exec, std::vector<uint32_t>& pages) {
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  // Sized before the early return, so an empty range still yields a full bitmap of zeros that
  // capture_text can index.
  pages.assign(words, 0);
  if (end > ram_size()) end = ram_size();
  if (start >= end) return;
  uint32_t first = start / 4096, last = (end - 1) / 4096;
  // Code can run across the edge of the window, so a neighbouring page that was executed is
  // captured along with it.
  if (widen) {
    if (first > 0) first--;
    if ((last + 1) * 4096u < ram_size()) last++;
  }
  for (uint32_t p = first; p <= last && p < words * 32u; ++p) {
    bool any = false;
    // A page has 1024 instruction words, hence 32 bitmap words.
    for (uint32_t w = 0; w < 32 && !any; ++w) any = exec[p * 32 + w] != 0;
    if (any) pages[p >> 5] |= 1u << (p & 31);
  }
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends base64 with padding. Three bytes give four characters; a lone last byte 0x4D gives
// "TQ==".
void b64(const uint8_t* d, size_t n, std::string& out) {
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t v = uint32_t(d[i]) << 16 | (i + 1 < n ? uint32_t(d[i + 1]) << 8 : 0) | (i + 2 < n ? d[i + 2] : 0);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < n ? kB64[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kB64[v & 63] : '=';
  }
}

// Appends a JSON array of the word addresses in [off, off + len) whose bit is set in bits and,
// when given, in also. base is or-ed in: offset 0x10000 with base 0x80000000 prints "0x80010000".
void addr_list(std::string& s, const uint32_t* bits, uint32_t off, uint32_t len, uint32_t base,
               const uint32_t* also = nullptr) {
  s += "[";
  bool first = true;
  char b[16];
  for (uint32_t a = off; a < off + len; a += 4) {
    if (!get_bit(bits, a >> 2) || (also && !get_bit(also, a >> 2))) continue;
    std::snprintf(b, sizeof b, "\"0x%08X\"", base | a);
    if (!first) s += ", ";
    s += b;
    first = false;
  }
  s += "]";
}

// The capture file's text from a RAM image and its marks.
std::string capture_text(const uint8_t* ram, const uint32_t* dispatch, const uint32_t* seg, const uint32_t* exec,
                         const std::vector<uint32_t>& pages) {
  std::string s = "[\n";
  bool any = false;
  const uint32_t npages = uint32_t(pages.size()) * 32u;
  const uint32_t floor_page = g_overlay_region_floor / 4096;
  // Runs are cut at 64 KB and at the overlay floor, so one record does not span two of these
  // windows. Marked pages 14 through 17 give two records, 14-15 and 16-17.
  const uint32_t windows[3][2] = {{0, 16}, {16, floor_page}, {floor_page, npages}};
  for (const auto& w : windows) {
    for (uint32_t p = w[0]; p < w[1] && p < npages;) {
      if (!get_bit(pages.data(), p)) {
        ++p;
        continue;
      }
      uint32_t q = p;
      while (q < w[1] && q < npages && get_bit(pages.data(), q)) ++q;
      const uint32_t off = p * 4096, len = (q - p) * 4096;
      p = q;
      bool marked = false;
      // A run with neither an executed word nor a dispatch entry gets no record.
      for (uint32_t a = off; a < off + len && !marked; a += 4)
        marked = get_bit(exec, a >> 2) || get_bit(dispatch, a >> 2);
      if (!marked) continue;
      // The word after the run goes along so that a branch in the last word keeps its delay slot.
      // One page then gives size 4100 and guard_bytes 4; at the end of RAM the guard is left out.
      const uint32_t guard = ram_size() >= off + len + 4 ? 4 : 0;
      char b[64];
      if (any) s += ",\n";
      any = true;
      s += "  {\n    \"schema\": \"";
      s += kSchema;
      // The load address is written in its kseg0 form whatever segment the code was entered
      // through; the segment lists below keep that distinction.
      std::snprintf(b, sizeof b, "\",\n    \"load_addr\": \"0x%08X\",\n", 0x80000000u | (off & g_psx_ram_mask & 0x7FFFFFu));
      s += b;
      std::snprintf(b, sizeof b, "    \"size\": %u,\n    \"guard_bytes\": %u,\n    \"bytes_b64\": \"", len + guard, guard);
      s += b;
      b64(ram + off, len + guard, s);
      s += "\",\n    \"executed_pcs\": ";
      addr_list(s, exec, off, len, 0x80000000u);
      s += ",\n    \"dispatch_entry_pcs\": ";
      addr_list(s, dispatch, off, len, 0x80000000u);
      // Each list prints the entry in the address form of its own segment. A word entered through
      // two segments appears in both lists.
      s += ",\n    \"dispatch_entry_segments\": {\"kuseg\": ";
      addr_list(s, dispatch, off, len, 0, seg);
      s += ", \"kseg0\": ";
      addr_list(s, dispatch, off, len, 0x80000000u, seg + kBitmapWords);
      s += ", \"kseg1\": ";
      addr_list(s, dispatch, off, len, 0xA0000000u, seg + 2 * kBitmapWords);
      // seeds carries the same addresses as dispatch_entry_pcs.
      s += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
      addr_list(s, dispatch, off, len, 0x80000000u);
      s += "\n  }";
    }
  }
  s += "\n]\n";
  return s;
}

// FNV-1a steps (xor, then multiply) with a start value other than the standard one, so ordinary
// FNV tools give different results. History file names come from this value; changing a constant
// would stop equal captures from finding their old files.
uint64_t sig_of(const std::string& text) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

// False when the file cannot be opened or a read fails; after a failed read, out may hold part of
// the content.
bool read_file(const std::string& p, std::string& out) {
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  out.clear();
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool write_atomic(const std::string& p, const std::string& text, std::string* why) {
  return plat_file_replace_atomic(p.c_str(), text.data(), text.size(), nullptr, why) == 1;
}

// Counts names that do not start with a dot. A folder that cannot be opened counts as 0.
int count_history(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
  }
  return n;
}

// Adds one JSON line for a committed capture. The sequence number and last signature move only
// after the line is on disk, so a failed append leaves its number for the next one.
void append_addendum(const std::string& text, const char* reason, uint64_t sig) {
  Lock l(s_history_mutex);
  // Only the signature written just before is compared: captures A, A, B, A leave three lines.
  if (!s_history_enabled || (s_history_written && s_history_last_sig == sig)) return;
  struct stat st;
  if (stat(s_history_addendum.c_str(), &st) == 0 && st.st_size >= kAddendumCap) {
    static bool told = false;
    if (!told) std::fprintf(stderr, "tavrun: overlay capture addendum %s is full; further captures stay in the history\n",
                            s_history_addendum.c_str());
    told = true;
    return;
  }
  // With a persist folder the capture is copied there and the line names
  // the copy (v2); otherwise, or when the copy fails, the line carries the
  // capture itself (v1).
  std::string persisted;
  if (!s_history_persist.empty()) {
    char name[64];
    // Uses the number that the line below will carry; s_history_sequence itself is raised only at
    // the end.
    std::snprintf(name, sizeof name, "_%04u_%016llX.json", s_history_sequence + 1, (unsigned long long)sig);
    const std::string target = s_history_persist + "/" + s_history_game + "_" + s_history_session + name;
    if (write_atomic(target, text, nullptr)) persisted = target;
    else std::fprintf(stderr, "tavrun: failed to persist overlay capture snapshot %s\n", target.c_str());
  }
  // reason goes in unescaped, so callers must pass plain text without quotes or backslashes. The
  // game name was already reduced to harmless characters when the history was configured.
  char head[512];
  std::snprintf(head, sizeof head,
                "{\"schema\":\"tavrun overlay capture addendum %s\",\"game\":\"%s\",\"session\":\"%s\",\"sequence\":%u,"
                "\"reason\":\"%s\",\"fnv64\":\"%016llX\",",
                persisted.empty() ? "v1" : "v2", s_history_game.c_str(), s_history_session.c_str(),
                s_history_sequence + 1, reason, (unsigned long long)sig);
  std::string line = head;
  if (!persisted.empty()) {
    line += "\"snapshot\":\"";
    for (unsigned char c : persisted) {
      char u[8];
      if (c == '"' || c == '\\') line += '\\', line += char(c);
      else if (c < 0x20) std::snprintf(u, sizeof u, "\\u%04X", c), line += u;
      else line += char(c);
    }
    line += "\"";
  } else {
    line += "\"captures\":";
    // Whitespace outside strings is dropped because the addendum holds one record per line and the
    // capture text contains newlines. esc keeps an escaped quote from ending the string too early.
    bool in_str = false, esc = false;
    for (char c : text) {
      if (in_str) {
        line += c;
        if (esc) esc = false;
        else if (c == '\\') esc = true;
        else if (c == '"') in_str = false;
      } else if (c == '"') {
        in_str = true;
        line += c;
      } else if (!std::isspace(static_cast<unsigned char>(c))) {
        line += c;
      }
    }
  }
  line += "}\n";
  // Opened for reading as well, because the last byte is inspected before anything is added.
  FILE* f = std::fopen(s_history_addendum.c_str(), "ab+");
  bool ok = f != nullptr;
  if (ok) {
    std::fseek(f, 0, SEEK_END);
    if (std::ftell(f) > 0) {
      std::fseek(f, -1, SEEK_END);
      // If an earlier append was cut short, a newline closes that fragment, so it cannot run into
      // this record.
      if (std::fgetc(f) != '\n') {
        std::fseek(f, 0, SEEK_END);
        std::fputc('\n', f);
      }
    }
    // C requires a seek when an update stream goes from reading to writing.
    std::fseek(f, 0, SEEK_END);
    ok = std::fwrite(line.data(), 1, line.size(), f) == line.size() && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose stands first in the expression, so the file is closed even when the write failed.
    ok = (std::fclose(f) == 0) && ok;
  }
  if (!ok) {
    std::fprintf(stderr, "tavrun: failed to append overlay capture history %s\n", s_history_addendum.c_str());
    return;
  }
  s_history_sequence++;
  s_history_last_sig = sig;
  s_history_written = 1;
}

// Writes the capture text as the store: history copy first (one file per
// distinct content), then the store itself unless a newer capture already
// replaced it. The signature, or 0 when the history copy failed.
uint64_t commit_text(const std::string& text, const char* reason, uint64_t seq) {
  const uint64_t sig = sig_of(text);
  bool history_ok = true;
  {
    // The writer thread and direct callers can arrive together. This lock ends before
    // append_addendum takes the history lock, so the two are not held at once.
    Lock l(s_commit_mutex);
    const std::string dir = s_path + ".d";
    mkdir(dir.c_str(), 0700);
    char name[64];
    std::string target;
    bool same = false;
    // A file under this signature is reused only if its content is equal. Otherwise -1, -2 and so
    // on are tried, so a hash collision cannot overwrite an earlier capture.
    for (unsigned k = 0; k < 1000 && target.empty(); ++k) {
      if (k == 0) std::snprintf(name, sizeof name, "/%016llX.json", (unsigned long long)sig);
      else std::snprintf(name, sizeof name, "/%016llX-%u.json", (unsigned long long)sig, k);
      std::string existing;
      const std::string cand = dir + name;
      if (access(cand.c_str(), F_OK) != 0) target = cand;
      else if (read_file(cand, existing) && existing == text) {
        target = cand;
        same = true;
      }
    }
    // Known content passes even at the cap, since it adds no file. Reaching the cap is not a
    // failure: history_ok stays true and the store is still replaced.
    if (!same && count_history(dir) >= kHistoryCap) {
      static bool told = false;
      if (!told) std::fprintf(stderr, "tavrun: overlay capture history %s holds %d captures; later ones replace only "
                                      "the store\n", dir.c_str(), kHistoryCap);
      told = true;
    } else if (!same) {
      std::string why;
      if (target.empty() || !write_atomic(target, text, &why)) {
        std::fprintf(stderr, "tavrun: ERROR: additive capture history write failed: %s [%s]\n", target.c_str(),
                     why.c_str());
        history_ok = false;
      }
    }
    // Captures can arrive out of order: if 7 fails and is requeued while 8 commits, the later
    // success of 7 enters the history but leaves 8 in the store.
    if (seq >= s_latest_commit_seq) {
      std::string why;
      // The number moves only after a successful write, so a failed one does not shut out other
      // captures.
      if (write_atomic(s_path, text, &why)) s_latest_commit_seq = seq;
      else
        std::fprintf(stderr, "tavrun: ERROR: latest capture write failed: %s [replace the latest file: %s]\n",
                     s_path.c_str(), why.c_str());
    }
  }
  if (!history_ok) return 0;
  append_addendum(text, reason, sig);
  return sig;
}

// Builds the text anew on each attempt from the snapshot's own copies, so retries do not depend on
// live RAM.
uint64_t write_snapshot(CaptureSnapshot* s, const char* reason) {
  const std::string text = capture_text(s->ram.data(), s->dispatch.data(), s->seg.data(), s->exec.data(), s->pages);
  s->result = commit_text(text, reason, s->seq);
  return s->result;
}

// Takes one entry at a time and writes it without the queue lock, so the emulation thread can go
// on queueing. A failed entry goes to the back of the queue.
void writer_main(void*) {
  for (;;) {
    plat_mutex_lock(s_q_mutex);
    while (s_queue.empty() && !s_q_stop) plat_cond_wait(s_q_cond, s_q_mutex);
    // An empty queue at this point means that a stop was requested, since the wait above ends only
    // for work or a stop.
    if (s_queue.empty()) {
      plat_mutex_unlock(s_q_mutex);
      return;
    }
    Entry e = s_queue.front();
    s_queue.erase(s_queue.begin());
    s_q_busy = 1;
    plat_mutex_unlock(s_q_mutex);
    const bool ok = write_snapshot(e.snap, "preserve-outgoing") != 0;
    plat_mutex_lock(s_q_mutex);
    s_q_busy = 0;
    if (ok) {
      capture_snapshot_free(e.snap);
      s_held--;
      s_written++;
      plat_mutex_unlock(s_q_mutex);
      continue;
    }
    e.retries++;
    s_write_failures++;
    // Entries are given up only during shutdown, from their fifth failure on; failures from before
    // the stop count too. While the program runs they are retried without limit.
    if (s_q_stop && e.retries > 4) {
      if (s_abandoned++ == 0)
        std::fprintf(stderr,
                     "tavrun: ERROR: outgoing overlay snapshot could not be retained after shutdown retries (further ones "
                     "are counted, not printed)\n");
      capture_snapshot_free(e.snap);
      s_held--;
      plat_mutex_unlock(s_q_mutex);
      continue;
    }
    s_queue.push_back(e);
    plat_mutex_unlock(s_q_mutex);
    // Waits 100, 200 and 300 ms after the first three failures, then one second, with the lock
    // released.
    plat_sleep_ns(uint64_t(e.retries < 4 ? e.retries * 100 : 1000) * 1000000ull);
  }
}

// Creates whatever is missing of mutex, condition and thread, so it can be called repeatedly and
// also brings the writer back after a drain.
bool writer_start() {
  if (!s_q_mutex) s_q_mutex = plat_mutex_create();
  if (!s_q_cond) s_q_cond = plat_cond_create();
  if (!s_q_mutex || !s_q_cond) return false;
  Lock l(s_q_mutex);
  if (!s_q_thread) {
    // drain_writer leaves the flag set; a new thread would otherwise quit at its first empty
    // queue.
    s_q_stop = 0;
    s_q_thread = plat_thread_create(writer_main, nullptr, "overlay-preserve-write");
  }
  return s_q_thread != nullptr;
}

// Asks the preserve writer to finish (it drains the queue under its retry
// limits) and waits for it.
void drain_writer() {
  if (!s_q_thread) return;
  {
    Lock l(s_q_mutex);
    s_q_stop = 1;
    plat_cond_broadcast(s_q_cond);
  }
  // Joined without the lock, which the writer needs in order to finish. Clearing the handle lets
  // writer_start begin a new thread.
  plat_thread_join(s_q_thread);
  s_q_thread = nullptr;
}

// Forgets what ran in a window whose bytes are being replaced. start and end must be page aligned,
// because the page bits are cleared whole, and end must lie above start.
void clear_window_marks(uint32_t start, uint32_t end) {
  for (uint32_t a = start; a < end; a += 4) {
    // Offset 0x10084 is bitmap word 513, bit 1.
    const uint32_t w = a >> 7, b = 1u << ((a >> 2) & 31);
    if (w >= kBitmapWords) break;
    g_dirty_ram_exec_pc_bitmap[w] &= ~b;
    g_dirty_ram_dispatch_pc_bitmap[w] &= ~b;
    for (int k = 0; k < 3; ++k) g_dirty_ram_dispatch_seg_bitmap[k * kBitmapWords + w] &= ~b;
  }
  for (uint32_t p = start / 4096; p <= (end - 1) / 4096 && p < 2048; ++p)
    g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
}

}  // namespace

extern "C" {

// A null or empty path selects the default name. A path over 767 bytes is refused and the previous
// one stays in force.
int overlay_capture_set_path(const char* path) {
  const std::string p = path && *path ? path : "overlay_captures.json";
  if (p.size() > 767) {
    std::fprintf(stderr, "tavrun: overlay capture path is too long (%zu bytes)\n", p.size());
    return 0;
  }
  if (!s_commit_mutex) s_commit_mutex = plat_mutex_create();
  {
    Lock l(s_commit_mutex);
    s_path = p;
  }
  writer_start();
  return 1;
}

// The pointer holds only until the path is set again or the store is reset.
const char* overlay_capture_path(void) { return s_path.c_str(); }
void overlay_capture_set_enabled(int on) { s_enabled = on ? 1 : 0; }
int overlay_capture_active(void) { return s_active; }

// Starts a new history session. The addendum is placed beside s_path, so the path must be set
// before this call.
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id) {
  if (enabled && !s_history_mutex) s_history_mutex = plat_mutex_create();
  if (!s_history_mutex) return;
  Lock l(s_history_mutex);
  s_history_enabled = enabled ? 1 : 0;
  s_history_sequence = 0;
  s_history_last_sig = 0;
  s_history_written = 0;
  s_history_game.clear();
  // Letters, digits and '-' are kept, anything else becomes '_', and at most 63 characters are
  // used: "AB 12.3" becomes "AB_12_3".
  for (const char* c = game_id ? game_id : ""; *c && s_history_game.size() < 63; ++c)
    s_history_game += std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' ? *c : '_';
  if (s_history_game.empty()) s_history_game = "UNKNOWN";
  s_history_persist = persist_dir ? persist_dir : "";
  const size_t k = s_path.find_last_of('/');
  s_history_addendum = (k == std::string::npos ? std::string(".") : s_path.substr(0, k)) +
                       "/overlay_captures.addendum.jsonl";
  char t[32];
  const time_t now = std::time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  std::strftime(t, sizeof t, "%Y%m%dT%H%M%SZ", &tm);
  // UTC time and process id keep sessions apart in a shared persist folder, where each session
  // numbers its files from 1.
  s_history_session = std::string(t) + "-p" + std::to_string(getpid());
  if (s_history_enabled)
    std::printf("tavrun: durable overlay capture history enabled (%s%s%s)\n", s_history_addendum.c_str(),
                s_history_persist.empty() ? "" : "; immutable dir=", s_history_persist.c_str());
}

// Copies RAM and marks together, so it must run before the transfer changes either. Returns null
// when there is no RAM or the copies cannot be allocated; the caller owns the result.
CaptureSnapshot* capture_snapshot_create(uint32_t start, uint32_t end) {
  const uint8_t* ram = memory_get_ram_ptr();
  if (!ram) return nullptr;
  auto* s = new (std::nothrow) CaptureSnapshot;
  if (!s) return nullptr;
  // The nothrow new covers only the struct itself; the vectors report a lack of memory by
  // throwing.
  try {
    s->ram.assign(ram, ram + ram_size());
    s->dispatch.assign(g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap + kBitmapWords);
    s->seg.assign(g_dirty_ram_dispatch_seg_bitmap, g_dirty_ram_dispatch_seg_bitmap + 3 * kBitmapWords);
    s->exec.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + kBitmapWords);
  } catch (...) {
    delete s;
    return nullptr;
  }
  executed_pages(start, end, true, s->exec.data(), s->pages);
  s->seq = ++s_snapshot_seq;
  return s;
}

void capture_snapshot_free(CaptureSnapshot* s) { delete s; }
uint64_t capture_snapshot_result(const CaptureSnapshot* s) { return s ? s->result : 0; }

// The caller keeps ownership of the snapshot, whether the commit succeeds or not.
uint64_t write_and_commit_snapshot(CaptureSnapshot* s, const char* reason) {
  if (!s || s_path.empty()) return 0;
  return write_snapshot(s, reason);
}

void capture_clear_all_marks(void) {
  std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof(uint32_t) * kBitmapWords);
  std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof(uint32_t) * kBitmapWords);
  std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof(uint32_t) * 3 * kBitmapWords);
  std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof(uint32_t) * 64);
}

// The same hash as the store's signatures, taken over the file's bytes; 0 when it cannot be read.
uint64_t capture_file_sig(const char* path) {
  std::string text;
  if (!path || !read_file(path, text)) return 0;
  return sig_of(text);
}

// Must be called before the new bytes land, while RAM still holds the code that the marks
// describe.
void overlay_capture_store_before_dma(uint32_t address, uint32_t length) {
  if (!s_enabled || !s_active || length == 0 || s_path.empty()) return;
  const uint32_t o = address & g_psx_ram_mask & 0x7FFFFFu;
  if (o >= ram_size()) return;
  // Added in 64 bits so that a huge length cannot wrap round to a small end.
  uint64_t e64 = uint64_t(o) + length;
  const uint32_t e = e64 > ram_size() ? ram_size() : uint32_t(e64);
  // Rounded out to whole pages: offset 0x10800 with length 0x1000 gives 0x10000 to 0x12000.
  const uint32_t ws = o & ~4095u, we = ((e - 1) / 4096 + 1) * 4096;
  bool any = false;
  // One bitmap word covers 128 bytes, so this step tests the whole window without looking at
  // single bits.
  for (uint32_t a = ws; a < we && !any; a += 128) any = g_dirty_ram_exec_pc_bitmap[a >> 7] != 0;
  if (!any) return;
  bool queued = false;
  bool cap = false;
  if (writer_start()) {
    Lock l(s_q_mutex);
    cap = int(s_queue.size()) + s_q_busy >= kQueueCap;
  }
  if (!cap) {
    CaptureSnapshot* snap = capture_snapshot_create(ws, we);
    // A successful enqueue passes the snapshot to the writer; when it is refused, the line below
    // frees it here.
    if (snap) queued = overlay_capture_enqueue_owned(snap) != 0;
    if (snap && !queued) capture_snapshot_free(snap);
  }
  // Reached when the queue is full, the copy failed or no writer runs. The text is then built from
  // live RAM on the caller's thread, before the transfer goes on.
  if (!queued) {
    std::vector<uint32_t> pages;
    executed_pages(ws, we, true, g_dirty_ram_exec_pc_bitmap, pages);
    const std::string text = capture_text(memory_get_ram_ptr(), g_dirty_ram_dispatch_pc_bitmap,
                                          g_dirty_ram_dispatch_seg_bitmap, g_dirty_ram_exec_pc_bitmap, pages);
    if (commit_text(text, "preserve-sync-fallback", ++s_snapshot_seq) != 0) {
      if (cap) s_sync_commits++;
    } else if (s_lost++ == 0) {
      std::fprintf(stderr,
                   "tavrun: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch (further losses "
                   "are counted, not printed)\n");
    }
  }
  // Cleared even when the capture was lost, since the old marks would otherwise be credited to the
  // new bytes.
  clear_window_marks(ws, we);
}

// On 1 the queue owns the snapshot; on 0 it still belongs to the caller.
int overlay_capture_enqueue_owned(CaptureSnapshot* snap) {
  if (!snap || !writer_start()) return 0;
  Lock l(s_q_mutex);
  s_queue.push_back({snap, 0});
  s_enqueued++;
  s_held++;
  if (s_held > s_held_peak) s_held_peak = s_held;
  plat_cond_signal(s_q_cond);
  return 1;
}

// Keeps the latest payload for each exact start address; a transfer that overlaps a row but starts
// elsewhere gets a row of its own.
void overlay_capture_store_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes) {
  if (!s_enabled || length == 0 || !bytes) return;
  if (!s_active) {
    if (!fntrace_is_game_started()) return;
    s_active = 1;
  }
  for (auto& r : s_rows) {
    if (r.address != address) continue;
    if (r.length == length && std::memcmp(r.bytes.data(), bytes, length) == 0) return;
    r.bytes.assign(bytes, bytes + length);
    r.length = length;
    return;
  }
  if (int(s_rows.size()) >= kTableCap) return;
  s_rows.push_back({address, length, std::vector<uint8_t>(bytes, bytes + length)});
}

// Captures the executed pages of the whole RAM on the calling thread and leaves the marks in
// place.
void overlay_capture_write_json(void) {
  if (!s_active || s_path.empty() || !memory_get_ram_ptr()) return;
  std::vector<uint32_t> pages;
  executed_pages(0, ram_size(), false, g_dirty_ram_exec_pc_bitmap, pages);
  const std::string text = capture_text(memory_get_ram_ptr(), g_dirty_ram_dispatch_pc_bitmap,
                                        g_dirty_ram_dispatch_seg_bitmap, g_dirty_ram_exec_pc_bitmap, pages);
  commit_text(text, "shutdown-or-manual", ++s_snapshot_seq);
}

int overlay_capture_count(void) { return int(s_rows.size()); }

// Lays the stored rows over a zero-filled buffer in table order and hashes it, so gaps count as
// zeros. Returns 0 when the buffer cannot be allocated.
uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size) {
  std::vector<uint8_t> buf;
  try {
    buf.assign(size, 0);
  } catch (...) {
    return 0;
  }
  for (const auto& r : s_rows) {
    // The unsigned difference wraps for rows that begin below the region: 0x0FF00 against 0x10000
    // gives 0xFFFFFF00, so such a row is left out even if its tail reaches in.
    if (r.address - address >= size) continue;
    const uint32_t at = r.address - address;
    const uint32_t n = r.length < size - at ? r.length : size - at;
    std::memcpy(buf.data() + at, r.bytes.data(), n);
  }
  return crc32_compute(buf.data(), size);
}

void overlay_capture_wait_pending(void) {
  drain_writer();
  if (s_enqueued || s_sync_commits || s_lost)
    std::printf(
        "tavrun: overlay capture: %u outgoing snapshots queued (most at once %u, cap %u), %u committed on the emulation "
        "thread at the cap, %u dropped and %u given up at quit because the store could not be written\n",
        s_enqueued, s_held_peak, unsigned(kQueueCap), s_sync_commits, s_lost, s_abandoned);
}

void overlay_capture_get_stats(uint32_t* enqueued, uint32_t* sync_commits, uint32_t* lost, uint32_t* written) {
  if (s_q_mutex) plat_mutex_lock(s_q_mutex);
  if (enqueued) *enqueued = s_enqueued;
  if (written) *written = s_written;
  if (s_q_mutex) plat_mutex_unlock(s_q_mutex);
  if (sync_commits) *sync_commits = s_sync_commits;
  if (lost) *lost = s_lost;
}

void overlay_capture_reset(void) {
  // The writer still uses the path, the counters and its snapshots, so it has to finish before
  // they are cleared.
  drain_writer();
  s_rows.clear();
  s_enabled = s_active = 0;
  // s_snapshot_seq runs on, so captures taken after the reset still pass the sequence test.
  s_latest_commit_seq = 0;
  s_enqueued = s_held = s_held_peak = s_write_failures = s_abandoned = s_written = 0;
  s_sync_commits = s_lost = 0;
  if (s_history_mutex) {
    Lock l(s_history_mutex);
    s_history_enabled = 0;
  }
  s_path.clear();
}

}  // extern "C"
