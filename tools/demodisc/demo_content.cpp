/*
 * Builds the payload of either demo disc in memory and hands it over as one DiscSpec. disc_spec
 * drives the rest: it calls the makers of the boot file, data file, music, movie and CD audio, and
 * pairs the results with their names on the disc. Each maker computes its samples or pixels from
 * formulas and fixed seeds, then passes them through the tavmedia encoders where the format needs
 * it. They share no mutable state, so they can run in any order.
 */
#include "demo_content.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "adpcm.h"
#include "data_format.h"
#include "mdec_encode.h"

namespace demodisc {
namespace {

using tavmedia::Bytes;

// Red takes the low five bits and bit 15 stays clear. The low three bits of each component are
// dropped: (200, 192, 176) becomes 25, 24, 22 and packs to 0x5B19. Components must lie in 0 to
// 255, or they spill into the neighbouring field.
uint16_t bgr15(int r, int g, int b) { return uint16_t((b >> 3) << 10 | (g >> 3) << 5 | (r >> 3)); }

// Bitwise CRC-32 in its reflected form, with no table.
uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Low byte first whatever the host's byte order; b must already reach at + 1.
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// 4-bit texels, the leftmost in the low nibble.
Bytes pack4(int w, int h, int (*index)(int, int)) {
  // Starts at zero because the loop ORs two texels into each byte. index must return 0 to 15, and
  // w * h must be even.
  Bytes out(size_t(w) * h / 2, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[(size_t(y) * w + x) / 2] |= uint8_t(index(x, y) << ((x & 1) * 4));
  return out;
}

// Bricks in two mortar-separated rows per 16 texels, warm colours.
int brick_index(int x, int y) {
  // Odd rows shift by half a brick, 8 texels, to stagger the joints.
  const int row = y / 8, shift = (row & 1) * 8;
  if (y % 8 == 7 || (x + shift) % 16 == 15) return 1;  // mortar
  // Gives 2 to 7, plus 6 on every other texel for the dimmed copies that data_file puts at CLUT
  // entries 8 to 13. At (20, 9) row is 1 and shift 8, so 2 + (1 * 3 + 5) % 6 + 6 = 10, the dimmed
  // third brick colour.
  return 2 + ((x + shift) / 16 * 3 + row * 5) % 6 + ((x ^ y) & 1) * 6;
}

int sprite_index(int x, int y) { return DEMO_SPRITE_INDEX(x, y); }

// A 56-sample cycle (787.5 Hz at 44100 Hz) after a 28-sample attack that
// runs into it, three blocks; the encoder loops from the second block.
Bytes looped_wave(double h1, double h2, double h3, double amp) {
  // The looped part, samples 28 to 83, is exactly one 56-sample cycle, so its end meets its start
  // without a jump. The attack gain falls from 1.3 to 1.0 just as the loop begins.
  std::vector<int16_t> pcm(84);
  for (int i = 0; i < 84; ++i) {
    const double p = 2 * M_PI * i / 56.0;
    const double attack = i < 28 ? 1.3 - 0.3 * i / 28.0 : 1.0;
    pcm[i] = int16_t(amp * attack * (h1 * std::sin(p) + h2 * std::sin(2 * p) + h3 * std::sin(3 * p)));
  }
  return tavmedia::spu_adpcm_encode(pcm.data(), pcm.size(), 28);
}

// Noise under a decaying envelope. The generator's seed is fixed, so each build gets the same
// samples; its unsigned arithmetic wraps by design of the type.
Bytes hat() {
  std::vector<int16_t> pcm(1400);
  uint32_t x = 0x1234567u;
  for (size_t i = 0; i < pcm.size(); ++i) {
    x = x * 1103515245u + 12345u;
    const double noise = double(int32_t(x >> 1) >> 15) / 32768.0;
    pcm[i] = int16_t(14000 * noise * std::exp(-double(i) / 250.0));
  }
  return tavmedia::spu_adpcm_encode(pcm.data(), pcm.size(), -1);
}

// A sound chunk is padded to whole 64-byte transfer blocks.
void pad64(Bytes& b) {
  while (b.size() % 64) b.push_back(0);
}

// Equal temperament around note 69 at 440 Hz; 12 notes down halves it, so 57 gives 220 Hz.
double note_hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

}  // namespace

Bytes data_file(int disc) {
  Bytes out(DEMO_DATA_BYTES, 0);
  // The header's room, rounded up to 64 bytes, is reserved here, but the header is copied in last,
  // once add has filled in the offsets and sizes.
  size_t pos = (sizeof(DemoDataHeader) + 63) / 64 * 64;
  DemoDataHeader h{};
  h.magic = DEMO_DATA_MAGIC;
  // Places b at the next 64-byte boundary and records its unrounded size in c. out never grows, so
  // DEMO_DATA_BYTES must cover the end of the last chunk.
  auto add = [&](DemoChunk& c, const Bytes& b) {
    c.offset = uint32_t(pos);
    c.size = uint32_t(b.size());
    std::memcpy(&out[pos], b.data(), b.size());
    pos = (pos + b.size() + 63) / 64 * 64;
  };
  // Sixteen 2-byte entries. Byte offset 2 is entry 1, the mortar; entries that brick_index does
  // not produce stay zero.
  Bytes clut(32, 0);
  // Disc 1's bricks are warm, disc 2's are sea greens and blues.
  const int warm[6][3] = {{168, 72, 40}, {184, 96, 48}, {144, 64, 48}, {200, 120, 64}, {160, 88, 56}, {120, 56, 40}};
  const int sea[6][3] = {{40, 120, 168}, {48, 152, 160}, {40, 96, 144}, {64, 176, 168}, {56, 128, 184}, {32, 80, 120}};
  const int(&bricks)[6][3] = disc == 2 ? sea : warm;
  put16(clut, 2, bgr15(200, 192, 176));
  for (int i = 0; i < 6; ++i) {
    put16(clut, 2 * (2 + i), bgr15(bricks[i][0], bricks[i][1], bricks[i][2]));
    put16(clut, 2 * (8 + i), bgr15(bricks[i][0] * 7 / 8, bricks[i][1] * 7 / 8, bricks[i][2] * 7 / 8));
  }
  add(h.tex_clut, clut);
  add(h.tex_pixels, pack4(DEMO_TEX_W, DEMO_TEX_H, brick_index));
  Bytes sclut(32, 0);
  put16(sclut, 2, DEMO_SPRITE_COLOUR1);
  put16(sclut, 4, DEMO_SPRITE_COLOUR2);
  add(h.sprite_clut, sclut);
  add(h.sprite_pixels, pack4(DEMO_SPRITE_W, DEMO_SPRITE_H, sprite_index));
  Bytes lead = looped_wave(1.0, 0.45, 0.25, 11000), bass = looped_wave(1.0, 0.0, 0.33, 14000), hh = hat();
  pad64(lead);
  pad64(bass);
  pad64(hh);
  add(h.sounds[DEMO_SOUND_LEAD], lead);
  add(h.sounds[DEMO_SOUND_BASS], bass);
  add(h.sounds[DEMO_SOUND_HAT], hh);
  add(h.mdec_quant, Bytes(tavmedia::kMdecQuantTable, tavmedia::kMdecQuantTable + 64));
  Bytes idct(128);
  for (int i = 0; i < 64; ++i) put16(idct, 2 * size_t(i), uint16_t(tavmedia::kMdecIdctMatrix[i]));
  add(h.mdec_idct, idct);
  std::memcpy(out.data(), &h, sizeof h);
  // The sum covers everything from byte 8 to the end, zero padding included, so the header must be
  // in place first. Bytes 4 to 7 receive the result and lie outside the range.
  const uint32_t crc = crc32(out.data() + 8, out.size() - 8);
  std::memcpy(out.data() + 4, &crc, 4);
  return out;
}

std::vector<tavmedia::Mode2Sector> xa_file() {
  // An arpeggio over A minor, F, C and G, an eighth of a second a note,
  // each a plucked tone panned from side to side.
  const int rate = 37800;
  // 94500 frames, 2.5 seconds, which is exactly 20 notes of 4725 frames.
  const size_t frames = size_t(rate) * 5 / 2;
  const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
  std::vector<int16_t> pcm(frames * 2);
  const size_t note_len = size_t(rate) / 8;
  for (size_t i = 0; i < frames; ++i) {
    const size_t n = i / note_len, k = i % note_len;
    const int* chord = chords[(n / 4) % 4];
    // The chord changes every four notes while the note within it cycles by three, so a chord need
    // not start on its root. Every fourth note is an octave up: n = 3 gives 57 + 12 = 69.
    const int midi = chord[n % 3] + 12 * ((n % 4) == 3 ? 1 : 0);
    // t restarts with each note, so the envelope is back at 1 while both sines start from zero.
    const double t = double(k) / rate, env = std::exp(-t * 9.0);
    const double s = env * (std::sin(2 * M_PI * note_hz(midi) * t) + 0.3 * std::sin(4 * M_PI * note_hz(midi) * t));
    const double pan = 0.5 + 0.4 * std::sin(double(i) / rate * 2.0 * M_PI * 0.5);
    pcm[2 * i] = int16_t(12000 * s * (1 - pan));
    pcm[2 * i + 1] = int16_t(12000 * s * pan);
  }
  tavmedia::XaFormat f;
  f.file = DEMO_XA_FILE;
  f.channel = DEMO_XA_CHANNEL;
  const auto music = tavmedia::xa_adpcm_encode(pcm.data(), frames, f);
  std::vector<std::vector<tavmedia::Mode2Sector>> channels(DEMO_XA_STRIDE);
  channels[DEMO_XA_CHANNEL] = music;
  return tavmedia::xa_interleave(channels, DEMO_XA_STRIDE, f);
}

Picture movie_picture(int n, int disc) {
  Picture p{DEMO_MOVIE_W, DEMO_MOVIE_H, std::vector<uint8_t>(size_t(DEMO_MOVIE_W) * DEMO_MOVIE_H * 3)};
  const double t = n;
  const double cx = 96 + 60 * std::sin(t / 4.0), cy = 60 + 30 * std::cos(t / 3.0);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      uint8_t* px = &p.rgb[(size_t(y) * p.width + x) * 3];
      // These stay within 38 to 218, so the casts to uint8_t below need no clamping.
      double r = 128 + 90 * std::sin(x / 16.0 + t / 5.0), g = 128 + 90 * std::sin(y / 12.0 + t / 7.0),
             b = 128 + 90 * std::sin((x + y) / 20.0 + t / 3.0);
      if (disc == 2) {
        // Disc 2's scene: dark blue rings around the middle and a white
        // square in place of the ball.
        const double ring = std::sin(std::hypot(x - 96.0, y - 64.0) / 6.0 - t / 2.0);
        // The rings move outwards by 3 pixels a frame, since x / 6 has to grow by 1 / 2.
        r = 24, g = 64 + 40 * ring, b = 150 + 90 * ring;
        if (std::abs(x - cx) < 14 && std::abs(y - cy) < 14) r = g = b = 240;
      } else if (std::hypot(x - cx, y - cy) < 14) {
        r = g = b = 240;
      }
      // A progress bar in the bottom eight rows, drawn last so it covers the scene; the last frame
      // fills the full width.
      if (y >= p.height - 8 && x < (n + 1) * p.width / DEMO_MOVIE_FRAMES) r = 250, g = 250, b = 40;
      px[0] = uint8_t(r);
      px[1] = uint8_t(g);
      px[2] = uint8_t(b);
    }
  return p;
}

std::vector<tavmedia::Mode2Sector> movie_file(int disc) {
  std::vector<tavmedia::Mode2Sector> out;
  const size_t cap = tavmedia::str_frame_capacity(DEMO_MOVIE_SECTORS_PER_FRAME);
  for (int n = 0; n < DEMO_MOVIE_FRAMES; ++n) {
    const Picture pic = movie_picture(n, disc);
    tavmedia::RgbImage img{pic.width, pic.height, pic.rgb};
    int q = 0;
    // The encoder sets q, which the sector builder needs next. Frames are numbered from 1 in the
    // stream but from 0 in movie_picture.
    const std::vector<uint16_t> hw = tavmedia::mdec_encode_frame_fit(img, cap, &q);
    const auto sectors = tavmedia::str_frame_sectors(hw, q, pic.width, pic.height, uint32_t(n + 1),
                                                     DEMO_MOVIE_SECTORS_PER_FRAME);
    out.insert(out.end(), sectors.begin(), sectors.end());
  }
  return out;
}

Bytes cd_audio() {
  // Four seconds of A minor on slow sines, faded in and out.
  const int rate = 44100;
  // 176400 frames of 4 bytes make exactly 300 raw sectors of 2352 bytes.
  const size_t frames = size_t(rate) * 4;
  Bytes out(frames * 4);
  const double hz[3] = {220.0, 261.63, 329.63};
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    // Ramps over 0.3 seconds at both ends: t = 0.15 and t = 3.85 both give 0.5.
    const double fade = std::min({1.0, t / 0.3, (4.0 - t) / 0.3});
    double l = 0, r = 0;
    for (int k = 0; k < 3; ++k) {
      const double s = std::sin(2 * M_PI * hz[k] * t) * (0.8 + 0.2 * std::sin(2 * M_PI * (0.5 + k) * t));
      // The highest note is halved on the left and the lowest on the right. The sum stays within
      // 2.5, so 7000 times it fits 16 bits.
      l += s * (k == 2 ? 0.5 : 1.0);
      r += s * (k == 0 ? 0.5 : 1.0);
    }
    const int16_t L = int16_t(7000 * fade * l), R = int16_t(7000 * fade * r);
    put16(out, 4 * i, uint16_t(L));
    put16(out, 4 * i + 2, uint16_t(R));
  }
  return out;
}

// Disc 2 boots the same program under its own serial.
std::string exe_name(int disc) { return disc == 2 ? "TAVR_000.02" : DEMO_EXE_NAME; }

// The boot name comes from exe_name, as does the file entry in disc_spec; the two must match for
// the disc to boot.
Bytes system_cnf(int disc) {
  const std::string s = "BOOT = cdrom:\\" + exe_name(disc) + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
  return Bytes(s.begin(), s.end());
}

tavmedia::DiscSpec disc_spec(const Bytes& exe, const std::string& bin_name, int disc) {
  tavmedia::DiscSpec layout;
  layout.volume_id = disc == 2 ? "TAVRUN_DEMO2" : "TAVRUN_DEMO";
  layout.bin_name = bin_name;
  const Bytes cnf = system_cnf(disc);
  layout.files.push_back({"SYSTEM.CNF", tavmedia::form1_sectors(cnf), uint32_t(cnf.size()), false});
  layout.files.push_back({exe_name(disc), tavmedia::form1_sectors(exe), uint32_t(exe.size()), false});
  const Bytes data = data_file(disc);
  layout.files.push_back({DEMO_DATA_NAME, tavmedia::form1_sectors(data), uint32_t(data.size()), false});
  // Both streams are already sectors, so they skip form1_sectors and pass 0 as their byte count.
  layout.files.push_back({DEMO_XA_NAME, xa_file(), 0, true});
  layout.files.push_back({DEMO_STR_NAME, movie_file(disc), 0, true});
  layout.audio = cd_audio();
  return layout;
}

}  // namespace demodisc
