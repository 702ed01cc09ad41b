// Host audio stream: the one module that calls SDL's audio API. A flat
// interface over one playback device opened with a fill callback (the
// resampling path) or without one (the legacy queue). SDL runs the device
// callback with the device lock held, so psx_sdl_audio_lock on the
// emulation thread excludes the consumer.
//
// SDL converts from the requested format to the device's own (no changes
// are allowed at open), so the rate reported back is the requested one.
#include <SDL.h>

#include <algorithm>

#include "app/audio.h"
#include "base/log.h"
#include "platform/dl.h"

namespace {

constexpr const char* kNoDevice = "audio: no output device; running silent";

// The ALSA library that SDL's ALSA driver loads prints its own errors
// ("ALSA lib confmisc.c:855:(parse_card) cannot find card '0'", a screen
// of them) while SDL looks for a device that is not there. Its error
// handler is one for the whole library, so a silent one installed through
// the same shared object keeps them off standard error while SDL searches;
// what the run does without a device is said once, by the caller.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
void alsa_silent(const char*, int, const char*, int, const char*, ...) {}

class AlsaErrorsHushed {
 public:
  AlsaErrorsHushed() {
    static void* const lib = plat_dl_open("libasound.so.2", nullptr);
    if (lib) set_ = reinterpret_cast<int (*)(AlsaErrorHandler)>(plat_dl_symbol(lib, "snd_lib_error_set_handler"));
    if (set_) set_(alsa_silent);
  }
  ~AlsaErrorsHushed() {
    if (set_) set_(nullptr);  // the library's own handler again
  }

 private:
  int (*set_)(AlsaErrorHandler) = nullptr;
};

SDL_AudioDeviceID s_audio_device;
PsxSdlAudioCallback s_audio_callback;
void* s_audio_userdata;

constexpr int kFeedChunk = 16384;

// Runs on SDL's audio thread with the device lock held.
void psx_sdl_audio_feed(void*, Uint8* stream, int len) {
  PsxSdlAudioCallback cb = s_audio_callback;
  if (!cb) {
    SDL_memset(stream, 0, static_cast<size_t>(len));
    return;
  }
  while (len > 0) {
    int chunk = std::min(len, kFeedChunk);
    cb(s_audio_userdata, stream, chunk);
    stream += chunk;
    len -= chunk;
  }
}

}  // namespace

extern "C" {

int psx_sdl_audio_subsystem_init(void) {
  AlsaErrorsHushed hushed;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    psx_log_problem("%s", kNoDevice);
    return -1;
  }
  return 0;
}

void psx_sdl_audio_subsystem_quit(void) { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* request, PsxSdlAudioSpec* result) {
  if (!request || s_audio_device != 0) return 0;
  s_audio_callback = request->callback;
  s_audio_userdata = request->user;
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = request->rate;
  want.format = static_cast<SDL_AudioFormat>(request->format);
  want.channels = request->channels;
  want.samples = request->buffer_frames;
  want.callback = request->callback ? psx_sdl_audio_feed : nullptr;
  want.userdata = nullptr;
  SDL_AudioSpec have;
  SDL_AudioDeviceID dev = 0;
  {
    AlsaErrorsHushed hushed;
    dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  }
  if (dev == 0) {
    psx_log_problem("%s", kNoDevice);
    s_audio_callback = nullptr;
    s_audio_userdata = nullptr;
    return 0;
  }
  s_audio_device = dev;
  if (result) {
    *result = PsxSdlAudioSpec{};
    result->rate = request->rate;
    result->format = request->format;
    result->channels = request->channels;
    result->buffer_frames = request->buffer_frames;
  }
  return dev;
}

int psx_sdl_audio_resume(uint32_t) {
  if (!s_audio_device) return -1;
  SDL_PauseAudioDevice(s_audio_device, 0);
  return 0;
}

void psx_sdl_audio_set_paused(uint32_t, int paused) {
  if (s_audio_device) SDL_PauseAudioDevice(s_audio_device, paused ? 1 : 0);
}

void psx_sdl_audio_close(void) {
  if (s_audio_device) SDL_CloseAudioDevice(s_audio_device);
  s_audio_device = 0;
  s_audio_callback = nullptr;
  s_audio_userdata = nullptr;
}

void psx_sdl_audio_clear(uint32_t) {
  if (s_audio_device) SDL_ClearQueuedAudio(s_audio_device);
}

uint32_t psx_sdl_audio_queued_size(uint32_t) {
  return s_audio_device ? SDL_GetQueuedAudioSize(s_audio_device) : 0;
}

int psx_sdl_audio_queue(uint32_t, const void* data, uint32_t length) {
  if (!s_audio_device || !data) return -1;
  return SDL_QueueAudio(s_audio_device, data, length) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
  if (s_audio_device) SDL_LockAudioDevice(s_audio_device);
}

void psx_sdl_audio_unlock(uint32_t) {
  if (s_audio_device) SDL_UnlockAudioDevice(s_audio_device);
}

}  // extern "C"
