// The dashboard's SAVES panel: the two memory card slots with their
// Enabled switch, file name, used blocks and the Browse and New buttons,
// and the card manager's button when the host supplies a card service.
#pragma once

#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

// The used blocks among bits 0..14 of a card's mask.
int memcard_used_count(uint16_t mask);
// The last component of the path, or "Memory Card <slot + 1>" when the
// path is empty or ends with a separator.
void memcard_card_name(const char* path, int slot, char* out, size_t size);
// Columns of the untabbed grid for the available width and gap; the cell
// width comes back through cell_w.
int memcard_grid_columns(float avail, float gap, int cells, float* cell_w);

// The panel's body inside the dashboard's frame.
void panel_save_body(LauncherModel* model, const LauncherTheme& theme);
void draw_memcard_slot(LauncherModel* model, const LauncherTheme& theme, int slot);
void memcard_block_strip(const LauncherTheme& theme, uint16_t mask);
void memcard_browse_new(LauncherModel* model, const LauncherTheme& theme, int slot, float button_width);
// A row of tabs with an on/off dot; returns the selected tab.
int kvu_tab_rows(const char* id, int count, int current, const char* const* labels, const bool* flags, float width,
                 const LauncherTheme& theme, int most_per_row, int step);
