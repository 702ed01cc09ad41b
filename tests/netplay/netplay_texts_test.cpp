// Match-end and start-failure sentences, boot-mode settlement and the
// boot-mismatch grace.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "netplay/netplay.h"
#include "netplay/netplay_texts.h"
#include "platform/net.h"

namespace {

// Compares player-facing sentences word for word and checks two small boot rules. The helper here
// passes a start failure through netplay_start_failure_text and returns the sentence, so a table
// row needs only its inputs and the expected text. One test takes the error number from a real
// port conflict instead of a table, and another checks the line the run logs. The last two tests
// cover settling the boot mode between players and the time limit for a boot mismatch.
std::string failure(int code, int built, const char* bind, const char* peer, int stage, int err, const char* sys,
                    size_t size = 256) {
  char out[256];
  // The fill leaves no terminator, so the returned string is well formed only if the call writes
  // one. The size must therefore lie between 1 and 256; the tests of size 0 and of a null buffer
  // call the function directly.
  std::memset(out, 'x', sizeof out);
  netplay_start_failure_text(code, built, bind, peer, stage, err, sys, out, size);
  return out;
}

// Shared ending of the sentences for a port in use, kept in one place because the comparisons are
// exact.
const char kHeld[] =
    "Another program or the operating system holds that port. Choose another port and start again.";

TEST(NetplayTexts, MatchEndReasonsByExactKey) {
  EXPECT_STREQ(netplay_exit_reason_text("netplay_link_stall"),
               "The match ended: could not connect to the other player in time.");
  EXPECT_STREQ(netplay_exit_reason_text("netplay_boot_mismatch"),
               "The match ended: the players' consoles started differently (different BIOS image or boot settings).");
  // Near misses such as a capital letter or a trailing space give null, as do reasons that have no
  // sentence here. Callers must handle null as well as text.
  for (const char* none : {"Netplay_link_stall", "netplay_start_failed", "sdl_window_close", "netplay_barrier_escape",
                           "netplay_link_stall "})
    EXPECT_EQ(netplay_exit_reason_text(none), nullptr) << none;
  EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);
}

TEST(NetplayTexts, StartFailureSentences) {
  struct Case {
    int code, built;
    const char* bind;
    const char* peer;
    int stage, err;
    const char* sys;
    std::string want;
  };
  const Case cases[] = {
      {-3, 0, "0.0.0.0:7777", "", 1, 98, nullptr,
       "This build has no netplay: it was built without the netplay library."},
      {-1, 0, nullptr, nullptr, -1, 0, nullptr, "This build has no netplay: it was built without the netplay library."},
      {-3, 1, "0.0.0.0:7777", "", 1, 10048, nullptr,
       std::string("Netplay could not open UDP port 7777 on 0.0.0.0 (system error 10048). ") + kHeld},
      {-3, 1, ":7777", "", 1, 48, nullptr,
       std::string("Netplay could not open UDP port 7777 on 0.0.0.0 (system error 48). ") + kHeld},
      {-3, 1, "1.2.3.4:80", "", 1, 13, nullptr,
       "Netplay could not open UDP port 80 on 1.2.3.4 (system error 13). The operating system does not allow this "
       "port. Choose another port and start again."},
      {-3, 1, "10.9.8.7:7777", "", 1, 99, nullptr,
       "Netplay could not listen on 10.9.8.7 (system error 99). That address is not one of this computer's "
       "addresses. Check the listen address and start again."},
      // A port longer than five characters prints five; a host longer than
      // fifteen prints fifteen.
      {-3, 1, "aaaabbbbccccddddeeee:1234567", "", 1, 5, "Input/output error",
       "Netplay could not open UDP port 12345 on aaaabbbbccccddd (system error 5: Input/output error)."},
      {-3, 1, "noport", "", 1, 5, "bad\tbyte", "Netplay could not open UDP port  on  (system error 5)."},
      {-3, 1, "h:1", "", 3, 24, "Too many open files",
       "Netplay could not open a network socket (system error 24: Too many open files)."},
      {-3, 1, "nonsense", "", 2, 0, nullptr,
       "Netplay could not start: \"nonsense\" is not an address and a port to listen on."},
      {-3, 1, "h:1", "far:away", 4, 0, nullptr,
       "Netplay could not start: the other player's address \"far:away\" could not be used."},
      {-3, 1, nullptr, nullptr, 4, 0, nullptr,
       "Netplay could not start: the other player's address \"\" could not be used."},
      {-3, 1, "h:1", "", 9, 0, nullptr, "Netplay could not start its connection on h:1."},
      {-4, 1, "h:1", "", 1, 98, nullptr, "Netplay could not start the online connection."},
      {-7, 1, "h:1", "", 1, 98, nullptr, "Netplay could not start (code -7)."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure(c.code, c.built, c.bind, c.peer, c.stage, c.err, c.sys), c.want) << c.bind << " " << c.stage;
}

TEST(NetplayTexts, SystemTextAndBindLimits) {
  // The two lengths sit on either side of the limit: 80 characters of system text are printed, and
  // 81 are dropped whole instead of being cut.
  const std::string printable80(80, 'e'), printable81(81, 'e');
  EXPECT_EQ(failure(-3, 1, "h:1", "", 3, 7, printable80.c_str()),
            "Netplay could not open a network socket (system error 7: " + printable80 + ").");
  EXPECT_EQ(failure(-3, 1, "h:1", "", 3, 7, printable81.c_str()),
            "Netplay could not open a network socket (system error 7).");
  EXPECT_EQ(failure(-3, 1, "h:1", "", 3, 7, ""), "Netplay could not open a network socket (system error 7).");
  // The last ':' at position 64 is past the host buffer: no host, no port.
  const std::string far = std::string(64, 'h') + ":7777";
  EXPECT_EQ(failure(-3, 1, far.c_str(), "", 1, 7, nullptr), "Netplay could not open UDP port  on  (system error 7).");
  // With 63 characters the host still fits in front of its terminator, so the port is found and
  // the host is printed cut to fifteen.
  const std::string near = std::string(63, 'h') + ":7777";
  EXPECT_EQ(failure(-3, 1, near.c_str(), "", 1, 7, nullptr),
            "Netplay could not open UDP port 7777 on hhhhhhhhhhhhhhh (system error 7).");
  // Truncated to the buffer; nothing written without one.
  EXPECT_EQ(failure(-4, 1, "h:1", "", 0, 0, nullptr, 8), "Netplay");
  // A size of 0 must leave the buffer alone, without even a terminator, and a null buffer is
  // accepted whatever size is given.
  char untouched[4] = "abc";
  netplay_start_failure_text(-4, 1, "h:1", "", 0, 0, nullptr, untouched, 0);
  EXPECT_STREQ(untouched, "abc");
  netplay_start_failure_text(-4, 1, "h:1", "", 0, 0, nullptr, nullptr, 16);
}

// The port is really taken: a socket this test holds on 127.0.0.1, and the
// system's own error for a second bind of it.
TEST(NetplayTexts, APortHeldByAnotherSocketGivesTheHeldPortSentence) {
  // Port 0 lets the system choose a free port, so the test does not depend on a fixed number being
  // available. The socket stays open until the second bind has been tried.
  const int held = plat_udp_bind(0);
  ASSERT_GE(held, 0);
  const uint16_t port = plat_sock_local_port(held);
  ASSERT_NE(port, 0);
  // Cleared first and saved straight after the bind, because any later call may change errno.
  errno = 0;
  const int second = plat_udp_bind(port);
  const int err = errno;
  EXPECT_EQ(second, -1);
  plat_sock_close(second);
  plat_sock_close(held);
  ASSERT_EQ(err, EADDRINUSE);
  const std::string bind = "127.0.0.1:" + std::to_string(port);
  // The system's own text is passed in but does not appear: the sentence for a held port gives
  // only the number and then its advice. The 98 is the Linux value of EADDRINUSE.
  EXPECT_EQ(failure(-3, 1, bind.c_str(), "", 1, err, std::strerror(err)),
            "Netplay could not open UDP port " + std::to_string(port) + " on 127.0.0.1 (system error 98). " + kHeld);
}

TEST(NetplayTexts, TheRunsStartFailureLogsTheAddresses) {
  PsxNetplayConfig cfg;
  psx_netplay_config_defaults(&cfg);
  cfg.slot = 1;
  psx_netplay_copy_address(cfg.peer, "10.0.0.2:7777");
  // Capturing starts just before the call, which both returns the sentence and logs it to stderr
  // with the slot and the two addresses. The bind address in the log comes from the defaults.
  testing::internal::CaptureStderr();
  const char* why = netplay_start_failure(-1, &cfg);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(why, "This build has no netplay: it was built without the netplay library.");
  EXPECT_EQ(err,
            "tavrun: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built without the netplay "
            "library. (slot=1 bind=0.0.0.0:7777 peer=10.0.0.2:7777)\n");
}

TEST(NetplayTexts, BootModeSettlement) {
  // Flags are compared as on or off and not by value: 2 against 1 and 1 against 5 count as equal,
  // so the answer is 0 for no change. The current mode is still rewritten to plain 0 and 1.
  NetplayBootMode agreed{1, 0, 5};
  NetplayBootMode current{2, 0, 1};
  EXPECT_EQ(netplay_boot_mode_settle(&agreed, &current), 0);
  EXPECT_EQ(current.bios_hle, 1);
  EXPECT_EQ(current.hle_keep_intro, 0);
  EXPECT_EQ(current.boot_flag_c, 1);
  NetplayBootMode off{0, 0, 0};
  // Continues from the mode left by the call above. Turning off bios_hle and boot_flag_c is a real
  // change, so the answer is 1.
  EXPECT_EQ(netplay_boot_mode_settle(&off, &current), 1);
  EXPECT_EQ(current.bios_hle + current.hle_keep_intro + current.boot_flag_c, 0);
  NetplayBootMode intro{0, 7, 0};
  EXPECT_EQ(netplay_boot_mode_settle(&intro, &current), 1);
  EXPECT_EQ(current.hle_keep_intro, 1);
  // With either side null there is nothing to settle, and the answer is 0.
  EXPECT_EQ(netplay_boot_mode_settle(nullptr, &current), 0);
  EXPECT_EQ(netplay_boot_mode_settle(&agreed, nullptr), 0);
}

TEST(NetplayTexts, BootMismatchGraceInWrappingMilliseconds) {
  struct Case {
    uint32_t since, now, grace;
    int want;
  };
  // A start time of 0 is not final even after 100000 ms. From 1000 to 3999 is 2999 ms, one short
  // of the grace, and 4000 reaches it. 4294963200 lies 4096 below the wrap, so a clock of 2048
  // means 6144 ms have passed: enough for 3000, one short of 6145. Comparing the two times
  // directly instead of subtracting them unsigned would fail at the wrap.
  const Case cases[] = {{0, 100000, 3000, 0},       {1000, 3999, 3000, 0}, {1000, 4000, 3000, 1},
                        {4294963200u, 2048, 3000, 1}, {4294963200u, 2048, 6145, 0}, {5, 5, 0, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(netplay_boot_mismatch_final(c.since, c.now, c.grace), c.want) << c.since << " " << c.now;
}

}  // namespace
