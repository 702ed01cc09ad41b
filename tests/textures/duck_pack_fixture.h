// A fresh DuckStation-layout pack over an empty folder and a VRAM buffer
// filled with a fixed pseudo-random pattern, for the tests of its tracking,
// matching and dumping.
#pragma once

#include <vector>

#include "../../runtime/textures/duck_texture_internal.h"
#include "textures/duck_texture_hash.h"
#include "texture_fixtures.h"

namespace texfix {

class DuckPack : public Folder {
 protected:
  void SetUp() override {
    Folder::SetUp();
    ASSERT_EQ(duck_texture_pack_create(dir_.c_str(), &pack_, nullptr, 0), 1);
    for (size_t i = 0; i < vram_.size(); ++i) vram_[i] = uint16_t(i * 2654435761u >> 7);
  }
  void TearDown() override {
    duck_texture_pack_destroy(pack_);
    Folder::TearDown();
  }
  int track(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    return duck_texture_pack_track_upload(pack_, x, y, w, h, vram_.data(), vram_.size());
  }
  DuckTexturePack* pack_ = nullptr;
  std::vector<uint16_t> vram_ = std::vector<uint16_t>(kDuckVramWords);
};

}  // namespace texfix
