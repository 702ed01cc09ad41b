// The register fingerprint log (overlay/overlay_fp_log.h).
#include "overlay/overlay_fp_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "config/env_switches.h"
#include "core/cycles.h"
#include "platform/file.h"

namespace {

// Records, for each logged call, the registers before and after it with a checksum of each set,
// and writes the log out as JSON. overlay_fp_log fills a ring that keeps the newest
// OVERLAY_FP_RING records; the running count s_fp_seq gives both the slot and the record's number.
// The caller takes the input registers with overlay_regs_snap before the call, since they are gone
// afterwards.
struct FpLogRecord {
  uint64_t seq, cycle;
  uint32_t addr, in, out;
  int32_t native;
  uint32_t in_regs[OVERLAY_FP_REGS], out_regs[OVERLAY_FP_REGS];
};

int s_enabled = -1;  // not read yet
std::vector<FpLogRecord> s_fp;  // allocated when the log is first used
uint64_t s_fp_seq = 0;

// Hashes 33 registers as little-endian bytes: r1 to r31, hi and lo. Index 0 is skipped because r0
// is constant zero on MIPS.
uint32_t crc_of(const uint32_t* regs) {
  uint8_t bytes[33 * 4];
  for (int i = 0; i < 33; ++i) {
    const uint32_t v = regs[i + 1];
    for (int k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  return ~crc32_compute(bytes, sizeof bytes);
}

void regs_list(std::string& out, const uint32_t* regs) {
  char v[16];
  for (int i = 0; i < OVERLAY_FP_REGS; ++i) {
    std::snprintf(v, sizeof v, "%s\"0x%08X\"", i ? "," : "", regs[i]);
    out += v;
  }
}

}  // namespace

extern "C" {

int overlay_fp_enabled(void) {
  if (s_enabled < 0) s_enabled = psx_env_flag(PSX_ENV_OVERLAY_FP_LOG, 0);
  return s_enabled;
}

void overlay_fp_set_enabled(int on) { s_enabled = on ? 1 : 0; }

// dst needs room for 34 words: the 32 general registers, then hi and lo.
void overlay_regs_snap(uint32_t* dst, const CPUState* cpu) {
  if (!dst || !cpu) return;
  std::memcpy(dst, cpu->gpr, 32 * sizeof(uint32_t));
  dst[32] = cpu->hi;
  dst[33] = cpu->lo;
}

uint32_t overlay_regs_crc(const CPUState* cpu) {
  uint32_t regs[OVERLAY_FP_REGS];
  overlay_regs_snap(regs, cpu);
  return crc_of(regs);
}

uint32_t overlay_fp_log(uint32_t target, const uint32_t* in_regs, const CPUState* cpu, int native) {
  if (!cpu || !in_regs) return 0;
  // The ring is allocated at the first record, so a log that stays off costs no memory.
  if (s_fp.empty()) s_fp.resize(OVERLAY_FP_RING);
  FpLogRecord& r = s_fp[s_fp_seq % OVERLAY_FP_RING];
  r.seq = s_fp_seq;
  r.cycle = psx_get_cycle_count();
  r.addr = target & 0x1FFFFFFFu;
  std::memcpy(r.in_regs, in_regs, sizeof r.in_regs);
  overlay_regs_snap(r.out_regs, cpu);
  r.in = crc_of(r.in_regs);
  r.out = crc_of(r.out_regs);
  r.native = native ? 1 : 0;
  s_fp_seq++;
  return r.out;
}

uint64_t overlay_fp_count(void) { return s_fp_seq; }

uint32_t overlay_loader_write_fp_file(const char* path) {
  // 0xFFFFFFFF reports failure, because 0 is a valid count of records.
  if (!path || !*path) return 0xFFFFFFFFu;
  std::string text = "[";
  const uint64_t kept = s_fp_seq < OVERLAY_FP_RING ? s_fp_seq : OVERLAY_FP_RING;
  // Walks from the oldest kept record to the newest: with a ring of 4 and 5 records logged, it
  // visits slots 1, 2, 3 and 0.
  for (uint64_t q = s_fp_seq - kept; q < s_fp_seq; ++q) {
    const FpLogRecord& r = s_fp[q % OVERLAY_FP_RING];
    char head[192];
    std::snprintf(head, sizeof head,
                  "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%d,"
                  "\"in_regs\":[",
                  q == s_fp_seq - kept ? "" : ",\n", static_cast<unsigned long long>(r.seq),
                  static_cast<unsigned long long>(r.cycle), r.addr, r.in, r.out, r.native);
    text += head;
    regs_list(text, r.in_regs);
    text += "],\"out_regs\":[";
    regs_list(text, r.out_regs);
    text += "]}";
  }
  text += "]\n";
  if (!plat_file_replace_atomic(path, text.data(), text.size(), nullptr, nullptr)) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(kept);
}

}  // extern "C"
