// Settings a DuckStation-layout pack reads from its config.yaml. Each field
// is named after its key in that file.
#pragma once

#include <cstdint>

struct DuckTextureConfig {
  uint16_t MaxVRAMWriteSplits = 0;
  uint16_t MaxVRAMWriteCoalesceWidth = 0;
  uint16_t MaxVRAMWriteCoalesceHeight = 0;
  uint16_t DumpTextureWidthThreshold = 16;
  uint16_t DumpTextureHeightThreshold = 16;
  uint16_t DumpVRAMWriteWidthThreshold = 128;
  uint16_t DumpVRAMWriteHeightThreshold = 128;
  bool DumpTexturePages = false;
  bool DumpFullTexturePages = false;
  bool DumpTextureForceAlphaChannel = false;
  bool DumpVRAMWriteForceAlphaChannel = true;
  bool DumpC16Textures = false;
  bool ReducePaletteRange = true;
  bool ConvertCopiesToWrites = false;
  bool ReplacementScaleLinearFilter = false;
};
