// The cover at the top of the game page: the box art by default, or a
// gallery of the cover images found in an artwork folder named after the
// disc serial (front first, then back, disc and the rest), with arrows, a
// counter and an enlarged view in a modal.
#pragma once

#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include <imgui.h>

#include <cstdint>

#include "launcher/platform/launcher_platform.h"

struct LauncherTheme;

namespace launcher_artwork {
// 0 front, 1 back, 2 disc, 3 other, from the file name lower-cased.
int rank(const std::string& path);
// The readable images of folder/serial in display order; empty for a
// serial that is not a plain name (1..64 of "-._0-9A-Za-z", no leading dot).
std::vector<std::string> scan(const std::string& folder, const std::string& serial);
}  // namespace launcher_artwork

// The texture fitted and centred within width x height, or the drawn case
// placeholder when the texture has no handle.
void hero_boxart_centered(const LauncherTexture& texture, float height, float width);

// The gallery at the cover height and page width; `boxart` is shown when
// the folder has no image.
void draw_cover_gallery(LauncherModel* model, const LauncherTheme& theme, const LauncherTexture& boxart,
                        float height, float width);
// Frees the gallery's textures and forgets its key (the window's close).
void cover_gallery_clear();

// The texture loader the gallery uses (tests replace it; null restores the
// window's GL loader).
struct LauncherCoverLoader {
  bool (*load)(LauncherTexture* texture, const char* path);
  void (*release)(LauncherTexture* texture);
};
void cover_set_loader(const LauncherCoverLoader* loader);
// What the gallery holds (for tests).
int cover_gallery_count();
unsigned cover_gallery_index();

// The game's cover source (an https address with "{serial}"; null: none),
// set by the window from the game record.
void cover_set_source(const char* url_template);
// The download used by the cover fetch (null: the system's curl).
void cover_set_fetch(int (*fetch)(void* user, const char* url, const char* out_path), void* user);
// The serials to look a cover or save icon up by: the disc's, and disc 1's
// while a later disc of a set is chosen. The number written (0..2).
int cover_serials(LauncherModel* model, char serials[2][16]);
// Loads the downloaded cover (launcher-cover.jpg in the game folder) in
// place of the box art when it is a picture.
void cover_show(LauncherModel* model);
// The status strip, the cover fetch and the desktop icon buttons at the
// page's top right (`page_start` in window coordinates); the cursor comes
// back to where it was.
void draw_cover_actions(LauncherModel* model, const LauncherTheme& theme, ImVec2 page_start, float width,
                        bool has_picture);
// Writes launcher-icon.ico and launcher-icon.png into the game folder.
void icon_write(LauncherModel* model, const uint8_t* rgba, int width, int height, bool pixel_art);
// The status strip's text (empty when none is showing).
const char* cover_status_line();
