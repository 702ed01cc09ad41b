// The host audio stream without an output device: SDL's ALSA driver looks
// for one and finds none (the ALSA library is pointed at an empty
// configuration, so that the result is the same on every machine). The run
// says so in one line and goes on silent; none of the ALSA library's own
// error lines reach standard error.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../support/scratch_folder.h"
#include "app/audio.h"

namespace {

class AudioStream : public ScratchFolder {
 protected:
  AudioStream() : ScratchFolder("tav_audio_stream") {}
};

TEST_F(AudioStream, WithoutADeviceOneLineSaysTheRunIsSilent) {
  const std::string conf = dir_ + "/asound.conf";
  std::ofstream(conf) << "# no cards, no default device\n";
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  testing::internal::CaptureStderr();
  uint32_t dev = 0;
  if (psx_sdl_audio_subsystem_init() == 0) {
    PsxSdlAudioSpec req{};
    req.rate = 44100;
    req.format = PSX_SDL_AUDIO_S16LSB;
    req.channels = 2;
    req.buffer_frames = 1024;
    PsxSdlAudioSpec got{};
    dev = psx_sdl_audio_open(&req, &got);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  psx_sdl_audio_close();
  psx_sdl_audio_subsystem_quit();
  unsetenv("ALSA_CONFIG_PATH");
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_EQ(dev, 0u);
  EXPECT_EQ(err, "audio: no output device; running silent\n");
  // The stream without a device takes nothing and answers so.
  EXPECT_EQ(psx_sdl_audio_resume(dev), -1);
  EXPECT_EQ(psx_sdl_audio_queued_size(dev), 0u);
}

}  // namespace
