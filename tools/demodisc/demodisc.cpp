// Writes a disc of the demo: demodisc --exe DEMO.EXE --cue OUT.cue [--disc 2]
// The image (OUT.bin beside the cue sheet) holds SYSTEM.CNF, the program,
// DATA.BIN, MUSIC.XA and MOVIE.STR on track 1 and the CD audio on track 2;
// --disc 2 writes the set's second disc (disc 1 when not given).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "cd_image.h"
#include "data_format.h"
#include "demo_content.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

// Returns the exit status, so main can report and leave in one statement.
int fail(const std::string& why) {
  std::fprintf(stderr, "demodisc: %s\n", why.c_str());
  return 1;
}

bool write_file(const fs::path& path, const void* data, size_t size) {
  return plat_file_replace_atomic(path.string().c_str(), data, size, nullptr, nullptr) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string exe_path, cue_path, disc_text = "1";
  // Options are read in pairs, and a repeated one overrides the earlier value. A trailing option
  // without a value is not reached here: "--exe A --cue" makes argc 4, and the even count brings
  // up the usage message below.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--exe") exe_path = argv[i + 1];
    else if (a == "--cue") cue_path = argv[i + 1];
    else if (a == "--disc") disc_text = argv[i + 1];
    else return fail("unknown option " + a);
  }
  if (exe_path.empty() || cue_path.empty() || argc % 2 == 0) return fail("usage: demodisc --exe DEMO.EXE --cue OUT.cue [--disc 2]");
  if (disc_text != "1" && disc_text != "2") return fail("--disc must be 1 or 2");
  const int disc = disc_text == "2" ? 2 : 1;
  std::ifstream in(exe_path, std::ios::binary);
  const tavmedia::Bytes exe{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A failed open sets failbit without eofbit and is caught here. The buffer iterators do not
  // touch the stream state, so an empty file goes on to the size check.
  if (!in.good() && !in.eof()) return fail("cannot read " + exe_path);
  // The size test must come first, as it keeps the eight-byte read inside the buffer.
  if (exe.size() < 2048 || std::string(exe.begin(), exe.begin() + 8) != "PS-X EXE")
    return fail(exe_path + " is not a PS-X EXE");
  try {
    const fs::path cue(cue_path);
    fs::path bin = cue;
    bin.replace_extension(".bin");
    // The track file is passed by bare name because it lies beside the cue sheet.
    const tavmedia::DiscSpec layout = demodisc::disc_spec(exe, bin.filename().string(), disc);
    const tavmedia::DiscImage img = tavmedia::build_disc(layout);
    // The image goes first, so a failure here leaves the cue sheet untouched.
    if (!write_file(bin, img.bin.data(), img.bin.size())) return fail("cannot write " + bin.string());
    if (!write_file(cue, img.cue.data(), img.cue.size())) return fail("cannot write " + cue.string());
    for (const tavmedia::FilePlace& p : img.places)
      std::printf("demodisc: %-12s LBA %5u, %4u sectors, %7u bytes\n", p.name.c_str(), p.lba, p.sectors, p.size);
    std::printf("demodisc: track 2 (CD audio) at LBA %u, image %u sectors\n", img.audio_lba,
                uint32_t(img.bin.size() / tavmedia::kRawSector));
  } catch (const std::exception& e) {
    // Exceptions from building the disc end as a message and exit status 1.
    return fail(e.what());
  }
  return 0;
}
