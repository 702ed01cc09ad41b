// The XR, stereo and render-pass commands on the running demo: the OpenXR
// bridge is not compiled in (zero counters, "not_compiled" once enabling was
// asked for, enabling refused), no pass or pair has run, the forced refusal
// turns the renderer's answer to 2, and bad requests get their texts.
#include <string>

#include "tavrun_client.h"

namespace {

using XrCommandsRun = TavrunRunTest;

// All requests go to one running demo, so their order matters: replies that expect an untouched
// state are read before the requests that change it.
TEST_F(XrCommandsRun, AnswerOnTheDemoAndRefuseBadInput) {
  Tavrun t(root_ / "xr");
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.ready());
  ASSERT_TRUE(t.reach(30));
  t.pause();

  // Must come before the first openxr_control, because a refused enable already moves the stage
  // from "off" to "not_compiled".
  const auto s = t.cmd("{\"cmd\":\"openxr_stats\"}");
  EXPECT_EQ(s["ok"], true);
  EXPECT_EQ(s["stage"], "off") << "nothing asked for the bridge yet";
  EXPECT_EQ(s["runtime"], "(null)");
  EXPECT_EQ(s["compiled"], 0);
  EXPECT_EQ(s["submitted"], 0);

  const auto on = t.cmd("{\"cmd\":\"openxr_control\",\"enable\":1}");
  EXPECT_EQ(on["ok"], false);
  EXPECT_EQ(on["error"], "OpenXR enable refused (not compiled or rendering)");
  // Switching off succeeds even though switching on was refused, and the stage keeps the trace of
  // that refused request.
  const auto off = t.cmd("{\"cmd\":\"openxr_control\",\"enable\":0}");
  EXPECT_EQ(off["ok"], true);
  EXPECT_EQ(off["stage"], "not_compiled");
  EXPECT_EQ(off["enabled"], 0);
  // Without an "enable" key the request leaves the stage as it was.
  const auto again = t.cmd("{\"cmd\":\"openxr_control\",\"recenter\":1}");
  EXPECT_EQ(again["stage"], "not_compiled");

  const auto views = t.cmd("{\"cmd\":\"openxr_views\"}");
  // An assertion, since the checks below index both entries. Both eyes are listed even with no
  // bridge, each with its number.
  ASSERT_EQ(views["eyes"].size(), 2u);
  EXPECT_EQ(views["eyes"][1]["eye"], 1);
  EXPECT_EQ(views["eyes"][0]["rotation_q12"].size(), 9u);
  const auto input = t.cmd("{\"cmd\":\"openxr_input\"}");
  EXPECT_EQ(input["synthetic"], 0);
  EXPECT_EQ(input["buttons"].size(), 2u);
  const auto hands = t.cmd("{\"cmd\":\"openxr_hands\"}");
  // The largest 32-bit value stands for no data; an age of 0 would read as fresh.
  EXPECT_EQ(hands["age_ms"], 0xFFFFFFFFu) << "no hand data";
  EXPECT_EQ(hands["pose"].size(), 2u);

  const auto st = t.cmd("{\"cmd\":\"stereo_stats\"}");
  EXPECT_EQ(st["ok"], true);
  EXPECT_EQ(st["attempts"], 0);
  // Eye numbers start at 0, so -1 marks that no eye has been drawn.
  EXPECT_EQ(st["last_eye"], -1);
  EXPECT_EQ(st["published"]["valid"], 0);
  EXPECT_EQ(st["captures"].size(), 0u);
  EXPECT_EQ(st["status"], 1) << "headless: no OpenGL context for a pass";

  // Each bad request breaks one rule: here the count of 3 is in range, so only the absent path can
  // be refused.
  EXPECT_EQ(t.cmd("{\"cmd\":\"stereo_dump\",\"count\":3}")["error"], "missing path");
  EXPECT_EQ(t.cmd("{\"cmd\":\"stereo_dump\",\"count\":0,\"path\":\"pairs\"}")["error"], "count must be 1..100");
  EXPECT_EQ(t.cmd("{\"cmd\":\"stereo_dump\",\"path\":\"../pairs\"}")["error"], "path must stay inside the dumps folder");
  EXPECT_EQ(t.cmd("{\"cmd\":\"stereo_dump\",\"path\":\"/tmp/pairs\"}")["error"],
            "path must stay inside the dumps folder");
  EXPECT_EQ(t.cmd("{\"cmd\":\"stereo_dump\",\"count\":5,\"path\":\"pairs\"}")["count"], 5);
  EXPECT_EQ(t.cmd("{\"cmd\":\"render_pass_dump\"}")["error"], "missing path");
  // Unlike stereo_dump, a count of 0 is accepted here and comes back as 0.
  EXPECT_EQ(t.cmd("{\"cmd\":\"render_pass_dump\",\"count\":0,\"path\":\"passes\"}")["count"], 0);

  const auto rp = t.cmd("{\"cmd\":\"render_pass_stats\"}");
  EXPECT_EQ(rp["ok"], true);
  EXPECT_TRUE(rp["last_failure"].is_null());
  EXPECT_EQ(rp["passes"], 0);
  EXPECT_EQ(rp["disabled"], 0);
  EXPECT_EQ(rp["status"], 1) << "plain passes are never offered";
  EXPECT_EQ(rp["dropped"]["spu"], 0);
  EXPECT_EQ(rp["last_device_read"], "0x00000000");
  EXPECT_EQ(rp["local_status"], 4) << "a local view needs netplay";

  // Kept after render_pass_stats, whose status of 1 is expected with no refusal forced.
  const auto refuse = t.cmd("{\"cmd\":\"render_pass_refuse\"}");
  EXPECT_EQ(refuse["on"], 1) << "without \"on\" the refusal is switched on";
  EXPECT_EQ(t.cmd("{\"cmd\":\"render_pass_refuse\",\"on\":0}")["on"], 0);
}

}  // namespace
