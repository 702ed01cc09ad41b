// Program entry of tavrun.
#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] =
    "usage: tavrun [--disc PATH] [--bios PATH] [options] [DISC [BIOS]]\n"
    "\n"
    "  --disc PATH          disc image (.cue, .bin, .img, .iso, .car, .chd)\n"
    "  --bios PATH          BIOS image (512 KB ROM)\n"
    "  --game FILE          game configuration (default: game.toml beside the program)\n"
    "  --memcard-dir DIR    folder of card1.mcd and card2.mcd\n"
    "  --window-title TEXT  window title\n"
    "  --debug-port N       TCP port of the debug server\n"
    "  --renderer NAME      software, opengl or vulkan\n"
    "  --launcher           open the launcher first\n"
    "  --no-launcher        start the game directly\n"
    "  --headless           run without a window\n"
    "  --help               show this text\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  std::fputs("tavrun: main() entered\n", stdout);
  std::fputs(kUsage, stdout);
  return 0;
}
