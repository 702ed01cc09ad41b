/* The boot shell, run from its RAM copy at 0x80030000: its screen, then
   the disc's check. A disc that would boot makes it return; one that would
   not shows the reason until another disc is in. Compiled with long calls:
   everything it uses of the kernel lives in ROM. */
#include "kernel.h"

#define BLACK 0x0000u
#define WHITE 0x7FFFu
#define GREY 0x4210u

int shell_main(void) {
  for (;;) {
    k_screen_init(BLACK);
    k_screen_text(15, 12, "OPENBIOS", WHITE);
    k_screen_text(10, 14, "FOR TAVRUN", GREY);
    k_screen_text(10, 20, "CHECKING THE DISC...", GREY);
    const char* reason = k_boot_probe();
    if (!reason) return 1;
    k_error_screen(reason);
  }
}
