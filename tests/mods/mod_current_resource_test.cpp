// The running plugin's resources in the committed plan: which resource a
// plugin reaches, and how its path and bytes are handed out.
#include "mods/mod_current_resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mod_runtime_internal.h"

using namespace TavrunV4;

namespace {

class CurrentResource : public testing::Test {
 protected:
  void SetUp() override {
    RuntimeMods& m = state();
    m.initialized = true;
    m.plan = ModResolution();
    m.plan.ok = true;
    m.plan.plugins.push_back({"p.one", "pkg", "look"});
    m.plan.plugins.push_back({"p.two", "pkg", "other"});
    bytes_ = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3, 4, 5});
    m.plan.resources.push_back({"pkg", "look", "art", "/packs/art.png", "", "", bytes_});
    m.plan.resources.push_back({"pkg", "look", "empty", "", "", "", nullptr});
    m.plan.resources.push_back({"pkg", "other", "pack", "/packs/other", "", "", nullptr});
    m.current_plugin = &m.plan.plugins[0];
  }
  void TearDown() override {
    RuntimeMods& m = state();
    m.current_plugin = nullptr;
    m.plan = ModResolution();
    m.initialized = false;
  }
  // The result and text of a path request into a buffer of capacity bytes
  // that starts out filled with 'x'.
  static std::pair<int, std::string> path(const char* id, uint32_t capacity) {
    std::vector<char> out(capacity + 1, 'x');
    const int r = psx_mod_current_resource_path(id, out.data(), capacity);
    return {r, capacity ? std::string(out.data(), strnlen(out.data(), capacity)) : std::string()};
  }
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

}  // namespace

TEST_F(CurrentResource, APathIsCopiedOnlyWithRoomForItsNul) {
  const std::string art = "/packs/art.png";  // 14 bytes
  struct Case {
    const char* id;
    uint32_t capacity;
    int result;
    std::string text;
  };
  const Case cases[] = {
      {"art", 15, 1, art},
      {"art", 14, 0, ""},      // the path's length: no room for the NUL
      {"empty", 64, 0, ""},    // an empty path is no path
      {"pack", 64, 0, ""},     // another feature's resource
      {"missing", 64, 0, ""},
      {"", 64, 0, ""},
      {nullptr, 64, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id ? c.id : "(null)") + " " + std::to_string(c.capacity));
    EXPECT_EQ(path(c.id, c.capacity), std::make_pair(c.result, c.text));
  }
  EXPECT_EQ(psx_mod_current_resource_path("art", nullptr, 64), 0);
}

TEST_F(CurrentResource, NothingIsReachedWithoutARunningPluginOrAUsablePlan) {
  RuntimeMods& m = state();
  m.current_plugin = &m.plan.plugins[1];
  EXPECT_EQ(path("pack", 64), std::make_pair(1, std::string("/packs/other")));
  EXPECT_EQ(path("art", 64).first, 0);
  m.current_plugin = nullptr;
  EXPECT_EQ(path("pack", 64).first, 0);
  m.current_plugin = &m.plan.plugins[1];
  m.plan.ok = false;
  EXPECT_EQ(path("pack", 64).first, 0);
  m.plan.ok = true;
  m.initialized = false;
  EXPECT_EQ(path("pack", 64).first, 0);
  const uint8_t* data = bytes_->data();
  uint64_t size = 9;
  EXPECT_EQ(psx_mod_current_resource_bytes("art", &data, &size), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(CurrentResource, BytesAreThePlansOwnAndOnlyWhereLoaded) {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(psx_mod_current_resource_bytes("art", &data, &size), 1);
  EXPECT_EQ(data, bytes_->data());
  EXPECT_EQ(size, 5u);
  // A resource without loaded bytes, and an unknown one, answer null and 0.
  for (const char* id : {"empty", "missing", "pack"}) {
    SCOPED_TRACE(id);
    data = bytes_->data();
    size = 3;
    EXPECT_EQ(psx_mod_current_resource_bytes(id, &data, &size), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
  }
}
