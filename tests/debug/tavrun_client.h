// The program driven from outside over its debug server, as a tool drives
// it: tavrun boots the demo disc headless with the server on, and each
// request goes over its own loopback connection.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/process.h"
#include "platform/time.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = std::string(TAVRUN_BINARY_DIR) + "/tavrun";
const std::string kDisc = std::string(TAVRUN_BINARY_DIR) + "/demo/demo.cue";

// A port nothing listens on now.
uint16_t free_port() {
  const int s = plat_tcp_listen(0, 1);
  const uint16_t port = plat_sock_local_port(s);
  plat_sock_close(s);
  return port;
}

// One request line on its own connection; every byte until the server
// closes it. Empty when nothing could connect.
std::string request(uint16_t port, const std::string& line, bool newline = true) {
  const int s = plat_tcp_connect(port);
  if (s < 0) return {};
  const std::string data = newline ? line + "\n" : line;
  plat_sock_send_all(s, data.data(), data.size());
  std::string reply;
  char buf[65536];
  for (;;) {
    const long n = plat_sock_recv(s, buf, sizeof buf, 60000);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  plat_sock_close(s);
  return reply;
}

nlohmann::json parse(const std::string& reply) {
  const std::string first = reply.substr(0, reply.find('\n'));
  return nlohmann::json::parse(first, nullptr, false);
}

class Tavrun {
 public:
  Tavrun(const fs::path& dir, std::vector<std::pair<std::string, std::string>> env = {}) : dir_(dir) {
    fs::create_directories(dir);
    port_ = free_port();
    setenv("PSX_DEBUG_SERVER", "1", 1);
    setenv("PSX_EXIT_AFTER_FRAMES", "20000", 1);
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    PlatSpawnOptions o;
    const std::string cwd = dir.string();
    o.working_dir = cwd.c_str();
    std::string error;
    p_ = plat_process_spawn({kProgram, "--headless", "--disc", kDisc, "--memcard-dir", (dir / "cards").string(),
                             "--debug-port", std::to_string(port_)},
                            &o, &error);
    unsetenv("PSX_DEBUG_SERVER");
    unsetenv("PSX_EXIT_AFTER_FRAMES");
    for (auto& [k, v] : env) unsetenv(k.c_str());
  }
  ~Tavrun() {
    if (p_) plat_process_release(p_);
  }
  bool started() const { return p_ != nullptr; }
  uint16_t port() const { return port_; }
  int pid() const { return plat_process_pid(p_); }
  const fs::path& dir() const { return dir_; }

  // Waits until the server answers (the pong, or the token refusal).
  bool ready() {
    for (int i = 0; i < 600 && running(); ++i) {
      if (!request(port_, "{\"cmd\":\"ping\"}").empty()) return true;
      plat_sleep_ns(100000000);
    }
    return false;
  }
  // Also reads what the child wrote so far (its pipes must not fill up).
  bool running() {
    int code = 0;
    return plat_process_wait(p_, 1, &code) == 0;
  }
  std::string ask(const std::string& line) {
    std::string r = request(port_, line);
    running();
    return r;
  }
  nlohmann::json cmd(const std::string& line) { return parse(ask(line)); }
  uint64_t frame() { return cmd("{\"cmd\":\"frame\"}").value("frame", 0ull); }
  // Waits (by the game's own frame counter) until frame f has passed.
  bool reach(uint64_t f) {
    for (int i = 0; i < 3000 && running(); ++i) {
      if (frame() >= f) return true;
      plat_sleep_ns(20000000);
    }
    return false;
  }
  // The guest's cycle counter as the emulation thread saw it at the poll
  // point that served the request.
  uint64_t cycle() { return cmd("{\"cmd\":\"irq_exc_stats\"}").value("cycle", 0ull); }
  // Pushes a host pause and returns the frame once the pause has taken
  // hold. Every request is served at a poll point of its own, and between
  // any two poll points of a running game guest code runs; so two requests
  // in a row that see the same cycle count were both served by the host's
  // pause loop. Nothing here depends on how fast the machine is.
  // The push's reply into *push_reply when asked.
  uint64_t pause(std::string* push_reply = nullptr) {
    const std::string r = ask("{\"cmd\":\"host_pause\",\"on\":1}");
    if (push_reply) *push_reply = r;
    uint64_t last = cycle();
    for (int i = 0; i < 100000 && running(); ++i) {
      const uint64_t now = cycle();
      if (now == last) break;
      last = now;
    }
    return frame();
  }
  int finish(int64_t timeout_ms = 120000) {
    int code = -999;
    if (plat_process_wait(p_, timeout_ms, &code) != 1) code = -999;
    return code;
  }
  std::string err() const { return plat_process_stderr(p_); }
  std::string out() const { return plat_process_stdout(p_); }
  nlohmann::ordered_json report() const {
    std::ifstream in(dir_ / "psx_last_run_report.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return nlohmann::ordered_json::parse(text, nullptr, false);
  }

 private:
  fs::path dir_;
  uint16_t port_ = 0;
  PlatProcess* p_ = nullptr;
};

class TavrunRunTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kProgram) || !fs::exists(kDisc)) GTEST_SKIP() << "the program or the demo disc is not built";
    std::string tmpl = (fs::temp_directory_path() / "tav_dbg_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  fs::path root_;
};

}  // namespace
