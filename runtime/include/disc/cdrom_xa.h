// Sound of the CD-ROM drive: the 4-bit XA-ADPCM decoder, the linear
// resampler to 44100 Hz and the CD volume matrix. Pure functions on
// caller-owned buffers; the drive keeps the decoder history.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CDROM_XA_GROUPS 18
#define CDROM_XA_STEREO_FRAMES 2016  // 18 groups x 112 frames
#define CDROM_XA_MONO_FRAMES 4032    // 18 groups x 224 samples
#define CDROM_XA_MAX_OUT 9408        // most frames one sector resamples to
#define CDROM_OUT_RATE 44100

// Decodes the 18 sound groups at raw + 24 of a 2352-byte Mode 2 sector into
// stereo frames (mono: left = right). hist is {left newest, left older,
// right newest, right older}, carried from sector to sector. Returns frames.
int cdrom_xa_decode_sector(const uint8_t* raw, int stereo, int32_t hist[4], int16_t* out);

// Linear resampling of n stereo frames at src_rate to 44100 Hz, at most
// max_out frames. Returns the frames written.
int cdrom_xa_resample(const int16_t* in, int n, int src_rate, int16_t* out, int max_out);

// The CD volume matrix {L->L, L->R, R->L, R->R} (0x80 = unity) in place.
void cdrom_apply_volume(int16_t* frames, int n, const uint8_t vol[4]);

#ifdef __cplusplus
}
#endif
