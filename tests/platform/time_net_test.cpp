/*
 * Checks the monotonic clock and sleeps, then TCP and UDP sockets on the local machine. Ports are
 * picked by the system and read back, so the tests need no fixed number.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/net.h"
#include "platform/thread.h"
#include "platform/time.h"

TEST(PlatTime, ClockNeverGoesBackAndSleepsLastAtLeastTheirTime) {
  uint64_t prev = plat_mono_ns();
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = plat_mono_ns();
    ASSERT_GE(now, prev);
    prev = now;
  }
  uint64_t t0 = plat_mono_ns();
  ASSERT_EQ(plat_sleep_ns(2000000), 1);
  // Only the lower bound is checked, since a sleep may well run longer than asked.
  EXPECT_GE(plat_mono_ns() - t0, 2000000u);
  EXPECT_EQ(plat_sleep_ns(0), 1);
  t0 = plat_mono_ns();
  ASSERT_EQ(plat_sleep_until_ns(t0 + 1000000), 1);
  EXPECT_GE(plat_mono_ns(), t0 + 1000000);
  EXPECT_EQ(plat_sleep_until_ns(t0), 1);  // already past
  // The extra millisecond allows for the clock moving on between the two readings.
  EXPECT_LE(plat_mono_ms(), plat_mono_us() / 1000 + 1);
}

TEST(PlatNet, LoopbackTcpRoundTrip) {
  int listener = plat_tcp_listen(0, 4);
  ASSERT_GE(listener, 0);
  uint16_t port = plat_sock_local_port(listener);
  ASSERT_NE(port, 0);
  EXPECT_EQ(plat_tcp_accept(listener, 10), -1);  // nobody yet

  int client = plat_tcp_connect(port);
  ASSERT_GE(client, 0);
  int server = plat_tcp_accept(listener, 5000);
  ASSERT_GE(server, 0);
  const char msg[] = "{\"cmd\":\"ping\"}\n";
  ASSERT_EQ(plat_sock_send_all(client, msg, sizeof msg - 1), 1);
  char buf[64] = {};
  long got = 0;
  // TCP may deliver the 15 bytes in pieces, so they are gathered in a loop; one byte of the zeroed
  // buffer is kept back to end the string.
  while (got < static_cast<long>(sizeof msg - 1)) {
    long n = plat_sock_recv(server, buf + got, sizeof buf - 1 - static_cast<size_t>(got), 5000);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_STREQ(buf, msg);
  EXPECT_EQ(plat_sock_recv(server, buf, sizeof buf, 10), -1);  // time limit
  plat_sock_close(client);
  EXPECT_EQ(plat_sock_recv(server, buf, sizeof buf, 5000), 0);  // peer closed
  // The first send after the peer has closed may still succeed, so only both succeeding, a sum of
  // 2, counts as wrong.
  EXPECT_EQ(plat_sock_send_all(server, msg, sizeof msg - 1) + plat_sock_send_all(server, msg, sizeof msg - 1) < 2,
            true);
  plat_sock_close(server);
  plat_sock_close(listener);
  EXPECT_EQ(plat_tcp_connect(port), -1);
}

TEST(PlatNet, UdpBindProbesWhetherAPortIsFree) {
  int a = plat_udp_bind(0);
  ASSERT_GE(a, 0);
  uint16_t port = plat_sock_local_port(a);
  ASSERT_NE(port, 0);
  EXPECT_EQ(plat_udp_bind(port), -1);  // taken
  plat_sock_close(a);
  // Once the holder is closed, the same port can be bound again.
  int b = plat_udp_bind(port);
  EXPECT_GE(b, 0);
  plat_sock_close(b);
}
