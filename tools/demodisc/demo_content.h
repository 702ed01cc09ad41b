// What the demo disc holds besides the program, made from formulas so that
// every build gives the same image and nothing comes from outside the
// repository.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cd_image.h"

namespace demodisc {

// The demo is a set of two discs. Both carry the same program (so the
// translated code serves either) beside the same streams; disc 2 holds its
// own scene: sea-coloured bricks in DATA.BIN and a movie of blue rings with
// a square. Every function below gives disc 1's content unless told disc 2.

// DATA.BIN: header, textures, SPU sounds and the MDEC tables
// (demo/data_format.h), DEMO_DATA_BYTES long.
tavmedia::Bytes data_file(int disc = 1);
// MUSIC.XA: the XA tune on channel 0 of eight interleaved channels.
std::vector<tavmedia::Mode2Sector> xa_file();
// MOVIE.STR: the movie's stream sectors.
std::vector<tavmedia::Mode2Sector> movie_file(int disc = 1);
// Track 2: 16-bit stereo PCM at 44100 Hz.
tavmedia::Bytes cd_audio();
// The program's file name on the disc and SYSTEM.CNF, which boots it.
std::string exe_name(int disc = 1);
tavmedia::Bytes system_cnf(int disc = 1);
// The whole disc around a program (a PS-X EXE), its track file named bin_name.
tavmedia::DiscSpec disc_spec(const tavmedia::Bytes& exe, const std::string& bin_name, int disc = 1);
// The movie's frame n (0-based) as the encoder gets it.
struct Picture {
  int width, height;
  std::vector<uint8_t> rgb;
};
Picture movie_picture(int n, int disc = 1);

}  // namespace demodisc
