// The memory-card commands on the running demo, which creates, saves and
// loads its card file at start-up: the card state and image against the
// card file the program leaves on disc, the serial port's transactions,
// the recorders of card reads, and every bad request refused.
#include <fstream>
#include <string>
#include <vector>

#include "tavrun_client.h"

namespace {

using CardCommandsRun = TavrunRunTest;

std::vector<uint8_t> hex_bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST_F(CardCommandsRun, CardStateImageTransactionsAndReads) {
  Tavrun t(root_ / "card");
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.ready());
  ASSERT_TRUE(t.reach(60));  // the card was saved and read back by now
  const auto st = t.cmd("{\"cmd\":\"mc_status\"}");
  ASSERT_TRUE(st.value("ok", false)) << st.dump();
  const auto& s0 = st["slot0"];
  ASSERT_EQ(s0["present"], true) << st.dump();
  EXPECT_EQ(s0["magic"], "MC");
  EXPECT_EQ(s0["magic_hex"], "4D43");
  const std::string card_path = s0.value("path", "");
  ASSERT_FALSE(card_path.empty());

  // The whole image in pieces of 4096 bytes.
  std::vector<uint8_t> image;
  for (int off = 0; off < 131072; off += 4096) {
    const auto d = t.cmd("{\"cmd\":\"card_buffer_dump\",\"slot\":0,\"offset\":" + std::to_string(off) + ",\"len\":4096}");
    ASSERT_EQ(d["len"], 4096) << d.dump().substr(0, 200);
    const auto b = hex_bytes(d["hex"].get<std::string>());
    image.insert(image.end(), b.begin(), b.end());
  }
  ASSERT_EQ(image.size(), 131072u);
  // 72 bytes before the end with a length of 256: those 72 bytes.
  const auto tail = t.cmd("{\"cmd\":\"card_buffer_dump\",\"slot\":0,\"offset\":131000,\"len\":256}");
  EXPECT_EQ(tail["len"], 72);
  EXPECT_EQ(hex_bytes(tail["hex"].get<std::string>()), std::vector<uint8_t>(image.end() - 72, image.end()));
  // Bad requests.
  const struct {
    const char* req;
    const char* error;
  } bad[] = {{"{\"cmd\":\"card_buffer_dump\",\"slot\":2}", "bad slot"},
             {"{\"cmd\":\"card_buffer_dump\",\"slot\":-1}", "bad slot"},
             {"{\"cmd\":\"card_buffer_dump\",\"offset\":-1}", "bad offset"},
             {"{\"cmd\":\"card_buffer_dump\",\"offset\":131073}", "bad offset"},
             {"{\"cmd\":\"card_buffer_dump\",\"len\":0}", "bad len"},
             {"{\"cmd\":\"card_buffer_dump\",\"offset\":131072}", "slot empty or read failed"}};
  for (const auto& b : bad) EXPECT_EQ(t.cmd(b.req)["error"], b.error) << b.req;
  if (st["slot1"]["present"] == false) {
    EXPECT_EQ(t.cmd("{\"cmd\":\"card_buffer_dump\",\"slot\":1}")["error"], "slot empty or read failed");
  }

  // The card exchanges: closed transactions with their bytes; reads and
  // the RAM stores of the bytes read.
  const auto tx = t.cmd("{\"cmd\":\"card_txn_dump\",\"count\":8}");
  EXPECT_GT(tx.value("total_closed", 0u), 0u);
  ASSERT_GE(tx["entries"].size(), 1u);
  const auto& last = tx["entries"][0];
  EXPECT_EQ(last["tx"].size(), std::min<size_t>(last.value("bytes", 0u), 256));
  EXPECT_EQ(last["tx"][0], "0x81") << "every card transaction starts with the card's address byte";
  const auto rs = t.cmd("{\"cmd\":\"card_read_summary\"}");
  EXPECT_GT(rs.value("count", 0), 0) << "the demo read its save back";
  EXPECT_EQ(rs["entries"][0]["seq"], 0);
  EXPECT_EQ(rs["entries"][0]["cmd"], "0x52") << "a read ('R')";
  const auto dw = t.cmd("{\"cmd\":\"card_data_writes\",\"count\":4096}");
  EXPECT_GT(dw.value("total_seq", 0ull), 0ull);
  EXPECT_EQ(t.cmd("{\"cmd\":\"card_read_summary_reset\"}")["ok"], true);
  EXPECT_EQ(t.cmd("{\"cmd\":\"card_read_summary\"}")["count"], 0);
  EXPECT_EQ(t.cmd("{\"cmd\":\"card_data_writes_reset\"}")["ok"], true);
  EXPECT_EQ(t.cmd("{\"cmd\":\"card_data_writes\"}")["total_seq"], 0);
  EXPECT_EQ(t.cmd("{\"cmd\":\"card_mgr_trace\"}")["total"], 0);
  const auto ho = t.cmd("{\"cmd\":\"card_handoff\",\"count\":0}");
  EXPECT_EQ(ho["count"], 0);
  EXPECT_TRUE(ho["entries"].empty());

  t.cmd("{\"cmd\":\"quit\"}");
  ASSERT_EQ(t.finish(), 0);
  // The image the server showed is the card file the program wrote.
  std::ifstream in(fs::path(card_path).is_absolute() ? fs::path(card_path) : t.dir() / card_path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 131072u) << card_path;
  EXPECT_TRUE(file == image) << "the card file differs from the image the server showed";
}

// The disc commands on the demo's set of two discs: its DMA reads, the switches
// that only report for values other than 0 and 1, and a lid cycle that the
// tray log records.
TEST_F(CardCommandsRun, DiscLoadAndAccelerationCommands) {
  Tavrun t(root_ / "disc");
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.ready());
  ASSERT_TRUE(t.reach(60));
  const auto log = t.cmd("{\"cmd\":\"cd_read_log\",\"tail\":-1}");
  ASSERT_GT(log.value("total", 0u), 0u) << "the demo read DATA.BIN by DMA";
  EXPECT_EQ(log["count"], std::min<uint32_t>(log.value("total", 0u), 65536));
  int lo = 1 << 30, hi = -1;
  for (const auto& e : log["entries"]) {
    EXPECT_GE(e.value("lba", -1), 0);
    EXPECT_GT(e.value("size", 0u), 0u);
    lo = std::min(lo, e.value("lba", 0));
    hi = std::max(hi, e.value("lba", 0));
  }
  const auto one = t.cmd("{\"cmd\":\"cd_read_log\",\"tail\":-1,\"lba_lo\":" + std::to_string(lo) +
                         ",\"lba_hi\":" + std::to_string(lo) + "}");
  for (const auto& e : one["entries"]) EXPECT_EQ(e["lba"], lo);
  EXPECT_GE(one["entries"].size(), 1u);
  EXPECT_LE(t.cmd("{\"cmd\":\"cd_read_log\",\"max_entries\":2}")["entries"].size(), 2u);

  // A disc outside the set is refused and disc 1 stays in.
  const auto select = t.cmd("{\"cmd\":\"disc_select\",\"n\":3}");
  EXPECT_EQ(select["ok"], false) << select.dump();
  EXPECT_EQ(select["count"], 2) << select.dump();
  EXPECT_EQ(select["selected"], 1) << select.dump();
  const bool turbo = t.cmd("{\"cmd\":\"turbo_loads\"}").value("enabled", 0) != 0;
  EXPECT_EQ(t.cmd("{\"cmd\":\"turbo_loads\",\"n\":2}").value("enabled", 0) != 0, turbo) << "2 only reports";
  EXPECT_EQ(t.cmd("{\"cmd\":\"turbo_loads\",\"n\":1}")["enabled"], 1);
  EXPECT_EQ(t.cmd("{\"cmd\":\"turbo_loads\",\"n\":0}")["enabled"], 0);
  EXPECT_EQ(t.cmd("{\"cmd\":\"turbo_audio_sink\",\"n\":1}")["enabled"], 1);
  EXPECT_EQ(t.cmd("{\"cmd\":\"turbo_audio_sink\",\"n\":0}")["enabled"], 0);
  EXPECT_EQ(t.cmd("{\"cmd\":\"cdrom_instant_rate\",\"n\":10000}")["instant_max_per_frame"], 4096);
  EXPECT_EQ(t.cmd("{\"cmd\":\"cdrom_instant_rate\",\"n\":-3}")["instant_max_per_frame"], 4096);
  EXPECT_EQ(t.cmd("{\"cmd\":\"cdrom_instant_rate\",\"n\":64}")["instant_max_per_frame"], 64);
  EXPECT_LE(t.cmd("{\"cmd\":\"cdrom_bursts\",\"count\":500}")["bursts"].size(), 128u);
  const auto warm = t.cmd("{\"cmd\":\"warm_cd_route\"}");
  EXPECT_TRUE(warm.contains("enabled")) << warm.dump();
  EXPECT_TRUE(t.cmd("{\"cmd\":\"load_transitions\",\"count\":0}")["edges"].is_array());

  const uint64_t before = t.cmd("{\"cmd\":\"disc_tray_log\"}").value("total", 0ull);
  const auto re = t.cmd("{\"cmd\":\"cd_reinsert\"}");
  EXPECT_EQ(re["ok"], true) << re.dump();
  EXPECT_TRUE(re["has_disc"].is_boolean()) << "the lid cycle may still hold the lid open";
  const auto tl = t.cmd("{\"cmd\":\"disc_tray_log\"}");
  EXPECT_EQ(tl.value("total", 0ull), before + 1);
  ASSERT_GE(tl["events"].size(), 1u);
  EXPECT_EQ(tl["events"].back()["origin"], "debug_reinsert");
  EXPECT_EQ(tl["events"].back()["result"], "ok");
  t.cmd("{\"cmd\":\"quit\"}");
  EXPECT_EQ(t.finish(), 0);
}

}  // namespace
