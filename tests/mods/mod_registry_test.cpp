// The registries of compiled-in plugins and built-in resolvers, and the
// plugin audit over manifest folders.
#include <gtest/gtest.h>

#include "mods/mod_registry.h"
#include "mods_fixture.h"

using namespace TavrunV4;
using namespace modfix;

namespace {

// The callbacks add 1 and 100, so the sum tells which of them ran and how often: 1 means first()
// once and second() not at all.
int g_calls = 0;
std::string g_order;
void first() { g_calls += 1; }
void second() { g_calls += 100; }
void reset_b() { g_order += "b"; }
void reset_a() { g_order += "a"; }
// The hooks do nothing, since the tests below check whether a registration is accepted and do not
// run guest code.
void entry(CPUState*, uint32_t) {}
int filter(CPUState*, uint32_t) { return 0; }
uint32_t mem(const CPUState*, uint32_t, uint32_t, uint32_t ea) { return ea; }

// The upper six bits are the operation: 0x23 for the load and 0x09 for the addition. The pair
// gives one instruction that accesses memory and one that does not.
constexpr uint32_t kLw = 0x8C820000;     // lw v0,0(a0)
constexpr uint32_t kAddiu = 0x24420001;  // addiu v0,v0,1

class Registry : public ModsFolder {
 protected:
  void SetUp() override {
    ModsFolder::SetUp();
    ids_before_ = mod_registered_plugin_ids();
  }
  std::vector<std::string> ids_before_;
};

}  // namespace

// No test here registers this id, so finding it shows that it was in the registry before the first
// test ran.
TEST_F(Registry, AStaticConstructorRegistersBeforeMain) {
  EXPECT_TRUE(mod_plugin_registered("test.static"));
  const auto ids = mod_registered_plugin_ids();
  EXPECT_NE(std::find(ids.begin(), ids.end(), "test.static"), ids.end());
}

TEST_F(Registry, TheFirstRegistrationWinsAndBadIdsCreateNothing) {
  g_calls = 0;
  EXPECT_TRUE(mod_register_activation_plugin("test.first", first));
  // The refused callback must not replace the first one; the sum of 1 after the call below
  // confirms it.
  EXPECT_FALSE(mod_register_activation_plugin("test.first", second));
  mod_invoke_activation_plugin("test.first");
  EXPECT_EQ(g_calls, 1);
  mod_invoke_activation_plugin("test.unknown");  // nothing happens
  // In turn a leading full stop, a trailing one, a capital letter and an empty id.
  for (const char* id : {".lead", "trail.", "Upper", ""})
    EXPECT_FALSE(mod_register_vblank_plugin(id, first)) << id;
  EXPECT_FALSE(mod_register_vblank_plugin("test.null", nullptr));
  EXPECT_FALSE(mod_plugin_registered("test.null"));
  EXPECT_EQ(psx_mod_register_vblank_plugin(nullptr, first), 0);
  // A marker alone makes an id known but not listed.
  EXPECT_TRUE(mod_register_function_override_marker("test.marker"));
  EXPECT_FALSE(mod_register_function_override_marker("test.marker"));
  EXPECT_TRUE(mod_plugin_registered("test.marker"));
  const auto ids = mod_registered_plugin_ids();
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "test.marker"), ids.end());
  // Session resets run in id order, whatever the registration order.
  g_order.clear();
  // The later id is registered first. Registration order would give ba, so ab proves the sorting.
  ASSERT_TRUE(mod_register_session_reset_plugin("test.zb", reset_b));
  ASSERT_TRUE(mod_register_session_reset_plugin("test.za", reset_a));
  mod_reset_plugin_sessions();
  EXPECT_EQ(g_order, "ab");
}

TEST_F(Registry, HookAddressesAndTheirWindows) {
  // Entry and filter hooks share one list per plugin, compared in the low 29 bits.
  EXPECT_TRUE(mod_register_function_entry_plugin("test.h1", 0x80010000, entry));
  // Masked to 29 bits, 0x80010000 becomes 0x00010000, so this is the same address for the same
  // plugin and is refused. The next line shows that another plugin may hook it.
  EXPECT_FALSE(mod_register_function_filter_plugin("test.h1", 0x00010000, filter));
  EXPECT_TRUE(mod_register_function_filter_plugin("test.h2", 0x00010000, filter));
  // Address 0 is refused although the plugin has no hook there.
  EXPECT_FALSE(mod_register_function_entry_plugin("test.h1", 0, entry));
  // Guest functions: 0x0F000000-0x0FFFFFFF in any view, one plugin per address.
  EXPECT_TRUE(mod_register_guest_function_plugin("test.g1", 0x8F000000, entry));
  EXPECT_EQ(mod_guest_functions("test.g1").at(0).address, 0x0F000000u);
  // Both 0x8F000000 and 0xAF000000 mean 0x0F000000, which test.g1 already holds.
  EXPECT_FALSE(mod_register_guest_function_plugin("test.g2", 0xAF000000, entry));
  // An address must be a multiple of four; the next line tries the word just below the window and
  // the one after it the last word inside.
  EXPECT_FALSE(mod_register_guest_function_plugin("test.g2", 0x8F000002, entry));
  EXPECT_FALSE(mod_register_guest_function_plugin("test.g2", 0x8EFFFFFC, entry));
  EXPECT_TRUE(mod_register_guest_function_plugin("test.g2", 0x8FFFFFFC, entry));
  EXPECT_FALSE(mod_register_guest_function_plugin("test.g2", 0xCF000000, entry));
  // Instruction hooks: the first 8 MB of RAM.
  EXPECT_FALSE(mod_register_instruction_plugin("test.i", 0x80800000, kLw, entry));
  EXPECT_TRUE(mod_register_instruction_plugin("test.i", 0xA07FFFFC, kLw, entry));
  EXPECT_EQ(mod_instruction_hooks("test.i").at(0).address, 0x007FFFFCu);
  // Memory-address hooks need a load or store; one after an instruction
  // hook at the address is accepted, an instruction hook after one is not.
  EXPECT_FALSE(mod_register_memory_address_plugin("test.m", 0x80001000, kAddiu, mem));
  EXPECT_TRUE(mod_register_instruction_plugin("test.m", 0x80001000, kLw, entry));
  EXPECT_TRUE(mod_register_memory_address_plugin("test.m", 0x80001000, kLw, mem));
  EXPECT_FALSE(mod_register_memory_address_plugin("test.m", 0x80001000, kLw, mem));
  EXPECT_TRUE(mod_register_memory_address_plugin("test.m", 0x80001004, kLw, mem));
  EXPECT_FALSE(mod_register_instruction_plugin("test.m", 0x80001004, kLw, entry));
}

TEST_F(Registry, BuiltInResolversAndPreparers) {
  const ModBuiltinResolver r = [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                                  std::vector<ModResolution::Write>&, std::vector<std::string>&) { return true; };
  EXPECT_TRUE(mod_register_builtin_resolver("test.r", r));
  EXPECT_FALSE(mod_register_builtin_resolver("test.r", r));
  EXPECT_FALSE(mod_register_builtin_resolver("Bad", r));
  EXPECT_FALSE(mod_register_builtin_resolver("test.empty", ModBuiltinResolver()));
  const ModPrepareFn p = [](const ModPrepareContext&, std::map<std::string, fs::path>&, std::string&) {
    return true;
  };
  EXPECT_TRUE(mod_register_media_preparer("test.p", p));
  EXPECT_FALSE(mod_register_media_preparer("test.p", p));
  // A preparer without its first function is refused even when the second one is given.
  EXPECT_FALSE(mod_register_media_preparer("test.q", ModPrepareFn(), p));
  // Resolvers are kept for the process, so the ones added here are removed again.
  mod_clear_builtin_resolvers_for_tests();
  EXPECT_TRUE(builtin_resolvers().empty());
}

TEST_F(Registry, AuditReportsRegisteredIdsNoManifestDeclares) {
  write_file(root() / "pkgs" / "a" / "manifest.toml",
             head(5, "a") + feature("f") + "[[plugin]]\nfeature = \"f\"\nid = \"test.static\"\n");
  // This manifest cannot be read, so it counts as an error and not as a manifest; together with
  // the folder that does not exist it gives the two errors below.
  write_file(root() / "pkgs" / "b" / "manifest.toml", "format_version = 99\n");
  const ModPluginAudit audit = mod_audit_registered_plugins({root() / "pkgs", root() / "none"});
  EXPECT_EQ(audit.manifests, 1u);
  EXPECT_EQ(audit.declared, std::vector<std::string>{"test.static"});
  ASSERT_EQ(audit.errors.size(), 2u);
  EXPECT_NE(audit.errors[0].find("b/manifest.toml: "), std::string::npos) << audit.errors[0];
  EXPECT_EQ(audit.errors[1], (root() / "none").string() + ": not a directory");
  // The number of registered ids depends on which tests ran earlier in the process, so the
  // expected count is taken from the registry, less the one id that package a declares.
  const auto ids = mod_registered_plugin_ids();
  EXPECT_EQ(audit.undeclared.size(), ids.size() - 1);
  EXPECT_EQ(std::find(audit.undeclared.begin(), audit.undeclared.end(), "test.static"), audit.undeclared.end());
  fs::remove_all(root() / "pkgs");
}
