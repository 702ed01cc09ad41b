// The debug server driven from outside, as a tool drives it: tavrun boots
// the demo disc headless with the server on, and a client on 127.0.0.1
// reads and writes guest memory and registers, injects pad input that the
// demo reports on its TTY, compares frame fingerprints of two runs, sends
// malformed requests, and quits; the run report is then checked. A fatal
// halt, a stop signal and a crash each leave a valid report too.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/process.h"
#include "platform/time.h"
#include "tavrun_client.h"

namespace {

using DebugServerRun = TavrunRunTest;

// The run report's members in the order the writer keeps.
const std::vector<std::string> kReportKeys = {
    "reason", "exit_origin", "autocompile_degraded", "autocompile_degraded_reason", "build", "timestamp", "frame",
    "dispatch_depth", "last_func_addr", "last_store_pc", "interp_unsupported", "overlay_compile",
    "changethread_in_handler", "break_guest_vector", "start_refused", "launcher_status", "disc_warning", "kbless",
    "cpu", "ram_peeks", "cdrom", "overlay_loader", "interp_detail", "recursion_func", "recent_fn", "stack_profile",
    "xprobe", "ce_profile", "native_stack", "dispatch_tail", "unknown_dispatch_tail", "segment_misses",
    "dirty_block_tail"};
// A report written from a signal handler leaves out the sections its
// owners format with the C library.
std::vector<std::string> crash_keys() {
  std::vector<std::string> k = kReportKeys;
  for (const char* key : {"stack_profile", "xprobe"}) k.erase(std::find(k.begin(), k.end(), key));
  return k;
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& j, bool skip_fault = true) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!(skip_fault && it.key() == "seh")) keys.push_back(it.key());
  return keys;
}

// Fingerprints of frames 1..n as text, one entry per frame.
std::vector<std::string> fingerprints(Tavrun& t, int n) {
  const nlohmann::json r = t.cmd("{\"cmd\":\"frame_fingerprint\",\"frame_lo\":1,\"frame_hi\":" + std::to_string(n) +
                                 ",\"count\":" + std::to_string(n) + "}");
  std::vector<std::string> out;
  if (!r.contains("entries")) return out;
  for (const auto& e : r["entries"]) out.push_back(e.dump());
  return out;
}

TEST_F(DebugServerRun, AClientReadsWritesStepsInjectsInputAndQuits) {
  Tavrun t(root_ / "a");
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.ready()) << t.err();

  // The I/O thread answers a quoted ping itself, always with id 0; a bare
  // ping reaches the command and reports the frame counter.
  EXPECT_EQ(t.ask("{\"cmd\":\"ping\",\"id\":7}"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
  const nlohmann::json ping = t.cmd("ping");
  EXPECT_EQ(ping.value("ok", false), true);
  EXPECT_TRUE(ping.contains("frame") && ping.contains("dispatch_miss_total")) << ping.dump();

  // Frames advance while the client watches; the counter is the server's.
  ASSERT_TRUE(t.reach(130)) << t.err();
  const std::vector<std::string> fp = fingerprints(t, 100);
  EXPECT_EQ(fp.size(), 100u);

  const nlohmann::json regs = t.cmd("{\"cmd\":\"get_registers\",\"id\":3}");
  ASSERT_EQ(regs.value("id", 0), 3) << regs.dump();
  ASSERT_EQ(regs["gpr"].size(), 32u);
  EXPECT_EQ(regs["gpr"][0], "0x00000000");
  for (const auto& g : regs["gpr"]) EXPECT_EQ(g.get<std::string>().size(), 10u) << regs.dump();  // "0x%08X"
  EXPECT_GE(regs.value("frame", 0), 130);

  // The executable's header is in RAM at 0x80010000 as on the disc: the
  // demo's first instruction is a LUI.
  const nlohmann::json code = t.cmd("{\"cmd\":\"read_ram\",\"addr\":\"0x80010000\",\"len\":4}");
  ASSERT_EQ(code.value("len", 0), 4) << code.dump();
  EXPECT_EQ(code["hex"].get<std::string>().substr(6, 2), "3c") << code.dump();

  // Bytes written by the client read back, through a mirror as well.
  EXPECT_EQ(t.ask("{\"cmd\":\"write_bulk\",\"id\":4,\"addr\":\"0x801E0000\",\"hex\":\"c0ffee11\"}"),
            "{\"id\":4,\"ok\":true}\n");
  EXPECT_EQ(t.ask("{\"cmd\":\"write_ram\",\"addr\":\"0x801E0004\",\"val\":\"1A5\"}"), "{\"id\":0,\"ok\":true}\n");
  const nlohmann::json back = t.cmd("{\"cmd\":\"read_ram\",\"addr\":\"0x001E0000\",\"len\":5}");
  EXPECT_EQ(back.value("hex", ""), "c0ffee11a5") << back.dump();
  const nlohmann::json words = t.cmd("{\"cmd\":\"mem_words\",\"addr\":\"0xA01E0000\",\"count\":1}");
  EXPECT_EQ(words["words"][0], "0x11EEFFC0") << words.dump();

  // The whole of RAM in one reply.
  const std::string all = t.ask("{\"cmd\":\"read_ram\",\"addr\":\"0x80000000\",\"len\":99999999}");
  EXPECT_EQ(parse(all).value("len", 0), 2 * 1024 * 1024);
  EXPECT_EQ(parse(all).value("hex", "").size(), 4u * 1024 * 1024);

  // Cross held for three frames: the demo reports the change on its TTY.
  EXPECT_EQ(t.ask("{\"cmd\":\"press\",\"buttons\":\"0xFFBF\",\"frames\":3}"), "{\"id\":0,\"ok\":true}\n");
  const uint64_t pressed_at = t.frame();
  ASSERT_TRUE(t.reach(pressed_at + 10));
  const nlohmann::json pad = t.cmd("pad_status");
  EXPECT_EQ(pad.value("override", 0), -1) << pad.dump();  // the three frames are over

  // The guest's TTY as the server keeps it holds the demo's lines.
  const nlohmann::json tty = t.cmd("{\"cmd\":\"guest_tty_dump\",\"tail\":65536}");
  std::string text;
  const std::string hex = tty.value("hex", "");
  for (size_t i = 0; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  EXPECT_EQ(static_cast<size_t>(tty.value("tail", 0)), text.size());
  EXPECT_NE(text.find("demo: pad FFBF at frame"), std::string::npos) << text;
  EXPECT_EQ(t.cmd("{\"cmd\":\"unknown_dispatch_log\",\"tail\":5}").value("total", -1), 0);

  // Device registers read through the debug path have no side effects:
  // they read as 0.
  const nlohmann::json io = t.cmd("{\"cmd\":\"read_ram\",\"addr\":\"0x1F801070\",\"len\":8}");
  EXPECT_EQ(io.value("hex", ""), "0000000000000000");

  // Every dispatched function into the armed-function log, newest first.
  EXPECT_EQ(t.cmd("{\"cmd\":\"fntrace_arm\",\"target\":\"0xFFFFFFFF\"}").value("armed", -1), 0);
  const uint64_t armed_at = t.frame();
  ASSERT_TRUE(t.reach(armed_at + 2));
  const nlohmann::json calls = t.cmd("{\"cmd\":\"fntrace_dump\",\"count\":4}");
  ASSERT_EQ(calls["entries"].size(), 4u) << calls.dump().substr(0, 400);
  EXPECT_GT(calls["entries"][0].value("seq", 0ull), calls["entries"][3].value("seq", 0ull));
  EXPECT_GE(calls["entries"][0].value("frame", 0ull), armed_at);
  EXPECT_EQ(t.ask("{\"cmd\":\"fntrace_arm\",\"target\":\"0\"}"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(t.ask("fntrace_clear"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(t.cmd("fntrace_dump").value("total", -1), 0);

  // A host pause stops the game's frames; the server answers throughout and
  // lifts the pause again.
  // (The request may have run at a safe point inside a frame: the pause
  // takes hold at the end of that frame.)
  std::string pushed;
  const uint64_t paused_at = t.pause(&pushed);
  EXPECT_EQ(pushed, "{\"id\":0,\"ok\":true,\"depth\":1}\n");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(t.frame(), paused_at);
  EXPECT_EQ(t.ask("{\"cmd\":\"host_pause\",\"on\":0}"), "{\"id\":0,\"ok\":true,\"depth\":0}\n");
  EXPECT_TRUE(t.reach(paused_at + 3));
  const nlohmann::json trace_off = t.cmd("{\"cmd\":\"frame_trace\",\"max\":0}");
  EXPECT_EQ(trace_off.value("enabled", -1), 0);
  EXPECT_EQ(trace_off.value("capacity", 0), 2048);

  EXPECT_EQ(t.ask("{\"cmd\":\"quit\",\"id\":11}"), "{\"id\":11,\"ok\":true}\n");
  EXPECT_EQ(t.finish(), 0) << t.err();
  EXPECT_NE(t.err().find("tty: demo: pad FFBF at frame"), std::string::npos) << t.err();
  EXPECT_NE(t.out().find("tavrun: debug server LISTENING on 127.0.0.1:" + std::to_string(t.port())),
            std::string::npos);
  // Quit ends the run through the orderly shutdown, which closes the server
  // last (after the cards are flushed).
  EXPECT_NE(t.out().find("tavrun runtime: shutdown: memory cards flushed"), std::string::npos) << t.out();

  const nlohmann::ordered_json rep = t.report();
  ASSERT_FALSE(rep.is_discarded());
  EXPECT_EQ(keys_of(rep), kReportKeys);
  EXPECT_EQ(rep.value("reason", ""), "atexit");
  EXPECT_EQ(rep.value("exit_origin", ""), "tcp_quit");
  // The boundary probe's own object: armed by nobody, watching nothing.
  EXPECT_EQ(rep["xprobe"].value("tripped", 9), 0);
  EXPECT_EQ(rep["xprobe"]["watched"], nlohmann::ordered_json::array());
  EXPECT_GE(rep.value("frame", 0), 140);
  EXPECT_EQ(rep["cpu"]["gpr"].size(), 32u);
  EXPECT_EQ(rep["ram_peeks"]["scratchpad"].value("len", 0), 1024);

  // A second run agrees frame by frame with the first; start-up hands the
  // frame trace its switches.
  Tavrun t2(root_ / "b", {{"PSX_FRAME_TRACE", "yes"}, {"PSX_FRAME_TRACE_CAP", "100"}});
  ASSERT_TRUE(t2.ready()) << t2.err();
  ASSERT_TRUE(t2.reach(130));
  EXPECT_EQ(fingerprints(t2, 100), fp);
  const nlohmann::json trace_on = t2.cmd("{\"cmd\":\"frame_trace\",\"max\":0}");
  EXPECT_EQ(trace_on.value("enabled", -1), 1);
  EXPECT_EQ(trace_on.value("capacity", 0), 128);
  EXPECT_EQ(t2.ask("quit"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(t2.finish(), 0);
}

// Each malformed request gets its error reply, and the server and the game
// go on.
TEST_F(DebugServerRun, MalformedRequestsGetTheirErrorsAndTheGameRunsOn) {
  Tavrun t(root_ / "m");
  ASSERT_TRUE(t.ready()) << t.err();
  ASSERT_TRUE(t.reach(100));  // the demo's executable is in RAM
  const struct {
    std::string line;
    std::string reply;
  } cases[] = {
      {"not json at all", "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n"},
      {"{\"cmd\":\"FRAME\",\"id\":2}", "{\"id\":2,\"ok\":false,\"error\":\"unknown command\"}\n"},
      {"{\"cmd\":\"\",\"id\":3}", "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n"},
      {"{\"cmd\":\"read_ram\",\"id\":4}", "{\"id\":4,\"ok\":false,\"error\":\"missing addr\"}\n"},
      {"{\"cmd\":\"write_ram\",\"addr\":\"0x80100000\"}", "{\"id\":0,\"ok\":false,\"error\":\"missing val\"}\n"},
      {"{\"cmd\":\"write_bulk\",\"addr\":\"0x80100000\",\"hex\":\"abc\"}",
       "{\"id\":0,\"ok\":false,\"error\":\"hex must contain 1 to 1024 complete bytes\"}\n"},
      {"{\"cmd\":\"write_bulk\",\"addr\":\"0x801FFFFF\",\"hex\":\"0000\"}",
       "{\"id\":0,\"ok\":false,\"error\":\"write outside contiguous main RAM\"}\n"},
      {"{\"cmd\":\"write_bulk\",\"addr\":\"0x1F801070\",\"hex\":\"00\"}",
       "{\"id\":0,\"ok\":false,\"error\":\"write outside contiguous main RAM\"}\n"},
      {"{\"cmd\":\"write_bulk\",\"addr\":0x100,\"hex\":\"00\"}", "{\"id\":0,\"ok\":false,\"error\":\"bad addr\"}\n"},
      {"{\"cmd\":\"write_bulk\",\"addr\":\"0x80100000\",\"hex\":\"zz\"}",
       "{\"id\":0,\"ok\":false,\"error\":\"bad hex\"}\n"},
      {"{\"cmd\":\"press\",\"id\":\"x\"}", "{\"id\":0,\"ok\":false,\"error\":\"missing buttons\"}\n"},
      {"{\"cmd\":\"press\",\"buttons\":-5}", "{\"id\":0,\"ok\":false,\"error\":\"missing buttons\"}\n"},
      {"{\"cmd\":\"set_input\",\"connected\":2,\"buttons\":\"0\"}",
       "{\"id\":0,\"ok\":false,\"error\":\"connected must be -1 (automatic), 0, or 1\"}\n"},
      {"{\"cmd\":\"savestate\",\"slot\":12,\"op\":\"save\"}",
       "{\"id\":0,\"ok\":false,\"error\":\"slot 12 out of range (0..11)\"}\n"},
      {"{\"cmd\":\"step\"}",
       "{\"id\":0,\"ok\":false,\"error\":\"step is removed; query a ring buffer over the window of interest instead "
       "of advancing N frames synchronously\"}\n"},
      {"{\"cmd\":\"synth_recurse\"}", ""},
      {"", ""},
      // A word that only looks like the liveness probe runs its command.
      {"{\"cmd\":\"read_ram\",\"note\":\"ping\",\"addr\":\"0x80010000\",\"len\":1}",
       "{\"id\":0,\"ok\":true,\"addr\":\"0x80010000\",\"len\":1,\"hex\":\"02\"}\n"},
      {"{\"id\":4294967295,\"cmd\":\"frame_fingerprint\",\"count\":0}",
       "{\"id\":2147483647,\"ok\":true,\"total\":"},
  };
  for (const auto& c : cases) {
    const std::string r = t.ask(c.line);
    if (c.reply.back() == '\n' || c.reply.empty()) EXPECT_EQ(r, c.reply) << c.line;
    else EXPECT_EQ(r.substr(0, c.reply.size()), c.reply) << c.line;
  }
  // Huge counts are clamped, negative lengths read one byte.
  EXPECT_EQ(t.cmd("{\"cmd\":\"mem_words\",\"addr\":\"0x80010000\",\"count\":2147483647}")["words"].size(), 256u);
  EXPECT_EQ(t.cmd("{\"cmd\":\"read_ram\",\"addr\":\"0x80010000\",\"len\":-40}").value("len", 0), 1);
  EXPECT_EQ(t.cmd("{\"cmd\":\"vram_peek\",\"x\":1020,\"w\":8}").value("hex", "").substr(16), "0000000000000000");
  // Addresses outside guest memory read as zeros, and a write of one byte
  // past the end of RAM is refused whole.
  EXPECT_EQ(t.cmd("{\"cmd\":\"read_ram\",\"addr\":\"0xFFFFFFFE\",\"len\":4}").value("hex", ""), "00000000");
  // A line over 8191 bytes is refused whole, with or without its line
  // feed: the byte write it begins with does not happen. A line of exactly
  // 8191 bytes runs.
  const std::string peek = "{\"cmd\":\"read_ram\",\"addr\":\"0x801E0010\",\"len\":1}";
  const std::string before = t.cmd(peek).value("hex", "");
  ASSERT_EQ(before.size(), 2u);
  const std::string poke = before == "5a" ? "a5" : "5a";  // as read_ram writes it
  const std::string head = "{\"cmd\":\"write_ram\",\"id\":9,\"addr\":\"0x801E0010\",\"val\":\"" + poke + "\",\"pad\":\"";
  auto padded = [&](size_t bytes) { return head + std::string(bytes - head.size() - 2, 'a') + "\"}"; };
  const std::string refused = "{\"id\":9,\"ok\":false,\"error\":\"request line longer than 8191 bytes\"}\n";
  EXPECT_EQ(request(t.port(), padded(9000), false), refused);
  EXPECT_EQ(request(t.port(), padded(8192)), refused);
  EXPECT_EQ(request(t.port(), padded(8191) + "\r"), refused);  // the carriage return counts
  EXPECT_EQ(t.cmd(peek).value("hex", ""), before);
  EXPECT_EQ(request(t.port(), padded(8191)), "{\"id\":9,\"ok\":true}\n");
  EXPECT_EQ(t.cmd(peek).value("hex", ""), poke);
  // Data after the first line feed is ignored.
  EXPECT_EQ(parse(t.ask("{\"cmd\":\"frame\",\"id\":5}\n{\"cmd\":\"quit\"}")).value("id", 0), 5);

  // The event ring is always on; the device trace records once armed.
  const nlohmann::json ev = t.cmd("{\"cmd\":\"event_ring_tail\",\"n\":5}");
  ASSERT_EQ(ev["ring"]["events"].size(), 5u) << ev.dump().substr(0, 300);
  EXPECT_GT(ev["ring"].value("total", 0ull), 5ull);
  EXPECT_EQ(t.cmd("{\"cmd\":\"devtrace_ctl\",\"arm\":1}").value("armed", 0), 1);
  const uint64_t armed_at = t.frame();
  ASSERT_TRUE(t.reach(armed_at + 3));
  const nlohmann::json dev = t.cmd("{\"cmd\":\"devtrace_dump\",\"src\":0}");
  ASSERT_GE(dev["events"].size(), 2u) << dev.dump().substr(0, 300);
  EXPECT_EQ(dev["events"][0].value("src", ""), "vblank");
  // Device-register stores are all recorded, loads of the armed ranges
  // (the interrupt controller's among them by default).
  const nlohmann::json mmio = t.cmd("{\"cmd\":\"mmio_dump\",\"count\":3,\"newest\":1}");
  ASSERT_EQ(mmio["entries"].size(), 3u) << mmio.dump().substr(0, 300);
  EXPECT_EQ(mmio["entries"][0].value("addr", "").substr(0, 7), "0x1F801");
  EXPECT_GT(t.cmd("rtrace_stats").value("total", 0ull), 0ull);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t.cmd("{\"cmd\":\"rtrace_arm\",\"lo\":\"0x1F801100\",\"hi\":\"0x1F801104\"}").value("slot", -1), 2 + i);
  EXPECT_EQ(t.ask("{\"cmd\":\"rtrace_arm\",\"lo\":\"0x1F801100\",\"hi\":\"0x1F801104\"}"),
            "{\"id\":0,\"ok\":false,\"error\":\"max ranges reached\"}\n");
  EXPECT_EQ(nlohmann::json::parse([&] {
              std::string joined = t.ask("rtrace_ranges");
              joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
              return joined;
            }())["ranges"].size(), 8u);
  EXPECT_EQ(t.cmd("{\"cmd\":\"watch\",\"addr\":\"0x80010000\"}").value("slot", -1), 0);
  EXPECT_EQ(t.cmd("{\"cmd\":\"watch\",\"addr\":\"0x80010000\"}").value("slot", -1), 1);
  EXPECT_EQ(t.ask("{\"cmd\":\"unwatch\",\"addr\":\"0x80010000\"}"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(t.ask("{\"cmd\":\"unwatch\",\"addr\":\"0x80010004\"}"),
            "{\"id\":0,\"ok\":false,\"error\":\"watchpoint not found\"}\n");

  // The capture freeze stops the device rings at a frame. Set while the
  // game stands in a host pause, so that the frame named is still ahead
  // however slowly the requests reach the game.
  const uint64_t now = t.pause();
  const nlohmann::json fz = t.cmd("{\"cmd\":\"capture_freeze\",\"frame\":" + std::to_string(now + 2) + "}");
  EXPECT_EQ(fz.value("frozen", -1), 0) << fz.dump();
  EXPECT_EQ(fz.value("cur_frame", 0ull), now);
  EXPECT_EQ(t.ask("{\"cmd\":\"host_pause\",\"on\":0}"), "{\"id\":0,\"ok\":true,\"depth\":0}\n");
  ASSERT_TRUE(t.reach(now + 4));
  const uint64_t stopped = t.cmd("{\"cmd\":\"mmio_dump\",\"count\":1}").value("total", 0ull);
  ASSERT_TRUE(t.reach(now + 7));
  EXPECT_EQ(t.cmd("{\"cmd\":\"mmio_dump\",\"count\":1}").value("total", 0ull), stopped);
  EXPECT_EQ(t.cmd("{\"cmd\":\"capture_freeze\"}").value("frozen", 0), 1);
  EXPECT_EQ(t.cmd("{\"cmd\":\"capture_freeze\",\"frame\":0}").value("frozen", 1), 0);
  // Sampled only once a whole frame has run since the release (the demo
  // stores to device registers every frame): the frame read after the
  // release's reply is at least the release's own, so two on there is one
  // whole frame after it, however far the game had run ahead.
  const uint64_t released = t.frame();
  ASSERT_TRUE(t.reach(released + 2));
  EXPECT_GT(t.cmd("{\"cmd\":\"mmio_dump\",\"count\":1}").value("total", 0ull), stopped);

  // A client-named file stays in the dumps folder.
  EXPECT_EQ(t.ask("{\"cmd\":\"event_ring_dump\",\"path\":\"../escape.json\"}"),
            "{\"id\":0,\"ok\":false,\"error\":\"path must stay inside the dumps folder\"}\n");
  EXPECT_EQ(t.ask("{\"cmd\":\"event_ring_dump\",\"path\":\"/tmp/escape.json\"}"),
            "{\"id\":0,\"ok\":false,\"error\":\"path must stay inside the dumps folder\"}\n");
  const nlohmann::json dumped = t.cmd("{\"cmd\":\"event_ring_dump\",\"path\":\"ring.json\"}");
  EXPECT_EQ(dumped.value("file", ""), "debug_dumps/ring.json");
  std::ifstream ring_file(t.dir() / "debug_dumps" / "ring.json");
  const nlohmann::json ring = nlohmann::json::parse(ring_file, nullptr, false);
  ASSERT_TRUE(ring.is_array());
  EXPECT_EQ(ring.size(), static_cast<size_t>(dumped.value("entries", -1)));
  EXPECT_FALSE(fs::exists(t.dir() / "escape.json"));

  const uint64_t f = t.frame();
  EXPECT_TRUE(t.reach(f + 5));  // the game runs on
  EXPECT_EQ(t.ask("quit"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(t.finish(), 0);
}

// A token file turned on by the player: requests without it are refused.
TEST_F(DebugServerRun, WithATokenFileOnlyRequestsThatCarryItRun) {
  const fs::path token_file = root_ / "t" / "token";
  fs::create_directories(root_ / "t");
  Tavrun t(root_ / "t", {{"PSX_DEBUG_TOKEN_FILE", token_file.string()}});
  ASSERT_TRUE(t.ready()) << t.err();
  EXPECT_EQ(fs::status(token_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(token_file);
  std::string token;
  in >> token;
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(t.ask("{\"cmd\":\"frame\",\"id\":1}"), "{\"id\":1,\"ok\":false,\"error\":\"token required\"}\n");
  EXPECT_EQ(t.ask("{\"cmd\":\"frame\",\"id\":1,\"token\":\"" + std::string(64, '0') + "\"}"),
            "{\"id\":1,\"ok\":false,\"error\":\"token required\"}\n");
  EXPECT_EQ(t.cmd("{\"cmd\":\"frame\",\"id\":2,\"token\":\"" + token + "\"}").value("ok", false), true);
  EXPECT_EQ(t.ask("{\"cmd\":\"quit\",\"token\":\"" + token + "\"}"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(t.finish(), 0);
  EXPECT_FALSE(fs::exists(token_file));  // removed when the server stops
}

// A fatal halt writes its report once and keeps the server answering on the
// stopped machine; a crash writes a report that names the signal.
TEST_F(DebugServerRun, AFatalHaltAStopSignalAndACrashEachWriteAValidReport) {
  {
    Tavrun t(root_ / "f", {{"PSX_EXIT_AFTER_FRAMES", "60"}, {"PSX_EXIT_HALT", "1"}});
    ASSERT_TRUE(t.started());
    for (int i = 0; i < 1200 && t.err().find("emulation halted") == std::string::npos; ++i) {
      t.running();
      plat_sleep_ns(50000000);
    }
    ASSERT_NE(t.err().find("emulation halted; TCP debug server stays live on port " + std::to_string(t.port())),
              std::string::npos)
        << t.err();
    const nlohmann::ordered_json rep = t.report();
    ASSERT_FALSE(rep.is_discarded());
    EXPECT_EQ(keys_of(rep), kReportKeys);
    EXPECT_NE(rep.value("reason", "").find("top-level dispatch returned"), std::string::npos);
    // The stopped machine still answers.
    EXPECT_EQ(t.cmd("{\"cmd\":\"frame\"}").value("frame", 0), 60);
    EXPECT_EQ(t.ask("quit"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(t.finish(), 0);
    // The exit after quit leaves the fatal report in place.
    EXPECT_NE(t.report().value("reason", "").find("top-level dispatch returned"), std::string::npos);
  }
  {
    // A stop signal is taken at a safe point: the run ends in order.
    Tavrun t(root_ / "s");
    ASSERT_TRUE(t.ready()) << t.err();
    ASSERT_TRUE(t.reach(10));
    ASSERT_EQ(kill(t.pid(), SIGTERM), 0);
    EXPECT_EQ(t.finish(), 0) << t.err();
    const nlohmann::ordered_json rep = t.report();
    ASSERT_FALSE(rep.is_discarded());
    EXPECT_EQ(rep.value("reason", ""), "atexit");
    EXPECT_EQ(rep.value("exit_origin", ""), "signal_sigterm");
  }
  {
    // A segmentation fault, delivered as the hardware would raise it.
    Tavrun t(root_ / "c");
    ASSERT_TRUE(t.ready()) << t.err();
    ASSERT_TRUE(t.reach(20));
    ASSERT_EQ(kill(t.pid(), SIGSEGV), 0);
    const int code = t.finish();
    EXPECT_EQ(code, -11) << t.err();
    const nlohmann::ordered_json rep = t.report();
    ASSERT_FALSE(rep.is_discarded()) << t.err();
    EXPECT_EQ(rep.value("reason", ""), "signal_11");
    ASSERT_TRUE(rep.contains("seh"));
    EXPECT_EQ(rep["seh"].value("name", ""), "SIGSEGV");
    EXPECT_EQ(keys_of(rep), crash_keys());
    EXPECT_GT(rep["native_stack"].value("total_frames", 0), 0);
  }
}

// CRC-32 (IEEE), bit by bit: the test's own model of the dump files' names.
uint32_t crc32_model(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Asks line until pred holds for the reply (the samplers run on their own
// clock); the last reply.
nlohmann::json until(Tavrun& t, const std::string& line, bool (*pred)(const nlohmann::json&)) {
  nlohmann::json r;
  for (int i = 0; i < 600 && t.running(); ++i) {
    r = t.cmd(line);
    if (pred(r)) break;
    plat_sleep_ns(100000000);
  }
  return r;
}

TEST_F(DebugServerRun, SamplersCountersAndTheInterpreterReportFollowTheDemo) {
  Tavrun t(root_ / "p");
  ASSERT_TRUE(t.ready()) << t.err();
  ASSERT_TRUE(t.reach(150));

  // One wall-clock stamp per presented frame, frames in order.
  nlohmann::json r = t.cmd("{\"cmd\":\"frame_wall_ring\",\"from\":0,\"n\":100}");
  ASSERT_EQ(r.value("stride", 0), 6);
  ASSERT_EQ(r["f"].size(), 600u);
  for (size_t i = 1; i < 100; ++i) {
    EXPECT_EQ(r["f"][6 * i].get<uint64_t>(), r["f"][6 * (i - 1)].get<uint64_t>() + 1);
    EXPECT_GE(r["f"][6 * i + 1].get<uint64_t>(), r["f"][6 * (i - 1) + 1].get<uint64_t>()) << "time never falls";
  }
  // Every frame passes interrupt checks; the totals are at least the sum of
  // the deltas shown.
  r = t.cmd("{\"cmd\":\"hr_counters\",\"frames\":10}");
  ASSERT_EQ(r["history"].size(), 10u);
  uint64_t checks = 0;
  for (const auto& h : r["history"]) {
    EXPECT_GT(h["counts"][3].get<uint64_t>(), 0u) << "check_irq";
    checks += h["counts"][3].get<uint64_t>();
  }
  EXPECT_GE(r.value("check_irq", 0ull), checks);
  EXPECT_GT(t.cmd("{\"cmd\":\"static_call_stats\"}").value("dispatch_iterations", 0ull), 0u);

  // The samplers: the PC sampler lands in the program, the phase sampler
  // sees the emulation thread at work.
  r = until(t, "{\"cmd\":\"host_profile\",\"top\":5}", [](const nlohmann::json& j) { return j.value("samples", 0) > 0; });
  EXPECT_EQ(r.value("supported", 0), 1);
  ASSERT_GT(r.value("samples", 0), 0);
  bool exe = false;
  for (const auto& m : r["modules"]) exe = exe || m[0] == "(exe)";
  EXPECT_TRUE(exe) << r.dump();
  r = until(t, "{\"cmd\":\"phase_profile\",\"window\":62}", [](const nlohmann::json& j) { return j.value("samples", 0) > 0; });
  EXPECT_GT(r.value("samples_total", 0), 0);

  // Reports of the overlay loader and the compiler answer in their shapes.
  r = t.cmd("{\"cmd\":\"overlay_loader_status\"}");
  EXPECT_TRUE(r.contains("last_msg") && r.contains("call_unit_depth")) << r.dump();
  r = t.cmd("{\"cmd\":\"autocompile_status\"}");
  EXPECT_TRUE(r.contains("compile") && r["autocapture"].contains("gate")) << r.dump();
  EXPECT_EQ(t.cmd("{\"cmd\":\"overlay_native_block\",\"addr\":\"0x80123400\"}")["blocked"][0], "0x00123400");
  EXPECT_EQ(t.cmd("{\"cmd\":\"overlay_native_block\",\"clear\":1}").value("count", 9), 0);

  // Dirty pages from 0x98000 up as files named by their CRC-32.
  r = t.cmd("{\"cmd\":\"overlay_dump\",\"lo\":\"0x0\",\"dir\":\"ovl\"}");
  ASSERT_TRUE(r.contains("regions")) << r.dump();
  for (const auto& g : r["regions"]) {
    std::ifstream in(t.dir() / "debug_dumps" / "ovl" / g.value("file", "?"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size(), g.value("size", 0u));
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", crc32_model(bytes));
    EXPECT_EQ(g.value("crc32", ""), crc);
  }
  EXPECT_EQ(t.cmd("{\"cmd\":\"overlay_dump\",\"dir\":\"../x\"}").value("ok", true), false);

  EXPECT_EQ(t.ask("quit"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(t.finish(), 0);
  // The boot ran before the game's entry: the line at the entry, once.
  const std::string out = t.out();
  const size_t at = out.find("tavrun: bios phase: end=game_entry");
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find("tavrun: bios phase:", at + 1), std::string::npos);
  const nlohmann::ordered_json rep = t.report();
  ASSERT_FALSE(rep.is_discarded());
  const auto& detail = rep["interp_detail"];
  ASSERT_TRUE(detail.contains("per_address")) << detail.dump();
  EXPECT_EQ(detail["per_address"]["preload"]["game_started"], 1);
  EXPECT_EQ(detail["per_address"]["table_size"], 262144);
  EXPECT_EQ(rep["overlay_loader"].value("loads_allowed", 0), 1);
}

}  // namespace
