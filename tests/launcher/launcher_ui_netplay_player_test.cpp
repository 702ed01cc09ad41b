// The player, sign-in, moderation and report pages against a fake netplay
// table: the sign-in view's states on an injected clock, the Player Name
// dialog's save and cancel rules, the player menu's moderation actions,
// the Report Message dialog's call and the Ignored & Blocked list.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model_settings.h"
#include "launcher/services/kelvane_moderation.h"
#include "launcher/ui/launcher_ui_netplay_player.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "launcher_model_fixture.h"
#include "ui_headless.h"
#include "ui_popup_click.h"

namespace {

// State shared between a test and the fake table. The slots are lambdas without captures, so they
// read their answers from the global g and record what they were called with there. The fake never
// changes its answers by itself: a test moves the sign-in along by setting state, then draws a
// frame.
struct Fake {
  // The tests set state to 1 while waiting, 2 when signed in and 3 when refused. A begin_rc other
  // than 0 means the sign-in could not start.
  int state = 0, available = 1, begin_rc = 0, begins = 0, pumps = 0, signouts = 0;
  const char* error = nullptr;
  const char* display = nullptr;
  const char* handle = nullptr;
  // For all three calls 0 accepts and 1 refuses.
  int validate_rc = 0, account_rc = 0, report_rc = 0;
  std::vector<std::string> display_names, account_names, validated;
  // Holds copies of the strings, so a test can compare them after the dialog has closed or its
  // buffers have been reused.
  struct Report {
    std::vector<std::string> ids;
    int count;
    std::string reason, note;
  };
  std::vector<Report> reports;
};
Fake g;

KelvaneLauncherCNetplayCallbacks fake_table() {
  KelvaneLauncherCNetplayCallbacks t{};
  t.context = &g;
  t.pump = [](void*) { ++g.pumps; };
  t.signin_state = [](void*) { return g.state; };
  t.signin_available = [](void*) { return g.available; };
  t.signin_begin = [](void*) {
    ++g.begins;
    return g.begin_rc;
  };
  // Hands the pointer through unchanged, so a test can tell a null error from an empty one.
  t.signin_error = [](void*) { return g.error; };
  t.signin_display_name = [](void*) { return g.display; };
  t.signin_handle = [](void*) { return g.handle; };
  t.signout = [](void*) { ++g.signouts; };
  t.validate_name = [](void*, const char* n) {
    // Builds a std::string from the argument, so the code under test must pass a real string here,
    // not null. It records before answering, which keeps refused names visible too.
    g.validated.push_back(n);
    return g.validate_rc;
  };
  t.set_account_name = [](void*, const char* n) {
    g.account_names.push_back(n);
    return g.account_rc;
  };
  t.set_display_name = [](void*, const char* n) { g.display_names.push_back(n); };
  t.report_chat = [](void*, const char* const* ids, int count, const char* reason, const char* note) {
    // Copies exactly count ids out of the caller's array. A refused report is recorded as well, so
    // the sizes checked below count attempts, not successes.
    g.reports.push_back({std::vector<std::string>(ids, ids + count), count, reason, note});
    return g.report_rc;
  };
  return t;
}

class NetplayPlayer : public LauncherFolderTest {
 protected:
  void SetUp() override {
    LauncherFolderTest::SetUp();
    // g outlives the fixture object, so it is reset by hand. Otherwise counters and recorded names
    // would carry over into the next test.
    g = Fake{};
    table = fake_table();
    // The tests rely on untouched fields starting out zero or empty.
    // CancelWithoutANameReturnsToTheDashboard, for one, needs an empty player_name and never sets
    // it.
    m.reset(new LauncherModel{});
    m->netplay_present = 1;
    m->netplay = &table;
    create_headless_imgui(1100, 880);
    launcher_theme_for_game(&theme, "psx");
    // g_th points into this fixture object, so TearDown has to clear it before the object goes
    // away.
    g_th = &theme;
    ASSERT_EQ(kelvane_moderation_load(dir.c_str()), 0);
  }
  void TearDown() override {
    // The moderation list is global and level 0 removes an entry. Walking from the last index down
    // keeps the indexes still to come valid: with two entries it removes 1, then 0, whereas going
    // upwards would remove 0 and then find nothing at 1.
    for (int i = kelvane_moderation_count() - 1; i >= 0; --i) {
      char id[40];
      if (kelvane_moderation_get(i, id, sizeof id, nullptr, 0, nullptr)) kelvane_moderation_set(id, "", 0);
    }
    g_th = nullptr;
    ImGui::DestroyContext();
    LauncherFolderTest::TearDown();
  }
  // Draws one whole ImGui frame with draw's widgets in a window called "view" and leaves the text
  // of that frame in log. Checks through has() therefore speak of the latest frame only, which is
  // why a text can be expected in one frame and missed in the next.
  template <class F>
  void frame(F draw) {
    popup_click::host_frame("view", draw, &log);
  }
  // The time is an argument, so a test can step over the ten second limit without sleeping.
  void signin_frame(double now) {
    frame([&] { draw_netplay_signin_page_at(m.get(), theme, now); });
  }
  void name_frame() {
    frame([&] { draw_netplay_player_modal(m.get(), theme); });
  }
  void report_frame() {
    frame([&] { draw_netplay_report_modal(m.get(), theme); });
  }
  // A substring search: "Still waiting." also matches the longer line that starts with it.
  bool has(const char* text) const { return log.find(text) != std::string::npos; }
  // A button of the sign-in view (drawn in the view's window).
  bool click_view(const char* label, double now) {
    // The frames drawn for the press all get the same now, so clicking does not move the wait
    // timer along.
    return popup_click::click("view", label, [&] { signin_frame(now); });
  }

  KelvaneLauncherCNetplayCallbacks table{};
  std::unique_ptr<LauncherModel> m;
  LauncherTheme theme{};
  std::string log;
};

// Waiting: the retry shows only after more than 10 s on the injected
// clock and starts the wait again; signed in moves on to the browser.
TEST_F(NetplayPlayer, SignInViewFollowsTheTableOnTheInjectedClock) {
  m->view = 9;
  g.state = 1;
  signin_frame(100.0);
  EXPECT_TRUE(has("SIGN IN"));
  EXPECT_TRUE(has("Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and "
                  "pick those to play without signing in."));
  EXPECT_TRUE(has("Waiting for Discord\xE2\x80\xA6"));
  EXPECT_TRUE(has("Finish signing in on the page that opened in your browser. This screen will move on by itself."));
  // The wait began with the frame at 100.0. At 110.0 exactly 10 s have passed, which is not yet
  // more than 10; at 111.0 it is 11 and the retry appears.
  signin_frame(110.0);
  EXPECT_FALSE(has("Still waiting."));
  signin_frame(111.0);
  EXPECT_TRUE(has("Still waiting. If the browser never opened, or you closed the page, start again:"));
  ASSERT_TRUE(click_view("Retry Discord Sign In", 111.0));
  EXPECT_EQ(g.begins, 1);
  EXPECT_DOUBLE_EQ(m->np.signin_waiting_since, 111.0);
  // The retry moved the start to 111.0, so the same edge now lies at 121.0: hidden at 10 s, shown
  // at 10.5 s.
  signin_frame(121.0);
  EXPECT_FALSE(has("Still waiting."));
  signin_frame(121.5);
  EXPECT_TRUE(has("Still waiting."));
  // Refused: the table's reason under the button, and the timer reset.
  g.state = 3;
  g.error = "Discord said no";
  signin_frame(130.0);
  EXPECT_TRUE(has("Discord said no"));
  // 0 stands for no wait running. If the old start stayed, the next wait would show its retry too
  // early.
  EXPECT_EQ(m->np.signin_waiting_since, 0.0);
  ASSERT_TRUE(click_view("Sign in with Discord", 130.0));
  EXPECT_EQ(g.begins, 2);
  // Signed in: Online mode, a fresh list, the browser.
  g.state = 2;
  // The old status and the set lobby_listed are planted so the frame below must overwrite both.
  // With lobby_listed back at 0 the browser knows it has to ask for the rooms again.
  std::strcpy(m->np.np_status, "old");
  m->np.lobby_listed = 1;
  signin_frame(131.0);
  EXPECT_EQ(m->np.netplay_mode, 2);
  EXPECT_EQ(m->np.lobby_listed, 0);
  EXPECT_STREQ(m->np.np_status, "Connecting to lobby server\xE2\x80\xA6");
  EXPECT_EQ(m->view, 3);
  // Only a lower bound, because the number of frames a click draws is not part of what is tested.
  EXPECT_GE(g.pumps, 1);
}

// This build: no table, the texts and a button that does nothing; Back
// returns to the mode page.
TEST_F(NetplayPlayer, SignInViewWithoutATable) {
  m->netplay = nullptr;
  m->netplay_present = 0;
  m->view = 9;
  signin_frame(5.0);
  EXPECT_TRUE(has("Signing in with Discord gives you a name that is yours across sessions and devices, on this server "
                  "and any other that uses it."));
  // The button is still drawn and can be pressed without a table. The press must neither reach
  // signin_begin nor leave view 9.
  ASSERT_TRUE(click_view("Sign in with Discord", 5.0));
  EXPECT_EQ(g.begins, 0);
  EXPECT_EQ(m->view, 9);
  ASSERT_TRUE(click_view("Back", 5.0));
  EXPECT_EQ(m->view, 8);
}

// A rename carries the lobby title along only while the title is empty or still the default made
// from the old name. From Ann to Bea, "Ann's Lobby" becomes "Bea's Lobby", while "Friday Night"
// stays. The comparison needs the old name, so it has to be known until the title is settled.
TEST_F(NetplayPlayer, RenamingKeepsTheDefaultLobbyNameInStep) {
  const struct {
    const char* lobby;
    const char* after;
  } cases[] = {
      {"Ann's Lobby", "Bea's Lobby"},  // still the default of the old name
      {"", "Bea's Lobby"},
      {"Friday Night", "Friday Night"},  // edited by hand
  };
  for (const auto& c : cases) {
    std::strcpy(m->settings.player_name, "Ann");
    std::strcpy(m->net_lobby_title, c.lobby);
    std::strcpy(m->np.name_edit, "Bea");
    m->np.name_dialog_open = 1;
    // Emptied for each case, so the check below also proves that a save tells the table exactly
    // once.
    g.display_names.clear();
    EXPECT_TRUE(np_player_name_save(m.get()));
    EXPECT_STREQ(m->settings.player_name, "Bea");
    EXPECT_STREQ(m->net_lobby_title, c.after) << c.lobby;
    EXPECT_EQ(g.display_names, std::vector<std::string>{"Bea"});
    EXPECT_EQ(m->np.name_dialog_open, 0);
  }
}

// A save can be refused in two places: by validate_name, and, when signed in, by set_account_name
// after validation has passed. Both return false, leave the dialog open and keep the stored name.
TEST_F(NetplayPlayer, RefusedNamesKeepTheDialogOpen) {
  std::strcpy(m->settings.player_name, "Ann");
  std::strcpy(m->np.name_edit, "B@d");
  m->np.name_dialog_open = 1;
  g.validate_rc = 1;
  EXPECT_FALSE(np_player_name_save(m.get()));
  EXPECT_STREQ(m->np.name_error, "That name can't be used. Please pick another one.");
  EXPECT_EQ(m->np.name_dialog_open, 1);
  EXPECT_STREQ(m->settings.player_name, "Ann");
  // Signed in: the account service decides, the stored name stays.
  g.validate_rc = 0;
  g.state = 2;
  g.display = "Ann D";
  g.account_rc = 1;
  EXPECT_FALSE(np_player_name_save(m.get()));
  // The name passed validation this time and went to the account service, which turned it down.
  EXPECT_EQ(g.account_names, std::vector<std::string>{"B@d"});
  EXPECT_EQ(m->np.name_dialog_open, 1);
  g.account_rc = 0;
  std::strcpy(m->np.name_edit, "Bea");
  EXPECT_TRUE(np_player_name_save(m.get()));
  // Only the accepted name arrived here, so neither of the two refused attempts reached
  // set_display_name.
  EXPECT_EQ(g.display_names, std::vector<std::string>{"Bea"});
  EXPECT_STREQ(m->settings.player_name, "Ann");
  EXPECT_EQ(m->np.name_dialog_open, 0);
  // Nothing to save without a name.
  m->np.name_edit[0] = 0;
  EXPECT_FALSE(np_player_name_save(m.get()));
}

// Cancelling without any name leaves netplay and asks again next time;
// with a name the field goes back to it.
TEST_F(NetplayPlayer, CancelWithoutANameReturnsToTheDashboard) {
  m->view = 3;
  // name_prompted remembers that the name was already asked for. Cancelling without a name has to
  // clear it, or the next visit would not ask again.
  m->np.name_dialog_open = m->np.name_prompted = 1;
  std::strcpy(m->np.name_edit, "half");
  std::strcpy(m->np.name_error, "x");
  // Drawn twice because a popup that sizes itself to its content needs a frame to be measured
  // before its buttons sit where a click can find them.
  name_frame();
  name_frame();
  EXPECT_TRUE(has("Player name"));
  ASSERT_TRUE(popup_click::click("Player Name", "Cancel", [&] { name_frame(); }));
  EXPECT_EQ(m->view, 0);
  EXPECT_EQ(m->np.name_prompted, 0);
  EXPECT_EQ(m->np.name_dialog_open, 0);
  EXPECT_STREQ(m->np.name_edit, "");
  EXPECT_STREQ(m->np.name_error, "");
  // ImGui keeps the window object after a popup closes, so the lookup still finds it; Active tells
  // whether it was drawn in the latest frame.
  EXPECT_FALSE(ImGui::FindWindowByName("Player Name")->Active);
  std::strcpy(m->settings.player_name, "Ann");
  m->view = 3;
  std::strcpy(m->np.name_edit, "Annabel");
  // Called directly, without a frame. A stored name exists now, so the edited text is dropped and
  // the view stays where it is.
  np_player_name_cancel(m.get());
  EXPECT_STREQ(m->np.name_edit, "Ann");
  EXPECT_EQ(m->view, 3);
}

// The router's name button opens the dialog on the signed-in name first.
TEST_F(NetplayPlayer, NameButtonCaptionAndOpening) {
  EXPECT_EQ(np_player_name_caption(m.get()), "Set player name");
  std::strcpy(m->settings.player_name, "Ann");
  std::strcpy(m->np.name_error, "old");
  EXPECT_EQ(np_player_name_caption(m.get()), "Ann");
  np_open_player_name_dialog(m.get());
  EXPECT_STREQ(m->np.name_edit, "Ann");
  EXPECT_STREQ(m->np.name_error, "");
  EXPECT_EQ(m->np.name_dialog_open, 1);
  g.state = 2;
  g.display = "Ann D";
  EXPECT_EQ(np_player_name_caption(m.get()), "Ann D");
  np_open_player_name_dialog(m.get());
  EXPECT_STREQ(m->np.name_edit, "Ann D");
  // Signed in but with an empty display name: the dialog falls back to the stored name instead of
  // opening blank.
  g.display = "";
  np_open_player_name_dialog(m.get());
  EXPECT_STREQ(m->np.name_edit, "Ann");
}

// The stored name does not fill the field here, because the test sets name_dialog_open itself and
// skips np_open_player_name_dialog. The click on Save must do nothing at all: the dialog stays and
// no name reaches validate_name.
TEST_F(NetplayPlayer, SaveIsDisabledWhileTheFieldIsEmpty) {
  std::strcpy(m->settings.player_name, "Ann");
  m->np.name_dialog_open = 1;
  name_frame();
  name_frame();
  ASSERT_TRUE(popup_click::click("Player Name", "Save", [&] { name_frame(); }));
  EXPECT_EQ(m->np.name_dialog_open, 1);
  EXPECT_TRUE(g.validated.empty());
  std::strcpy(m->np.name_edit, "Bea");
  ASSERT_TRUE(popup_click::click("Player Name", "Save", [&] { name_frame(); }));
  EXPECT_EQ(m->np.name_dialog_open, 0);
  EXPECT_STREQ(m->settings.player_name, "Bea");
}

// The block follows signin_available first and signin_state second: hidden when sign-in is not
// offered, a button in state 0, the waiting text in state 1, the account in state 2.
TEST_F(NetplayPlayer, NameDialogSignInBlock) {
  m->np.name_dialog_open = 1;
  // No sign-in offered: no block.
  g.available = 0;
  name_frame();
  name_frame();
  EXPECT_FALSE(has("Sign in with Discord"));
  EXPECT_TRUE(has("Player name"));
  g.available = 1;
  name_frame();
  EXPECT_TRUE(has("Sign in with Discord so your name is yours across sessions. Online play requires sign-in; LAN does "
                  "not."));
  // A sign-in that cannot start: the table's reason, else the fallback.
  const struct {
    int rc;
    const char* error;
    const char* shown;
  } cases[] = {{1, "browser missing", "browser missing"}, {1, "", "Could not start the sign-in."},
               {1, nullptr, "Could not start the sign-in."}, {0, "ignored", ""}};
  for (const auto& c : cases) {
    g.begin_rc = c.rc;
    g.error = c.error;
    // An old error is planted to show that each attempt replaces it. With rc 0 the line ends up
    // empty although the table still has the text "ignored", so the reason is used only after a
    // failed start.
    std::strcpy(m->np.name_error, "old");
    np_player_name_signin(m.get());
    EXPECT_STREQ(m->np.name_error, c.shown) << c.rc;
  }
  g.state = 1;
  name_frame();
  EXPECT_TRUE(has("Finish signing in on the page that opened in your browser, then come back here."));
  g.state = 2;
  g.display = "Ann D";
  g.handle = "ann";
  name_frame();
  EXPECT_TRUE(has("Signed in as"));
  EXPECT_TRUE(has("Ann D"));
  EXPECT_TRUE(has("@ann"));
  EXPECT_TRUE(has("Display name (other players see this)"));
  std::strcpy(m->np.name_error, "old");
  ASSERT_TRUE(popup_click::click("Player Name", "Sign out", [&] { name_frame(); }));
  EXPECT_EQ(g.signouts, 1);
  EXPECT_STREQ(m->np.name_error, "");
  // The fake stays in state 2 after signing out, so this draws an account without a display name,
  // which still has to read as signed in.
  g.display = "";
  name_frame();
  EXPECT_TRUE(has("Signed in"));
}

// Ignoring, blocking and back; a blocked player's ignore does nothing.
TEST_F(NetplayPlayer, MenuActionsEditTheModerationList) {
  // Level 0 is no entry, 1 ignored and 2 blocked. Calling the same toggle again goes back to 0,
  // and an entry at 0 leaves the list.
  np_player_toggle_ignore("acct-1", "Mal");
  EXPECT_EQ(kelvane_moderation_level("acct-1"), 1);
  np_player_toggle_ignore("acct-1", "Mal");
  EXPECT_EQ(kelvane_moderation_level("acct-1"), 0);
  EXPECT_EQ(kelvane_moderation_count(), 0);
  np_player_toggle_block("acct-1", "Mal");
  EXPECT_EQ(kelvane_moderation_level("acct-1"), 2);
  np_player_toggle_ignore("acct-1", "Mal");
  EXPECT_EQ(kelvane_moderation_level("acct-1"), 2);
  np_player_toggle_block("acct-1", "Mal");
  EXPECT_EQ(kelvane_moderation_count(), 0);  // unblocked leaves no entry
  // Without an account id there is nothing to remember the player by, so no entry is made.
  np_player_toggle_block("", "Nobody");
  EXPECT_EQ(kelvane_moderation_count(), 0);
}

// The menu's items: Online mode only; Report only for a line with a
// message id; a player without an account only gets the explanation.
TEST_F(NetplayPlayer, MenuItemsDependOnModeAccountAndMessage) {
  auto menu = [&](const char* account, const char* message) {
    frame([&] {
      ImGui::TextUnformatted("Mal");
      // Opens the popup by its id in place of a right-click. The check keeps later calls from
      // opening it again while it is still up.
      if (!ImGui::IsPopupOpen("##np_player_menu")) ImGui::OpenPopup("##np_player_menu");
      np_player_menu(m.get(), theme, account, "Mal", message);
    });
  };
  m->np.netplay_mode = 1;
  menu("acct-1", "msg-1");
  EXPECT_FALSE(has("Ignore Player"));
  m->np.netplay_mode = 2;
  menu("acct-1", "msg-1");
  // The second call gives the newly opened popup the frame it needs before its items are checked.
  menu("acct-1", "msg-1");
  EXPECT_TRUE(has("Ignore Player"));
  EXPECT_TRUE(has("Block Player"));
  EXPECT_TRUE(has("Report Message..."));
  EXPECT_TRUE(has("Moderation list..."));
  menu("acct-1", nullptr);
  EXPECT_FALSE(has("Report Message..."));
  EXPECT_TRUE(has("Moderation list..."));
  // The model points at this table, so the emptied slot takes effect in the next frame.
  table.report_chat = nullptr;
  menu("acct-1", "msg-1");
  EXPECT_FALSE(has("Report Message..."));
  menu("", "msg-1");
  EXPECT_TRUE(has("Signed-out players cannot be ignored:"));
  EXPECT_TRUE(has("there is no account to remember."));
  EXPECT_FALSE(has("Block Player"));
}

// Follows one report from opening to sending: opening wipes what the last report left, a refusal
// keeps the dialog and its text, and success closes it.
TEST_F(NetplayPlayer, ReportSendsTheChosenReasonAndNote) {
  std::strcpy(m->np.report_note, "left over");
  std::strcpy(m->np.report_error, "left over");
  m->np.report_reason = 5;
  np_report_open(m.get(), "msg-7", "");
  EXPECT_STREQ(m->np.report_message_id, "msg-7");
  // An empty name is replaced, so the dialog can always say whose message it is.
  EXPECT_STREQ(m->np.report_name, "Player");
  EXPECT_STREQ(m->np.report_note, "");
  EXPECT_STREQ(m->np.report_error, "");
  EXPECT_EQ(m->np.report_reason, 0);
  EXPECT_EQ(m->np.report_dialog_open, 1);
  // A reason index left out of range shows as the first.
  m->np.report_reason = 9;
  report_frame();
  report_frame();
  EXPECT_TRUE(has("Reporting a message from"));
  EXPECT_TRUE(has("Harassment"));
  EXPECT_TRUE(has("The server already has the message and records its own copy, along with a little of the "
                  "conversation around it. Nothing is sent from here except the reason and your note."));
  // The index 9 is put back to 0 in the model itself, not just in what is drawn, so sending would
  // use the reason on screen.
  EXPECT_EQ(m->np.report_reason, 0);
  // Refused: the dialog stays with its line.
  m->np.report_reason = 4;
  std::strcpy(m->np.report_note, "same link ten times");
  g.report_rc = 1;
  ASSERT_TRUE(popup_click::click("Report Message", "Send Report", [&] { report_frame(); }));
  ASSERT_EQ(g.reports.size(), 1u);
  EXPECT_EQ(g.reports[0].ids, std::vector<std::string>{"msg-7"});
  EXPECT_EQ(g.reports[0].count, 1);
  // The table gets a short code for the chosen entry, not its label: index 4 gives "spam" and
  // index 6, below, gives "other".
  EXPECT_EQ(g.reports[0].reason, "spam");
  EXPECT_EQ(g.reports[0].note, "same link ten times");
  EXPECT_STREQ(m->np.report_error, "Could not send the report. Are you still connected?");
  EXPECT_EQ(m->np.report_dialog_open, 1);
  // Sent: closed, and the status line says so.
  g.report_rc = 0;
  m->np.report_reason = 6;
  ASSERT_TRUE(popup_click::click("Report Message", "Send Report", [&] { report_frame(); }));
  ASSERT_EQ(g.reports.size(), 2u);
  EXPECT_EQ(g.reports[1].reason, "other");
  EXPECT_EQ(m->np.report_dialog_open, 0);
  EXPECT_STREQ(m->np.np_status, "Report sent to the moderation queue.");
}

// Without a message id (or without the slot) Send Report stays disabled.
TEST_F(NetplayPlayer, ReportWithoutAMessageIdSendsNothing) {
  np_report_open(m.get(), "", "Mal");
  report_frame();
  report_frame();
  ASSERT_TRUE(popup_click::click("Report Message", "Send Report", [&] { report_frame(); }));
  // The label was found and clicked, yet nothing was sent, and the dialog is still open for
  // Cancel.
  EXPECT_TRUE(g.reports.empty());
  EXPECT_EQ(m->np.report_dialog_open, 1);
  ASSERT_TRUE(popup_click::click("Report Message", "Cancel", [&] { report_frame(); }));
  EXPECT_EQ(m->np.report_dialog_open, 0);
  EXPECT_FALSE(ImGui::FindWindowByName("Report Message")->Active);
}

// The list is redrawn from the moderation entries each frame, so entries added or removed between
// frames show up without reopening the dialog.
TEST_F(NetplayPlayer, ModerationListShowsAndRemovesEntries) {
  auto list_frame = [&] { frame([&] { draw_netplay_moderation_modal(m.get(), theme); }); };
  m->np.moderation_dialog_open = 1;
  list_frame();
  list_frame();
  EXPECT_TRUE(has("Nobody is ignored or blocked."));
  EXPECT_TRUE(has("Right-click a player's name to add one."));
  kelvane_moderation_set("acct-1", "Mal", 1);
  // Stored without a name, so the row has to show a placeholder for it.
  kelvane_moderation_set("acct-2", "", 2);
  list_frame();
  EXPECT_TRUE(has("Names are only labels -- the list follows the account, so renaming does not escape it."));
  EXPECT_TRUE(has("Mal"));
  EXPECT_TRUE(has("Ignored"));
  EXPECT_TRUE(has("(unknown)"));
  EXPECT_TRUE(has("Blocked"));
  list_frame();  // the auto-sized dialog takes a frame to grow to its two rows
  // Both rows have a button labelled Remove, so the label alone is not enough. The id is built
  // through the list and the row: "#1" is the second row, acct-2.
  const ImGuiID remove = popup_click::item_id("Ignored & Blocked", {"##mod_list", "#1", "Remove"});
  ASSERT_TRUE(popup_click::click_id("Ignored & Blocked", remove, list_frame));
  EXPECT_EQ(kelvane_moderation_count(), 1);
  EXPECT_EQ(kelvane_moderation_level("acct-2"), 0);
  EXPECT_EQ(kelvane_moderation_level("acct-1"), 1);
  ASSERT_TRUE(popup_click::click("Ignored & Blocked", "Close", list_frame));
  EXPECT_EQ(m->np.moderation_dialog_open, 0);
}

}  // namespace
