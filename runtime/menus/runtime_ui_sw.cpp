// The software menu renderer: integer rectangles, frames and the 5 x 7
// font, scaled by one integer factor from the buffer height, in the colours
// of the menu's look; and the pointer input that uses the same geometry.
// The whole menu is drawn every frame; blends are integer arithmetic on two
// channels at once, without branches, so the compiler can vectorise them.
//
// Footer texts (the help line and the status flash) are wrapped at spaces
// to the panel's width rather than cut: the footer grows by one line of 9s
// for each line past the two that the panel always holds (one help line,
// one status line), and the list above ends that much higher. The help
// lines counted are the most any row of the menu needs, so the list does
// not move while the selection does.
#include <algorithm>
#include <cstring>

#include "menus/font5x7.h"
#include "menus/launcher_theme.h"
#include "runtime_ui_internal.h"

namespace {

// At most this many lines of help and of status text; more is cut.
constexpr int kHelpLinesMax = 4, kStatusLinesMax = 3;

struct Layout {
  int s = 1;
  int inset = 8;
  int touch = 0;
  int extra = 0;
  int help_lines = 1;    // the footer's help lines (the most a row needs)
  int status_lines = 1;  // the status flash's lines (1 while none shows)
  int header = 38;
  int list_bottom = 0;
  int row_h = 15;
  int visible = 1;
  int pw = 1, px = 0, py = 6, ph = 0;
  int bw = 0;  // touch button width
  size_t rows = 0;
  size_t first = 0;
};

struct Canvas {
  uint32_t* px;
  int w, h;
  size_t stride;  // pixels
};

struct Colours {
  uint32_t panel, control_hovered, border, accent2, text, text_muted;
};

uint32_t rgb_of(const LauncherColor& c) {
  auto ch = [](float v) {
    const float f = v * 255.0f;
    return static_cast<uint32_t>(f < 0.0f ? 0.0f : (f > 255.0f ? 255.0f : f));
  };
  return ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
}

Colours colours_of(const KelvaneRuntimeUi* ui) {
  LauncherTheme t;
  launcher_theme_for_game(&t, ui->desc.theme);
  return Colours{rgb_of(t.panel), rgb_of(t.control_hovered), rgb_of(t.border), rgb_of(t.accent2), rgb_of(t.text),
                 rgb_of(t.text_muted)};
}

int chars(const char* s) {
  int n = 0;
  for (; s && *s; ++s) n += static_cast<unsigned char>(*s) < 128;
  return n;
}

void rect(const Canvas& c, int x, int y, int w, int h, uint32_t rgb, int alpha) {
  int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  int x1 = x + w > c.w ? c.w : x + w, y1 = y + h > c.h ? c.h : y + h;
  if (x0 >= x1 || y0 >= y1 || alpha <= 0) return;
  if (alpha >= 255) {
    const uint32_t v = 0xFF000000u | rgb;
    for (int yy = y0; yy < y1; ++yy) {
      uint32_t* row = c.px + static_cast<size_t>(yy) * c.stride;
      for (int xx = x0; xx < x1; ++xx) row[xx] = v;
    }
    return;
  }
  // (c * a + d * (255 - a)) / 255 per channel, red and blue side by side in
  // the 16-bit halves of one word: each sum is at most 255 * 255, and
  // (x + 1 + (x >> 8)) >> 8 is x / 255 exactly for every such x.
  const uint32_t a = static_cast<uint32_t>(alpha), ia = 255 - a;
  const uint32_t crb = (rgb & 0x00FF00FFu) * a, cg = (rgb >> 8 & 0xFFu) * a;
  for (int yy = y0; yy < y1; ++yy) {
    uint32_t* row = c.px + static_cast<size_t>(yy) * c.stride;
    for (int xx = x0; xx < x1; ++xx) {
      const uint32_t d = row[xx];
      uint32_t rb = (d & 0x00FF00FFu) * ia + crb;
      uint32_t g = (d >> 8 & 0xFFu) * ia + cg;
      rb = (rb + 0x00010001u + (rb >> 8 & 0x00FF00FFu)) >> 8 & 0x00FF00FFu;
      g = (g + 1 + (g >> 8)) >> 8 & 0xFFu;
      row[xx] = 0xFF000000u | rb | g << 8;
    }
  }
}

void outline(const Canvas& c, int x, int y, int w, int h, int t, uint32_t rgb) {
  rect(c, x, y, w, t, rgb, 255);
  rect(c, x, y + h - t, w, t, rgb, 255);
  rect(c, x, y, t, h, rgb, 255);
  rect(c, x + w - t, y, t, h, rgb, 255);
}

// Glyph pixels as scale x scale blocks, 6 * scale apart; stops at the first
// character whose cell would pass the limit. Draws n bytes of text (all of
// it when n is negative).
void draw_text(const Canvas& c, int x, int y, int scale, uint32_t rgb, const char* text, int limit, int n = -1) {
  for (const char* p = text; p && *p && (n < 0 || p < text + n); ++p) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    if (ch >= 128) continue;
    if (x + 5 * scale > limit) break;
    const uint64_t g = font5x7_glyph(ch);
    for (int r = 0; r < 7; ++r) {
      const uint32_t bits = static_cast<uint32_t>(g >> (5 * r)) & 31u;
      for (int col = 0; col < 5; ++col)
        if (bits >> (4 - col) & 1u) rect(c, x + col * scale, y + r * scale, scale, scale, rgb, 255);
    }
    x += 6 * scale;
  }
}

// A piece of a text: n bytes from p.
struct Piece {
  const char* p;
  int n;
};

// The lines of text that fit fit characters each (bytes of 128 and above
// take no room), broken at spaces; a word longer than a line is cut into
// line-long pieces. Spaces at a break are dropped. Up to max lines are
// stored in out (out may be null); the result is the full count.
int wrap_text(const char* text, int fit, Piece* out, int max) {
  if (fit < 1) fit = 1;
  int lines = 0;
  const char* p = text ? text : "";
  while (*p == ' ') ++p;
  while (*p) {
    // The longest prefix of at most fit characters, and the last break in it.
    const char* end = p;
    const char* brk = nullptr;
    int n = 0;
    while (*end) {
      const bool counts = static_cast<unsigned char>(*end) < 128;
      if (counts && n == fit) break;
      if (*end == ' ') brk = end;
      n += counts;
      ++end;
    }
    if (*end && *end != ' ' && brk) end = brk;  // break at the last space
    const char* stop = end;
    while (stop > p && stop[-1] == ' ') --stop;
    if (out && lines < max) out[lines] = Piece{p, static_cast<int>(stop - p)};
    ++lines;
    p = end;
    while (*p == ' ') ++p;
  }
  return lines;
}

int piece_chars(const Piece& l) {
  int n = 0;
  for (int i = 0; i < l.n; ++i) n += static_cast<unsigned char>(l.p[i]) < 128;
  return n;
}

void draw_line(const Canvas& c, int x, int y, int s, uint32_t rgb, const Piece& l, int limit) {
  draw_text(c, x, y, s, rgb, l.p, limit, l.n);
}

// Characters of the 5 x 7 font that fit from x to limit at scale s.
int fit_chars(int width, int s) { return width < 5 * s ? 0 : (width - 5 * s) / (6 * s) + 1; }

// The default hints of the help line.
constexpr const char* kHintFolder = "ENTER OPEN  ESC BACK";
constexpr const char* kHintDefault = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";

// The most help lines any row of the menu shows at fit characters a line.
int help_lines_of(const KelvaneRuntimeUi* ui, int fit) {
  int most = std::max(wrap_text(kHintDefault, fit, nullptr, 0), wrap_text(kHintFolder, fit, nullptr, 0));
  for (size_t i = 0; i < ui->desc.item_count; ++i) {
    const char* h = ui->desc.items[i].help;
    if (h && *h) most = std::max(most, wrap_text(h, fit, nullptr, 0));
  }
  return std::min(most, kHelpLinesMax);
}

Layout layout_of(const KelvaneRuntimeUi* ui, int W, int H) {
  Layout L;
  L.s = H / 224 > 1 ? H / 224 : 1;
  const int s = L.s;
  L.inset = 8 * s;
  L.touch = ui->desc.flags & KELVANE_RUNTIME_UI_FLAG_TOUCH ? 1 : 0;
  L.pw = W - 12 * s < 244 * s ? W - 12 * s : 244 * s;
  if (L.pw < 1) L.pw = 1;
  L.px = (W - L.pw) / 2;
  L.py = 6 * s;
  L.ph = H - 12 * s;
  char sub[256];
  runtime_ui::shown_subtitle(ui, sub, sizeof sub);
  const char* title = ui->desc.title ? ui->desc.title : "Settings";
  if (sub[0] && 6 * s * (chars(title) + chars(sub)) + 4 * s > L.pw - 16 * s) L.extra = 10 * s;
  L.header = 38 * s + L.extra;
  L.list_bottom = H - 6 * s - (L.touch ? 32 * s : 28 * s);
  if (!L.touch) {
    const int fit = fit_chars(L.pw - 16 * s, s);
    L.help_lines = help_lines_of(ui, fit);
    if (ui->status_ticks > 0) L.status_lines = std::clamp(wrap_text(ui->status, fit, nullptr, 0), 1, kStatusLinesMax);
    const int more = L.help_lines + L.status_lines - 2;
    if (more > 0) L.list_bottom -= 9 * s * more;
  }
  L.row_h = L.touch ? 26 * s : 15 * s;
  L.visible = (L.list_bottom - L.header) / L.row_h;
  if (L.visible < 1) L.visible = 1;
  L.bw = (L.pw - 28 * s) / 4;
  L.rows = kelvane_runtime_ui_view_row_count(ui);
  const size_t sel = kelvane_runtime_ui_view_selected_row(ui);
  const size_t vis = static_cast<size_t>(L.visible);
  L.first = sel < vis ? 0 : sel - vis + 1;
  return L;
}

int row_top(const Layout& L, size_t k) { return L.header - 3 * L.s + static_cast<int>(k) * L.row_h; }

bool box_item(const KelvaneRuntimeUiItem* it) {
  return it && (it->kind == KELVANE_RUNTIME_UI_KIND_TOGGLE || it->kind == KELVANE_RUNTIME_UI_KIND_RANGE ||
                it->kind == KELVANE_RUNTIME_UI_KIND_CHOICE);
}

// The touch layout's minus and plus boxes of a row (x of each).
void touch_boxes(const Layout& L, int value_chars, int* left_x, int* right_x) {
  const int s = L.s, xr = L.px + L.pw - 8 * s;
  *right_x = xr - 22 * s;
  *left_x = xr - 52 * s - 6 * s * value_chars;
}

void render_toast(const KelvaneRuntimeUi* ui, const Canvas& c, const Colours& k, int s) {
  const char* lines[8];
  int lens[8];
  int n = 0;
  if (ui->toast_title[0]) {
    lines[n] = ui->toast_title;
    lens[n++] = static_cast<int>(std::strlen(ui->toast_title));
  }
  const char* body = ui->toast_body;
  while (*body && n < 8) {
    const char* nl = std::strchr(body, '\n');
    const int len = nl ? static_cast<int>(nl - body) : static_cast<int>(std::strlen(body));
    lines[n] = body;
    lens[n++] = len;
    if (!nl) break;
    body = nl + 1;
  }
  if (n == 0) return;
  int widest = 0;
  for (int i = 0; i < n; ++i) {
    int w = 0;
    for (int j = 0; j < lens[i]; ++j) w += static_cast<unsigned char>(lines[i][j]) < 128;
    if (w > widest) widest = w;
  }
  int bw = widest * 6 * s + 8 * s;
  if (bw > c.w - 2 * s) bw = c.w - 2 * s;
  const int bh = 9 * s * n + 6 * s;
  const int bx = (c.w - bw) / 2, by = 4 * s;
  rect(c, bx, by, bw, bh, k.panel, static_cast<int>(230.0f * ui->opacity));
  outline(c, bx, by, bw, bh, s / 2 > 1 ? s / 2 : 1, k.accent2);
  for (int i = 0; i < n; ++i) {
    char line[320];
    const int len = lens[i] < static_cast<int>(sizeof line) - 1 ? lens[i] : static_cast<int>(sizeof line) - 1;
    std::memcpy(line, lines[i], static_cast<size_t>(len));
    line[len] = '\0';
    const uint32_t col = i == 0 && ui->toast_title[0] ? k.accent2 : k.text;
    draw_text(c, bx + 4 * s, 8 * s + 9 * s * i, s, col, line, bx + bw - 4 * s);
  }
}

void render_open(KelvaneRuntimeUi* ui, const Canvas& c, const Layout& L, const Colours& k) {
  const int s = L.s;
  const int xl = L.px + 8 * s, xr = L.px + L.pw - 8 * s;
  // 130 at the default dim of 150/255, in single precision as the look was tuned.
  const int dim_alpha = static_cast<int>(130.0f * ui->dim / 0.5882353f);
  rect(c, 0, 0, c.w, c.h, 0, dim_alpha < 255 ? dim_alpha : 255);
  rect(c, L.px, L.py, L.pw, L.ph, k.panel, static_cast<int>(238.0f * ui->opacity));
  outline(c, L.px, L.py, L.pw, L.ph, s, k.accent2);
  const char* title = ui->desc.title ? ui->desc.title : "Settings";
  draw_text(c, xl, L.py + 8 * s, s, k.accent2, title, xr);
  char sub[256];
  runtime_ui::shown_subtitle(ui, sub, sizeof sub);
  if (sub[0]) {
    int sx = xr - 6 * s * chars(sub);
    if (sx < xl) sx = xl;
    draw_text(c, sx, L.py + 8 * s + (L.extra ? 10 * s : 0), s, k.text_muted, sub, xr);
  }
  rect(c, xl, L.py + L.extra + 24 * s, L.pw - 16 * s, s, k.border, 255);

  const size_t sel = kelvane_runtime_ui_view_selected_row(ui);
  KelvaneRuntimeUiViewRow row;
  for (size_t i = L.first, k_row = 0; i < L.rows && static_cast<int>(k_row) < L.visible; ++i, ++k_row) {
    if (!kelvane_runtime_ui_view_row(ui, i, &row)) break;
    const int top = row_top(L, k_row), ty = top + 3 * s;
    const bool selected = i == sel;
    if (selected) rect(c, L.px + 4 * s, top, L.pw - 8 * s, L.row_h, k.control_hovered, 255);
    if (!row.item) {  // a section or a folder
      draw_text(c, xl, ty, s, selected ? k.text : k.text_muted, row.label, xr - 12 * s);
      draw_text(c, xr - 5 * s, ty, s, selected ? k.accent2 : k.text_muted, ">", xr);
      continue;
    }
    const uint32_t label_col = selected && row.enabled ? k.text : k.text_muted;
    const uint32_t value_col = selected && row.enabled ? k.accent2 : label_col;
    if (!L.touch || !box_item(row.item)) {
      const int vx = xr - 6 * s * chars(row.value);
      draw_text(c, vx, ty, s, value_col, row.value, xr);
      draw_text(c, xl, ty, s, label_col, row.label, vx - 8 * s);
      continue;
    }
    int lx = 0, rx = 0;
    touch_boxes(L, chars(row.value), &lx, &rx);
    const int by = top + 2 * s;
    outline(c, lx, by, 22 * s, 22 * s, s, k.border);
    outline(c, rx, by, 22 * s, 22 * s, s, k.border);
    draw_text(c, lx + 22 * s + 4 * s, ty, s, label_col, row.value, rx - 4 * s);
    draw_text(c, lx + 8 * s, by + 15 * s / 2, s, label_col, "-", lx + 22 * s);
    draw_text(c, rx + 8 * s, by + 15 * s / 2, s, label_col, "+", rx + 22 * s);
    draw_text(c, xl, ty, s, label_col, row.label, lx - 4 * s);
  }

  rect(c, xl, L.list_bottom - 4 * s, L.pw - 16 * s, s, k.border, 255);
  const int fit = fit_chars(xr - xl, s);
  Piece lines[kHelpLinesMax > kStatusLinesMax ? kHelpLinesMax : kStatusLinesMax];
  if (!L.touch) {
    int folder_row = 0;
    const char* help = runtime_ui::selected_help(ui, &folder_row);
    if (!help[0]) help = folder_row ? kHintFolder : kHintDefault;
    const int n = std::min(wrap_text(help, fit, lines, kHelpLinesMax), L.help_lines);
    for (int i = 0; i < n; ++i)
      draw_line(c, xl, L.list_bottom + 3 * s + 9 * s * i, s, k.text_muted, lines[i], xr);
  } else {
    static const char* const kButtons[4] = {"Back", "Up", "Down", "Close"};
    for (int b = 0; b < 4; ++b) {
      const int bx = L.px + 8 * s + b * (L.bw + 4 * s), by = L.list_bottom + s;
      outline(c, bx, by, L.bw, 22 * s, s, k.border);
      draw_text(c, bx + (L.bw - 6 * s * chars(kButtons[b])) / 2, by + (22 * s - 7 * s) / 2, s, k.text, kButtons[b],
                bx + L.bw);
    }
  }
  if (ui->status_ticks > 0) {
    if (L.touch) {
      draw_text(c, xr - 6 * s * chars(ui->status), L.list_bottom + 24 * s, s, k.accent2, ui->status, xr);
    } else {
      // Each line right-aligned; the last on the panel's bottom text line.
      const int n = std::min(wrap_text(ui->status, fit, lines, kStatusLinesMax), L.status_lines);
      for (int i = 0; i < n; ++i) {
        const int w = 6 * s * piece_chars(lines[i]);
        draw_line(c, std::max(xl, xr - w), L.py + L.ph - 12 * s - 9 * s * (n - 1 - i), s, k.accent2, lines[i], xr);
      }
    }
    --ui->status_ticks;
  }
  if (kelvane_runtime_ui_toast_visible(ui)) render_toast(ui, c, k, s);
}

// The target under a point: 0 nothing, 1 a row, 2 and 3 a row's boxes,
// 4 + k the touch button k.
int hit(KelvaneRuntimeUi* ui, const Layout& L, int x, int y, size_t* row_out) {
  *row_out = 0;
  const int s = L.s;
  if (x < L.px || x >= L.px + L.pw || y < L.py || y >= L.py + L.ph) return 0;
  if (L.touch) {
    for (int b = 0; b < 4; ++b) {
      const int bx = L.px + 8 * s + b * (L.bw + 4 * s), by = L.list_bottom + s;
      if (x >= bx && x < bx + L.bw && y >= by && y < by + 22 * s) return 4 + b;
    }
  }
  if (x < L.px + 4 * s || x >= L.px + 4 * s + L.pw - 8 * s) return 0;
  for (size_t i = L.first, k = 0; i < L.rows && static_cast<int>(k) < L.visible; ++i, ++k) {
    const int top = row_top(L, k);
    if (y < top || y >= top + L.row_h) continue;
    *row_out = i;
    if (!ui->in_section) return 1;
    char folder[96];
    const KelvaneRuntimeUiItem* it = kelvane_runtime_ui_page_entry(ui, i, folder, sizeof folder);
    if ((ui->desc.skip_disabled & 1) && it && !kelvane_runtime_ui_item_enabled(ui, it)) return 0;
    if (L.touch && box_item(it)) {
      char value[96];
      runtime_ui::item_value(ui, it, value, sizeof value);
      int lx = 0, rx = 0;
      touch_boxes(L, chars(value), &lx, &rx);
      const int by = top + 2 * s;
      if (y >= by && y < by + 22 * s) {
        if (x >= lx && x < lx + 22 * s) return 2;
        if (x >= rx && x < rx + 22 * s) return 3;
      }
    }
    return 1;
  }
  return 0;
}

}  // namespace

extern "C" {

void kelvane_runtime_ui_render_argb8888(KelvaneRuntimeUi* ui, uint32_t* pixels, int width, int height,
                                        int stride_bytes) {
  if (!ui || !pixels || width <= 0 || height <= 0 || stride_bytes < width * 4) return;
  const Canvas c{pixels, width, height, static_cast<size_t>(stride_bytes) / 4};
  const Colours k = colours_of(ui);
  if (ui->open) {
    render_open(ui, c, layout_of(ui, width, height), k);
  } else if (kelvane_runtime_ui_toast_visible(ui)) {
    render_toast(ui, c, k, height / 224 > 1 ? height / 224 : 1);
  }
}

int kelvane_runtime_ui_handle_pointer(KelvaneRuntimeUi* ui, int width, int height, int x, int y, int phase) {
  if (!ui) return 0;
  if (phase < 0 || !ui->open || width <= 0 || height <= 0) {
    ui->press_active = 0;
    ui->press_target = 0;
    ui->press_row = 0;
    return ui->open;
  }
  const Layout L = layout_of(ui, width, height);
  size_t row = 0;
  const int target = hit(ui, L, x, y, &row);
  if (phase > 0) {
    if (!ui->press_active) {
      ui->press_active = 1;
      ui->press_target = target;
      ui->press_row = row;
    }
    return 1;
  }
  const bool same = ui->press_active && ui->press_target == target && ui->press_row == row;
  ui->press_active = 0;
  ui->press_target = 0;
  ui->press_row = 0;
  if (!same || target == 0) return 1;
  switch (target) {
    case 1:
      if (!ui->in_section) {
        kelvane_runtime_ui_enter_section(ui, row);
        break;
      }
      ui->row = row;
      {
        char folder[96];
        const KelvaneRuntimeUiItem* it = kelvane_runtime_ui_page_entry(ui, row, folder, sizeof folder);
        if (it && (it->kind == KELVANE_RUNTIME_UI_KIND_TOGGLE || it->kind == KELVANE_RUNTIME_UI_KIND_ACTION))
          kelvane_runtime_ui_adjust_current(ui, 1, 1, 0);
        else if (!it && ui->depth < KELVANE_RUNTIME_UI_FOLDER_DEPTH_MAX)
          kelvane_runtime_ui_enter_folder(ui, row);
      }
      break;
    case 2:
    case 3:
      ui->row = row;
      kelvane_runtime_ui_adjust_current(ui, target == 2 ? -1 : 1, 0, 0);
      break;
    case 4:
    case 5:
    case 6: {
      const int codes[3] = {KELVANE_RUNTIME_UI_INPUT_BACK, KELVANE_RUNTIME_UI_INPUT_UP, KELVANE_RUNTIME_UI_INPUT_DOWN};
      kelvane_runtime_ui_handle_input(ui, codes[target - 4], 1, 0);
      break;
    }
    case 7:
      kelvane_runtime_ui_close(ui);
      break;
    default: break;
  }
  return 1;
}

}  // extern "C"
