// The program's one PNG writer: 8-bit RGB or RGBA, each row filtered by
// the difference from the pixel to the left, one IDAT chunk holding their
// zlib stream at zlib's fastest level.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The whole file for tightly packed rows of width x channels bytes, top row
// first (channels 3 for RGB, 4 for RGBA). Empty for a size of 0 or less or
// another channel count.
std::vector<uint8_t> png_encode_channels(const uint8_t* pixels, int width, int height, int channels);
// Writes the file to an open stream. 1 when nothing failed (no stream
// error), 0 otherwise.
int png_write_channels(FILE* file, const uint8_t* pixels, int width, int height, int channels);
// The same into a file that appears whole or not at all (a temporary file
// beside it, then a rename). 1 written; 0 with the reason in error.
int png_write_file(const std::string& path, const uint8_t* pixels, int width, int height, std::string* error);
