// The screenshot handshake and the confined write.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/present_shot.h"
#include "../support/scratch_folder.h"

namespace {

class PresentShot : public ScratchFolder {
 protected:
  PresentShot() : ScratchFolder("present_shot") {}
  void SetUp() override {
    // The base class goes first here and last in TearDown, so the screenshot folder is set after
    // its SetUp and cleared before its TearDown.
    ScratchFolder::SetUp();
    present_shot_set_folder(dir_.c_str());
    present_shot_set_refused(0);
    // A request left pending by an earlier test would be taken by the next one, so any such
    // request is used up here. 600 bytes hold the longest accepted path, 511 characters.
    char drain[600];
    while (present_shot_take(drain, sizeof drain)) {
    }
  }
  void TearDown() override {
    present_shot_set_folder(nullptr);
    ScratchFolder::TearDown();
  }
  bool exists(const std::string& name) const {
    // lstat looks at the name itself, so a link counts as existing even when its target does not.
    struct stat st;
    return lstat((dir_ + "/" + name).c_str(), &st) == 0;
  }
};

TEST_F(PresentShot, LaterRequestWinsAndOneCaptureAdvancesTheSequenceOnce) {
  // The counter is not reset between tests, so checks compare with this starting value.
  int seq = present_shot_seq();
  ASSERT_EQ(present_shot_request("first.png"), 1);
  // There is one pending place, so this request replaces the first instead of queueing behind it.
  ASSERT_EQ(present_shot_request("second.png"), 1);
  char buf[512];
  ASSERT_EQ(present_shot_take(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "second.png");
  EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);  // taken once only
  present_shot_done(1);
  EXPECT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_ok(), 1);
  present_shot_done(0);  // a failed capture is still answered
  EXPECT_EQ(present_shot_seq(), seq + 2);
  EXPECT_EQ(present_shot_ok(), 0);
}

TEST_F(PresentShot, TakeCutsToTheBuffer) {
  ASSERT_EQ(present_shot_request("abcdefgh.png"), 1);
  char small[5];
  // A zero size or a null buffer must not use up the request: the take below still finds it.
  EXPECT_EQ(present_shot_take(small, 0), 0);
  EXPECT_EQ(present_shot_take(nullptr, 5), 0);
  ASSERT_EQ(present_shot_take(small, sizeof small), 1);
  // Five bytes hold four characters and the terminating zero.
  EXPECT_STREQ(small, "abcd");
}

TEST_F(PresentShot, RefusedRequestsStageNothing) {
  int seq = present_shot_seq();
  // 511 characters and a terminating zero come to 512 bytes; one character more is refused.
  const std::string long_ok(507, 'a');  // 507 + ".png" = 511
  const std::string too_long(508, 'a');
  struct Case {
    std::string path;
    int want;
  } cases[] = {
      {"", 0},
      {"/etc/passwd", 0},
      {"../outside.png", 0},
      {"sub/../../x.png", 0},
      {"./x.png", 0},
      {"dir/", 0},
      {too_long + ".png", 0},  // 512 characters: refused, not cut
      {long_ok + ".png", 1},
      {"shots/frame.png", 1},
  };
  char buf[600];
  for (const Case& c : cases) {
    EXPECT_EQ(present_shot_request(c.path.c_str()), c.want) << c.path;
    // Shows that a refused path left nothing pending, and uses up an accepted one before the next
    // row.
    EXPECT_EQ(present_shot_take(buf, sizeof buf), c.want) << c.path;
    if (c.want) {
      EXPECT_EQ(std::string(buf), c.path);
    }
  }
  EXPECT_EQ(present_shot_request(nullptr), 0);
  present_shot_set_refused(1);  // headless, or a backend without read-back
  EXPECT_EQ(present_shot_request("x.png"), 0);
  EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);
  // Requests and takes do not move the sequence; present_shot_done does.
  EXPECT_EQ(present_shot_seq(), seq);
}

TEST_F(PresentShot, WritesAPngInsideTheFolder) {
  uint8_t rgb[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
  ASSERT_EQ(present_shot_write_rgb("shot.png", rgb, 2, 2), 1);
  int w = 0, h = 0, n = 0;
  // The last argument asks for three channels, so the pixels come back in the same layout as rgb.
  unsigned char* px = stbi_load((dir_ + "/shot.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  // PNG is lossless, so the bytes must match exactly.
  EXPECT_EQ(std::memcmp(px, rgb, sizeof rgb), 0);
  stbi_image_free(px);
  // The test makes the subfolder itself, because the writer refuses a path whose folder is
  // missing.
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  EXPECT_EQ(present_shot_write_rgb("sub/inner.png", rgb, 2, 2), 1);
  EXPECT_TRUE(exists("sub/inner.png"));
  unlink((dir_ + "/sub/inner.png").c_str());
  rmdir((dir_ + "/sub").c_str());
}

TEST_F(PresentShot, NoLinkIsFollowedAndFailuresLeaveNoFile) {
  uint8_t rgb[3] = {1, 2, 3};
  // A link planted at the file name is not written through.
  const std::string victim = dir_ + "/victim.txt";
  FILE* v = fopen(victim.c_str(), "w");
  ASSERT_NE(v, nullptr);
  fputs("keep", v);
  fclose(v);
  // The target exists and holds known text, so writing through the link would show up when it is
  // read back below.
  ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/link.png").c_str()), 0);
  EXPECT_EQ(present_shot_write_rgb("link.png", rgb, 1, 1), 0);
  // A linked folder component is refused too.
  ASSERT_EQ(symlink("/tmp", (dir_ + "/tmplink").c_str()), 0);
  EXPECT_EQ(present_shot_write_rgb("tmplink/x.png", rgb, 1, 1), 0);
  // A missing folder is not created below the screenshots folder.
  EXPECT_EQ(present_shot_write_rgb("missing/x.png", rgb, 1, 1), 0);
  EXPECT_FALSE(exists("missing"));
  EXPECT_EQ(present_shot_write_rgb("../x.png", rgb, 1, 1), 0);
  // A zero width is refused, and the check below shows that no empty file is left behind.
  EXPECT_EQ(present_shot_write_rgb("zero.png", rgb, 0, 1), 0);
  EXPECT_FALSE(exists("zero.png"));
  FILE* k = fopen(victim.c_str(), "r");
  char back[8] = {};
  ASSERT_NE(k, nullptr);
  ASSERT_NE(fgets(back, sizeof back, k), nullptr);
  fclose(k);
  EXPECT_STREQ(back, "keep");
}

TEST_F(PresentShot, CreatesAMissingScreenshotsFolder) {
  const std::string folder = dir_ + "/screenshots";
  // Replaces the folder set in SetUp with one that does not exist yet. The writer creates this
  // folder itself, unlike missing folders inside it.
  present_shot_set_folder(folder.c_str());
  uint8_t rgb[3] = {1, 2, 3};
  ASSERT_EQ(present_shot_write_rgb("a.png", rgb, 1, 1), 1);
  struct stat st;
  ASSERT_EQ(stat((folder + "/a.png").c_str(), &st), 0);
  unlink((folder + "/a.png").c_str());
  rmdir(folder.c_str());
}

}  // namespace
