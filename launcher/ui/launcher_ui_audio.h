// The AUDIO block of the settings pages: sample rate, volume, output
// device, high-quality SPU voices, language and the audio buffer target of
// the low-latency audio mod (read and written through the mod provider).
#pragma once

#include "launcher/launcher_model.h"

struct LauncherTheme;

// Where the buffer slider stands for a target in milliseconds: positions 0
// to 32 stand for 20 to 180 ms in steps of 5; the word describes the value.
struct AudioBufferMark {
  int position;
  const char* word;
};
AudioBufferMark audio_buffer_mark(int milliseconds);
inline constexpr int kAudioBufferResetMs = 70;

void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);
void panel_audio_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_audio_buffer_setting(LauncherModel* model, const LauncherTheme& theme);
// The slider and its reset button; true when the value changed.
bool draw_audio_buffer_slider(const char* id, int* milliseconds);
