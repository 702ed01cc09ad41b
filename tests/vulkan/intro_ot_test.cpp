// The intro's ordering-table hints: the accepted window and the tag order.
#include <gtest/gtest.h>

#include "vulkan/intro_ot.h"

namespace {

TEST(IntroOt, AcceptsOnlyAlignedAddressesOfTheWindow) {
  EXPECT_EQ(psx_intro_wood_batch_ot(), 0u);
  for (uint32_t bad : {0x800F8000u, 0x800EFFFCu, 0x800F0002u}) {
    psx_intro_note_wood_batch_ot(bad);
    psx_intro_note_sibling_ot_hint(bad);
  }
  EXPECT_EQ(psx_intro_wood_batch_ot(), 0u);
  EXPECT_EQ(psx_intro_sibling_ot_hint(), 0u);
  psx_intro_note_sibling_ot_hint(0x800F7FFCu);
  EXPECT_EQ(psx_intro_sibling_ot_hint(), 0x800F7FFCu);
  psx_intro_note_wood_batch_ot(0x800F0040u);
  EXPECT_EQ(psx_intro_wood_batch_ot(), 0x800F0040u);
  // An unknown tag updates only the untagged table.
  psx_intro_note_wood_batch_ot_tagged(0x800F0080u, 0x41414141u);
  EXPECT_EQ(psx_intro_wood_batch_ot(), 0x800F0080u);
  // The most specific tag answers: "GLOW" over "BOX_", "CODE" over both.
  psx_intro_note_wood_batch_ot_tagged(0x800F0300u, PSX_INTRO_TAG_BOX);
  psx_intro_note_wood_batch_ot_tagged(0x800F0100u, PSX_INTRO_TAG_GLOW);
  psx_intro_note_wood_batch_ot(0x800F0400u);
  EXPECT_EQ(psx_intro_wood_batch_ot(), 0x800F0100u);
  psx_intro_note_wood_batch_ot_tagged(0x800F0200u, 0x45444F43u);  // "CODE" packed by hand
  EXPECT_EQ(psx_intro_wood_batch_ot(), 0x800F0200u);
}

}  // namespace
