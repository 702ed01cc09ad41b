// The toolchain page of the first-run setup: before the BIOS and disc can
// be used to generate and rebuild, the portable cmake/clang pack must be
// installed or an installed one updated. The page lets the player download
// the latest pack, choose a pack zip for an offline install, or keep the
// installed one for this run. The work is the model's toolchain job, which
// goes through the project tools: they install only a pack whose SHA-256
// is pinned and whose entries stay inside the install folder.
#pragma once

#include "launcher/launcher_model.h"

struct LauncherTheme;
struct LauncherUiModel;

// The release repository the page names and links to (configuration; a
// null address draws the name without a link).
struct LauncherToolchainLinks {
  const char* name;
  const char* page_url;
  const char* releases_url;
};
void launcher_ui_set_toolchain_links(const LauncherToolchainLinks* links);

// Draws the page within `wrap_width`; true when "Next"/"Update" started a
// job (the wizard then closes its popup and the progress modal takes over
// in the same frame).
bool draw_toolchain_page(LauncherUiModel* ui, const LauncherTheme& theme, float wrap_width);

// The zip pick's result: a path (at most 511 bytes; a longer one is
// refused, never cut) becomes the offline pack and clears the error line;
// null (cancelled) changes nothing.
void toolchain_zip_picked(LauncherModel* model, const char* path);

// Links open only with an http or https address, in the desktop's browser
// started from an argument vector.
bool launcher_ui_link_allowed(const char* url);
bool launcher_ui_open_link(const char* url);
