// Package-scoped function overrides and the replacement table, through the
// execution core's override table and the RAM-code dispatcher's question.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "plugin_fixture.h"
#include "psx_dispatch.h"

using namespace TavrunV4;
using plugfix::calls;
using plugfix::running;

namespace {

constexpr uint32_t kFn = 0x80017000u;
constexpr uint32_t kRa = 0x80010040u;
constexpr uint32_t kPc = 0x80017004u;

int take(CPUState* cpu) {
  calls().push_back("take as " + running() + (state().current_cpu == cpu ? " on guest" : ""));
  return 1;
}
int decline(CPUState*) {
  calls().push_back("decline");
  return 0;
}
int take_and_move_ra(CPUState* cpu) {
  cpu->gpr[PSX_R_RA] = 0x80099999u;
  return 1;
}

class Overrides : public plugfix::PluginPlan {
 protected:
  void SetUp() override {
    PluginPlan::SetUp();
    cpu_.gpr[PSX_R_RA] = kRa;
    cpu_.pc = kPc;
  }
};

}  // namespace

TEST_F(Overrides, RegistrationRefusesBadNamesAndArguments) {
  const uint32_t guards[4] = {1, 2, 3, 4};
  struct Case {
    const char* name;
    uint32_t address;
    bool callback;
    const uint32_t* guards;
    uint32_t count;
    int32_t cycles;
    int result;
  };
  const Case cases[] = {
      {"p", kFn, true, nullptr, 0, 0, 1},          // no guard at all: accepted
      {"p:draw", kFn, true, guards, 4, -1, 1},     // a further text after the id
      {"p:", kFn, true, nullptr, 0, 0, 0},         // nothing after the colon
      {":draw", kFn, true, nullptr, 0, 0, 0},      // no plugin id
      {"", kFn, true, nullptr, 0, 0, 0},
      {"q", 0x80000000u, true, nullptr, 0, 0, 0},  // zero in its low 29 bits
      {"q", kFn + 2, true, nullptr, 0, 0, 0},      // not word-aligned
      {"q", kFn, false, nullptr, 0, 0, 0},
      {"q", kFn, true, guards, 5, 0, 0},
      {"q", kFn, true, nullptr, 2, 0, 0},          // guard words promised, none given
      {"q", kFn, true, nullptr, 0, -2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.address) + " " + std::to_string(c.count));
    EXPECT_EQ(psx_mod_register_function_override(c.name, c.address, c.callback ? take : nullptr, c.guards, c.count,
                                                 c.cycles),
              c.result);
  }
  ASSERT_EQ(function_override_plugins().size(), 2u);
  EXPECT_EQ(function_override_plugins()[1].plugin_id, "p");
  EXPECT_EQ(function_override_plugins()[1].guard_words[3], 4u);
  // The registry knows the plugin id even though it has no other callback.
  EXPECT_TRUE(mod_plugin_registered("p"));
  // The same name at the same address once; at another address again.
  EXPECT_EQ(psx_mod_register_function_override("p", kFn, take, nullptr, 0, 0), 0);
  EXPECT_EQ(psx_mod_register_function_override("p", kFn + 4, take, nullptr, 0, 0), 1);
}

TEST_F(Overrides, AnArmedOverrideRunsAsItsPluginWhileItsGuardHolds) {
  const uint32_t guard[1] = {0x27BDFFE8u};  // addiu sp, sp, -24
  ASSERT_EQ(psx_mod_register_function_override("p:fn", kFn, take, guard, 1, 0), 1);
  ASSERT_EQ(psx_mod_register_function_override("absent", kFn + 0x100, take, nullptr, 0, 0), 1);
  plan({"p"});
  activate();
  ASSERT_EQ(mod_runtime_activation_error(), nullptr);
  EXPECT_TRUE(function_override_plugins()[0].armed);
  EXPECT_FALSE(function_override_plugins()[1].armed);  // its plugin is not in the plan
  ASSERT_NE(g_psx_func_override_hook, nullptr);
  psx_write_word(kFn, guard[0]);
  EXPECT_EQ(g_psx_func_override_hook(&cpu_, kFn & 0x1FFFFFFFu), 1);
  EXPECT_EQ(calls(), std::vector<std::string>{"take as p on guest"});
  EXPECT_EQ(running(), "-");
  // Other code at the address: the guest's own function runs.
  psx_write_word(kFn, 0);
  calls().clear();
  EXPECT_EQ(g_psx_func_override_hook(&cpu_, kFn & 0x1FFFFFFFu), 0);
  EXPECT_TRUE(calls().empty());
}

TEST_F(Overrides, ReplacementsAreKeyedByTheMaskedAddress) {
  // Set through KSEG0, asked and removed through KUSEG.
  ASSERT_EQ(psx_mod_set_function_replacement(kFn, take), 1);
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, kFn & 0x1FFFFFFFu), 1);
  EXPECT_EQ(cpu_.pc, kRa);
  ASSERT_EQ(psx_mod_set_function_replacement(kFn & 0x1FFFFFFFu, nullptr), 1);
  cpu_.pc = kPc;
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, kFn), 0);
  EXPECT_EQ(cpu_.pc, kPc);
  // Removing what is not there is no error; bad addresses are.
  EXPECT_EQ(psx_mod_set_function_replacement(kFn, nullptr), 1);
  EXPECT_EQ(psx_mod_set_function_replacement(0, take), 0);
  EXPECT_EQ(psx_mod_set_function_replacement(kFn + 1, take), 0);
  // A callback that declines lets the guest function run.
  ASSERT_EQ(psx_mod_set_function_replacement(kFn, decline), 1);
  calls().clear();
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, kFn), 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"decline"});
  // A callback's change of ra is not followed.
  ASSERT_EQ(psx_mod_set_function_replacement(kFn, take_and_move_ra), 1);
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, kFn), 1);
  EXPECT_EQ(cpu_.pc, kRa);
}

// Rows that leave the table move others within it, and addresses 16 KiB
// apart share the dispatch filter's bit: each row is still found at its
// own address and only there.
TEST_F(Overrides, RowsAreFoundAtTheirAddressesAfterOthersLeave) {
  const uint32_t a = 0x80020000u, b = 0x80024000u, c = 0x80028000u;  // 16 KiB apart
  ASSERT_EQ(psx_mod_set_function_replacement(a, take), 1);
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, b), 0) << "an address sharing the filter's bit";
  ASSERT_EQ(psx_mod_set_function_replacement(b, take), 1);
  ASSERT_EQ(psx_mod_set_function_replacement(c, take), 1);
  ASSERT_EQ(psx_mod_set_function_replacement(a, nullptr), 1);  // c moves into a's row
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, a), 0);
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, b), 1);
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, c), 1);
  ASSERT_EQ(psx_mod_set_function_replacement(0x80020004u, take), 1);
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, 0x80020004u), 1);
  psx_mod_clear_function_replacements();
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, b), 0);
}

TEST_F(Overrides, TheReplacementTableHoldsSixtyFour) {
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(psx_mod_set_function_replacement(0x80020000u + 4 * i, decline), 1) << i;
  EXPECT_EQ(psx_mod_set_function_replacement(0x80020000u + 4 * 64, decline), 0);
  // An address already in the table takes a new callback while it is full.
  EXPECT_EQ(psx_mod_set_function_replacement(0xA0020000u + 4 * 63, take), 1);
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, 0x80020000u + 4 * 63), 1);
  // Activation drops them all.
  plan({});
  activate();
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, 0x80020000u + 4 * 63), 0);
}

namespace {
int32_t s_depth_inside = -1;
int report_depth(CPUState*) {
  s_depth_inside = psx_mod_function_replacement_depth();
  calls().push_back(psx_mod_function_entry_active() ? "active" : "idle");
  return 1;
}
}  // namespace

TEST_F(Overrides, AReplacementInProgressMakesTheMomentUnsafeForASnapshot) {
  ASSERT_EQ(psx_mod_set_function_replacement(kFn, report_depth), 1);
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, kFn), 1);
  EXPECT_EQ(s_depth_inside, 1);
  EXPECT_EQ(calls(), std::vector<std::string>{"active"});
  EXPECT_EQ(psx_mod_function_replacement_depth(), 0);
  EXPECT_EQ(psx_mod_function_entry_active(), 0);
}
