#include <gtest/gtest.h>
#include "overlay/overlay_manifest.h"
TEST(OverlayManifest, Placeholder) { EXPECT_EQ(psx_overlay_cache_name_parse(nullptr, nullptr, nullptr), 0); }
