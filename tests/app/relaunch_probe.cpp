// A program that relaunches itself once. It appends what happens to the file
// named by RELAUNCH_PROBE_LOG: the flush hooks' lines, then, in the new
// image, "relaunched" and its arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/host_overlay.h"

namespace {

void note(const char* text) {
  const char* path = std::getenv("RELAUNCH_PROBE_LOG");
  if (FILE* f = path ? std::fopen(path, "a") : nullptr) {
    std::fputs(text, f);
    std::fclose(f);
  }
}

void flush_cards() { note("memory cards flushed\n"); }
void flush_options() { note("options flushed\n"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[argc - 1], "--launcher") == 0) {
    note("relaunched:");
    for (int i = 1; i < argc; ++i) {
      note(" ");
      note(argv[i]);
    }
    note("\n");
    return 0;
  }
  PsxRelaunchHooks hooks{flush_cards, flush_options};
  psx_relaunch_set_hooks(&hooks);
  const char* extra[] = {"--launcher"};
  std::printf("buffered output reaches the pipe before the exec\n");
  psx_relaunch_self_with(argc, argv, extra, 1);
  note("relaunch failed\n");
  return 3;
}
