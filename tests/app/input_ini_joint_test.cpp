// input.ini across the two programs: what the launcher's gamepad-mapping
// store writes, the runtime's reader (load_input_config) turns into the
// same controller maps. Expected sources are SDL 3's numbers of the names
// (button a 0, b 1, y 3; axis lefty 1, righttrigger 5).
#include <gtest/gtest.h>

#include <fstream>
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

}  // namespace
