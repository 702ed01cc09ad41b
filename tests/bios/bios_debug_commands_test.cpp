// The BIOS report and the high-level hook's call dump, through the debug
// server's request handler: the report against the ROM file's own size,
// SHA-256, CRC-32 and word sum worked out here; the dump against calls the
// test makes into the hook.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../support/hex.h"
#include "app/startup.h"
#include "app/system.h"
#include "core/bios_backend.h"
#include "debug/debug_overlay.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "overlay/bios_hle.h"
#include "platform/crypto.h"
#include "psx_cpu.h"
#include "psx_debug.h"

namespace {

// Parsing with exceptions off turns a malformed reply into a discarded value, so callers check
// is_object() first. The reply is copied by its reported length, and the copy outlives the
// server's pointer.
nlohmann::json run(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  return nlohmann::json::parse(std::string(r, n), nullptr, false);
}

// A file that cannot be opened gives an empty vector, which the caller's size check catches.
std::vector<uint8_t> rom_bytes() {
  std::ifstream f(TAVRUN_BIOS_IMAGE_PATH, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Reflected CRC-32, one bit at a time.
uint32_t crc32_bits(const std::vector<uint8_t>& b) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t v : b) {
    c ^= v;
    // 0 - (c & 1) is all ones when the bit shifted out is 1 and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Adds the image as little-endian words modulo 2^32: bytes 01 02 03 04 add 0x04030201. One to
// three bytes left at the end are not counted.
uint32_t word_sum(const std::vector<uint8_t>& b) {
  uint32_t s = 0;
  for (size_t i = 0; i + 4 <= b.size(); i += 4)
    s += uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24;
  return s;
}

// Pads to eight upper-case digits, 0x1F giving "0000001F", because the report's sums are compared
// as text.
std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

TEST(BiosDebugCommands, BiosInfoReportsTheImageAndWhetherTheLoadedRomIsIt) {
  const std::vector<uint8_t> rom = rom_bytes();
  // 0x80000 is the 524288 expected in the size field below.
  ASSERT_EQ(rom.size(), 0x80000u);
  uint8_t md[32];
  ASSERT_TRUE(plat_sha256(rom.data(), rom.size(), md));
  const std::string sha = hex(md, sizeof md);

  CPUState cpu{};
  SystemPowerOn on = {};
  on.bios_path = TAVRUN_BIOS_IMAGE_PATH;
  on.cpu = &cpu;
  ASSERT_EQ(system_power_on(&on), 1);
  // The report covers two things: the image of the active backend and the ROM loaded at power-on.
  // Both must be in place before the request for the two word sums to agree.
  ASSERT_EQ(psx_bios_activate(&OpenBIOS_psx_bios_backend), 1);
  const auto r = run("{\"cmd\":\"bios_info\",\"id\":4}");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["id"], 4);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["image_id"], "OPENBIOS");
  EXPECT_EQ(r["size"], 524288);
  EXPECT_EQ(r["sha256"], sha);
  EXPECT_EQ(r["crc32"], hex8(crc32_bits(rom)));
  EXPECT_EQ(r["image_wordsum"], hex8(word_sum(rom)));
  EXPECT_EQ(r["loaded_wordsum"], hex8(word_sum(rom)));
  EXPECT_EQ(r["match"], 1);
  EXPECT_EQ(r["bundled"], 1);
  // The anchors are printed with a 0x prefix and no padding, unlike the bare eight-digit sums
  // above.
  EXPECT_EQ(r["kbless_ram_lo"], "0x500");
  EXPECT_EQ(r["kbless_ram_hi"], "0x4BA0");
  EXPECT_EQ(r["kbless_rom_off"], "0x1E4D4");
  EXPECT_EQ(r["shell_entry_phys"], "0x30000");
  EXPECT_EQ(r["deliver_event_ret"], "0x0");
  // Every field the report names, in its order.
  const std::vector<std::string> keys = {"id",           "ok",           "image_id",         "sha256",
                                         "crc32",        "size",         "bundled",          "kbless_ram_lo",
                                         "kbless_ram_hi", "kbless_rom_off", "shell_entry_phys", "deliver_event_ret",
                                         "image_wordsum", "loaded_wordsum", "match"};
  // Order is checked on the raw text, since the parsed JSON object sorts its keys by name and
  // loses the order sent.
  size_t n = 0;
  const char* reply = debug_server_execute("{\"cmd\":\"bios_info\"}", &n);
  const std::string text(reply, n);
  size_t at = 0;
  for (const auto& k : keys) {
    const size_t p = text.find("\"" + k + "\":", at);
    ASSERT_NE(p, std::string::npos) << k << " missing or out of order in " << text;
    // The next search starts from this key, so a key that comes too early in the reply is not
    // found.
    at = p;
  }

  // A machine whose ROM could not be loaded reads 0 there: not the image.
  on.bios_path = nullptr;
  // The failed power-on leaves the backend active, so image_wordsum keeps its value while the
  // loaded sum drops to zero.
  ASSERT_EQ(system_power_on(&on), 0);
  const auto q = run("{\"cmd\":\"bios_info\"}");
  EXPECT_EQ(q["loaded_wordsum"], "00000000");
  EXPECT_EQ(q["match"], 0);
  EXPECT_EQ(q["image_wordsum"], hex8(word_sum(rom)));
}

// Each test gets its own CPU, image and backend record. The active backend points into these
// members, so TearDown must put the built-in one back before they are destroyed.
class HleDump : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemPowerOn on = {};
    on.cpu = &cpu_;
    system_power_on(&on);
    // An image that names a DeliverEvent anchor, so that the event calls
    // are served (route 1); an event table of four blocks.
    image_ = OpenBIOS_psx_bios_image;
    image_.deliver_event_ret = 0x80001000u;
    backend_ = OpenBIOS_psx_bios_backend;
    backend_.image = &image_;
    ASSERT_EQ(psx_bios_activate(&backend_), 1);
    // This must follow the activation, which switches the hook off again.
    psx_bios_hle_configure(1, 0);
    // 0x120 holds the event table's address and 0x124 its size in bytes: four blocks of 28 make
    // 112. A block's status is its second word, hence the + 4 below.
    psx_write_word(0x120, 0x9000u);
    psx_write_word(0x124, 4 * 28);
    psx_write_word(0x9000 + 4, 0x2000u);  // block 0 enabled, not fired
    debug_server_set_overlay_hooks(startup_debug_overlay_hooks());
  }
  void TearDown() override {
    debug_server_set_overlay_hooks(nullptr);
    psx_bios_activate(&OpenBIOS_psx_bios_backend);
    psx_bios_hle_configure(0, 0);
  }
  // Sets only the function number, first argument and return address. The other argument registers
  // keep their values between calls, so two calls with equal parameters can fold into one record.
  void call(uint32_t vec, uint32_t fn, uint32_t a0) {
    cpu_.gpr[PSX_R_T1] = fn;
    cpu_.gpr[PSX_R_A0] = a0;
    cpu_.gpr[PSX_R_RA] = 0x80012340u;
    bios_hle_dispatch(&cpu_, vec);
  }
  CPUState cpu_{};
  PsxBiosImage image_{};
  PsxBiosBackend backend_{};
};

TEST_F(HleDump, SummaryAndEntriesWithTheirFilters) {
  const auto s0 = run("{\"cmd\":\"hle_dump\",\"id\":9}");
  EXPECT_EQ(s0["id"], 9);
  EXPECT_EQ(s0["backend"], "HLE (LLE fallback)");
  EXPECT_EQ(s0["boot_skip"], 0);
  EXPECT_EQ(s0["boot_turbo_active"], 0);
  // Other tests in the process may already have filled the ring, so every expected sequence number
  // is counted from this base.
  const uint64_t base = s0["total"].get<uint64_t>();
  EXPECT_EQ(base, psx_hle_ring_seq());

  call(0xA0u, 0x17, 0x111);        // passed on
  // The handle's low bits are the block index, here 0. That block's status is 0x2000 and not the
  // fired 0x4000, so the answer is 0.
  call(0xB0u, 0x0B, 0xF1000000u);  // TestEvent, served: v0 0
  call(0xB0u, 0x0B, 0xF1000000u);  // the same again: folded into one record
  call(0xC0u, 0x03, 0x333);        // passed on
  // Four calls leave three records, because the second TestEvent only raises the repeat count of
  // the first.
  EXPECT_EQ(run("{\"cmd\":\"hle_dump\"}")["total"], base + 3);

  const std::string since = std::to_string(base);
  const auto all = run("{\"cmd\":\"hle_dump\",\"tail\":100,\"since\":" + since + "}");
  ASSERT_TRUE(all.is_object());
  EXPECT_EQ(all["total"], base + 3);
  EXPECT_EQ(all["start"], base);
  EXPECT_EQ(all["truncated"], 0);
  ASSERT_EQ(all["entries"].size(), 3u) << all.dump();
  const auto& a = all["entries"][0];
  EXPECT_EQ(a["seq"], base);
  EXPECT_EQ(a["vec"], "0xA0");
  EXPECT_EQ(a["fn"], "0x17");
  EXPECT_EQ(a["a0"], "0x00000111");
  EXPECT_EQ(a["ra"], "0x80012340");
  EXPECT_EQ(a["route"], 0);
  EXPECT_EQ(a["repeat"], 1);
  EXPECT_EQ(a["exc"], 0);
  const auto& t = all["entries"][1];
  EXPECT_EQ(t["vec"], "0xB0");
  EXPECT_EQ(t["fn"], "0x0B");
  EXPECT_EQ(t["route"], 1);
  EXPECT_EQ(t["repeat"], 2);
  EXPECT_EQ(t["v0"], "0x00000000");
  EXPECT_GE(t["cycle_last"].get<uint64_t>(), t["cycle"].get<uint64_t>());
  EXPECT_EQ(all["entries"][2]["vec"], "0xC0");
  // Each record's keys, in order.
  const std::vector<std::string> keys = {"seq", "cycle", "cycle_last", "vec", "fn",     "a0",  "a1",   "a2",
                                         "a3",  "ra",    "v0",         "repeat", "tcb", "exc", "route"};
  size_t n = 0;
  const std::string one = "{\"cmd\":\"hle_dump\",\"tail\":1,\"since\":" + since + "}";
  const char* reply = debug_server_execute(one.c_str(), &n);
  const std::string text(reply, n);
  // Searching from the array keeps the summary fields ahead of it from passing as a record's keys.
  size_t at = text.find("\"entries\":[");
  ASSERT_NE(at, std::string::npos);
  for (const auto& k : keys) {
    const size_t p = text.find("\"" + k + "\":", at);
    ASSERT_NE(p, std::string::npos) << k << " missing or out of order in " << text;
    at = p;
  }

  // Filters by route and by function number; the newest records by tail.
  const auto passed = run("{\"cmd\":\"hle_dump\",\"tail\":100,\"route\":0,\"since\":" + since + "}");
  // Only the A0 and C0 calls were passed on, so the C0 call moves from third place to second.
  ASSERT_EQ(passed["entries"].size(), 2u);
  EXPECT_EQ(passed["entries"][1]["vec"], "0xC0");
  // The request takes the function number in decimal, while the reply prints it in hex: 11 is
  // 0x0B.
  const auto by_fn = run("{\"cmd\":\"hle_dump\",\"tail\":100,\"fn\":11,\"since\":" + since + "}");
  ASSERT_EQ(by_fn["entries"].size(), 1u);
  EXPECT_EQ(by_fn["entries"][0]["route"], 1);
  const auto newest = run("{\"cmd\":\"hle_dump\",\"tail\":2}");
  // Of the records base to base + 2, the newest two start at base + 1, the folded TestEvent.
  EXPECT_EQ(newest["start"], base + 1);
  ASSERT_EQ(newest["entries"].size(), 2u);
  EXPECT_EQ(newest["entries"][0]["fn"], "0x0B");
}

TEST_F(HleDump, SinceFarBehindStartsWhereTheRingStillHoldsRecords) {
  // Fill past the ring with distinct calls (a0 differs, so none fold).
  for (uint32_t i = 0; i < PSX_HLE_RING_SIZE + 40; ++i) call(0xA0u, 0x3F, i);
  const uint64_t total = psx_hle_ring_seq();
  // A given since takes precedence over tail: the reply holds the whole ring and not five records.
  // Sequence 0 is gone, so the start moves up to the oldest record still held.
  const auto r = run("{\"cmd\":\"hle_dump\",\"tail\":5,\"since\":0}");
  EXPECT_EQ(r["total"], total);
  EXPECT_EQ(r["start"], total - PSX_HLE_RING_SIZE);
  ASSERT_EQ(r["entries"].size(), size_t(PSX_HLE_RING_SIZE));
  EXPECT_EQ(r["entries"][0]["seq"], total - PSX_HLE_RING_SIZE);
  EXPECT_EQ(r["truncated"], 0);
  // A tail larger than the ring is cut to it too.
  EXPECT_EQ(run("{\"cmd\":\"hle_dump\",\"tail\":100000}")["start"], total - PSX_HLE_RING_SIZE);
}

}  // namespace
