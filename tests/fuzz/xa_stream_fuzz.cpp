// XA-ADPCM sectors as the drive plays them: a stream of raw sectors whose
// coding bytes choose mono or stereo and 37800 or 18900 Hz is decoded with
// the history carried from sector to sector, resampled to 44100 Hz and put
// through the volume matrix. Any bytes give at most the frames a sector can
// give, with samples inside 16 bits, never a read or write past a buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "disc/cdrom_xa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kRaw = 2352;
  if (size < 4) return 0;
  // The first four bytes are the volume matrix; then whole sectors.
  const uint8_t vol[4] = {data[0], data[1], data[2], data[3]};
  data += 4;
  size -= 4;
  int32_t hist[4] = {0, 0, 0, 0};
  static int16_t decoded[2 * CDROM_XA_MONO_FRAMES];
  static int16_t out[2 * CDROM_XA_MAX_OUT];
  for (size_t at = 0; at + kRaw <= size && at < 64 * kRaw; at += kRaw) {
    const uint8_t* raw = data + at;
    const uint8_t coding = raw[19];
    const int rate_code = (coding >> 2) & 3, bits_code = (coding >> 4) & 3;
    if (rate_code > 1 || bits_code != 0) continue;  // the drive plays only 4-bit XA
    const int stereo = coding & 1;
    const int frames = cdrom_xa_decode_sector(raw, stereo, hist, decoded);
    if (frames != (stereo ? CDROM_XA_STEREO_FRAMES : CDROM_XA_MONO_FRAMES)) std::abort();
    for (int32_t h : hist)
      if (h < -32768 || h > 32767) std::abort();
    const int n = cdrom_xa_resample(decoded, frames, rate_code ? 18900 : 37800, out, CDROM_XA_MAX_OUT);
    if (n < 0 || n > CDROM_XA_MAX_OUT) std::abort();
    cdrom_apply_volume(out, n, vol);
  }
  return 0;
}
