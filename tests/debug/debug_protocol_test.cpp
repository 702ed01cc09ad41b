// The debug server's request readers, reply envelope and core commands,
// driven through the command table without a socket, on a machine with
// guest memory and no BIOS image.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

#include "core/idle_skip.h"
#include "core/memory.h"
#include "debug/crash_trace.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "psx_cpu.h"
#include "psx_debug.h"

namespace {

// The reply is copied by its length, line feed included, so the tests can compare whole replies
// byte for byte. A command that sends nothing shows up here as an empty string.
std::string run(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  return std::string(r, n);
}

// Parsing is told not to throw: a reply that is not valid JSON comes back as a discarded value.
nlohmann::json run_json(const std::string& line) { return nlohmann::json::parse(run(line), nullptr, false); }

// Here size is the buffer length reported to the reader, not that of the real buffer, so a test
// can force a cut; it must stay at or below 1024. The marker keeps a key that was not found apart
// from one found with an empty value.
std::string str(const char* line, const char* key, size_t size = 64) {
  char out[1024];
  return json_get_str(line, key, out, size) ? std::string(out) : std::string("<absent>");
}

TEST(DebugRequest, KeyReadersFollowTheTextSearchRules) {
  const struct {
    const char* line;
    const char* key;
    const char* want;
  } strs[] = {
      {"{\"cmd\": \"frame\", \"id\": \"12\"}", "cmd", "frame"},
      {"{\"addr\":4096}", "addr", "0x1000"},     // a bare decimal number becomes hexadecimal text
      {"{\"addr\":0100}", "addr", "0x64"},       // read as decimal, not octal
      {"{\"addr\":\"0100\"}", "addr", "0100"},   // quoted: unchanged
      {"{\"a\":\"a\\\"b\"}", "a", "a\\"},        // no escapes: the value ends at the next quote
      {"{\"a\":,\"b\":1}", "a", ""},             // a comma right after the colon: empty
      {"{\"a\":zz9}", "a", "zz9"},               // another bare token: unchanged
      {"{\"cmd\":\"x\"}", "id", "<absent>"},
      {"{\"note\":\"cmd\",\"cmd\":\"frame\"}", "cmd", ""},  // the first occurrence wins
  };
  // A wanted empty string means that the key was found and its value is empty. In the last row the
  // search meets cmd first as the value of note, with a comma and no colon after it, and still
  // reports it as found.
  for (const auto& c : strs) EXPECT_EQ(str(c.line, c.key), c.want) << c.line;
  // The value is cut to the buffer.
  EXPECT_EQ(str("{\"name\":\"abcdefgh\"}", "name", 4), "abc");

  // The -1 passed below is the caller's default, so it marks input that gives no number: +5, true,
  // null, an absent key, or a key name met first as a value. Numbers beyond the int range are
  // clamped to its ends. Unlike the text reader, which takes a bare 0100 as decimal, this one
  // honours C prefixes: 010 gives 8 and 0x10 gives 16.
  const struct {
    const char* line;
    int want;
  } ints[] = {
      {"{\"id\":\"12\"}", 12},          {"{\"id\":-3}", -3},          {"{\"id\":4294967295}", 2147483647},
      {"{\"id\":-99999999999}", -2147483647 - 1}, {"{\"id\":0x10}", 16}, {"{\"id\":010}", 8},
      {"{\"id\":+5}", -1},              {"{\"id\":true}", -1},        {"{\"id\":null}", -1},
      {"{\"note\":\"id\",\"id\":5}", -1}, {"{\"x\":1}", -1},
  };
  for (const auto& c : ints) EXPECT_EQ(json_get_int(c.line, "id", -1), c.want) << c.line;
}

TEST(DebugRequest, EscapingStopsBeforeAnEscapeThatDoesNotFit) {
  char out[16];
  // The escaped text has seven characters and the terminator needs one more, so 8 bytes hold it
  // exactly.
  json_escape_string(out, 8, "ab\"cd");
  EXPECT_STREQ(out, "ab\\\"cd");
  json_escape_string(out, 6, "ab\"cd");
  EXPECT_STREQ(out, "ab\\\"c");
  // After ab one byte is free besides the terminator, but the escaped quote needs two. Neither
  // half is written, so the result never ends in a lone backslash.
  json_escape_string(out, 4, "ab\"cd");
  EXPECT_STREQ(out, "ab");
  // A control character grows to six characters, so this result takes 10 bytes and the terminator.
  json_escape_string(out, sizeof out, "a\nb\\");
  EXPECT_STREQ(out, "a\\u000Ab\\\\");
  json_escape_string(out, sizeof out, nullptr);
  EXPECT_STREQ(out, "");
}

TEST(DebugRequest, NamesIdsAndTheEnvelope) {
  EXPECT_EQ(run("{\"id\":-3,\"cmd\":\"frame\"}").substr(0, 20), "{\"id\":-3,\"ok\":true,\"");
  EXPECT_EQ(run("{\"cmd\":\"FRAME\",\"id\":1}"), "{\"id\":1,\"ok\":false,\"error\":\"unknown command\"}\n");
  // Trailing blanks and the carriage return are not part of a bare name, and a request without an
  // id is answered with id 0.
  EXPECT_EQ(run("frame  \r").substr(0, 19), "{\"id\":0,\"ok\":true,\"");  // a bare name
  EXPECT_EQ(run(std::string(70, 'f')), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"synth_recurse\"}"), "");
  EXPECT_EQ(run(""), "");
  EXPECT_EQ(run("{\"cmd\":\"pause\",\"id\":2}").find("{\"id\":2,\"ok\":false,\"error\":\"pause is removed;"), 0u);
  // Outside a command the writers append nothing.
  debug_server_send_line("stray");
  // This command sends no reply of its own, so any text left over from the stray line would appear
  // here.
  EXPECT_EQ(run("{\"cmd\":\"synth_recurse\"}"), "");
}

TEST(DebugRequest, TheTableHasUniqueLowerCaseNames) {
  const int n = debug_command_count();
  ASSERT_GT(n, 50);
  for (int i = 0; i < n; ++i) {
    const DebugCommand* c = debug_command_at(i);
    ASSERT_NE(c, nullptr);
    EXPECT_LE(std::strlen(c->name), 32u);
    for (const char* p = c->name; *p; ++p) EXPECT_TRUE((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_') << c->name;
    // The lookup must lead back to the very same entry. If two entries shared a name, at least one
    // of them would get the other's pointer and fail.
    EXPECT_EQ(debug_command_find(c->name), c) << c->name << " is not unique";
  }
  EXPECT_EQ(debug_command_at(n), nullptr);
  // Alias pairs share one handler.
  EXPECT_EQ(debug_command_find("read_ram")->handler, debug_command_find("dump_ram")->handler);
  EXPECT_EQ(debug_command_find("wtrace_add")->handler, debug_command_find("wtrace_arm")->handler);
}

// Gives each test freshly initialised guest memory and a zeroed CPU state. The CPU is not recorded
// with the debug server here; a test that needs it sets debug_cpu_ptr itself.
class DebugMemory : public testing::Test {
 protected:
  void SetUp() override {
    memory_init("");
    std::memset(&cpu_, 0, sizeof cpu_);
  }
  // The pointer may refer to this fixture's own cpu_, which is destroyed with the test, so it must
  // not outlive it.
  void TearDown() override { debug_cpu_ptr = nullptr; }
  CPUState cpu_;
};

TEST_F(DebugMemory, ReadsAndWritesReachRamThroughItsMirrors) {
  uint8_t* ram = memory_get_ram_ptr();
  for (int i = 0; i < 8; ++i) ram[0x10000 + i] = static_cast<uint8_t>(0xA0 + i);
  // Quoted address text is read as hexadecimal even without the 0x prefix.
  const nlohmann::json r = run_json("{\"cmd\":\"read_ram\",\"addr\":\"80010000\",\"len\":4}");
  EXPECT_EQ(r.value("hex", ""), "a0a1a2a3");
  EXPECT_EQ(r.value("addr", ""), "0x80010000");
  // 2 MiB RAM mirrors four times in the first 8 MiB of a segment.
  EXPECT_EQ(run_json("{\"cmd\":\"read_ram\",\"addr\":\"0xA0610002\",\"len\":2}").value("hex", ""), "a2a3");
  EXPECT_EQ(run_json("{\"cmd\":\"read_ram\",\"addr\":65536,\"len\":1}").value("hex", ""), "a0");  // 65536 = 0x10000
  // A length of 0 is raised to one byte, and the huge one below is cut to the size of RAM; neither
  // is an error.
  EXPECT_EQ(run_json("{\"cmd\":\"read_ram\",\"addr\":\"0x80010000\",\"len\":0}").value("len", 0), 1);
  EXPECT_EQ(run_json("{\"cmd\":\"read_ram\",\"addr\":\"0x80010000\",\"len\":99999999}").value("len", 0),
            static_cast<int>(g_psx_ram_size));
  // Words are little-endian: the bytes A4 A5 A6 A7 at offset 4 read as 0xA7A6A5A4.
  EXPECT_EQ(run_json("{\"cmd\":\"mem_words\",\"addr\":\"0x80010004\",\"count\":1}")["words"][0], "0xA7A6A5A4");

  // Only the low byte of the value is stored: 1FF leaves FF.
  EXPECT_EQ(run("{\"cmd\":\"write_ram\",\"addr\":\"0x80020000\",\"val\":\"1FF\"}"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(ram[0x20000], 0xFF);
  // The last byte of the 2 MiB is still writable, as the write ends exactly at the limit.
  EXPECT_EQ(run("{\"cmd\":\"write_bulk\",\"addr\":\"0x801FFFFF\",\"hex\":\"5a\"}"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(ram[0x1FFFFF], 0x5A);
}

TEST_F(DebugMemory, BulkWritesAreCheckedWholeBeforeAnyByteIsStored) {
  uint8_t* ram = memory_get_ram_ptr();
  // The address rules are stricter here than for read_ram. A bare number must be plain decimal, so
  // 0x100 and 0100 without quotes are refused while 256 is taken as 0x100. Quoted text needs one
  // to eight hexadecimal digits after an optional prefix.
  const struct {
    const char* line;
    const char* error;  // null: written
  } cases[] = {
      {"{\"addr\":\"0x801FFFFF\",\"hex\":\"0102\"}", "write outside contiguous main RAM"},
      {"{\"addr\":\"0x00800000\",\"hex\":\"01\"}", "write outside contiguous main RAM"},
      {"{\"addr\":\"0x1F800000\",\"hex\":\"01\"}", "write outside contiguous main RAM"},
      {"{\"addr\":0x100,\"hex\":\"01\"}", "bad addr"},
      {"{\"addr\":0100,\"hex\":\"01\"}", "bad addr"},
      {"{\"addr\":4294967296,\"hex\":\"01\"}", "bad addr"},
      {"{\"addr\":\"0x\",\"hex\":\"01\"}", "bad addr"},
      {"{\"addr\":\"123456789\",\"hex\":\"01\"}", "bad addr"},
      {"{\"addr\":\"12g\",\"hex\":\"01\"}", "bad addr"},
      {"{\"hex\":\"01\"}", "missing or invalid addr"},
      {"{\"addr\":-5,\"hex\":\"01\"}", "missing or invalid addr"},
      {"{\"addr\":\"0x100\"}", "missing or invalid hex string"},
      {"{\"addr\":\"0x100\",\"hex\":\"0\\\\1\"}", "missing or invalid hex string"},
      {"{\"addr\":\"0x100\",\"hex\":\"012\"}", "hex must contain 1 to 1024 complete bytes"},
      {"{\"addr\":\"0x100\",\"hex\":\"\"}", "hex must contain 1 to 1024 complete bytes"},
      {"{\"addr\":\"0x100\",\"hex\":\"01zz\"}", "bad hex"},
      {"{\"addr\":256 ,\"hex\":\"0a0B\"}", nullptr},
  };
  for (const auto& c : cases) {
    // The marker is set again for every case, since an accepted write changes it. It matters most
    // for 01zz, whose first byte is valid: finding EE afterwards shows that the digits were all
    // checked before the first store.
    ram[0x100] = ram[0x101] = 0xEE;
    // Skipping the opening brace of the case lets its members follow the command name in one
    // object.
    const std::string r = run(std::string("{\"cmd\":\"write_bulk\",") + (c.line + 1));
    if (c.error) {
      EXPECT_EQ(r, std::string("{\"id\":0,\"ok\":false,\"error\":\"") + c.error + "\"}\n") << c.line;
      EXPECT_EQ(ram[0x100], 0xEE) << c.line;
    } else {
      EXPECT_EQ(r, "{\"id\":0,\"ok\":true}\n") << c.line;
      EXPECT_EQ(ram[0x100], 0x0A);
      EXPECT_EQ(ram[0x101], 0x0B);
    }
  }
  // 1024 bytes is the most one request writes.
  EXPECT_EQ(run("{\"cmd\":\"write_bulk\",\"addr\":\"0x1000\",\"hex\":\"" + std::string(2048, 'c') + "\"}"),
            "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(run("{\"cmd\":\"write_bulk\",\"addr\":\"0x1000\",\"hex\":\"" + std::string(2050, 'c') + "\"}"),
            "{\"id\":0,\"ok\":false,\"error\":\"hex must contain 1 to 1024 complete bytes\"}\n");
}

TEST_F(DebugMemory, RegistersComeFromTheRecordedCpu) {
  debug_cpu_ptr = nullptr;
  EXPECT_EQ(run("{\"cmd\":\"get_registers\",\"id\":5}"), "{\"id\":5,\"ok\":false,\"error\":\"no cpu\"}\n");
  // Every register gets a different value, so a swapped index would show: register 31 holds 31 *
  // 0x1000 = 0x1F000, which is also the return address read at the end.
  for (int i = 0; i < 32; ++i) cpu_.gpr[i] = 0x1000u * static_cast<uint32_t>(i);
  cpu_.pc = 0x80012344;
  cpu_.cop0[PSX_COP0_SR] = 0x40000401;
  debug_cpu_ptr = &cpu_;
  const nlohmann::json r = run_json("{\"cmd\":\"get_registers\"}");
  ASSERT_EQ(r["gpr"].size(), 32u);
  EXPECT_EQ(r["gpr"][31], "0x0001F000");
  EXPECT_EQ(r.value("pc", ""), "0x80012344");
  EXPECT_EQ(r.value("cop0_sr", ""), "0x40000401");
  EXPECT_EQ(debug_guest_ra(), 0x1F000u);
}

TEST(DebugInput, TimedPressesRunOutAndRoutesPlayStepByStep) {
  run("{\"cmd\":\"clear_input\"}");
  run("{\"cmd\":\"input_route_clear\"}");
  // -1 means that no override is active. Input state belongs to the process rather than to a
  // fixture, hence the two clearing commands first.
  EXPECT_EQ(debug_server_get_input_override(), -1);
  EXPECT_EQ(run("{\"cmd\":\"press\",\"buttons\":\"0xFFBF\",\"frames\":3}"), "{\"id\":0,\"ok\":true}\n");
  // Each call of the getter uses up one frame of the press, so the number of calls matters: three
  // return the word and the fourth finds it expired.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(debug_server_get_input_override(), 0xFFBF) << i;
  EXPECT_EQ(debug_server_get_input_override(), -1);
  // Held until cleared; pad words are cut to 16 bits on both ports.
  run("{\"cmd\":\"set_input\",\"buttons\":\"0x165535\"}");
  // Quoted digits are hexadecimal here too: 65535 means 0x65535, which is cut to 0x5535, the same
  // word as 0x165535 gives on port 1.
  run("{\"cmd\":\"set_input\",\"buttons\":\"65535\",\"port\":2}");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(debug_server_get_input_override(), 0x5535);
  EXPECT_EQ(debug_server_get_input_override_port2(), 0x5535);
  run("{\"cmd\":\"clear_input\",\"port\":2}");
  EXPECT_EQ(debug_server_get_input_override_port2(), -1);
  EXPECT_EQ(debug_server_get_input_override(), 0x5535);  // port 1 untouched
  run("{\"cmd\":\"clear_input\"}");
  EXPECT_EQ(debug_server_get_input_override(), -1);

  // Three frames of one word, two of another, then nothing.
  EXPECT_EQ(run_json("{\"cmd\":\"input_route_append\",\"frames\":3,\"buttons\":65519}").value("steps", 0), 1);
  EXPECT_EQ(run_json("{\"cmd\":\"input_route_append\",\"frames\":2,\"buttons\":65535}").value("steps", 0), 2);
  EXPECT_EQ(run("{\"cmd\":\"input_route_append\",\"frames\":0,\"buttons\":1}"),
            "{\"id\":0,\"ok\":false,\"error\":\"frames must be positive\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":65536}"),
            "{\"id\":0,\"ok\":false,\"error\":\"buttons must be a 16-bit pad word\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"input_route_start\",\"at_frame\":100,\"after_load\":1}"),
            "{\"id\":0,\"ok\":false,\"error\":\"after_load must be 0 or 1 and cannot combine with at_frame\"}\n");
  EXPECT_EQ(run_json("{\"cmd\":\"input_route_start\"}").value("active", true), true);
  // The two refused appends left no step behind, so the route plays just 3 + 2 frames.
  const int want[] = {0xFFEF, 0xFFEF, 0xFFEF, 0xFFFF, 0xFFFF, -1};
  for (int w : want) EXPECT_EQ(debug_server_get_input_override(), w);
  const nlohmann::json st = run_json("{\"cmd\":\"input_route_status\"}");
  EXPECT_EQ(st.value("active", true), false);
  // The index counts finished steps, so after the end it equals the number of steps.
  EXPECT_EQ(st.value("index", 0), 2);
  EXPECT_EQ(run("{\"cmd\":\"savestate\",\"slot\":12,\"op\":\"save\"}"),
            "{\"id\":0,\"ok\":false,\"error\":\"slot 12 out of range (0..11)\"}\n");
}

TEST(DebugFntrace, TheArmListKeepsThirtyTwoDistinctTargets) {
  run("{\"cmd\":\"fntrace_arm_clear\"}");
  EXPECT_EQ(run("{\"cmd\":\"fntrace_arm\"}"), "{\"id\":0,\"ok\":false,\"error\":\"missing target\"}\n");
  // 33 distinct targets are offered, from 0x80010004 to 0x80010084; the list is full after 32 and
  // the last one is not added.
  for (uint32_t i = 1; i <= 33; ++i)
    run("{\"cmd\":\"fntrace_arm\",\"target\":" + std::to_string(0x80010000u + 4 * i) + "}");  // bare decimal
  // This target is already in the list, so the count would stay the same even if there were room.
  EXPECT_EQ(run_json("{\"cmd\":\"fntrace_arm\",\"target\":\"0x80010004\"}").value("armed", 0), 32);
  const nlohmann::json armed = run_json("fntrace_armed");
  EXPECT_EQ(armed.value("count", 0), 32);
  EXPECT_EQ(armed["targets"][0], "0x80010004");
  // All ones is no address but the switch for recording every function. It takes no slot, so it
  // works with a full list, and target 0 below turns it off together with the list.
  EXPECT_EQ(run_json("{\"cmd\":\"fntrace_arm\",\"target\":\"0xFFFFFFFF\"}").value("armed", 0), 32);
  EXPECT_EQ(fntrace_record_all(), 1);
  run("{\"cmd\":\"fntrace_arm\",\"target\":\"0\"}");
  EXPECT_EQ(fntrace_arm_count(), 0);
  EXPECT_EQ(fntrace_record_all(), 0);

  // From a list: ALL in any case, a number, a word, and a final 0 that
  // clears everything again.
  fntrace_arm_list(nullptr);
  EXPECT_EQ(fntrace_arm_count(), 0);
  // Semicolons, commas and blanks all separate entries. The plain word adds no target, so the
  // second number lands at index 1.
  fntrace_arm_list("all; 0x80010000,word 0x80020000");
  EXPECT_EQ(fntrace_record_all(), 1);
  EXPECT_EQ(fntrace_arm_count(), 2);
  EXPECT_EQ(fntrace_arm_get(1), 0x80020000u);
  // Entries take effect from left to right, so the final 0 undoes both ALL and the address before
  // it.
  fntrace_arm_list("ALL 0x80010000 0");
  EXPECT_EQ(fntrace_record_all(), 0);
  EXPECT_EQ(fntrace_arm_count(), 0);
  EXPECT_EQ(run("fn_entry_dump"), "{\"id\":0,\"ok\":false,\"error\":\"not initialized\"}\n");
}

TEST(DebugStatus, IdleSkipSwitchesAndMissingServicesAnswerTheirErrors) {
  // The switch is a global shared with other tests in the process, so its value is saved here and
  // put back below.
  const int32_t before = g_idle_skip_enabled;
  // The fallback of -1 differs from the expected value, so a reply that lacks the member fails.
  EXPECT_EQ(run_json("{\"cmd\":\"idle_skip\",\"enable\":0}").value("enabled", -1), 0);
  EXPECT_EQ(g_idle_skip_enabled, 0);
  EXPECT_EQ(run_json("{\"cmd\":\"idle_skip\",\"enable\":1}").value("enabled", -1), 1);
  EXPECT_EQ(run_json("{\"cmd\":\"idle_skip\",\"enable\":7}").value("enabled", -1), 1);  // reports only
  g_idle_skip_enabled = before;
  EXPECT_EQ(run("{\"cmd\":\"mod_cmd\"}"), "{\"id\":0,\"ok\":false,\"error\":\"name required\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"mod_cmd\",\"name\":\"x\"}"), "{\"id\":0,\"ok\":false,\"error\":\"unknown mod command\"}\n");
  EXPECT_EQ(run_json("mod_counters")["counters"].size(), 0u);
  // The type of the fallback decides the type read, so an unsigned 64-bit zero keeps 4294967295
  // from being narrowed to an int.
  EXPECT_EQ(run_json("ce_profile")["ce"].value("cur_frame", 0ull), 4294967295ull);
  EXPECT_EQ(run_json("starv_ring").value("total", -1), 0);
}

TEST(RunReport, ReasonsAreEscapedAndGuestPeeksStayInsideRamAndScratchpad) {
  char out[384];
  // The line feed is dropped rather than escaped, while quotes and backslashes each gain a
  // backslash.
  psx_crash_trace_escape_reason(out, sizeof out, "line\none \"quoted\" \\ back");
  EXPECT_STREQ(out, "lineone \\\"quoted\\\" \\\\ back");
  // Once the control characters are dropped nothing remains, and a placeholder takes the place of
  // an empty reason.
  psx_crash_trace_escape_reason(out, sizeof out, "\n\t");
  EXPECT_STREQ(out, "(unknown)");

  memory_init("");
  uint8_t buf[64];
  // RAM ends at 0x80200000, so 16 of the 64 bytes asked for remain. The scratchpad's 1024 bytes
  // end at 0x1F800400, which again leaves 16.
  EXPECT_EQ(crash_peek_guest(0x801FFFF0u, buf, 64), 16u);     // clamped at the end of RAM
  EXPECT_EQ(crash_peek_guest(0x1F8003F0u, buf, 64), 16u);     // and of the scratchpad
  EXPECT_EQ(crash_peek_guest(0x1F801000u, buf, 64), 0u);      // device registers are never read
  EXPECT_EQ(crash_peek_guest(0xBFC00000u, buf, 64), 0u);      // nor the ROM
}

}  // namespace
