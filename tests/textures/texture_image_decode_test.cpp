// Probe and decode of replacement images: every refusal by its exact
// message, the limits applied from the header before any decode, and
// pixels that match what was encoded.
#include "textures/texture_image_decode.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/png_writer.h"
#include "texture_fixtures.h"

namespace {

void be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A PNG holding only its signature and a header chunk for w x h RGBA: a
// small file that claims any size, with no pixel data behind it.
std::vector<uint8_t> png_header_only(uint32_t w, uint32_t h) {
  std::vector<uint8_t> out = {137, 80, 78, 71, 13, 10, 26, 10};
  be32(out, 13);
  for (char c : std::string("IHDR")) out.push_back(static_cast<uint8_t>(c));
  be32(out, w);
  be32(out, h);
  out.insert(out.end(), {8, 6, 0, 0, 0});
  be32(out, 0);  // the chunk CRC (not checked by the reader)
  be32(out, 0);
  for (char c : std::string("IEND")) out.push_back(static_cast<uint8_t>(c));
  be32(out, 0);
  return out;
}

std::vector<uint8_t> webp_lossless(int w, int h) {
  const std::vector<uint8_t> rgba = texfix::gradient(w, h);
  uint8_t* out = nullptr;
  const size_t n = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
  std::vector<uint8_t> bytes(out, out + n);
  WebPFree(out);
  return bytes;
}

// An extended WebP header (VP8X) whose flags say "animated".
std::vector<uint8_t> webp_animated() {
  std::vector<uint8_t> b;
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t[i]));
  };
  tag("RIFF");
  le32(4 + 18 + 14);
  tag("WEBP");
  tag("VP8X");
  le32(10);
  b.insert(b.end(), {0x02, 0, 0, 0});  // animation flag
  b.insert(b.end(), {15, 0, 0, 15, 0, 0});  // canvas 16 x 16
  tag("ANIM");
  le32(6);
  b.insert(b.end(), {0, 0, 0, 0, 0, 0});
  return b;
}

std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Broken {
  const char* what;
  std::vector<uint8_t> bytes;
  size_t budget;
  const char* message;
  bool probe_too;  // refused by the header alone
};

TEST(TextureImageDecode, EveryBrokenFileGetsItsOwnMessage) {
  std::vector<uint8_t> too_big(kTextureImageMaxEncoded + 1, 0);
  std::memcpy(too_big.data(), "\x89PNG\r\n\x1a\n", 8);
  std::vector<uint8_t> truncated_webp = webp_lossless(16, 16);
  truncated_webp.resize(truncated_webp.size() / 2);
  // A baseline JPEG of 32 x 16 (a fuzzer's find) that ends inside its scan
  // header, after a Huffman table that leaves most codes undefined: the
  // decoder used before took its size from the frame header and read
  // memory it had never written while it decoded the scan. Refused by the
  // header now, which runs up to the first scan; with the scan header
  // whole and no data after it, refused by the decode.
  const std::vector<uint8_t> undefined_ac = file_bytes(std::filesystem::path(TAVRUN_SOURCE_DIR) /
                                                       "tests/textures/fixtures/jpeg-undefined-ac-table.jpg");
  ASSERT_EQ(undefined_ac.size(), 469u);
  std::vector<uint8_t> undefined_ac_whole_header = undefined_ac;
  undefined_ac_whole_header.insert(undefined_ac_whole_header.end(), {0x11, 0x00, 0x3F, 0x00});
  const std::vector<Broken> cases = {
      {"empty", {}, kTextureImageMaxRgba, "texture image is empty", true},
      {"over 64 MiB", too_big, kTextureImageMaxRgba, "texture image exceeds 64 MiB encoded limit", true},
      {"png signature, no header", {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 0}, kTextureImageMaxRgba,
       "malformed PNG texture image header", true},
      {"jpeg marker only", {255, 216}, kTextureImageMaxRgba, "malformed JPEG texture image header", true},
      {"riff webp, no chunk", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}, kTextureImageMaxRgba,
       "malformed WebP texture image header", true},
      {"animated webp", webp_animated(), kTextureImageMaxRgba, "animated WebP texture images are unsupported", true},
      {"seven bytes of a png signature", {137, 80, 78, 71, 13, 10, 26}, kTextureImageMaxRgba,
       "texture image must be PNG, JPEG, or WebP", true},
      {"text", {'h', 'e', 'l', 'l', 'o'}, kTextureImageMaxRgba, "texture image must be PNG, JPEG, or WebP", true},
      {"8193 wide", png_header_only(8193, 4), kTextureImageMaxRgba,
       "texture image dimensions exceed 8192 pixels per side", true},
      {"zero tall", png_header_only(4, 0), kTextureImageMaxRgba, "malformed PNG texture image header", true},
      {"8192 square over the budget", png_header_only(8192, 8192), kTextureImageMaxRgba,
       "texture image exceeds decoded RGBA budget (maximum 64 MiB)", true},
      {"1024 x 512 over a 1 MiB budget", png_header_only(1024, 512), 1u << 20,
       "texture image exceeds decoded RGBA budget (maximum 64 MiB)", true},
      {"png without pixel data", png_header_only(2, 2), kTextureImageMaxRgba,
       "malformed PNG/JPEG texture image payload", false},
      {"truncated webp", truncated_webp, kTextureImageMaxRgba, "malformed WebP texture image payload", false},
      {"jpeg-undefined-ac-table.jpg", undefined_ac, kTextureImageMaxRgba, "malformed JPEG texture image header",
       true},
      {"jpeg-undefined-ac-table.jpg, scan header whole", undefined_ac_whole_header, kTextureImageMaxRgba,
       "malformed PNG/JPEG texture image payload", false},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.what);
    TextureImageProbe probe;
    std::string perr;
    const bool probed = texture_image_probe(c.bytes.data(), c.bytes.size(), c.budget, probe, perr);
    if (c.probe_too) {
      EXPECT_FALSE(probed);
      EXPECT_EQ(perr, c.message);
      EXPECT_EQ(probe.width, 0);
    } else {
      EXPECT_TRUE(probed) << perr;
    }
    DecodedTextureImage image;
    image.width = 3;
    image.rgba.assign(12, 1);  // what an earlier decode left
    std::string derr;
    EXPECT_FALSE(texture_image_decode(c.bytes.data(), c.bytes.size(), c.budget, image, derr));
    EXPECT_EQ(derr, c.message);
    EXPECT_EQ(image.width, 0);
    EXPECT_TRUE(image.rgba.empty());
  }
}

TEST(TextureImageDecode, SizeIsCheckedBeforeAnyDecode) {
  // 4096 x 4096 is exactly 64 MiB of RGBA: within the full budget, over a
  // smaller one. The header alone decides (there are no pixels behind it).
  const std::vector<uint8_t> header = png_header_only(4096, 4096);
  TextureImageProbe probe;
  std::string err;
  ASSERT_TRUE(texture_image_probe(header.data(), header.size(), kTextureImageMaxRgba, probe, err)) << err;
  EXPECT_EQ(probe.width, 4096);
  EXPECT_EQ(probe.height, 4096u);
  EXPECT_EQ(probe.format, 0u);
  EXPECT_FALSE(texture_image_probe(header.data(), header.size(), kTextureImageMaxRgba - 1, probe, err));
}

// A 32 x 16 PNG whose image data inflates to 1 MiB (the stream the image
// fuzzer found claimed 654 MB in 173 bytes): refused before the decoder
// grows a buffer for it.
TEST(TextureImageDecode, ImageDataThatInflatesPastItsPictureIsRefused) {
  std::vector<uint8_t> png = png_header_only(32, 16);
  png.resize(png.size() - 12);  // drop IEND
  const std::vector<uint8_t> zeros(1u << 20, 0);
  uLongf packed_size = compressBound(static_cast<uLong>(zeros.size()));
  std::vector<uint8_t> packed(packed_size);
  ASSERT_EQ(compress(packed.data(), &packed_size, zeros.data(), static_cast<uLong>(zeros.size())), Z_OK);
  be32(png, static_cast<uint32_t>(packed_size));
  for (char c : std::string("IDAT")) png.push_back(static_cast<uint8_t>(c));
  png.insert(png.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed_size));
  be32(png, 0);
  be32(png, 0);
  for (char c : std::string("IEND")) png.push_back(static_cast<uint8_t>(c));
  be32(png, 0);
  TextureImageProbe probe;
  std::string err;
  EXPECT_FALSE(texture_image_probe(png.data(), png.size(), kTextureImageMaxRgba, probe, err));
  EXPECT_EQ(err, "PNG texture image data inflates past its picture");
  DecodedTextureImage image;
  EXPECT_FALSE(texture_image_decode(png.data(), png.size(), kTextureImageMaxRgba, image, err));
  EXPECT_EQ(err, "PNG texture image data inflates past its picture");
  EXPECT_TRUE(image.rgba.empty());
  // A chunk that claims 128 MiB of a 60-byte file (the same fuzzer): the
  // decoder would have made a buffer that large before reading it.
  std::vector<uint8_t> claim = png_header_only(32, 16);
  claim.resize(claim.size() - 12);
  be32(claim, 0x08000074u);
  for (char c : std::string("IDAT")) claim.push_back(static_cast<uint8_t>(c));
  claim.insert(claim.end(), {0x78, 0x5E, 0x63, 0x64});
  EXPECT_FALSE(texture_image_decode(claim.data(), claim.size(), kTextureImageMaxRgba, image, err));
  EXPECT_EQ(err, "malformed PNG/JPEG texture image payload");
}

TEST(TextureImageDecode, EachFormatDecodesToItsPixels) {
  const std::vector<uint8_t> rgba = texfix::gradient(5, 3);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t format;
    bool exact;
  };
  const std::vector<Case> cases = {
      {"png", texfix::png_bytes(rgba, 5, 3), 0, true},
      {"jpeg", texfix::jpeg_bytes(8, 8), 1, false},
      {"webp", webp_lossless(5, 3), 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextureImageProbe probe;
    std::string err;
    ASSERT_TRUE(texture_image_probe(c.bytes.data(), c.bytes.size(), kTextureImageMaxRgba, probe, err)) << err;
    EXPECT_EQ(probe.format, c.format);
    DecodedTextureImage image;
    ASSERT_TRUE(texture_image_decode(c.bytes.data(), c.bytes.size(), kTextureImageMaxRgba, image, err)) << err;
    EXPECT_EQ(image.rgba.size(), static_cast<size_t>(image.width) * image.height * 4);
    if (c.exact) {
      EXPECT_EQ(image.width, 5);
      EXPECT_EQ(image.rgba, rgba);
    } else {
      EXPECT_EQ(image.width, 8);
      EXPECT_NEAR(image.rgba[0], 200, 3);  // lossy: near the grey that was written
      EXPECT_EQ(image.rgba[3], 255);
    }
  }
}

// The project's own pictures (the bezel artwork, reference frames, the
// files the tests and the dump writer make) decode to exactly what the
// decoder used before made of them; JPEGs within the two decoders'
// rounding of the inverse transform.
TEST(TextureImageDecode, TheProjectsOwnPicturesDecodeAsBefore) {
  namespace fs = std::filesystem;
  const fs::path root = TAVRUN_SOURCE_DIR;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const fs::path& dir : {root / "assets", root / "tests/gpu/ref", root / "tests/launcher/ref"})
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.path().extension() == ".png") files.emplace_back(e.path().string(), file_bytes(e.path()));
  const std::vector<uint8_t> gradient = texfix::gradient(67, 19);
  files.emplace_back("test png", texfix::png_bytes(gradient, 67, 19));
  files.emplace_back("test jpeg", texfix::jpeg_bytes(24, 16));
  files.emplace_back("dump writer rgba", png_encode_channels(gradient.data(), 67, 19, 4));
  ASSERT_GE(files.size(), 30u);
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    DecodedTextureImage image;
    std::string err;
    ASSERT_TRUE(texture_image_decode(bytes.data(), bytes.size(), kTextureImageMaxRgba, image, err)) << err;
    int w = 0, h = 0, n = 0;
    stbi_uc* ref = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(w, image.width);
    ASSERT_EQ(static_cast<uint32_t>(h), image.height);
    const std::vector<uint8_t> before(ref, ref + image.rgba.size());
    stbi_image_free(ref);
    if (bytes[0] == 0xFF) {
      for (size_t i = 0; i < before.size(); ++i) ASSERT_LE(std::abs(int(before[i]) - int(image.rgba[i])), 2) << i;
    } else {
      EXPECT_EQ(image.rgba, before);
    }
  }
}

}  // namespace
