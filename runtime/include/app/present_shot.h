// Screenshots of what the window shows, asked for by the debug server.
//
// The request and the capture run on different threads: the requester stages
// a path, the next present takes it, reads the shown picture back, writes it
// as a PNG and publishes the outcome with a sequence number. The path names a
// file inside the screenshots folder: relative, at most 511 characters, no
// "." or ".." component; no link is followed below the folder.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 staged; 0 for a null, empty, absolute, over-long or escaping path, or
// while screenshots are refused (headless, Vulkan). A request still pending
// is replaced: only the later path is written.
int present_shot_request(const char* path);
// Takes the staged path into buf (cut to size - 1) and clears it: 1 taken.
int present_shot_take(char* buf, int size);
// Publishes the outcome of a taken request: ok first, then the sequence.
void present_shot_done(int ok);
int present_shot_seq(void);
int present_shot_ok(void);

// Folder the paths are confined to (created on the first capture when
// missing); null or empty restores the default "screenshots".
void present_shot_set_folder(const char* folder);
// Non-zero refuses every request (a headless session, or a backend that
// cannot read its picture back).
void present_shot_set_refused(int refused);

// Writes tightly packed 8-bit RGB rows as a PNG at path inside the folder.
// 1 written; 0 when the path is refused, a component is a link, the file
// cannot be created or a write fails (no partial file is left).
int present_shot_write_rgb(const char* path, const uint8_t* rgb, int width, int height);

#ifdef __cplusplus
}
#endif
