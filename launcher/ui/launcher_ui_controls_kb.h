// The keyboard-profile row below the keyboard binding table: the profiles
// of the shared folder, which one equals the keys in use, and load, save
// as, rename, delete and load from any keybinds file.
#pragma once

#include "launcher/kb_profiles.h"
#include "launcher/launcher_model.h"

struct LauncherTheme;

// The validation line of a profile name field: whether the trimmed name
// may be used, its text (" " when there is nothing to say) and whether
// the text is a warning. renaming is the profile being renamed (null for
// Save); exists_text the line for a name that matches another profile.
struct KbNameVerdict {
  bool usable;
  const char* text;
  bool warn;
};
KbNameVerdict kb_profile_name_verdict(const char* trimmed, const KvuKbProfileName* names, int count,
                                      const char* renaming, const char* exists_text);
// The note of an operation's result code.
void kb_profile_note_text(int code, const char* action, const char* name, char* out, int out_size);
// The name without leading and trailing spaces.
void kb_profile_trim(const char* in, char* out, int out_size);

void kb_profile_read(LauncherModel* model, int seat);
// Forgets the cached profiles and notes (a new run's binding files).
void kb_profiles_forget(void);
void draw_kb_profile_row(LauncherModel* model, const LauncherTheme& theme, int seat);
void draw_kb_load_file_button(LauncherModel* model, int seat);
void draw_kb_profile_notes(const LauncherTheme& theme);
// The clock the notes' 3-second display reads (seconds; null: ImGui's).
void kb_profile_set_clock(double (*now)(void));
