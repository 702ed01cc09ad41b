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
  if (st["slot1"]["present"] == false)
    EXPECT_EQ(t.cmd("{\"cmd\":\"card_buffer_dump\",\"slot\":1}")["error"], "slot empty or read failed");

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

}  // namespace
