// The launcher's services: port probes and endpoints on loopback, the cover
// download through an injected fetch, the digests against standard vectors
// and zlib, and the ROM patch formats.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/services/kelvaneui_hash.h"
#include "launcher/services/launcher_cover.h"
#include "launcher/services/launcher_udp.h"
#include "launcher/services/rom_patch.h"
#include <stb/stb_image_write.h>
#include "../support/file_contents.h"

namespace fs = std::filesystem;

namespace {

int hold_udp(int port) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

TEST(LauncherUdp, EndpointRules) {
  const struct {
    const char* text;
    int port;
  } ports[] = {{"", 7777},          {"host", 7777},        {"host:", 7777},   {"h:0", 7777},
               {"h:70000", 7777},   {"[::1]:9000", 9000},  {"h:9000abc", 9000}, {"10.0.0.2:7790", 7790}};
  for (const auto& c : ports) EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << c.text;
  EXPECT_EQ(launcher_endpoint_port(nullptr), 7777);
  char buf[64] = "10.0.0.2:7777";
  ASSERT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 7790), 0);
  EXPECT_STREQ(buf, "10.0.0.2:7790");
  std::strcpy(buf, ":5");
  ASSERT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 7800), 0);
  EXPECT_STREQ(buf, "0.0.0.0:7800");
  std::strcpy(buf, "lanhost");
  ASSERT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 7801), 0);
  EXPECT_STREQ(buf, "lanhost:7801");
  std::strcpy(buf, "ab");
  EXPECT_EQ(launcher_endpoint_set_port(buf, 3, 7801), -1);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 0), -1);
}

TEST(LauncherUdp, ProbesBindAndFindFreePorts) {
  dav_net_startup();
  EXPECT_EQ(dav_net_startup(), 1);
  EXPECT_EQ(launcher_udp_port_available(0), 0);
  EXPECT_EQ(launcher_udp_port_available(65536), 0);
  // A port held by another socket reads as taken; the search moves past it.
  int held = -1, port = 0;
  for (port = 41000; port < 41100 && held < 0; ++port) held = hold_udp(port);
  --port;
  ASSERT_GE(held, 0);
  EXPECT_EQ(launcher_udp_port_available(port), 0);
  const int found = launcher_udp_find_free_port(port, 4);
  EXPECT_GT(found, port);
  EXPECT_LE(found, port + 3);
  EXPECT_EQ(launcher_udp_find_free_port(port, 1), -1);
  close(held);
  EXPECT_EQ(launcher_udp_port_available(port), 1);
  // Base out of range starts at 7777; the search never passes 65535.
  const int from_default = launcher_udp_find_free_port(70000, 32);
  EXPECT_GE(from_default, 7777);
  EXPECT_LT(from_default, 7777 + 32);
  EXPECT_LE(launcher_udp_find_free_port(65535, 32), 65535);
  // The guest bind takes the first free port of 7778..7809.
  char bind[32];
  char small[15];
  EXPECT_EQ(launcher_udp_prepare_guest_bind(small, sizeof small), -1);
  ASSERT_EQ(launcher_udp_prepare_guest_bind(bind, sizeof bind), 0);
  EXPECT_EQ(std::string(bind).rfind("0.0.0.0:", 0), 0u);
  const int gport = launcher_endpoint_port(bind);
  EXPECT_GE(gport, 7778);
  EXPECT_LE(gport, 7809);
}

TEST(LauncherHashes, StandardVectorsAndZlib) {
  char hex[41];
  uint8_t d1[20], d256[32];
  kelvaneui_sha1_compute("", 0, d1);
  kelvaneui_sha1_hex(d1, hex);
  EXPECT_STREQ(hex, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  kelvaneui_sha1_compute("abc", 3, d1);
  kelvaneui_sha1_hex(d1, hex);
  EXPECT_STREQ(hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
  const char* two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // 56 bytes: two final blocks
  kelvaneui_sha1_compute(two, 56, d1);
  kelvaneui_sha1_hex(d1, hex);
  EXPECT_STREQ(hex, "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  kelvaneui_sha256_compute("abc", 3, d256);
  EXPECT_EQ(d256[0], 0xba);
  EXPECT_EQ(d256[31], 0xad);
  kelvaneui_sha256_compute(two, 56, d256);
  EXPECT_EQ(d256[0], 0x24);  // 248d6a61...
  EXPECT_EQ(d256[1], 0x8d);
  EXPECT_EQ(kelvaneui_crc32_compute("", 0), 0u);
  EXPECT_EQ(kelvaneui_crc32_compute("123456789", 9), 0xCBF43926u);
  std::vector<uint8_t> buf(100003);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
  for (size_t len : {size_t{0}, size_t{1}, size_t{55}, size_t{56}, size_t{64}, buf.size()})
    EXPECT_EQ(kelvaneui_crc32_compute(buf.data(), len), ::crc32(0, buf.data(), static_cast<uInt>(len))) << len;
  // Large buffers are checked in pieces on several threads.
  std::vector<uint8_t> big((9u << 20) + 3);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
  EXPECT_EQ(kelvaneui_crc32_compute(big.data(), big.size()), ::crc32(0, big.data(), static_cast<uInt>(big.size())));
}

// --- ROM patches -------------------------------------------------------

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

bool apply(const std::vector<uint8_t>& src, const std::vector<uint8_t>& patch, std::vector<uint8_t>* out) {
  uint8_t* o = nullptr;
  uint64_t n = 0;
  if (!rom_patch_apply(src.data(), src.size(), patch.data(), patch.size(), &o, &n)) return false;
  out->assign(o, o + n);
  free(o);
  return true;
}

TEST(RomPatch, IpsRecordsRunsAndEnds) {
  const std::vector<uint8_t> src = bytes("ABCDEFGH");
  std::vector<uint8_t> out;
  ASSERT_TRUE(apply(src, bytes("PATCHEOF"), &out));
  EXPECT_EQ(out, src);
  EXPECT_FALSE(apply(src, bytes("PATCHEO"), &out));
  // A record at 10 (past the end) zero-fills 8..9; a run inside keeps the length.
  std::vector<uint8_t> p = bytes("PATCH");
  p.insert(p.end(), {0, 0, 10, 0, 2, 'x', 'y'});
  p.insert(p.end(), {0, 0, 1, 0, 0, 0, 3, 'z'});
  p.insert(p.end(), {'E', 'O', 'F'});
  ASSERT_TRUE(apply(src, p, &out));
  EXPECT_EQ(out, bytes(std::string("AzzzEFGH\0\0xy", 12)));
  // A zero-length run past the end only extends with zeros.
  std::vector<uint8_t> q = bytes("PATCH");
  q.insert(q.end(), {0, 0, 12, 0, 0, 0, 0, 'q', 'E', 'O', 'F'});
  ASSERT_TRUE(apply(src, q, &out));
  EXPECT_EQ(out.size(), 12u);
  // No end marker but one or two stray bytes: accepted; three that are not EOF: the size is missing.
  std::vector<uint8_t> r = bytes("PATCH");
  r.insert(r.end(), {0, 0, 0, 0, 1, 'a', 'X', 'Y'});
  ASSERT_TRUE(apply(src, r, &out));
  EXPECT_EQ(out[0], 'a');
  r.push_back('Z');
  EXPECT_FALSE(apply(src, r, &out));
}

TEST(RomPatch, Ips32AboveSixteenMegabytesAndTheCap) {
  const std::vector<uint8_t> src = bytes("base");
  std::vector<uint8_t> p = bytes("IPS32");
  p.insert(p.end(), {0x01, 0x00, 0x00, 0x10, 0, 1, 0x5A});  // offset 16 MiB + 16
  p.insert(p.end(), {'E', 'E', 'O', 'F'});
  std::vector<uint8_t> out;
  ASSERT_TRUE(apply(src, p, &out));
  ASSERT_EQ(out.size(), 0x1000011u);
  EXPECT_EQ(out[0x1000010], 0x5A);
  EXPECT_EQ(out[0x100000F], 0);
  EXPECT_EQ(out[0], 'b');
  // An offset of 3.9 GiB would need 3.9 GiB of output: refused, not allocated.
  std::vector<uint8_t> big = bytes("IPS32");
  big.insert(big.end(), {0xF0, 0x00, 0x00, 0x00, 0, 1, 0x5A, 'E', 'E', 'O', 'F'});
  EXPECT_FALSE(apply(src, big, &out));
  EXPECT_EQ(ips_detect_format(big.data(), big.size()), 2);
}

// A BPS patch built here by hand: numbers, commands and the three CRCs.
struct Bps {
  std::vector<uint8_t> b = bytes("BPS1");
  void num(uint64_t v) {
    for (;;) {
      const uint8_t x = v & 0x7F;
      v >>= 7;
      if (!v) {
        b.push_back(0x80 | x);
        return;
      }
      b.push_back(x);
      --v;
    }
  }
  void cmd(int action, uint64_t len) { num(((len - 1) << 2) | static_cast<uint64_t>(action)); }
  void delta(int64_t d) { num(static_cast<uint64_t>(d < 0 ? -d : d) << 1 | (d < 0 ? 1 : 0)); }
  static void le(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  }
  std::vector<uint8_t> finish(const std::vector<uint8_t>& src, const std::vector<uint8_t>& target) {
    std::vector<uint8_t> v = b;
    le(v, static_cast<uint32_t>(::crc32(0, src.data(), static_cast<uInt>(src.size()))));
    le(v, static_cast<uint32_t>(::crc32(0, target.data(), static_cast<uInt>(target.size()))));
    le(v, static_cast<uint32_t>(::crc32(0, v.data(), static_cast<uInt>(v.size()))));
    return v;
  }
};

TEST(RomPatch, BpsWithItsCrcs) {
  const std::vector<uint8_t> src = bytes("HELLO WORLD!");
  const std::vector<uint8_t> target = bytes("HELLO HELLO WORLD!!!!");
  Bps p;
  p.num(src.size());
  p.num(target.size());
  p.num(0);
  p.cmd(0, 6);   // "HELLO "
  p.cmd(2, 6);   // source copy at 0: "HELLO "
  p.delta(0);
  p.cmd(2, 6);   // "WORLD!" from source offset 6
  p.delta(0);
  p.cmd(3, 3);   // target copy, cursor one behind: "!!!"
  p.delta(17);
  const std::vector<uint8_t> patch = p.finish(src, target);
  std::vector<uint8_t> out;
  ASSERT_TRUE(apply(src, patch, &out));
  EXPECT_EQ(out, target);

  // Another source, or any changed byte of the patch, is refused.
  EXPECT_FALSE(apply(bytes("HELLO WORLD?"), patch, &out));
  for (size_t i = 4; i < patch.size(); i += 3) {
    std::vector<uint8_t> bad = patch;
    bad[i] ^= 0x40;
    EXPECT_FALSE(apply(src, bad, &out)) << i;
  }
  // A target copy of a byte not yet written.
  Bps ahead;
  ahead.num(src.size());
  ahead.num(2);
  ahead.num(0);
  ahead.cmd(3, 2);
  ahead.delta(0);
  EXPECT_FALSE(apply(src, ahead.finish(src, bytes("??")), &out));
  // 18 bytes are too short to hold the footer.
  EXPECT_FALSE(apply(src, std::vector<uint8_t>(patch.begin(), patch.begin() + 18), &out));
  // A target size above the cap is refused before anything is allocated.
  Bps huge;
  huge.num(src.size());
  huge.num(kRomPatchMaxOutput + 1);
  huge.num(0);
  huge.cmd(0, 1);
  EXPECT_FALSE(apply(src, huge.finish(src, {}), &out));
}

// --- Cover art -----------------------------------------------------------

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "launcher_cover_XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Pictures by hand: a PNG header of w x h padded to a size, a JPEG with
// one frame marker.
std::string png(unsigned w, unsigned h, size_t size) {
  std::string s = "\x89PNG\r\n\x1a\n";
  s += std::string("\0\0\0\x0dIHDR", 8);
  for (unsigned v : {w, h})
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  s.resize(size, '\0');
  return s;
}
std::string jpeg(unsigned char marker, unsigned w, unsigned h, size_t size) {
  std::string s = "\xFF\xD8";
  s += "\xFF\xE0";
  s += std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16);
  s += '\xFF';
  s += static_cast<char>(marker);
  s += std::string("\x00\x11\x08", 3);  // length 17: 8 + 3 x 3 components
  s += static_cast<char>(h >> 8), s += static_cast<char>(h & 0xFF);
  s += static_cast<char>(w >> 8), s += static_cast<char>(w & 0xFF);
  s += '\x03';
  s += std::string(9, '\x11');
  s += "\xFF\xDA";
  s.resize(size, '\0');
  return s;
}

struct FakeSource {
  std::vector<std::string> bodies;  // per call; "404" answers not found
  std::vector<std::string> urls;
  std::mutex lock;
  std::condition_variable cv;
  bool hang = false;
  bool released = false;
};
FakeSource g_src;

int fake_fetch(void*, const char* url, const char* out) {
  std::unique_lock<std::mutex> hold(g_src.lock);
  g_src.urls.push_back(url);
  if (g_src.hang) g_src.cv.wait(hold, [] { return g_src.released; });
  const size_t i = g_src.urls.size() - 1;
  const std::string body = i < g_src.bodies.size() ? g_src.bodies[i] : "404";
  if (body == "404") return 1;
  if (body == "fail") return 2;
  std::ofstream(out, std::ios::binary) << body;
  return 0;
}

const char* kTemplate = "https://covers.example.org/psx/{serial}/front.jpg";

TEST(LauncherCover, SerialsAndTemplates) {
  char a[16], b[16];
  ASSERT_TRUE(launcher_cover_serial("slus_012.34", a));
  ASSERT_TRUE(launcher_cover_serial("SLUS-01234", b));
  EXPECT_STREQ(a, "SLUS-01234");
  EXPECT_STREQ(a, b);
  for (const char* bad : {"SLUS-01.234", "SLUS-012.3.4", "SLUS-012345", "SLUS-01234x", "SLU-01234"})
    EXPECT_FALSE(launcher_cover_serial(bad, a)) << bad;
  EXPECT_TRUE(launcher_cover_template_ok(kTemplate));
  for (const char* bad : {"https://Covers.example.org/{serial}", "https://c.example.org/{serial}?x",
                          "http://c.example.org/{serial}", "https://c.example.org/front.jpg"})
    EXPECT_EQ(launcher_cover_template_ok(bad), 0) << bad;
  char url[448];
  ASSERT_TRUE(launcher_cover_url("https://c.example.org/{serial}/{serial}.png", "slus01234", url, sizeof url));
  EXPECT_STREQ(url, "https://c.example.org/SLUS-01234/SLUS-01234.png");
  EXPECT_FALSE(launcher_cover_url(kTemplate, "SLUS-01234", url, 20));
  EXPECT_STREQ(url, "");
  EXPECT_EQ(launcher_cover_fetch_offered(kTemplate, 1), 0);
}

TEST(LauncherCover, PictureCheck) {
  TempDir t;
  const struct {
    std::string body;
    bool ok;
  } cases[] = {
      {png(300, 400, 2048), true},         {png(32, 32, 2048), false},  {png(300, 400, 900), false},
      {jpeg(0xC2, 640, 480, 4096), true},  {jpeg(0xC0, 64, 64, 4096), true},
      {jpeg(0xC6, 640, 480, 4096), false}, {std::string(4096, 'x'), false},
  };
  int i = 0;
  for (const auto& c : cases) {
    const fs::path p = t.path / ("c" + std::to_string(i++));
    std::ofstream(p, std::ios::binary) << c.body;
    unsigned w = 1, h = 1;
    EXPECT_EQ(launcher_cover_check_file(p.c_str(), &w, &h), c.ok ? 1 : 0) << i;
    if (!c.ok) {
      EXPECT_EQ(w, 0u);
    }
  }
}

TEST(LauncherCover, FetchThroughTheInjectedFetch) {
  TempDir t;
  const std::string target = (t.path / "launcher-cover.jpg").string();
  const char* serials[] = {"SLUS-01234", "slus_01234", "SCES-00001", "SCUS-94500"};
  char got[16];
  // A JPEG (frame marker C2) from the first serial; duplicates tried once.
  g_src.urls.clear();
  g_src.bodies = {jpeg(0xC2, 640, 480, 4096)};
  EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, serials, 4, target.c_str(), fake_fetch, nullptr, got), 2);
  EXPECT_STREQ(got, "SLUS-01234");
  EXPECT_EQ(g_src.urls.size(), 1u);
  EXPECT_EQ(g_src.urls[0], "https://covers.example.org/psx/SLUS-01234/front.jpg");
  EXPECT_EQ(file_text(target).size(), 4096u);
  EXPECT_FALSE(fs::exists(target + ".part"));
  // 404 for every serial: 3; one 404 and one failure: 4; a non-picture last: 5.
  g_src.urls.clear();
  g_src.bodies = {"404", "404", "404"};
  EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, serials, 4, target.c_str(), fake_fetch, nullptr, got), 3);
  EXPECT_EQ(g_src.urls.size(), 3u);
  g_src.urls.clear();
  g_src.bodies = {"404", "fail", "404"};
  EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, serials, 4, target.c_str(), fake_fetch, nullptr, got), 4);
  g_src.urls.clear();
  g_src.bodies = {"404", "404", std::string(900, 'x')};
  EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, serials, 4, target.c_str(), fake_fetch, nullptr, got), 5);
  EXPECT_EQ(file_text(target).size(), 4096u);  // the old cover stays
  g_src.urls.clear();
  g_src.bodies = {jpeg(0xC6, 640, 480, 4096)};
  EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, serials, 1, target.c_str(), fake_fetch, nullptr, got), 5);
  EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, nullptr, 0, target.c_str(), fake_fetch, nullptr, got), 6);
  EXPECT_EQ(launcher_cover_fetch_sync("http://x/{serial}", serials, 1, target.c_str(), fake_fetch, nullptr, got), 9);
  // No download tool: 7 before any download.
  launcher_cover_set_tool("/nonexistent/curl");
  EXPECT_EQ(launcher_cover_fetch_sync(kTemplate, serials, 4, target.c_str(), nullptr, nullptr, got), 7);
  launcher_cover_set_tool(nullptr);
  EXPECT_STREQ(launcher_cover_state_text(7), "This system has no curl to fetch the cover with.");
  EXPECT_STREQ(launcher_cover_state_text(42), "");
}

TEST(LauncherCover, JobWhileTheSourceHangs) {
  TempDir t;
  const std::string target = (t.path / "launcher-cover.jpg").string();
  const char* serials[] = {"SLUS-01234"};
  g_src.urls.clear();
  g_src.bodies = {png(256, 256, 2048)};
  g_src.hang = true;
  g_src.released = false;
  ASSERT_EQ(launcher_cover_job_start(kTemplate, serials, 1, target.c_str(), fake_fetch, nullptr), 1);
  char got[16];
  EXPECT_EQ(launcher_cover_job_poll(got), 1);
  EXPECT_STREQ(launcher_cover_state_text(1), "Fetching the cover...");
  EXPECT_EQ(launcher_cover_job_start(kTemplate, serials, 1, target.c_str(), fake_fetch, nullptr), 0);
  EXPECT_EQ(launcher_cover_job_take_finished(), 0);
  {
    std::lock_guard<std::mutex> hold(g_src.lock);
    g_src.released = true;
  }
  g_src.cv.notify_all();
  launcher_cover_job_join();
  EXPECT_EQ(launcher_cover_job_poll(got), 2);
  EXPECT_STREQ(got, "SLUS-01234");
  EXPECT_EQ(launcher_cover_job_take_finished(), 1);
  EXPECT_EQ(launcher_cover_job_take_finished(), 0);
  EXPECT_EQ(launcher_cover_job_poll(got), 2);  // until the next start
  g_src.hang = false;
}

}  // namespace

// --- Moderation list, emoji, flags -----------------------------------

#include "launcher/services/kelvane_emoji.h"
#include "launcher/services/kelvane_moderation.h"
#include "launcher/platform/launcher_env.h"

namespace {

TEST(LauncherModeration, FileRoundTripAndLevels) {
  TempDir t;
  EXPECT_EQ(kelvane_moderation_save(), -1);  // never loaded
  std::ofstream(t.path / "moderation.ini")
      << "[ignored]   \nacc1 = Alice\n" << std::string(40, 'x') << " = TooLong\n[Ignored]\nhidden = no\n"
      << "[blocked] ; note\nnot = read\n[blocked]\nacc2 = Bob\nacc3\n";
  ASSERT_EQ(kelvane_moderation_load(t.path.c_str()), 0);
  EXPECT_EQ(kelvane_moderation_count(), 3);
  EXPECT_EQ(kelvane_moderation_level("acc1"), 1);
  EXPECT_EQ(kelvane_moderation_level("hidden"), 0);
  EXPECT_EQ(kelvane_moderation_is_ignored("acc2"), 1);  // blocked counts as ignored
  EXPECT_EQ(kelvane_moderation_is_blocked("acc2"), 1);
  EXPECT_EQ(kelvane_moderation_is_blocked("acc1"), 0);
  // Blocking an ignored account changes it in place; unblocking removes it.
  kelvane_moderation_set("acc1", "Alice2", 2);
  EXPECT_EQ(kelvane_moderation_count(), 3);
  EXPECT_EQ(kelvane_moderation_level("acc1"), 2);
  char buf[8];
  EXPECT_EQ(kelvane_moderation_blocked_list(buf, sizeof buf), 14);  // acc1;acc2;acc3
  EXPECT_STREQ(buf, "acc1");
  kelvane_moderation_set("acc1", nullptr, 0);
  EXPECT_EQ(kelvane_moderation_level("acc1"), 0);
  char id[40], label[64];
  int level = 0;
  ASSERT_EQ(kelvane_moderation_get(0, id, sizeof id, label, sizeof label, &level), 1);
  EXPECT_STREQ(id, "acc3");  // the last entry moved into the first place
  kelvane_moderation_set(std::string(45, 'y').c_str(), "Long", 1);
  ASSERT_EQ(kelvane_moderation_get(2, id, sizeof id, nullptr, 0, &level), 1);
  EXPECT_EQ(std::string(id), std::string(39, 'y'));
  // The file mirrors the list, written whole.
  const std::string text = file_text(t.path / "moderation.ini");
  EXPECT_EQ(text.rfind("# Players you have chosen not to hear from, or not to meet.\n", 0), 0u);
  EXPECT_NE(text.find("\n[ignored]\n" + std::string(39, 'y') + " = Long\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n[blocked]\nacc3 = \nacc2 = Bob\n"), std::string::npos) << text;
  ASSERT_EQ(kelvane_moderation_load(t.path.c_str()), 0);
  EXPECT_EQ(kelvane_moderation_count(), 3);
  // Two blocked ids of 1 and 2 bytes: 4 bytes hold the first alone, 5 both.
  std::ofstream(t.path / "moderation.ini") << "[blocked]\na = A\nbb = B\n";
  kelvane_moderation_load(t.path.c_str());
  char four[4], five[5];
  EXPECT_EQ(kelvane_moderation_blocked_list(four, 4), 4);
  EXPECT_STREQ(four, "a");
  EXPECT_EQ(kelvane_moderation_blocked_list(five, 5), 4);
  EXPECT_STREQ(five, "a;bb");
  EXPECT_EQ(kelvane_moderation_blocked_list(nullptr, 0), 4);
}

// A line is taken whole or not at all: the tail of a line past 511 bytes
// never reads as a line of its own (it could open [blocked]); the line is
// named. A file past its bound is not read, and the list this run builds
// never replaces it.
TEST(LauncherModeration, BoundsKeepThePlayersList) {
  TempDir t;
  const fs::path file = t.path / "moderation.ini";
  // Line 3 is 511 bytes and then "[blocked]": read in pieces, its tail
  // would open the section.
  std::ofstream(file) << "[ignored]\nacc1 = " << std::string(511 - 7, 'a') << "\nacc2 = " << std::string(511 - 7, 'b')
                      << "[blocked]\nacc3 = C\n";
  testing::internal::CaptureStderr();
  ASSERT_EQ(kelvane_moderation_load(t.path.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: " + file.string() + ":3: the line is 520 bytes long, more than 511; ignored\n");
  EXPECT_EQ(kelvane_moderation_count(), 2);
  EXPECT_EQ(kelvane_moderation_level("acc1"), 1);
  EXPECT_EQ(kelvane_moderation_level("acc2"), 0);
  EXPECT_EQ(kelvane_moderation_level("acc3"), 1) << "acc3 stays in [ignored]: no [blocked] was opened";

  const std::string big = "[blocked]\nacc9 = Z\n" + std::string(256u << 10, '#');
  std::ofstream(file, std::ios::trunc) << big;
  testing::internal::CaptureStderr();
  ASSERT_EQ(kelvane_moderation_load(t.path.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[moderation] " + file.string() + " is 262,163 bytes, more than the 262,144 a moderation list may hold; "
            "the list is not read and the file is left as it is\n");
  EXPECT_EQ(kelvane_moderation_count(), 0);
  kelvane_moderation_set("acc5", "E", 1);
  EXPECT_EQ(kelvane_moderation_save(), -1);
  EXPECT_EQ(file_text(file), big);
}

// The launcher reads only its table's variables: a name a record carries
// finds its entry, any other name reads as unset whatever the environment
// holds.
TEST(LauncherEnv, NamesFindOnlyTheTablesEntries) {
  for (int i = 0; i < LAUNCHER_ENV_COUNT; ++i)
    EXPECT_EQ(launcher_env_entry(launcher_env_name(static_cast<LauncherEnv>(i))), i);
  setenv("TAVRUN_PROJECT_ROOT_X", "/elsewhere", 1);
  EXPECT_EQ(launcher_env_entry("TAVRUN_PROJECT_ROOT_X"), LAUNCHER_ENV_COUNT);
  EXPECT_EQ(launcher_env_value(launcher_env_entry("TAVRUN_PROJECT_ROOT_X")), nullptr);
  EXPECT_EQ(launcher_env_entry(nullptr), LAUNCHER_ENV_COUNT);
  unsetenv("TAVRUN_PROJECT_ROOT_X");
}

TEST(LauncherEmoji, SequenceLengths) {
  const struct {
    const char* text;
    size_t offset, length;  // length 0: none found
  } cases[] = {
      {"\xE2\x9D\xA4", 0, 0},                                        // U+2764 alone
      {"\xE2\x9D\xA4\xEF\xB8\x8F", 0, 6},                            // with FE0F
      {"\xE2\x9D\xA4\xEF\xB8\x8F\xF0\x9F\x8F\xBD", 0, 10},           // and a skin tone
      {"#\xEF\xB8\x8F\xE2\x83\xA3", 0, 7},                           // keycap
      {"#\xE2\x83\xA3", 0, 4},
      {"#\xEF\xB8\x8F", 0, 0},
      {"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5\xF0\x9F\x87\xBA", 0, 8},    // three indicators: a pair
      {"\xF0\x9F\x8F\xBD\xF0\x9F\x8F\xBD", 0, 4},                    // two skin tones
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 0, 8},                    // thumbs up, tone
      {"\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xBF", 0, 16},  // tag run closed
      {"\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2", 0, 4},   // not closed
      // Man, joiner, woman, joiner, girl.
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 0, 18},
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xE2\x9D\xA4\xE2\x80\x8D\xF0\x9F\x91\xA8", 0, 4},
      {"\xF0\x9F\x98\x80\xE2\x80\x8D", 0, 4},                        // trailing joiner left out
      {"\xC3\xFF\xE2\x82 ok \xF0\x9F\x98\x80", 8, 4},                // after malformed bytes
  };
  for (const auto& c : cases) {
    size_t off = 99, len = 99;
    const int found = kelvane_emoji_scan(c.text, std::strlen(c.text), 0, &off, &len);
    if (c.length == 0) {
      EXPECT_EQ(found, 0) << c.text;
      continue;
    }
    ASSERT_EQ(found, 1) << c.text;
    EXPECT_EQ(off, c.offset) << c.text;
    EXPECT_EQ(len, c.length) << c.text;
  }
  size_t off = 0, len = 0;
  const char* three = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5\xF0\x9F\x87\xBA";
  ASSERT_EQ(kelvane_emoji_scan(three, 12, 8, &off, &len), 1);
  EXPECT_EQ(off, 8u);
  EXPECT_EQ(len, 4u);
  EXPECT_STREQ(kelvane_emoji_backend_name(), "none");
  KelvaneEmojiBitmap b{};
  EXPECT_EQ(kelvane_emoji_render("\xF0\x9F\x98\x80", 4, 16, &b), 0);
}

TEST(LauncherFlags, SheetCodesAndScaling) {
  TempDir t;
  char a = 0, b = 0;
  ASSERT_EQ(kelvane_emoji_flags_code("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", 8, &a, &b), 1);
  EXPECT_EQ(a, 'J');
  EXPECT_EQ(b, 'P');
  EXPECT_EQ(kelvane_emoji_flags_code("x\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", 9, &a, &b), 0);
  // A missing sheet is logged with the fixed line.
  testing::internal::CaptureStderr();
  EXPECT_EQ(kelvane_emoji_flags_load_assets((t.path / "assets").c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[kvu] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
  // A 1040 x 780 sheet (cells 40 x 30): JP holds 2 x 2 blocks of one colour
  // each, its top-left pixel half transparent white over red.
  const int W = 1040, H = 780;
  std::vector<uint8_t> px(static_cast<size_t>(W) * H * 4, 0);
  const int x0 = ('P' - 'A') * 40, y0 = ('J' - 'A') * 30;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      uint8_t* q = &px[(static_cast<size_t>(y0 + y) * W + x0 + x) * 4];
      q[0] = static_cast<uint8_t>(((x / 2) * 10) & 0xFF), q[1] = static_cast<uint8_t>(y / 2 * 8), q[2] = 200, q[3] = 255;
    }
  uint8_t* corner = &px[(static_cast<size_t>(y0) * W + x0) * 4];
  corner[0] = 255, corner[1] = 255, corner[2] = 255, corner[3] = 0;  // transparent: weight 0
  const std::string sheet = (t.path / "flags.png").string();
  ASSERT_TRUE(stbi_write_png(sheet.c_str(), W, H, 4, px.data(), W * 4));
  ASSERT_EQ(kelvane_emoji_flags_load(sheet.c_str()), 1);
  EXPECT_EQ(kelvane_emoji_flags_has('j', 'P'), 1);
  EXPECT_EQ(kelvane_emoji_flags_has('J', '1'), 0);
  EXPECT_EQ(kelvane_emoji_flags_has('U', 'S'), 0);  // a transparent cell
  KelvaneEmojiBitmap f{};
  ASSERT_EQ(kelvane_emoji_flags_render('J', 'P', 15, &f), 1);
  EXPECT_EQ(f.width, 20);
  EXPECT_EQ(f.height, 15);
  // Output pixel (1, 1) averages source (2..3, 2..3): red 10, green 8.
  EXPECT_EQ(f.pixels[(1 * 20 + 1) * 4 + 0], 10);
  EXPECT_EQ(f.pixels[(1 * 20 + 1) * 4 + 1], 8);
  // Pixel (0, 0): three opaque red-0 pixels and one transparent white one;
  // the white does not lighten it, alpha is 3/4.
  EXPECT_EQ(f.pixels[0], 0);
  EXPECT_EQ(f.pixels[3], 191);
  kelvane_emoji_free(&f);
  ASSERT_EQ(kelvane_emoji_render("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", 8, 60, &f), 1);
  EXPECT_EQ(f.width, 80);
  kelvane_emoji_free(&f);
  EXPECT_EQ(f.pixels, nullptr);
  // A sheet of 525 pixels is refused; the earlier one stays.
  std::vector<uint8_t> odd(525 * 26 * 4, 255);
  const std::string bad = (t.path / "bad.png").string();
  ASSERT_TRUE(stbi_write_png(bad.c_str(), 525, 26, 4, odd.data(), 525 * 4));
  EXPECT_EQ(kelvane_emoji_flags_load(bad.c_str()), 0);
  EXPECT_EQ(kelvane_emoji_flags_has('J', 'P'), 1);
}

// The sheet the program ships (assets/img/flags.png, 30 x 20 cells): at
// the cell's own height every output pixel is one sheet pixel, so a few
// flags can be checked against their drawings by hand.
TEST(LauncherFlags, ShippedSheetHoldsKnownFlags) {
  ASSERT_EQ(kelvane_emoji_flags_load_assets(TAVRUN_SOURCE_DIR "/assets"), 1);
  struct Pixel {
    int x, y;
    uint8_t r, g, b;
  };
  const struct {
    const char* code;
    std::vector<Pixel> pixels;
  } flags[] = {
      // White field, red disc of 6 pixels' radius in the middle.
      {"JP", {{0, 0, 255, 255, 255}, {15, 10, 188, 0, 45}, {15, 4, 188, 0, 45}, {15, 3, 255, 255, 255}}},
      // Blue, white, red in thirds of 10 columns.
      {"FR", {{0, 10, 0, 85, 164}, {9, 0, 0, 85, 164}, {10, 19, 255, 255, 255}, {29, 10, 239, 65, 53}}},
      // Black (opaque, not the empty cell's zero), red, gold.
      {"de", {{15, 0, 0, 0, 0}, {15, 10, 221, 0, 0}, {15, 19, 255, 206, 0}}},
      // Yellow cross on blue: columns 9..12 (5/16 to 7/16 of 30 pixels at
      // their centres), rows 8..11 (4/10 to 6/10 of 20).
      {"Se",
       {{0, 0, 0, 106, 167}, {8, 0, 0, 106, 167}, {9, 0, 254, 204, 2}, {12, 0, 254, 204, 2}, {13, 0, 0, 106, 167},
        {25, 7, 0, 106, 167}, {25, 8, 254, 204, 2}, {25, 11, 254, 204, 2}, {25, 12, 0, 106, 167}}},
  };
  for (const auto& f : flags) {
    EXPECT_EQ(kelvane_emoji_flags_has(f.code[0], f.code[1]), 1) << f.code;
    KelvaneEmojiBitmap b{};
    ASSERT_EQ(kelvane_emoji_flags_render(f.code[0], f.code[1], 20, &b), 1) << f.code;
    EXPECT_EQ(b.width, 30) << f.code;
    for (const Pixel& p : f.pixels) {
      const uint8_t* q = b.pixels + (p.y * b.width + p.x) * 4;
      EXPECT_EQ((std::vector<int>{q[0], q[1], q[2], q[3]}), (std::vector<int>{p.r, p.g, p.b, 255}))
          << f.code << " at " << p.x << "," << p.y;
    }
    kelvane_emoji_free(&b);
  }
  // A code without a drawing has an empty cell: no flag, so the caller
  // falls back to the emoji font.
  EXPECT_EQ(kelvane_emoji_flags_has('Q', 'Q'), 0);
  KelvaneEmojiBitmap none{};
  EXPECT_EQ(kelvane_emoji_flags_render('Q', 'Q', 20, &none), 0);
}

}  // namespace

// --- Desktop icon ----------------------------------------------------------

#include <stb/stb_image.h>

#include "launcher/services/launcher_icon.h"
#include "platform/process.h"

namespace {

uint32_t rd32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

TEST(LauncherIcon, SquareFitAndTransparency) {
  std::vector<uint8_t> wide(300 * 100 * 4, 255), out(48 * 48 * 4);
  launcher_icon_square(wide.data(), 300, 100, 48, 0, out.data());
  // Fitted to 48 x 16 at row 16: rows 15 and 32 are empty, 16 and 31 full.
  EXPECT_EQ(out[(15 * 48 + 10) * 4 + 3], 0);
  EXPECT_EQ(out[(16 * 48 + 10) * 4 + 3], 255);
  EXPECT_EQ(out[(31 * 48 + 10) * 4 + 3], 255);
  EXPECT_EQ(out[(32 * 48 + 10) * 4 + 3], 0);
  std::vector<uint8_t> tall(1 * 1000 * 4, 255), col(16 * 16 * 4);
  launcher_icon_square(tall.data(), 1, 1000, 16, 0, col.data());
  int opaque = 0;
  for (int x = 0; x < 16; ++x) opaque += col[(8 * 16 + x) * 4 + 3] == 255;
  EXPECT_GE(opaque, 1);
  std::vector<uint8_t> clear(64 * 64 * 4, 0);
  for (size_t i = 0; i < clear.size(); i += 4) clear[i] = 200;  // colour under alpha 0
  launcher_icon_square(clear.data(), 64, 64, 16, 0, col.data());
  for (uint8_t b : col) ASSERT_EQ(b, 0);
}

TEST(LauncherIcon, IconFileAndPngReadBack) {
  TempDir t;
  // A 2 x 2 picture: red, green / blue, transparent.
  const uint8_t px[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 0};
  const std::string ico = (t.path / "launcher-icon.ico").string();
  ASSERT_EQ(launcher_icon_write_ico(ico.c_str(), px, 2, 2, 1), 1);
  const std::string f = file_text(ico);
  ASSERT_EQ(f.size(), 285478u);
  EXPECT_EQ(rd32(f, 0), 0x00010000u);  // reserved 0, type 1
  EXPECT_EQ(f[4], 4);
  // The 256 entry: 0 x 0 in its directory, 256 and 512 in its header.
  const size_t e = 6 + 3 * 16;
  EXPECT_EQ(f[e], 0);
  EXPECT_EQ(f[e + 1], 0);
  const uint32_t off = rd32(f, e + 12);
  EXPECT_EQ(rd32(f, 6 + 12), 70u);
  EXPECT_EQ(rd32(f, off + 4), 256u);
  EXPECT_EQ(rd32(f, off + 8), 512u);
  // Bottom-up BGRA: the first stored row is the picture's bottom, whose
  // left half is blue and right half transparent (mask bit set).
  const size_t pixels = off + 40;
  EXPECT_EQ(static_cast<uint8_t>(f[pixels + 0]), 255);  // blue
  EXPECT_EQ(static_cast<uint8_t>(f[pixels + 2]), 0);    // red
  EXPECT_EQ(static_cast<uint8_t>(f[pixels + 3]), 255);
  const size_t mask = pixels + 256 * 256 * 4;
  EXPECT_EQ(static_cast<uint8_t>(f[mask]), 0x00);           // columns 0..7 opaque
  EXPECT_EQ(static_cast<uint8_t>(f[mask + 16]), 0xFF);      // columns 128..135 transparent
  // The PNG through a standard decoder.
  const std::string png = (t.path / "launcher-icon.png").string();
  ASSERT_EQ(launcher_icon_write_png(png.c_str(), px, 2, 2, 256, 1), 1);
  int w = 0, h = 0, n = 0;
  uint8_t* d = stbi_load(png.c_str(), &w, &h, &n, 4);
  ASSERT_NE(d, nullptr) << stbi_failure_reason();
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 256);
  EXPECT_EQ(d[0], 255);                           // top left red
  EXPECT_EQ(d[(255 * 256 + 255) * 4 + 3], 0);     // bottom right transparent
  EXPECT_EQ(d[(255 * 256 + 0) * 4 + 2], 255);     // bottom left blue
  stbi_image_free(d);
  // 1024 pixels: 4,195,328 bytes of image data in 65 stored blocks.
  const std::string big = (t.path / "big.png").string();
  ASSERT_EQ(launcher_icon_write_png(big.c_str(), px, 2, 2, 1024, 0), 1);
  EXPECT_EQ(file_text(big).size(), 4195328u + 65 * 5 + 63);
  d = stbi_load(big.c_str(), &w, &h, &n, 4);
  ASSERT_NE(d, nullptr);
  stbi_image_free(d);
  EXPECT_EQ(launcher_icon_write_png(big.c_str(), px, 2, 2, 1025, 0), 0);
  EXPECT_FALSE(fs::exists(big + ".part"));
}

// The icon file through Debian's Pillow (python3-pil, installed by
// scripts/install-deps.sh): a decoder of its own reads the four entries at
// their sizes, colours and transparency included.
TEST(LauncherIcon, IconFileReadByPillow) {
  const char* python = "/usr/bin/python3";
  PlatProcessResult probe;
  std::string error;
  if (!plat_process_run({python, "-c", "import PIL.IcoImagePlugin"}, nullptr, 30000, &probe, &error) ||
      probe.exit_code != 0)
    GTEST_SKIP() << "Pillow is missing (scripts/install-deps.sh installs python3-pil): " << error << probe.err;
  TempDir t;
  // Red, green / blue, transparent, squared by nearest pixel: each quadrant
  // of every entry holds one of them.
  const uint8_t px[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 0};
  const std::string ico = (t.path / "launcher-icon.ico").string();
  ASSERT_EQ(launcher_icon_write_ico(ico.c_str(), px, 2, 2, 1), 1);
  const char* script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "print(im.format, len(im.ico.entry))\n"
      "for w, h in sorted(im.info['sizes']):\n"
      "    f = im.ico.getimage((w, h)).convert('RGBA')\n"
      "    c = [f.getpixel(p) for p in ((0, 0), (w - 1, 0), (0, h - 1))]\n"
      "    print(w, h, *['%d,%d,%d,%d' % q for q in c], f.getpixel((w - 1, h - 1))[3])\n";
  PlatProcessResult r;
  ASSERT_EQ(plat_process_run({python, "-c", script, ico}, nullptr, 30000, &r, &error), 1) << error;
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "ICO 4\n"
            "16 16 255,0,0,255 0,255,0,255 0,0,255,255 0\n"
            "32 32 255,0,0,255 0,255,0,255 0,0,255,255 0\n"
            "48 48 255,0,0,255 0,255,0,255 0,0,255,255 0\n"
            "256 256 255,0,0,255 0,255,0,255 0,0,255,255 0\n");
}

TEST(LauncherIcon, SaveIconFromAMemoryCard) {
  TempDir t;
  std::vector<uint8_t> card(131072, 0);
  card[0] = 'M', card[1] = 'C';
  uint8_t* d = &card[2 * 128];  // slot 2
  d[0] = 0x51;
  std::memcpy(d + 10, "BASLUS-01234VTIDE", 17);
  uint8_t* block = &card[2 * 8192];
  block[0] = 'S', block[1] = 'C', block[2] = 0x11;
  block[96 + 2] = 0x1F;                 // colour 1: red
  block[96 + 4] = 0x00, block[97 + 4] = 0x80;  // colour 2: bit 15 only
  block[128] = 0x21;                    // pixel 0 colour 1, pixel 1 colour 2
  const fs::path path = t.path / "card.mcd";
  std::vector<uint8_t> padded(3904, 0xEE);
  padded.insert(padded.end(), card.begin(), card.end());  // 134,976 bytes
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(padded.data()),
                                              static_cast<long>(padded.size()));
  const char* serials[] = {"SCES-00000", "slus_012.34"};
  uint8_t icon[16 * 16 * 4];
  int slot = 0;
  ASSERT_EQ(launcher_icon_from_memcard(path.c_str(), serials, 2, icon, &slot), 1);
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(icon[0], 255);
  EXPECT_EQ(icon[3], 255);
  EXPECT_EQ(icon[4], 0);    // bit 15 alone: opaque black
  EXPECT_EQ(icon[7], 255);
  EXPECT_EQ(icon[8 + 3], 0);  // colour 0: transparent
  padded.push_back(0);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(padded.data()),
                                              static_cast<long>(padded.size()));
  EXPECT_EQ(launcher_icon_from_memcard(path.c_str(), serials, 2, icon, &slot), 0);
}

}  // namespace
