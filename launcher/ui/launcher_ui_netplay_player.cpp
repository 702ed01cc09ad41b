// The player, sign-in, moderation and report pages (see
// launcher_ui_netplay_player.h).
#include "launcher/ui/launcher_ui_netplay_player.h"

#include <imgui.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/services/kelvane_moderation.h"
#include "launcher/ui/launcher_ui_emoji.h"
#include "launcher/ui/launcher_ui_netplay.h"
#include "launcher/ui/launcher_ui_netplay_host.h"
#include "launcher/ui/launcher_ui_netplay_mods.h"
#include "launcher/ui/launcher_ui_widgets.h"

// The position in this table is the reason's identity on the client: report_reason holds an index
// into it, and entry 0 is what a freshly opened dialog starts on. The key goes to the report
// callback as it stands, while the label passes through the translator when shown. The range
// checks against 6 and the loop to 7 in this file must change together with the table's size.
const NpReportReason kNpReportReasons[7] = {
    {"harassment", "Harassment"}, {"hate_speech", "Hate speech"},       {"threats", "Threats"},
    {"sexual_content", "Sexual content"}, {"spam", "Spam"}, {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// Copies into a fixed array whose size is taken from its type, so it works on arrays and not on
// plain pointers. Text that is too long is cut to N - 1 bytes, and null becomes the empty string.
template <size_t N>
void put(char (&dst)[N], const char* text) {
  std::snprintf(dst, N, "%s", text ? text : "");
}


// A name of another player in placeholder form, cut to `limit` bytes first.
void name_text(const DavColor& c, const char* name, size_t limit) {
  char plain[128];
  // The limit counts bytes and is held to 127, the room in plain less its terminator. The n + 1
  // below gives snprintf space for that terminator, so a limit of 95 keeps up to 95 bytes of the
  // name.
  const size_t n = std::min(limit, sizeof plain - 1);
  std::snprintf(plain, n + 1, "%s", name ? name : "");
  char shown[512];
  emoji_display(plain, shown, sizeof shown);
  np_text(c, shown);
}

const char* text_or(const char* s, const char* fallback) { return s && *s ? s : fallback; }

// Reads as 0 when there is no table or no such slot, so callers can compare states without testing
// for either. The pages here treat 1 as waiting for the browser, 2 as signed in and 3 as a failure
// that may carry an error text; other values get the plain sign-in button.
int signin_state(const KelvaneLauncherCNetplayCallbacks* t) {
  return t && t->signin_state ? t->signin_state(t->context) : 0;
}

// Kept untranslated and passed through tr at each use, so the lookup happens when the message is
// needed and not at start-up.
const char* kRefused = "That name can't be used. Please pick another one.";

// Tooltip shown also while the item is disabled.
void tip(const char* text) {
  // The hover test looks at the item submitted last, so a call to tip has to follow its menu item
  // directly.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

}  // namespace

void np_signin_retry(LauncherModel* m, double now) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || !t->signin_begin) return;
  // Zero in signin_waiting_since means that no wait is running, so a clock reading of 0 is stored
  // as a tiny positive number instead.
  m->np.signin_waiting_since = now > 0 ? now : 1e-9;
  t->signin_begin(t->context);
}

// Draws from the state polled this frame, and moves on by itself once that state is 2. The clock
// is a parameter, and the same clock must be used on each call, because the wait is measured as a
// difference between calls.
void draw_netplay_signin_page_at(LauncherModel* m, const LauncherTheme& th, double now) {
  if (!m) return;
  LauncherNetplayState& n = m->np;
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  int state = 0;
  if (t) {
    // The pump runs before the state is read, so a sign-in that completes during it is acted on in
    // this same frame.
    if (t->pump) t->pump(t->context);
    state = signin_state(t);
    // Signed in: switch to Online mode, leave a status line for the next view and return before
    // anything of this page is drawn. The wait timer is cleared so that a later sign-in starts
    // from its own beginning.
    if (state == 2) {
      n.netplay_mode = 2;
      n.lobby_listed = 0;
      put(n.np_status, tr("Connecting to lobby server\xE2\x80\xA6"));
      n.signin_waiting_since = 0;
      launcher_model_set_view(m, 3);
      return;
    }
  }
  np_text(th.accent2, tr("SIGN IN"));
  ImGui::Spacing();
  np_text(th.text,
          tr("Signing in with Discord gives you a name that is yours across sessions and devices, on this server and "
             "any other that uses it."),
          640);
  ImGui::Spacing();
  np_text(th.text_muted,
          tr("Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and pick "
             "those to play without signing in."),
          640);
  ImGui::Dummy(ImVec2(0, 16));
  if (state == 1) {
    // A wait that did not start through np_signin_retry has no start time yet, so the first frame
    // that sees state 1 sets it. If that is at 50.0 s, the retry button shows once the clock
    // passes 60.0; a retry at 61 hides it again until after 71.
    if (n.signin_waiting_since <= 0) n.signin_waiting_since = now > 0 ? now : 1e-9;
    np_text(th.accent2, tr("Waiting for Discord\xE2\x80\xA6"));
    np_text(th.text_muted,
            tr("Finish signing in on the page that opened in your browser. This screen will move on by itself."),
            640);
    if (now - n.signin_waiting_since > 10.0) {
      ImGui::Spacing();
      np_text(th.text_muted,
               tr("Still waiting. If the browser never opened, or you closed the page, start again:"));
      ImGui::Spacing();
      if (ImGui::Button(tr("Retry Discord Sign In"), ImVec2(240, 36))) np_signin_retry(m, now);
    }
  } else {
    // Any state other than waiting drops the old start time, or the next wait would show the retry
    // button at once.
    n.signin_waiting_since = 0;
    // The button comes first in the condition, so it is drawn even when the table cannot begin a
    // sign-in; a click then does nothing.
    if (ImGui::Button(tr("Sign in with Discord"), ImVec2(240, 40)) && t && t->signin_begin)
      t->signin_begin(t->context);
    // State 3 can only come from an existing table, since signin_state gives 0 without one, so t
    // needs no test of its own here.
    if (state == 3 && t->signin_error) {
      const char* err = t->signin_error(t->context);
      if (err && *err) {
        ImGui::Spacing();
        np_text(th.warn, err, 640);
      }
    }
  }
  ImGui::Dummy(ImVec2(0, 20));
  if (ImGui::Button(tr("Back"), ImVec2(120, 34))) launcher_model_set_view(m, 8);
}

void draw_netplay_signin_page(LauncherModel* m, const LauncherTheme& th) {
  draw_netplay_signin_page_at(m, th, ImGui::GetTime());
}

std::string np_player_name_caption(const LauncherModel* m) {
  const std::string name = np_effective_name(m);
  return name.empty() ? tr("Set player name") : name;
}

// Fills the edit field before raising the flag that the modal reads. A signed-in player starts
// from the account's display name; without one, or when not signed in, the field starts from the
// stored name. An error left by an earlier attempt is dropped.
void np_open_player_name_dialog(LauncherModel* m) {
  if (!m) return;
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  const char* shown = t && t->signin_display_name && signin_state(t) == 2 ? t->signin_display_name(t->context) : nullptr;
  put(m->np.name_edit, shown && *shown ? shown : m->settings.player_name);
  m->np.name_error[0] = 0;
  m->np.name_dialog_open = 1;
}

// A true result also proves that the table and its signin_state slot exist. The modal and
// np_player_name_save rely on this when they use t without another test.
bool np_name_signin_block(const LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  return t && t->signin_state && t->signin_available && t->signin_available(t->context) != 0;
}

bool np_name_signed_in(const LauncherModel* m) { return np_name_signin_block(m) && signin_state(np_table(m)) == 2; }

// Checks the name first, then stores it in one of two places: with the account when signed in,
// otherwise in the local settings. On a refusal it returns false with name_error set and the
// dialog still open, so the player can try again.
bool np_player_name_save(LauncherModel* m) {
  if (!m || !m->np.name_edit[0]) return false;
  LauncherNetplayState& n = m->np;
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  // Zero from the validator means accepted. A table without a validator accepts the name at this
  // step.
  if (t && t->validate_name && t->validate_name(t->context, n.name_edit) != 0) {
    put(n.name_error, tr(kRefused));
    return false;
  }
  if (np_name_signed_in(m)) {
    // The account has to take the name before the display name is changed, so a refusal leaves
    // both alone. The locally stored player name is not touched on this branch.
    if (t->set_account_name && t->set_account_name(t->context, n.name_edit) != 0) {
      put(n.name_error, tr(kRefused));
      return false;
    }
    if (t->set_display_name) t->set_display_name(t->context, n.name_edit);
  } else {
    // The old default title has to be built before player_name is overwritten, because it is how
    // an untouched title is recognised. With the stored name Ann, the title "Ann's Lobby" or an
    // empty one follows the new name, while "Friday race" is kept.
    char old_default[96];
    std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->settings.player_name);
    const bool default_lobby = !m->net_lobby_title[0] || std::strcmp(m->net_lobby_title, old_default) == 0;
    put(m->settings.player_name, n.name_edit);
    if (default_lobby)
      std::snprintf(m->net_lobby_title, sizeof m->net_lobby_title, "%s's Lobby", np_effective_name(m).c_str());
    // Sends the stored copy and not the edit text, so the table gets the name as cut to the size
    // of the settings field.
    if (t && t->set_display_name) t->set_display_name(t->context, m->settings.player_name);
  }
  n.name_dialog_open = 0;
  n.name_error[0] = 0;
  return true;
}

// Decides by the effective name. If there is one, the dialog just closes and the edit field goes
// back to it; if there is none, the player is sent out of netplay to view 0.
void np_player_name_cancel(LauncherModel* m) {
  if (!m) return;
  LauncherNetplayState& n = m->np;
  const std::string name = np_effective_name(m);
  n.name_error[0] = 0;
  n.name_dialog_open = 0;
  if (!name.empty()) {
    put(n.name_edit, name.c_str());
    return;
  }
  // Netplay is not used without a name: the next visit asks again.
  n.name_edit[0] = 0;
  // Clearing this flag, together with the empty edit field, is what lets the prompt come up again.
  n.name_prompted = 0;
  launcher_model_set_view(m, 0);
}

void np_player_name_signin(LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || !t->signin_begin) return;
  // Nonzero means the sign-in did not start. The reason is put in name_error, which the dialog
  // shows under the name field, with a general sentence when the table gives no text.
  if (t->signin_begin(t->context) != 0) {
    const char* err = t->signin_error ? t->signin_error(t->context) : nullptr;
    put(m->np.name_error, text_or(err, tr("Could not start the sign-in.")));
  } else {
    m->np.name_error[0] = 0;
  }
}

void draw_netplay_player_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  LauncherNetplayState& n = m->np;
  // When this returns false no popup is open, so the function leaves without EndPopup. From here
  // on, each path must reach the EndPopup at the end.
  if (!np_begin_dialog(tr("Player Name"), n.name_dialog_open != 0, 0)) return;
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  const char* label = tr("Player name");
  // t is used only inside this block, where np_name_signin_block has shown it to be non-null.
  // Without the block the dialog still works as a plain local name editor.
  if (np_name_signin_block(m)) {
    const int state = signin_state(t);
    if (state == 2) {
      const char* shown = t->signin_display_name ? t->signin_display_name(t->context) : nullptr;
      const char* handle = t->signin_handle ? t->signin_handle(t->context) : nullptr;
      np_text(th.text_muted, tr("Signed in as"));
      ImGui::SameLine(0, 6);
      name_text(th.good, text_or(shown, "Signed in"), 127);
      if (handle && *handle) {
        ImGui::SameLine(0, 6);
        // Holds the @ sign, up to 78 bytes of the handle and the terminator; a longer handle is
        // cut.
        char at[80];
        std::snprintf(at, sizeof at, "@%s", handle);
        np_text(th.text_muted, at);
      }
      if (ImGui::Button(tr("Sign out"), ImVec2(120, 0))) {
        if (t->signout) t->signout(t->context);
        n.name_error[0] = 0;
      }
      label = tr("Display name (other players see this)");
    } else if (state == 1) {
      np_text(th.accent2, tr("Waiting for Discord\xE2\x80\xA6"));
      np_text(th.text_muted, tr("Finish signing in on the page that opened in your browser, then come back here."),
              360);
    } else {
      np_text(th.text_muted,
              tr("Sign in with Discord so your name is yours across sessions. Online play requires sign-in; LAN does "
                 "not."),
              360);
      if (ImGui::Button(tr("Sign in with Discord"), ImVec2(200, 0))) np_player_name_signin(m);
      if (state == 3 && t->signin_error) {
        const char* err = t->signin_error(t->context);
        if (err && *err) np_text(th.warn, err, 360);
      }
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
  }
  np_text(th.text_muted, label);
  ImGui::SetNextItemWidth(320);
  // With this flag InputText returns true on Enter and not on each change, which is why edits are
  // detected separately with IsItemEdited on the next line.
  const bool enter =
      ImGui::InputText("##player_name", n.name_edit, sizeof n.name_edit, ImGuiInputTextFlags_EnterReturnsTrue);
  // Typing removes the error, since it spoke of the earlier text. The test must stay right behind
  // the input field, because it refers to the last item drawn.
  if (ImGui::IsItemEdited())
    n.name_error[0] = 0;
  else if (n.name_error[0])
    np_text(th.warn, n.name_error, 320);
  ImGui::Spacing();
  bool close = false;
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
    np_player_name_cancel(m);
    close = true;
  }
  ImGui::SameLine();
  // Greys out Save for an empty name. It does not cover the Enter key, so the condition for saving
  // tests the field again.
  ImGui::BeginDisabled(!n.name_edit[0]);
  const bool save = ImGui::Button(tr("Save"), ImVec2(120, 0));
  ImGui::EndDisabled();
  // After Cancel the field may already have been emptied or restored, so nothing is saved in that
  // frame. A refused name leaves close false and the dialog stays up with its error.
  if (!close && (save || (enter && n.name_edit[0]))) close = np_player_name_save(m);
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Moves between level 0 and level 1 and leaves a blocked player, level 2, as they are, so that an
// ignore click cannot weaken a block.
void np_player_toggle_ignore(const char* account, const char* name) {
  if (!account || !*account) return;
  const int level = kelvane_moderation_level(account);
  if (level == 2) return;  // blocking already hides their chat
  kelvane_moderation_set(account, name ? name : "", level == 0 ? 1 : 0);
}

// Levels 0 and 1 both become 2, and 2 becomes 0. A player who was ignored before being blocked is
// therefore not ignored after the unblock.
void np_player_toggle_block(const char* account, const char* name) {
  if (!account || !*account) return;
  kelvane_moderation_set(account, name ? name : "", kelvane_moderation_level(account) == 2 ? 0 : 2);
}

bool np_report_offered(const LauncherModel* m, const char* message_id) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  return t && t->report_chat && message_id && *message_id;
}

// Resets all the dialog's fields before opening it, so no note, reason or error carries over from
// an earlier report. A null message id is stored as empty, which makes np_report_sendable false
// and greys out Send Report.
void np_report_open(LauncherModel* m, const char* message_id, const char* name) {
  if (!m) return;
  LauncherNetplayState& n = m->np;
  put(n.report_message_id, message_id);
  put(n.report_name, text_or(name, "Player"));
  n.report_note[0] = 0;
  n.report_error[0] = 0;
  n.report_reason = 0;
  n.report_dialog_open = 1;
}

void np_player_menu(LauncherModel* m, const LauncherTheme& th, const char* account, const char* name,
                    const char* message_id) {
  if (!m || m->np.netplay_mode != 2) return;
  // The popup belongs to the item drawn just before the call. Its id is the same for each player,
  // so callers that list several names must have a different ID pushed for each.
  if (!ImGui::BeginPopupContextItem("##np_player_menu")) return;
  name_text(th.text_muted, text_or(name, "Player"), 127);
  ImGui::Separator();
  if (account && *account) {
    // The level is read once, before the menu items, so the tick marks of this frame show the
    // state before a click.
    const int level = kelvane_moderation_level(account);
    const bool blocked = level == 2;
    // A blocked player shows this entry ticked but disabled, because blocking includes ignoring.
    if (ImGui::MenuItem(tr("Ignore Player"), nullptr, level != 0, !blocked)) np_player_toggle_ignore(account, name);
    tip(blocked ? tr("Already blocked, which includes this") : tr("Hide their chat. They can still be in your lobby."));
    if (ImGui::MenuItem(tr("Block Player"), nullptr, blocked)) np_player_toggle_block(account, name);
    tip(tr("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
    if (np_report_offered(m, message_id)) {
      ImGui::Separator();
      if (ImGui::MenuItem(tr("Report Message..."))) np_report_open(m, message_id, name);
      tip(tr("Send this line to the server's moderation queue. The server records what IT relayed, not text from "
             "here."));
    }
    ImGui::Separator();
    // Only raises the flag; the moderation dialog is drawn elsewhere and not from inside this
    // popup.
    if (ImGui::MenuItem(tr("Moderation list..."))) m->np.moderation_dialog_open = 1;
  } else {
    np_text(th.text_muted, tr("Signed-out players cannot be ignored:"));
    np_text(th.text_muted, tr("there is no account to remember."));
  }
  ImGui::EndPopup();
}

bool np_report_sendable(const LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  return t && t->report_chat && m->np.report_message_id[0];
}

bool np_report_send(LauncherModel* m) {
  if (!m || !np_report_sendable(m)) return false;
  LauncherNetplayState& n = m->np;
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  // The reason is an index into the seven entries, so a value outside 0 to 6 falls back to the
  // first before the lookup.
  if (n.report_reason < 0 || n.report_reason > 6) n.report_reason = 0;
  n.report_message_id[sizeof n.report_message_id - 1] = 0;
  const char* ids[1] = {n.report_message_id};
  // The callback takes a list of message ids; one is passed here. A nonzero result keeps the
  // dialog open with the note intact, so the player can send it again.
  if (t->report_chat(t->context, ids, 1, kNpReportReasons[n.report_reason].key, n.report_note) != 0) {
    put(n.report_error, tr("Could not send the report. Are you still connected?"));
    return false;
  }
  n.report_dialog_open = 0;
  put(n.np_status, tr("Report sent to the moderation queue."));
  return true;
}

void draw_netplay_report_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  LauncherNetplayState& n = m->np;
  if (!np_begin_dialog(tr("Report Message"), n.report_dialog_open != 0, 520, true)) return;
  np_text(th.text_muted, tr("Reporting a message from"));
  ImGui::SameLine(0, 5);
  name_text(th.text, n.report_name, 95);
  ImGui::Spacing();
  // Must come before the combo, which uses the value as an index for its preview text.
  if (n.report_reason < 0 || n.report_reason > 6) n.report_reason = 0;
  np_text(th.text_muted, tr("Reason"));
  ImGui::SetNextItemWidth(260);
  // EndCombo belongs to an open list only, so it stays inside this condition.
  if (launcher_combo("##report_reason", tr(kNpReportReasons[n.report_reason].label))) {
    for (int i = 0; i < 7; ++i)
      if (ImGui::Selectable(tr(kNpReportReasons[i].label), i == n.report_reason)) n.report_reason = i;
    ImGui::EndCombo();
  }
  ImGui::Spacing();
  np_text(th.text_muted, tr("Anything to add (optional)"));
  ImGui::SetNextItemWidth(460);
  ImGui::InputTextWithHint("##report_note", tr("What happened, in a sentence"), n.report_note, sizeof n.report_note);
  ImGui::Spacing();
  np_text(th.text_muted,
          tr("The server already has the message and records its own copy, along with a little of the conversation "
             "around it. Nothing is sent from here except the reason and your note."),
          460);
  if (n.report_error[0]) np_text(th.warn, n.report_error, 460);
  ImGui::Spacing();
  bool close = false;
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
    n.report_dialog_open = 0;
    close = true;
  }
  ImGui::SameLine();
  // Tested again on each frame, so the button greys out if the table stops offering reports while
  // the dialog is open.
  ImGui::BeginDisabled(!np_report_sendable(m));
  if (ImGui::Button(tr("Send Report"), ImVec2(150, 0))) close = np_report_send(m);
  ImGui::EndDisabled();
  // This closes the popup on screen, while report_dialog_open was cleared by Cancel or by
  // np_report_send. Both are needed, as the flag alone would otherwise ask for the dialog again.
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

