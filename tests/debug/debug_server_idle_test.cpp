// The debug server's I/O thread serves one connection at a time. A client
// that connects and sends nothing, or half a request line, is given up 30
// seconds after it connected (the I/O thread's clock is injected here): its
// connection is closed without a reply and with a line on stderr, and the
// client waiting behind it gets its answer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "debug/debug_server.h"
#include "platform/net.h"
#include "psx_debug.h"
#include "tavrun_client.h"

namespace {

// The I/O thread's clock. It reads it when it starts on a connection's line
// and at every wait after, so the count of reads tells the test that the
// connection has been taken up before the clock moves.
std::atomic<uint64_t> g_ms{1000000};
std::atomic<uint64_t> g_reads{0};
uint64_t fake_ms() {
  g_reads.fetch_add(1);
  return g_ms.load();
}

void wait_for_read_after(uint64_t reads) {
  for (long i = 0; g_reads.load() == reads && i < 600000000L; ++i) std::this_thread::yield();
}

// Everything until the server closes the connection (a minute at most, the
// net under a test that would otherwise hang).
std::string read_to_close(int sock) {
  std::string out;
  char buf[256];
  for (;;) {
    const long n = plat_sock_recv(sock, buf, sizeof buf, 60000);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(DebugServerIdle, AnUnfinishedLineIsGivenUpAndTheNextClientServed) {
  debug_server_set_io_clock(fake_ms);
  const uint16_t port = free_port();
  testing::internal::CaptureStdout();
  debug_server_init(port);
  testing::internal::GetCapturedStdout();
  int listening = 0;
  debug_server_get_status(&listening, nullptr, nullptr);
  ASSERT_EQ(listening, 1);

  struct Case {
    const char* name;
    std::string sent;  // what the first client sends, no line feed
  } cases[] = {{"nothing", ""}, {"half a line", "{\"cmd\":\"pi"}};
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    const uint64_t reads = g_reads.load();
    const int idle = plat_tcp_connect(port);
    ASSERT_GE(idle, 0) << c.name;
    wait_for_read_after(reads);
    ASSERT_GT(g_reads.load(), reads) << c.name << ": the connection was never taken up";
    if (!c.sent.empty()) {
      ASSERT_EQ(plat_sock_send_all(idle, c.sent.data(), c.sent.size()), 1) << c.name;
    }
    const int next = plat_tcp_connect(port);
    ASSERT_GE(next, 0) << c.name;
    const std::string ping = "{\"cmd\":\"ping\",\"id\":5}\n";
    ASSERT_EQ(plat_sock_send_all(next, ping.data(), ping.size()), 1);
    // Behind the first client, the second gets nothing while the clock
    // stands short of the limit.
    g_ms += 29000;
    EXPECT_EQ(plat_sock_wait(next, 0, 0), 0) << c.name;
    g_ms += 1000;
    EXPECT_EQ(read_to_close(idle), "") << c.name << ": closed without a reply";
    EXPECT_EQ(read_to_close(next), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n") << c.name;
    plat_sock_close(idle);
    plat_sock_close(next);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tavrun: debug server: no request line within 30 s (0 bytes received); connection closed\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("tavrun: debug server: no request line within 30 s (10 bytes received); connection closed\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(debug_server_get_tcp_drops(), 2);
  debug_server_shutdown();
  debug_server_set_io_clock(nullptr);
}

// The machine's poll of the server is idle (the decoded engine runs past
// it) exactly while the server does not run: before it starts, after it
// stops, and with no debug hooks at all.
TEST(DebugServerIdle, ThePollIsIdleExactlyWhileTheServerDoesNotRun) {
  psx_set_debug_hooks(nullptr);
  EXPECT_EQ(debug_server_poll_idle(), 1) << "no hooks";
  debug_install();
  EXPECT_EQ(debug_server_poll_idle(), 1) << "installed, not started";
  testing::internal::CaptureStdout();
  debug_server_init(free_port());
  testing::internal::GetCapturedStdout();
  int listening = 0;
  debug_server_get_status(&listening, nullptr, nullptr);
  ASSERT_EQ(listening, 1);
  EXPECT_EQ(debug_server_poll_idle(), 0) << "running";
  debug_server_shutdown();
  EXPECT_EQ(debug_server_poll_idle(), 1) << "stopped";
  psx_set_debug_hooks(nullptr);
}

}  // namespace
