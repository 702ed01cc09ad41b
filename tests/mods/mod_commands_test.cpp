// The command registry: its limits on names and entries, replacement of a
// handler, and how a run hands the buffer over and ends its text.
#include "mods/mod_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using TavrunV4::mod_clear_commands_for_tests;

namespace {

int s_seen_capacity = 0;
std::string s_seen_args;

// Fills the whole buffer without a terminating NUL and answers 7.
int fill(const char* args, char* out, int capacity) {
  s_seen_args = args;
  s_seen_capacity = capacity;
  for (int i = 0; i < capacity; ++i) out[i] = 'z';
  return 7;
}

int answer_one(const char*, char* out, int) {
  out[0] = '1';
  out[1] = '\0';
  return 1;
}

int answer_two(const char*, char* out, int) {
  out[0] = '2';
  out[1] = '\0';
  return 2;
}

// A handler that registers a command while it runs: the registry's lock
// must not be held around the call.
int registers(const char*, char*, int) { return psx_mod_register_command("added-inside", answer_one); }

class Commands : public testing::Test {
 protected:
  void SetUp() override { mod_clear_commands_for_tests(); }
  void TearDown() override { mod_clear_commands_for_tests(); }
};

}  // namespace

TEST_F(Commands, NamesOfOneTo63BytesWithAHandlerAreTaken) {
  const std::string name63(63, 'a'), name64(64, 'b');
  struct Case {
    const char* name;
    PsxModCommandHandler handler;
    int result;
  };
  const Case cases[] = {
      {name63.c_str(), answer_one, 1},
      {name64.c_str(), answer_one, 0},
      {"", answer_one, 0},
      {nullptr, answer_one, 0},
      {"no-handler", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? std::to_string(std::string(c.name).size()) + " bytes" : "null");
    EXPECT_EQ(psx_mod_register_command(c.name, c.handler), c.result);
  }
  char out[8];
  EXPECT_EQ(psx_mod_run_command(name63.c_str(), "", out, sizeof out), 1);
  EXPECT_EQ(psx_mod_run_command(name64.c_str(), "", out, sizeof out), -1);
  EXPECT_EQ(psx_mod_run_command("no-handler", "", out, sizeof out), -1);
}

TEST_F(Commands, TheSeventeenthNameIsRefusedAndAKnownNameGetsTheNewHandler) {
  for (int i = 0; i < 16; ++i) ASSERT_EQ(psx_mod_register_command(("c" + std::to_string(i)).c_str(), answer_one), 1);
  EXPECT_EQ(psx_mod_register_command("c16", answer_one), 0);
  char out[8];
  EXPECT_EQ(psx_mod_run_command("c16", "", out, sizeof out), -1);
  // A full table still replaces the handler of a name it holds.
  EXPECT_EQ(psx_mod_register_command("c5", answer_two), 1);
  EXPECT_EQ(psx_mod_run_command("c5", "", out, sizeof out), 2);
  EXPECT_STREQ(out, "2");
  EXPECT_EQ(psx_mod_run_command("c4", "", out, sizeof out), 1);
}

TEST_F(Commands, ARunEndsTheTextWithinTheBufferAndRefusesWithoutOne) {
  ASSERT_EQ(psx_mod_register_command("fill", fill), 1);
  char out[6] = "xxxxx";
  EXPECT_EQ(psx_mod_run_command("fill", "a b", out, sizeof out), 7);
  EXPECT_EQ(s_seen_args, "a b");
  EXPECT_EQ(s_seen_capacity, 6);
  EXPECT_EQ(std::string(out), "zzzzz");  // the last byte forced to NUL
  // Capacity 1: the handler sees 1 and the text ends up empty.
  EXPECT_EQ(psx_mod_run_command("fill", nullptr, out, 1), 7);
  EXPECT_EQ(s_seen_capacity, 1);
  EXPECT_EQ(s_seen_args, "");  // a null argument text arrives as ""
  EXPECT_EQ(out[0], '\0');
  // No buffer: nothing runs and nothing is written.
  s_seen_capacity = -5;
  char untouched[4] = "abc";
  EXPECT_EQ(psx_mod_run_command("fill", "", untouched, 0), -1);
  EXPECT_EQ(psx_mod_run_command("fill", "", nullptr, 4), -1);
  EXPECT_EQ(s_seen_capacity, -5);
  EXPECT_STREQ(untouched, "abc");
  // An unknown or null name empties the buffer and answers -1.
  EXPECT_EQ(psx_mod_run_command("nothing", "", untouched, sizeof untouched), -1);
  EXPECT_STREQ(untouched, "");
  std::strcpy(untouched, "abc");
  EXPECT_EQ(psx_mod_run_command(nullptr, "", untouched, sizeof untouched), -1);
  EXPECT_STREQ(untouched, "");
}

TEST_F(Commands, AHandlerMayRegisterACommandWhileItRuns) {
  ASSERT_EQ(psx_mod_register_command("register", registers), 1);
  char out[8];
  EXPECT_EQ(psx_mod_run_command("register", "", out, sizeof out), 1);
  EXPECT_EQ(psx_mod_run_command("added-inside", "", out, sizeof out), 1);
  EXPECT_STREQ(out, "1");
}
