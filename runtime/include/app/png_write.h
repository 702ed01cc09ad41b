// The runtime's PNG encoder: 8-bit RGB, one IDAT chunk holding a zlib stream
// of stored (uncompressed) deflate blocks. Encoding is fast and simple and
// the file is about as large as the raw picture; any PNG reader decodes it.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes a whole PNG file for tightly packed rows of `channels` bytes per
// pixel (3: R, G, B, the only value accepted). 1 when everything was written
// without a stream error, 0 for bad arguments (no file or pixels, a side of
// 0 or less, a picture whose raw size does not fit the encoder's 32-bit
// lengths), a buffer that cannot be allocated or a write error.
int png_write_channels(FILE* file, const uint8_t* pixels, int width, int height, int channels);

#ifdef __cplusplus
}
#endif
