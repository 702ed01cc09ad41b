// input.ini across the two programs: what the launcher's gamepad-mapping
// store writes, the runtime's reader (load_input_config) turns into the
// same controller maps. Expected sources are SDL 3's numbers of the names
// (button a 0, b 1, y 3; axis lefty 1, righttrigger 5).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "../support/scratch_folder.h"
#include "app/input_seat.h"
#include "base/runtime_files.h"
#include "launcher/kvu_pad_binds.h"

namespace {

using Src = PsxButtonSource;
constexpr int kButton = 1, kAxisPos = 2, kAxisNeg = 3;
const char kGuid[] = "030000005e0400008e02000014010000";

class InputIniJoint : public ScratchFolder {
 protected:
  InputIniJoint() : ScratchFolder("input_ini_joint") {}
  void TearDown() override {
    runtime_files_set_module_path(nullptr);
    ScratchFolder::TearDown();
  }
  std::string ini() const { return dir_ + "/input.ini"; }
  // The runtime's problems with the file (an unknown key is one).
  std::string runtime_reads() {
    runtime_files_set_module_path((dir_ + "/tavrun").c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    load_input_config((dir_ + "/tavrun").c_str());
    testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr();
  }
  static std::vector<Src> sources(const PsxControllerMap& m, const char* control) {
    for (const PsxButtonMap& c : m)
      if (std::string(c.name) == control) return c.sources;
    ADD_FAILURE() << "no control " << control;
    return {};
  }
  static const PsxControllerMap* pad_map(const char* guid) {
    auto it = controller_maps_by_guid.find(guid);
    return it == controller_maps_by_guid.end() ? nullptr : &it->second;
  }
};

TEST_F(InputIniJoint, TheRuntimeReadsTheBindsTheLauncherWrote) {
  const struct {
    const char* what;
    const char* file;  // written before the launcher's edit; nullptr: none
    std::function<void(const char*)> edit;
    const char* guid;  // the map checked; nullptr: the default map
    const char* control;
    std::vector<Src> expected;
  } cases[] = {
      {"a new file's defaults", nullptr, [](const char* p) { kvu_pad_binds_init(&kPsxPadSpec, p); }, nullptr,
       "cross", {{kButton, 0}}},
      {"a pad's button", nullptr,
       [](const char* p) { kvu_pad_binds_set(&kPsxPadSpec, p, kGuid, 6, KVU_PAD_KIND_BUTTON, 1, 0); }, kGuid,
       "cross", {{kButton, 1}}},
      {"the default map is not the pad's", nullptr,
       [](const char* p) { kvu_pad_binds_set(&kPsxPadSpec, p, kGuid, 6, KVU_PAD_KIND_BUTTON, 1, 0); }, nullptr,
       "cross", {{kButton, 0}}},
      {"a pad's axis half", nullptr,
       [](const char* p) { kvu_pad_binds_set(&kPsxPadSpec, p, kGuid, 16, KVU_PAD_KIND_AXIS, 1, -1); }, kGuid,
       "ls_up", {{kAxisNeg, 1}}},
      {"a trigger as an axis", nullptr,
       [](const char* p) { kvu_pad_binds_set(&kPsxPadSpec, p, kGuid, 0, KVU_PAD_KIND_AXIS, 5, 1); }, kGuid, "up",
       {{kAxisPos, 5}}},
      {"an unbound button reads as none", nullptr,
       [](const char* p) { kvu_pad_binds_set(&kPsxPadSpec, p, kGuid, 5, 0, 0, 0); }, kGuid, "circle", {}},
      {"a listed second source is dropped by the store", "[mapping]\ntriangle = Y, a\nls_up = lefty-\n",
       [](const char* p) { kvu_pad_binds_remember(&kPsxPadSpec, p, kGuid, "Pad", -1); }, nullptr, "triangle",
       {{kButton, 3}}},
      {"a reset pad is the defaults again", nullptr,
       [](const char* p) {
         kvu_pad_binds_set(&kPsxPadSpec, p, kGuid, 15, KVU_PAD_KIND_BUTTON, 0, 0);
         kvu_pad_binds_reset(&kPsxPadSpec, p, kGuid);
       },
       kGuid, "select", {{kButton, 4}}},
      {"[controller] is carried: a switched-off controller stays off",
       "; mine\n[controller]\nenabled = false\n[mapping]\nls_up = lefty-\n",
       [](const char* p) { kvu_pad_binds_set(&kPsxPadSpec, p, kGuid, 6, KVU_PAD_KIND_BUTTON, 1, 0); }, kGuid,
       "cross", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(ini().c_str());
    if (c.file) std::ofstream(ini(), std::ios::binary) << c.file;
    kvu_pad_binds_init(&kPsxPadSpec, ini().c_str());
    c.edit(ini().c_str());
    EXPECT_EQ(runtime_reads().find(ini()), std::string::npos);  // every line it wrote is the runtime's
    const PsxControllerMap* m = c.guid ? pad_map(c.guid) : &controller_map;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(sources(*m, c.control), c.expected);
  }
}

// The launcher shows 16 pads; the runtime binds more. A file of 20 pads,
// one bind changed in the launcher: the runtime still binds pads 17 to 20
// as the file had them, sources the launcher does not model included.
TEST_F(InputIniJoint, PadsPastTheLaunchersSixteenKeepTheirBinds) {
  const auto guid = [](int n) {
    char g[33];
    std::snprintf(g, sizeof g, "03000000%024x", n);
    return std::string(g);
  };
  const char* cross[21] = {};
  for (int n = 1; n <= 16; ++n) cross[n] = "a";
  cross[17] = "x, a";
  cross[18] = "none";
  cross[19] = "y";
  cross[20] = "b";
  std::string text = "[mapping]\nls_up = lefty-\n";
  for (int n = 1; n <= 20; ++n) text += "[mapping." + guid(n) + "]\ncross = " + cross[n] + "\n";
  std::ofstream(ini(), std::ios::binary) << text;
  testing::internal::CaptureStderr();
  kvu_pad_binds_init(&kPsxPadSpec, ini().c_str());
  kvu_pad_binds_set(&kPsxPadSpec, ini().c_str(), guid(3).c_str(), 6, KVU_PAD_KIND_BUTTON, 1, 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(runtime_reads().find(ini()), std::string::npos);
  EXPECT_EQ(controller_maps_by_guid.size(), 20u);
  const std::vector<Src> expected[] = {
      {{kButton, 1}},                // pad 3, changed
      {{kButton, 0}},                // pad 16
      {{kButton, 2}, {kButton, 0}},  // pad 17: both sources
      {},                            // pad 18: none
      {{kButton, 3}},                // pad 19
      {{kButton, 1}},                // pad 20
  };
  const int pads[] = {3, 16, 17, 18, 19, 20};
  for (size_t i = 0; i < std::size(pads); ++i) {
    SCOPED_TRACE(pads[i]);
    const PsxControllerMap* m = pad_map(guid(pads[i]).c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(sources(*m, "cross"), expected[i]);
  }
}

// A line the runtime takes for a section header is one for the launcher
// too: a form feed before "[mapping]" inside a pad's section the launcher
// carries would otherwise rebind the runtime's default map behind the
// launcher's back once the carried lines stand after its own [mapping].
TEST_F(InputIniJoint, CarriedLinesBeginNoSectionTheLauncherDoesNotSee) {
  std::string text = "[mapping]\nls_up = lefty-\n";
  for (int n = 1; n <= 17; ++n) text += "[mapping.aa" + std::to_string(10 + n) + "]\ncross = a\n";
  text += "\f[mapping]\ncross = x\n";
  std::ofstream(ini(), std::ios::binary) << text;
  testing::internal::CaptureStderr();
  kvu_pad_binds_init(&kPsxPadSpec, ini().c_str());
  kvu_pad_binds_set(&kPsxPadSpec, ini().c_str(), "aa11", 5, KVU_PAD_KIND_BUTTON, 1, 0);  // a rewrite
  testing::internal::GetCapturedStderr();
  char label[64];
  kvu_pad_binds_label(&kPsxPadSpec, ini().c_str(), "", 6, label, sizeof label);
  EXPECT_STREQ(label, "x");
  runtime_reads();
  EXPECT_EQ(sources(controller_map, "cross"), (std::vector<Src>{{kButton, 2}}));
  const PsxControllerMap* m = pad_map("aa27");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(sources(*m, "cross"), (std::vector<Src>{{kButton, 0}}));
}

}  // namespace
