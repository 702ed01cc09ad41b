// The projection scale of game.toml: valid values come back as they are,
// a missing table or key gives 1.0, and every refusal is reported on
// standard error with its reason and gives 1.0.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../support/scratch_folder.h"
#include "config/projection_scale_config.h"

namespace {

class ProjectionScale : public ScratchFolder {
 protected:
  ProjectionScale() : ScratchFolder("tav_projscale") {}
  // Each call overwrites the same game.toml. The stream is a temporary, so it is flushed and
  // closed before the path is returned and the loader sees the whole text.
  std::string file(const std::string& text) {
    const std::string p = dir_ + "/game.toml";
    std::ofstream(p) << text;
    return p;
  }
};

TEST_F(ProjectionScale, ValuesAndRefusals) {
  // 8 is still allowed and 8.0001 is not, while 0 is already refused. Integers are taken as
  // numbers, but a quoted "2" is not converted.
  struct Case {
    const char* text;
    double want;
    const char* reason;  // null: no message
  } cases[] = {
      {"[video]\nfov_scale = 8\n", 8.0, nullptr},
      {"[video]\nfov_scale = 3\n", 3.0, nullptr},
      {"[video]\nfov_scale = 1.25\n", 1.25, nullptr},
      {"[video]\nother = 1\n", 1.0, nullptr},
      {"[game]\nname = \"x\"\n", 1.0, nullptr},
      {"[video]\nfov_scale = 8.0001\n", 1.0, "must be > 0 and <= 8"},
      {"[video]\nfov_scale = 0\n", 1.0, "must be > 0 and <= 8"},
      {"[video]\nfov_scale = \"2\"\n", 1.0, "must be a number"},
      {"video = 3\n", 1.0, "not a table"},
      {"[video\n", 1.0, "fov_scale ignored"},
  };
  for (const Case& c : cases) {
    const std::string path = file(c.text);
    testing::internal::CaptureStderr();
    const double v = psx_projection_scale_load_config(path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    // Exact comparison works because 8, 3, 1.25 and 1 have exact binary forms.
    EXPECT_EQ(v, c.want) << c.text;
    // The message is checked in pieces, so the wording around the reason, such as a parser's own
    // text, may vary.
    if (c.reason) {
      EXPECT_NE(err.find("tavrun: [video] fov_scale ignored ("), std::string::npos) << c.text;
      EXPECT_NE(err.find(c.reason), std::string::npos) << err;
      EXPECT_NE(err.find("; using 1.0 (faithful)"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "") << c.text;
    }
  }
  testing::internal::CaptureStderr();
  // Unlike a missing key, which is silent, a missing file is reported.
  EXPECT_EQ(psx_projection_scale_load_config((dir_ + "/missing.toml").c_str()), 1.0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("fov_scale ignored"), std::string::npos);
}

}  // namespace
