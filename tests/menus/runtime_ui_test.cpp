// The runtime menu model and the standard settings menu: sections and
// folders from section paths, navigation by input codes, values through the
// owner's callbacks, two-press confirmations, and the standard table.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "menus/runtime_ui.h"

namespace {

// An owner whose values live in a map, with a log of what the menu told it.
struct Owner {
  // Keyed by item id. An id with no entry makes get fail, which the menu shows as "?".
  std::map<std::string, int> values;
  // Only the presence of an id counts here; the stored number is not read.
  std::map<std::string, int> disabled;
  std::vector<std::string> actions;
  std::vector<int> visibility;
  // sets counts calls of the set callback and changed counts calls of the changed callback, so a
  // test can tell a refused move from one that wrote the same value again.
  int sets = 0, changed = 0;
  // Makes get fail for every id while the map keeps its values, so a test can still check that
  // nothing was written.
  bool refuse_get = false;

  // Turns the user pointer, set to the Owner in desc(), back into the Owner. The Owner must
  // outlive the menu, because destroying an open menu still calls visibility.
  static Owner* of(void* u) { return static_cast<Owner*>(u); }
  static int get(void* u, const KelvaneRuntimeUiItem* it, int* out) {
    Owner* o = of(u);
    // The lookup uses count() first because operator[] would insert a 0 for a missing id and make
    // it look present from then on.
    if (o->refuse_get || !o->values.count(it->id)) return 0;
    *out = o->values[it->id];
    return 1;
  }
  static int set(void* u, const KelvaneRuntimeUiItem* it, int v) {
    // Counts the call before storing the value and always accepts it, so a change that does not
    // arrive was stopped by the menu and not by this owner.
    ++of(u)->sets;
    of(u)->values[it->id] = v;
    return 1;
  }
  static int action(void* u, const KelvaneRuntimeUiItem* it) {
    of(u)->actions.push_back(it->id);
    return 1;
  }
  // count() gives 0 or 1, so the negation gives 1 for an item that is not listed as disabled.
  static int enabled(void* u, const KelvaneRuntimeUiItem* it) { return !of(u)->disabled.count(it->id); }
  static void on_changed(void* u) { ++of(u)->changed; }
  static void on_visibility(void* u, int open) { of(u)->visibility.push_back(open); }

  // Builds a description that calls back into this Owner. The braces zero the fields not set here,
  // such as skip_disabled, which one test turns on later. The items are passed by pointer, so the
  // tests keep their arrays alive until the menu is destroyed.
  KelvaneRuntimeUiDesc desc(const KelvaneRuntimeUiItem* items, size_t n) {
    KelvaneRuntimeUiDesc d{};
    d.title = "Test";
    d.items = items;
    d.item_count = n;
    d.user = this;
    d.get = get;
    d.set = set;
    d.action = action;
    d.enabled = enabled;
    d.changed = on_changed;
    d.visibility = on_visibility;
    return d;
  }
};

// A toggle whose id doubles as its label, so a row reads "g1=Off". The three numbers are min 0,
// max 1 and step 1, and the null and 0 after them mean no choice labels.
KelvaneRuntimeUiItem toggle(const char* id, const char* section) {
  return {id, section, id, nullptr, KELVANE_RUNTIME_UI_KIND_TOGGLE, 0, 1, 1, nullptr, 0, nullptr};
}

// Flattens the current page into strings that can be compared in one go. A row with an item
// becomes "label=value"; a row without one, which is a section or a folder, becomes "[label]".
std::vector<std::string> view(KelvaneRuntimeUi* ui) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < kelvane_runtime_ui_view_row_count(ui); ++i) {
    KelvaneRuntimeUiViewRow r;
    EXPECT_EQ(kelvane_runtime_ui_view_row(ui, i, &r), 1);
    rows.push_back(r.item ? std::string(r.label) + "=" + r.value : std::string("[") + r.label + "]");
  }
  return rows;
}

// Sends one key press and drops the result. Tests that care whether the code was taken call the
// input function directly.
void press(KelvaneRuntimeUi* ui, int code, int repeat = 0) { kelvane_runtime_ui_handle_input(ui, code, 1, repeat); }

TEST(RuntimeUi, SectionPathsMakeSectionsFoldersAndTheDefaultSection) {
  Owner o;
  const KelvaneRuntimeUiItem items[] = {
      toggle("g1", "Graphics"),     toggle("a1", "Graphics/Advanced"), toggle("g2", "Graphics"),
      toggle("h1", "Graphics/Advanced/HDR"), toggle("n1", nullptr),    toggle("e1", ""),
      toggle("bad1", "/Lead"),      toggle("bad2", "A//B"),            toggle("bad3", "Trail/"),
      toggle("a2", "Graphics/Advanced"),
  };
  // Each id gets the value 0, so the rows below read "Off" and not "?".
  for (const auto& it : items) o.values[it.id] = 0;
  KelvaneRuntimeUiDesc d = o.desc(items, sizeof items / sizeof items[0]);
  KelvaneRuntimeUi* ui = kelvane_runtime_ui_create(&d);
  ASSERT_NE(ui, nullptr);
  // Ten items make only two sections: the paths with a leading slash, an empty middle part and a
  // trailing slash add none, and their items appear on none of the pages below.
  ASSERT_EQ(kelvane_runtime_ui_section_count(ui), 2u);
  EXPECT_STREQ(kelvane_runtime_ui_section_name(ui, 0), "Graphics");
  // The default section comes from n1, whose section is null, and stands second because Graphics
  // was met first. The empty path of e1 leads to the same section.
  EXPECT_STREQ(kelvane_runtime_ui_section_name(ui, 1), "Settings");
  // Only items named exactly by the section count; null is not "Settings".
  EXPECT_EQ(kelvane_runtime_ui_section_item_count(ui, 0), 2u);
  // The count is 0, yet the page of this section still lists n1 and e1, as the view further down
  // shows. Do not use this count as the number of rows.
  EXPECT_EQ(kelvane_runtime_ui_section_item_count(ui, 1), 0u);

  press(ui, KELVANE_RUNTIME_UI_INPUT_MENU);
  EXPECT_EQ(view(ui), (std::vector<std::string>{"[Graphics]", "[Settings]"}));
  press(ui, KELVANE_RUNTIME_UI_INPUT_ACCEPT);
  // The folder row stands where the first Graphics/Advanced item is.
  EXPECT_EQ(view(ui), (std::vector<std::string>{"g1=Off", "[Advanced]", "g2=Off"}));
  // Moves from g1 to row 1, the folder row, so that accept enters the folder instead of flipping a
  // toggle.
  press(ui, KELVANE_RUNTIME_UI_INPUT_DOWN);
  press(ui, KELVANE_RUNTIME_UI_INPUT_ACCEPT);
  // Rows keep the order in which the items were declared: a1, then h1 standing in as its folder
  // HDR, then a2, although a2 comes last in the array after unrelated items.
  EXPECT_EQ(view(ui), (std::vector<std::string>{"a1=Off", "[HDR]", "a2=Off"}));
  char title[64];
  kelvane_runtime_ui_page_title(ui, title, sizeof title);
  EXPECT_STREQ(title, "Graphics > Advanced");
  // Back leaves the folder to the row it was entered from, then the
  // section, then closes the menu.
  press(ui, KELVANE_RUNTIME_UI_INPUT_BACK);
  EXPECT_EQ(kelvane_runtime_ui_view_selected_row(ui), 1u);
  press(ui, KELVANE_RUNTIME_UI_INPUT_BACK);
  EXPECT_EQ(kelvane_runtime_ui_in_section(ui), 0);
  press(ui, KELVANE_RUNTIME_UI_INPUT_DOWN);
  press(ui, KELVANE_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(view(ui), (std::vector<std::string>{"n1=Off", "e1=Off"}));
  // The first back returns to the section list and the second closes the menu, so the owner hears
  // one 1 and one 0 for the whole walk.
  press(ui, KELVANE_RUNTIME_UI_INPUT_BACK);
  press(ui, KELVANE_RUNTIME_UI_INPUT_BACK);
  EXPECT_EQ(kelvane_runtime_ui_is_open(ui), 0);
  EXPECT_EQ(o.visibility, (std::vector<int>{1, 0}));
  kelvane_runtime_ui_destroy(ui);
}

TEST(RuntimeUi, OpenAgainReturnsToTheListWithoutTellingTheOwner) {
  Owner o;
  const KelvaneRuntimeUiItem items[] = {toggle("x", "A"), toggle("y", "B")};
  o.values = {{"x", 0}, {"y", 1}};
  KelvaneRuntimeUiDesc d = o.desc(items, 2);
  KelvaneRuntimeUi* ui = kelvane_runtime_ui_create(&d);
  kelvane_runtime_ui_open(ui);
  // Row 1 is section B. Entering it gives the second open something to undo.
  press(ui, KELVANE_RUNTIME_UI_INPUT_DOWN);
  press(ui, KELVANE_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(kelvane_runtime_ui_in_section(ui), 1);
  kelvane_runtime_ui_open(ui);
  EXPECT_EQ(kelvane_runtime_ui_in_section(ui), 0);
  EXPECT_EQ(kelvane_runtime_ui_view_selected_row(ui), 1u);  // the section index survives
  EXPECT_EQ(o.visibility, (std::vector<int>{1}));
  // Up from the first section wraps to the last, down from the last to the first.
  press(ui, KELVANE_RUNTIME_UI_INPUT_DOWN);
  EXPECT_EQ(kelvane_runtime_ui_view_selected_row(ui), 0u);
  press(ui, KELVANE_RUNTIME_UI_INPUT_UP);
  EXPECT_EQ(kelvane_runtime_ui_view_selected_row(ui), 1u);
  // A closed menu takes nothing but the menu code, and no repeat of it.
  kelvane_runtime_ui_close(ui);
  // The result 0 means the code was not taken, which lets the caller tell an ignored key from a
  // handled one.
  EXPECT_EQ(kelvane_runtime_ui_handle_input(ui, KELVANE_RUNTIME_UI_INPUT_DOWN, 1, 0), 0);
  EXPECT_EQ(kelvane_runtime_ui_handle_input(ui, KELVANE_RUNTIME_UI_INPUT_MENU, 1, 1), 0);
  EXPECT_EQ(kelvane_runtime_ui_is_open(ui), 0);
  kelvane_runtime_ui_destroy(ui);
  // Destroying an open menu tells the owner it closed.
  ui = kelvane_runtime_ui_create(&d);
  // Clears the log because it already holds the open and close of the first menu; the check below
  // is then about the second menu alone.
  o.visibility.clear();
  kelvane_runtime_ui_open(ui);
  kelvane_runtime_ui_destroy(ui);
  EXPECT_EQ(o.visibility, (std::vector<int>{1, 0}));
}

TEST(RuntimeUi, ValuesChangeWithinTheirBoundsThroughTheOwner) {
  Owner o;
  const char* const sizes[] = {"one", "two", "three", "four"};
  const char* const modes[] = {"Low", "Mid", "High"};
  // The values have gaps, so a mix-up between a label's index and its value would show: High is
  // index 2 but value 40.
  const int32_t mode_values[] = {10, 20, 40};
  const KelvaneRuntimeUiItem items[] = {
      {"size", "S", "Size", nullptr, KELVANE_RUNTIME_UI_KIND_CHOICE, 1, 4, 1, sizes, 4, nullptr},
      {"mode", "S", "Mode", nullptr, KELVANE_RUNTIME_UI_KIND_CHOICE, 0, 2, 1, modes, 3, mode_values},
      {"vol", "S", "Volume", nullptr, KELVANE_RUNTIME_UI_KIND_RANGE, 0, 100, 5, nullptr, 0, nullptr},
      toggle("flag", "S"),
  };
  // The values start at edges on purpose: size at its first choice, mode at its last and the range
  // at its maximum.
  o.values = {{"size", 1}, {"mode", 40}, {"vol", 100}, {"flag", 0}};
  KelvaneRuntimeUiDesc d = o.desc(items, 4);
  KelvaneRuntimeUi* ui = kelvane_runtime_ui_create(&d);
  kelvane_runtime_ui_open_section(ui, "S");
  EXPECT_EQ(view(ui), (std::vector<std::string>{"Size=one", "Mode=High", "Volume=100", "flag=Off"}));
  // Labels without values stand for min + i; left from the first wraps.
  press(ui, KELVANE_RUNTIME_UI_INPUT_LEFT);
  // Size counts from min 1, so "one" is 1 and "four" is 1 + 3 = 4. Left from 1 therefore lands on
  // 4, not on 0.
  EXPECT_EQ(o.values["size"], 4);
  press(ui, KELVANE_RUNTIME_UI_INPUT_RIGHT);
  EXPECT_EQ(o.values["size"], 1);
  EXPECT_STREQ(kelvane_runtime_ui_status(ui), "Saved");
  EXPECT_EQ(kelvane_runtime_ui_status_ticks(ui), 90u);
  // With values, the next value after 40 wraps to 10.
  press(ui, KELVANE_RUNTIME_UI_INPUT_DOWN);
  press(ui, KELVANE_RUNTIME_UI_INPUT_RIGHT);
  EXPECT_EQ(o.values["mode"], 10);
  // A range at its maximum does not call set and flashes nothing.
  press(ui, KELVANE_RUNTIME_UI_INPUT_DOWN);
  // Clears the text left by the earlier changes. Without this the empty status checked after the
  // refused step would prove nothing.
  kelvane_runtime_ui_set_status(ui, nullptr);
  const int sets = o.sets;
  press(ui, KELVANE_RUNTIME_UI_INPUT_RIGHT);
  EXPECT_EQ(o.sets, sets);
  EXPECT_STREQ(kelvane_runtime_ui_status(ui), "");
  press(ui, KELVANE_RUNTIME_UI_INPUT_LEFT);
  // One step of 5 down from 100.
  EXPECT_EQ(o.values["vol"], 95);
  // A toggle ignores repeats; accept flips it.
  press(ui, KELVANE_RUNTIME_UI_INPUT_DOWN);
  // The last argument marks the press as a repeat, as from a held key, which would otherwise flip
  // the toggle back and forth.
  press(ui, KELVANE_RUNTIME_UI_INPUT_ACCEPT, 1);
  EXPECT_EQ(o.values["flag"], 0);
  press(ui, KELVANE_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(o.values["flag"], 1);
  // Five changes: size twice, then mode, volume and flag once each. The press at the range's
  // maximum and the repeated accept add none.
  EXPECT_EQ(o.changed, 5);
  // A value that matches no label reads "?"; a failed get too, and blocks changes.
  o.values["mode"] = 30;
  EXPECT_EQ(view(ui)[1], "Mode=?");
  o.refuse_get = true;
  EXPECT_EQ(view(ui)[2], "Volume=?");
  // The flag row is still selected. Its current value cannot be read, so there is nothing to flip
  // from, and the map keeps 1.
  press(ui, KELVANE_RUNTIME_UI_INPUT_LEFT);
  EXPECT_EQ(o.values["flag"], 1);
  kelvane_runtime_ui_destroy(ui);
}

TEST(RuntimeUi, WindowScaleIsDisabledWhileFullscreenAndSkipsFollowTheFlag) {
  Owner o;
  const KelvaneRuntimeUiItem items[] = {toggle("display.fullscreen", "D"), toggle("display.window_scale", "D"),
                                        toggle("other", "D")};
  o.values = {{"display.fullscreen", 1}, {"display.window_scale", 0}, {"other", 0}};
  KelvaneRuntimeUiDesc d = o.desc(items, 3);
  KelvaneRuntimeUi* ui = kelvane_runtime_ui_create(&d);
  // The owner's disabled list is empty here, so the 0 comes from the menu's own rule, which
  // follows the value of display.fullscreen.
  EXPECT_EQ(kelvane_runtime_ui_item_enabled(ui, &items[1]), 0);
  o.values["display.fullscreen"] = 0;
  EXPECT_EQ(kelvane_runtime_ui_item_enabled(ui, &items[1]), 1);
  // This one is refused by the owner's enabled callback, the second way an item can be disabled.
  o.disabled["other"] = 1;
  EXPECT_EQ(kelvane_runtime_ui_item_enabled(ui, &items[2]), 0);
  kelvane_runtime_ui_destroy(ui);
  // With skip_disabled the moves pass over disabled items.
  o.values["display.fullscreen"] = 1;
  d.skip_disabled = 1;
  ui = kelvane_runtime_ui_create(&d);
  kelvane_runtime_ui_open_section(ui, "D");
  press(ui, KELVANE_RUNTIME_UI_INPUT_DOWN);
  EXPECT_EQ(kelvane_runtime_ui_view_selected_row(ui), 0u);  // rows 1 and 2 disabled: no move
  o.disabled.clear();
  // Only window_scale stays disabled now, so down from row 0 passes row 1 and stops at row 2.
  press(ui, KELVANE_RUNTIME_UI_INPUT_DOWN);
  EXPECT_EQ(kelvane_runtime_ui_view_selected_row(ui), 2u);
  kelvane_runtime_ui_destroy(ui);
}

TEST(RuntimeUi, FoldersStopAtEightLevelsAndAtTheLengthOfTheirPath) {
  Owner o;
  // Nine folders below section S, one more than can be entered.
  const std::string deep = "S/1/2/3/4/5/6/7/8/9";
  // The second folder would need a path of 120 + 1 + 80 = 201 characters.
  const std::string long_path = "L/" + std::string(120, 'a') + "/" + std::string(80, 'b');
  // The items point at the text of the two strings above, which must stay unchanged while the menu
  // exists.
  const KelvaneRuntimeUiItem items[] = {toggle("deep", deep.c_str()), toggle("long", long_path.c_str())};
  o.values = {{"deep", 0}, {"long", 0}};
  KelvaneRuntimeUiDesc d = o.desc(items, 2);
  KelvaneRuntimeUi* ui = kelvane_runtime_ui_create(&d);
  kelvane_runtime_ui_open_section(ui, "S");
  // Entry 0 is the only entry on these pages, the next folder down, so the loop can use the same
  // index at each level.
  for (int level = 1; level <= 8; ++level) {
    ASSERT_EQ(kelvane_runtime_ui_enter_folder(ui, 0), 1) << level;
  }
  char folder[16];
  // A null result marks a folder, and its name is then in the buffer.
  EXPECT_EQ(kelvane_runtime_ui_page_entry(ui, 0, folder, sizeof folder), nullptr);
  EXPECT_STREQ(folder, "9");
  EXPECT_EQ(kelvane_runtime_ui_enter_folder(ui, 0), 0);  // the ninth level
  // Accept meets the same limit as the direct call, and the page still shows folder 9 afterwards.
  press(ui, KELVANE_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(kelvane_runtime_ui_page_entry_count(ui), 1u);
  EXPECT_EQ(kelvane_runtime_ui_page_entry(ui, 0, folder, sizeof folder), nullptr);
  kelvane_runtime_ui_open_section(ui, "L");
  ASSERT_EQ(kelvane_runtime_ui_enter_folder(ui, 0), 1);  // 120 characters
  EXPECT_EQ(kelvane_runtime_ui_enter_folder(ui, 0), 0);  // 120 + 1 + 80 > 191
  kelvane_runtime_ui_destroy(ui);
}

TEST(RuntimeUi, AConfirmationNeedsASecondPressWhileThePromptShows) {
  Owner o;
  KelvaneRuntimeUiItem act{"system.quit", "S", "Quit", nullptr, KELVANE_RUNTIME_UI_KIND_ACTION, 0, 0, 0, nullptr, 0,
                           nullptr};
  KelvaneRuntimeUiDesc d = o.desc(&act, 1);
  KelvaneRuntimeUi* ui = kelvane_runtime_ui_create(&d);
  // A null prompt gives the default text. The result 0 tells the caller not to act yet.
  EXPECT_EQ(kelvane_runtime_ui_confirm(ui, &act, nullptr), 0);
  EXPECT_STREQ(kelvane_runtime_ui_status(ui), "Press again to confirm");
  EXPECT_EQ(kelvane_runtime_ui_status_ticks(ui), 180u);
  // The item is what has to match: a different prompt text on the second press still confirms.
  EXPECT_EQ(kelvane_runtime_ui_confirm(ui, &act, "x"), 1);
  // Once the prompt has run out the next press asks again.
  EXPECT_EQ(kelvane_runtime_ui_confirm(ui, &act, "Really?"), 0);
  uint32_t pixels[224 * 224];
  for (int i = 0; i < 180; ++i) kelvane_runtime_ui_render_argb8888(ui, pixels, 224, 224, 224 * 4);
  EXPECT_EQ(kelvane_runtime_ui_status_ticks(ui), 180u);  // a closed menu draws nothing and counts nothing
  kelvane_runtime_ui_open(ui);
  // Each drawing of the open menu takes one tick off, so 180 drawings bring 180 down to 0, and the
  // pending confirmation goes with the prompt.
  for (int i = 0; i < 180; ++i) kelvane_runtime_ui_render_argb8888(ui, pixels, 224, 224, 224 * 4);
  EXPECT_EQ(kelvane_runtime_ui_status_ticks(ui), 0u);
  EXPECT_EQ(kelvane_runtime_ui_confirm(ui, &act, "Really?"), 0);
  kelvane_runtime_ui_destroy(ui);
}

TEST(StandardMenu, BuildsTheChosenItemsWithTheirBoundsAndPrompts) {
  Owner o;
  KelvaneRuntimeUiConfig c{};
  // The description brings no items of its own; the standard menu picks them by the bits in
  // standard.
  c.desc = o.desc(nullptr, 0);
  EXPECT_EQ(kelvane_runtime_ui_create_standard(nullptr), nullptr);
  EXPECT_EQ(kelvane_runtime_ui_create_standard(&c), nullptr);  // nothing selected
  // The ull suffix is needed because shifting a plain int by 40 is undefined.
  c.standard = 1ull << 40;  // bits past 21 select nothing
  EXPECT_EQ(kelvane_runtime_ui_create_standard(&c), nullptr);

  // One bit can bring more than one item: bit 19 gives both the dim and the opacity item.
  c.standard = 1ull << 19;
  KelvaneRuntimeUi* ui = kelvane_runtime_ui_create_standard(&c);
  ASSERT_NE(ui, nullptr);
  ASSERT_EQ(kelvane_runtime_ui_section_count(ui), 1u);
  EXPECT_STREQ(kelvane_runtime_ui_section_name(ui, 0), "Display");
  ASSERT_EQ(kelvane_runtime_ui_section_item_count(ui, 0), 2u);
  EXPECT_STREQ(kelvane_runtime_ui_section_item(ui, 0, 0)->id, "display.menu_dim");
  EXPECT_STREQ(kelvane_runtime_ui_section_item(ui, 0, 1)->id, "display.menu_opacity");
  EXPECT_EQ(kelvane_runtime_ui_section_item(ui, 0, 1)->step, 10);
  kelvane_runtime_ui_destroy(ui);

  c.standard = 1ull << 1 | 1ull << 2 | 1ull << 21;
  // 4 has only bit 2 set, so the list holds Native, with value 0, and the mode with value 2. Value
  // 1 is left out.
  c.view_modes = 4;
  ui = kelvane_runtime_ui_create_standard(&c);
  ASSERT_NE(ui, nullptr);
  const KelvaneRuntimeUiItem* scale = kelvane_runtime_ui_section_item(ui, 0, 0);
  const KelvaneRuntimeUiItem* mode = kelvane_runtime_ui_section_item(ui, 0, 1);
  const KelvaneRuntimeUiItem* slot = kelvane_runtime_ui_section_item(ui, 1, 0);
  EXPECT_EQ(scale->max, 8);
  EXPECT_EQ(slot->min, 1);
  EXPECT_EQ(slot->max, 10);
  ASSERT_EQ(mode->choice_count, 2u);
  EXPECT_STREQ(mode->choices[0], "Native");
  EXPECT_STREQ(mode->choices[1], "Adaptive");
  EXPECT_EQ(mode->choice_values[1], 2);
  o.values["display.view_mode"] = 0;
  kelvane_runtime_ui_open_section(ui, "Display");
  // Row 0 is the window scale, so the view mode is one row down.
  press(ui, KELVANE_RUNTIME_UI_INPUT_DOWN);
  press(ui, KELVANE_RUNTIME_UI_INPUT_RIGHT);
  EXPECT_EQ(o.values["display.view_mode"], 2);
  // From 2 the choice wraps to 0, following the list of values and not the numbers between them.
  press(ui, KELVANE_RUNTIME_UI_INPUT_RIGHT);
  EXPECT_EQ(o.values["display.view_mode"], 0);
  kelvane_runtime_ui_destroy(ui);
}

TEST(StandardMenu, ExtraItemsJoinTheirSectionsAndQuitAsksTwice) {
  Owner o;
  const KelvaneRuntimeUiItem extra[] = {toggle("disc.a", "Disc"), toggle("graphics.b", "Graphics")};
  KelvaneRuntimeUiConfig c{};
  c.desc = o.desc(nullptr, 0);
  // These two bits give the Graphics and Audio sections. The extra items come after them, so
  // graphics.b joins Graphics at index 1 and Disc becomes a new last section.
  c.standard = 1ull << 4 | 1ull << 11;
  c.extra_items = extra;
  c.extra_count = 2;
  KelvaneRuntimeUi* ui = kelvane_runtime_ui_create_standard(&c);
  ASSERT_EQ(kelvane_runtime_ui_section_count(ui), 3u);
  EXPECT_STREQ(kelvane_runtime_ui_section_name(ui, 0), "Graphics");
  EXPECT_STREQ(kelvane_runtime_ui_section_name(ui, 1), "Audio");
  EXPECT_STREQ(kelvane_runtime_ui_section_name(ui, 2), "Disc");
  EXPECT_STREQ(kelvane_runtime_ui_section_item(ui, 0, 1)->id, "graphics.b");
  kelvane_runtime_ui_destroy(ui);

  c.standard = 1ull << 18;
  // A count of 0 leaves the extra items out, although the pointer is still set.
  c.extra_count = 0;
  ui = kelvane_runtime_ui_create_standard(&c);
  ASSERT_EQ(kelvane_runtime_ui_section_count(ui), 1u);
  EXPECT_STREQ(kelvane_runtime_ui_section_name(ui, 0), "System");
  kelvane_runtime_ui_open_section(ui, "System");
  press(ui, KELVANE_RUNTIME_UI_INPUT_ACCEPT);
  // The first accept only shows the prompt; the action must not reach the owner before the second.
  EXPECT_TRUE(o.actions.empty());
  EXPECT_STREQ(kelvane_runtime_ui_status(ui), "Press again to quit");
  press(ui, KELVANE_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(o.actions, (std::vector<std::string>{"system.quit"}));
  EXPECT_STREQ(kelvane_runtime_ui_status(ui), "Done");
  kelvane_runtime_ui_destroy(ui);
  // Without bit 17 or 18 no item asks twice.
  c.standard = 1ull << 12;
  ui = kelvane_runtime_ui_create_standard(&c);
  kelvane_runtime_ui_open_section(ui, "System");
  press(ui, KELVANE_RUNTIME_UI_INPUT_ACCEPT);
  EXPECT_EQ(o.actions.back(), "system.resume");
  kelvane_runtime_ui_destroy(ui);
}

}  // namespace
