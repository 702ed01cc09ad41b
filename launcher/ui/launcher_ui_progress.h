// The "Setup progress" modal, shown instead of the setup wizard while a
// launcher job runs: which job, its latest status line fitted into two
// lines, a progress bar and the latest error line. It has no buttons: a
// job cannot be cancelled and the text asks the player to keep the window.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

struct LauncherTheme;
struct LauncherUiModel;

void draw_setup_progress_modal(LauncherUiModel* model, const LauncherTheme& theme);

// A status line drawn in the warn colour: it begins with "WARNING" or
// holds "Do not close" or "DO NOT".
bool progress_status_is_warning(const char* text);
// The longest prefix length of text (never inside a UTF-8 character) for
// which fits(length) holds, found by bisection; 0 when none does.
size_t progress_fit_length(const char* text, size_t length, const std::function<bool(size_t)>& fits);
// The heading: the job's title, else the game's prepare label, else "Setup".
std::string progress_heading(const LauncherUiModel* model);
