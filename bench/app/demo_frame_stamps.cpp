/*
 * Drives one child run of the program and turns its stamps into costs per frame. The run is
 * followed over a local TCP port, one connection a request: first until the program answers, then
 * until its frame total passes the last frame wanted, and only then are the stamps fetched and the
 * program told to quit. Runs come back as vectors indexed by frame number in which 0 means no
 * time, and the two folding functions below rely on that.
 */
#include "demo_frame_stamps.h"

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "platform/net.h"
#include "platform/process.h"
#include "platform/time.h"

namespace fs = std::filesystem;

namespace demo_stamps {

namespace {

// Listening on port 0 lets the system pick an unused port; the listener is closed again so that
// the child can bind that number.
uint16_t free_port() {
  const int s = plat_tcp_listen(0, 1);
  const uint16_t port = plat_sock_local_port(s);
  plat_sock_close(s);
  return port;
}

// One request; the reply line, empty when there was none.
std::string ask(uint16_t port, const std::string& line) {
  const int s = plat_tcp_connect(port);
  if (s < 0) return {};
  const std::string data = line + "\n";
  plat_sock_send_all(s, data.data(), data.size());
  std::string reply;
  char buf[65536];
  // A reply may span several reads, and it ends when a read gives 0 or less.
  for (;;) {
    const long n = plat_sock_recv(s, buf, sizeof buf, 60000);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  plat_sock_close(s);
  return reply;
}

// An empty reply, as from a refused connection, counts as not ok.
bool ok(const std::string& reply) { return reply.find("\"ok\":true") != std::string::npos; }

// The unsigned number after "key": in a reply, or -1.
long long number_after(const std::string& reply, const char* key) {
  const size_t at = reply.find(std::string("\"") + key + "\":");
  if (at == std::string::npos) return -1;
  // The 3 covers two quotes and the colon: for "total": the digits start 8 characters on.
  return std::strtoll(reply.c_str() + at + std::char_traits<char>::length(key) + 3, nullptr, 10);
}

// The numbers of the reply's "f" array: six a frame (frame, microseconds,
// and four counters).
std::vector<long long> stamp_array(const std::string& reply) {
  std::vector<long long> v;
  size_t at = reply.find("\"f\":[");
  if (at == std::string::npos) return v;
  const char* p = reply.c_str() + at + 5;
  while (*p && *p != ']') {
    char* end = nullptr;
    v.push_back(std::strtoll(p, &end, 10));
    // Nothing was parsed, so p would never advance.
    if (end == p) break;
    p = *end == ',' ? end + 1 : end;
  }
  return v;
}

constexpr char kStampsFrom[] = "{\"id\":1,\"cmd\":\"frame_wall_ring\",\"n\":1,\"from\":999999999}";

}  // namespace

std::vector<long long> run(const char* program, const char* cue, const Run& want, std::string* out) {
  const fs::path dir = fs::temp_directory_path() / ("tav_demo_stamps_" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const uint16_t port = free_port();
  // A bound on the run should the quit request never arrive.
  std::vector<std::pair<std::string, std::string>> env = want.env;
  env.emplace_back("PSX_EXIT_AFTER_FRAMES", std::to_string(want.last + 20000));
  env.emplace_back("PSX_DEBUG_SERVER", "1");
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  PlatSpawnOptions o;
  const std::string cwd = dir.string();
  o.working_dir = cwd.c_str();
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), want.args.begin(), want.args.end());
  for (const std::string& a : {std::string("--disc"), std::string(cue), std::string("--memcard-dir"),
                               (dir / "cards").string(), std::string("--debug-port"), std::to_string(port)})
    argv.push_back(a);
  std::string error;
  PlatProcess* p = plat_process_spawn(argv, &o, &error);
  // The child has its environment by now; the variables go whether or not it started.
  for (const auto& kv : env) unsetenv(kv.first.c_str());
  if (!p) return {};
  int code = -1;
  const std::string first = want.before_first.empty() ? kStampsFrom : want.before_first;
  bool asked = false;
  // Tries again every 5 ms while the child lives, as its server needs time to come up.
  for (int i = 0; i < 4000 && !asked && plat_process_wait(p, 1, &code) == 0; ++i) {
    asked = ok(ask(port, first));
    if (!asked) plat_sleep_ns(5000000);
  }
  long long frames = asked ? number_after(ask(port, kStampsFrom), "total") : -1;
  // With first = 60, a total of 60 or more after the request is too late.
  bool in_time = frames >= 0 && (want.before_first.empty() || frames < want.first);
  while (in_time && frames <= want.last && plat_process_wait(p, 1, &code) == 0) {
    plat_sleep_ns(20000000);
    frames = number_after(ask(port, kStampsFrom), "total");
    if (frames < 0) break;
  }
  std::vector<long long> stamps;
  if (in_time && frames > want.last)
    stamps = stamp_array(ask(port, "{\"id\":2,\"cmd\":\"frame_wall_ring\",\"from\":0,\"n\":" +
                                       std::to_string(want.last + 1) + "}"));
  // Sent after a late or failed start too, so that the wait below can end.
  ask(port, "{\"id\":3,\"cmd\":\"quit\"}");
  const bool ended = plat_process_wait(p, 600000, &code) == 1;
  if (out) *out = plat_process_stdout(p);
  plat_process_release(p);
  fs::remove_all(dir, ec);
  if (!ended || stamps.size() < 12) return {};
  std::vector<long long> cost(static_cast<size_t>(want.last) + 1, 0);
  for (size_t i = 6; i + 6 <= stamps.size(); i += 6) {
    const long long f = stamps[i], prev = stamps[i - 6];
    // Only neighbouring frames give a cost: stamps 5000 at frame 10 and 21700 at 11 make cost[11]
    // 16700, but with 11 missing, frame 12 stays 0.
    if (f == prev + 1 && f >= 0 && f <= want.last) cost[static_cast<size_t>(f)] = stamps[i + 1] - stamps[i - 5];
  }
  return cost;
}

// A 0 never replaces a time: 900, 0, 850 leaves 850.
void keep_least(std::vector<long long>& least, const std::vector<long long>& cost) {
  if (least.empty()) least.assign(cost.size(), 0);
  for (size_t f = 0; f < cost.size() && f < least.size(); ++f)
    if (cost[f] > 0 && (least[f] == 0 || cost[f] < least[f])) least[f] = cost[f];
}

bool window_sums(const std::vector<long long>& a, const std::vector<long long>& b, int first, int last, double* sum_a,
                 double* sum_b) {
  *sum_a = *sum_b = 0;
  int kept = 0;
  for (int f = first; f <= last; ++f) {
    const size_t i = static_cast<size_t>(f);
    // A frame missing from either run is left out of both sums, which keeps their ratio fair.
    if (i >= a.size() || i >= b.size() || a[i] <= 0 || b[i] <= 0) continue;
    *sum_a += static_cast<double>(a[i]);
    *sum_b += static_cast<double>(b[i]);
    ++kept;
  }
  // For frames 1 to 600, 540 kept pass and 539 do not.
  return kept * 10 >= (last - first + 1) * 9;
}

}  // namespace demo_stamps
