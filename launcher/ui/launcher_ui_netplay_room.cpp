// The lobby room: seats (two consoles for a PSX-Link room), spectators,
// readiness, the P2 memory card, BIOS agreement, seat moves by drag and
// drop, swap requests, kicking and the room chat.
#include <imgui.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/ui/launcher_ui_emoji.h"
#include "launcher/ui/launcher_ui_netplay_pages.h"
#include "launcher/ui/launcher_ui_netplay_room_pending.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }


// Gives the text in its displayable emoji form, limited to a 256-byte buffer, with null read as
// empty. The result is a temporary at most call sites, so its c_str must be used within the same
// statement.
std::string shown(const char* text) {
  char out[256];
  emoji_display(text ? text : "", out, sizeof out);
  return out;
}

// The separate declaration is there to carry the format attribute, which GCC does not accept after
// the parameter list of a definition. It names parameter 1 as the format and parameter 2 as the
// first value.
std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into 512 bytes and cuts what does not fit. Formats often come from the translator, so a
// translated text must keep the same placeholders in the same order as the English one.
std::string printf_text(const char* format, ...) {
  char out[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(out, sizeof out, format, args);
  va_end(args);
  return out;
}

// A negative answer from the card query means that memory cards do not apply, and 0 or more tells
// whether a card is there. The card icon, the card note and the BIOS note depend on this test.
bool psx_profile(const LauncherModel* m) { return np_local_memcard_has_card(m) >= 0; }

// Incoming swap requests are declined until then (seconds, process-wide).
double s_swap_decline_until = 0;

const char* kSpectatorHostRefused = "This room cannot run the match with the host in the spectator table.";

}  // namespace

// Describes the room as one or two tables over a single run of seat numbers. A row's room seat is
// first_seat plus the row: if the spectators begin at seat 8, S2 is seat 9. Without spectator
// slots views[1] is left unset, so callers have to respect the returned count.
int np_lobby_seat_views(const LobbySnapshot& s, LobbySeatView views[2]) {
  views[0] = {s.players, s.player_present, s.max_players, 0, false, "P"};
  if (s.spectator_slots <= 0) return 1;
  views[1] = {s.spectators, s.spectator_present, s.spectator_slots, s.first_spectator_seat, true, "S"};
  return 2;
}

// The table's own answer wins when it has one; the lan_room flag is the fallback for tables
// without in_lobby.
bool np_in_lobby(const LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return false;
  return t->in_lobby ? t->in_lobby(t->context) != 0 : m->np.lan_room != 0;
}

// Keeps the view in step with membership: joining leads to view 7, and losing the room while on
// view 7 leads to view 3. When both already agree it changes nothing, so it can be called
// repeatedly.
void np_lobby_auto_switch(LauncherModel* m) {
  if (!np_table(m)) return;
  LauncherNetplayState& n = m->np;
  if (np_in_lobby(m)) {
    if (m->view != 7) {
      launcher_model_set_view(m, 7);
      np_lobby_settings_unsync();
    }
  } else if (m->view == 7) {
    // Clears what belonged to the room that ended, so that its open dialogs and settings do not
    // reappear in the next one.
    n.lan_room = 0;
    n.lobby_settings_open = 0;
    n.lobby_mods_open = 0;
    np_lobby_settings_unsync();
    n.lobby_listed = 0;
    launcher_model_set_view(m, 3);
  }
}

// The room's work for one frame, done before drawing. It takes in network events, reports this
// player's card and readiness, and starts a pending match. The result tells draw_lobby whether
// there is still a room to draw.
bool np_lobby_frame(LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return false;
  if (t->pump) t->pump(t->context);
  np_ingest_last_error(m, t);
  const int has_card = np_local_memcard_has_card(m);
  // Reports whether a card exists, on each frame, so a change on the dashboard reaches the others.
  // The last argument is -1 here, where the icon's click passes 0 or 1 to switch the offer.
  if (has_card >= 0 && t->set_memcard_offer) t->set_memcard_offer(t->context, has_card, -1);
  if (t->set_local_ready) t->set_local_ready(t->context, launcher_model_can_launch(m) ? 1 : 0);
  if (t->launch_pending && t->launch_pending(t->context)) np_try_launch(m);
  // Asked last, after the pump and a possible launch, so a room that ended during this frame is
  // noticed at once.
  return np_in_lobby(m);
}

// Console B holds room seats 2 and 3, shown as P3 and P4. With a maximum of three players only
// seat 2 is looked at, and with fewer than three the console counts as empty.
bool np_console_b_empty(const LobbySnapshot& s) {
  if (s.max_players < 3) return true;
  return !s.player_present[2] && (s.max_players == 3 || !s.player_present[3]);
}

// A player can drag their own row if any of the three ways to change seats exists. Other people's
// rows can be dragged only by the host, and only with move_member. Empty rows cannot be dragged.
bool np_seat_draggable(const LauncherModel* m, const LobbySeatView& v, int row, bool is_host) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || row < 0 || row >= v.count || !v.present[row]) return false;
  if (v.members[row].is_self) return (is_host && t->move_member) || t->seat_move_self || t->seat_swap_request;
  return is_host && t->move_member;
}

// Carries out a drop. c is the room seat the drag started from, while row counts within the target
// table. Depending on who is dragged and what is at the target, this becomes a host move, a swap
// request, a move of one's own seat, or a message in np_status.
void np_lobby_drop(LauncherModel* m, const LobbySeatView* views, int view_count, const LobbySeatView& target, int row,
                   int c) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || row < 0 || row >= target.count) return;
  LauncherNetplayState& n = m->np;
  const LobbySeatView* source = nullptr;
  int source_row = -1;
  // Finds which table the dragged seat belongs to. With spectators starting at seat 8, c = 9 gives
  // the spectator table and source_row 1. A seat outside both tables ends the drop without a
  // message.
  for (int k = 0; k < view_count && !source; ++k)
    if (c >= views[k].first_seat && c < views[k].first_seat + views[k].count) {
      source = &views[k];
      source_row = c - views[k].first_seat;
    }
  if (!source) return;
  const int i = target.first_seat + row;
  const KelvaneNetMemberRow& dragged = source->members[source_row];
  const KelvaneNetMemberRow& there = target.members[row];
  const bool is_host = t->is_host && t->is_host(t->context) != 0;
  // Calls move_member without testing it, so each use below has to test the slot first.
  auto move_other = [&] {
    if (t->move_member(t->context, c, i) != 0)
      np_put(n.np_status, printf_text(tr("Could not move %s to %s%d."), dragged.name, target.prefix, row + 1).c_str());
  };
  if (!dragged.is_self) {
    // Only the host's handle starts this drag.
    if (c != i && t->move_member) move_other();
    return;
  }
  const bool can_spectate = t->host_can_spectate && t->host_can_spectate(t->context) != 0;
  // A host changing between the player and spectator tables needs the room's consent to a
  // spectating host. With it, the host moves by move_member like anyone else; without it, going to
  // the spectators is refused, but coming back to play continues below.
  if (is_host && source->is_spectator_table != target.is_spectator_table) {
    if (can_spectate && c != i && t->move_member) {
      move_other();
      return;
    }
    if (!can_spectate && target.is_spectator_table) {
      np_put(n.np_status, tr(kSpectatorHostRefused));
      return;
    }
  } else if (!is_host && source->is_spectator_table && !target.is_spectator_table && target.present[row] &&
             there.is_host && !can_spectate) {
    // A watching guest dropped on the host's player seat would, through a swap, put the host among
    // the spectators, so it is refused on the same ground.
    np_put(n.np_status, tr(kSpectatorHostRefused));
    return;
  }
  // A drop on one's own seat is not an error and leaves the status line alone.
  if (c == i) return;
  if (target.present[row]) {
    // A taken seat needs its owner's agreement. This only sends the request; draw_lobby shows the
    // answer later from seat_swap_outgoing. Without swap support the player is just told that the
    // seat is taken.
    if (!t->seat_swap_request)
      np_put(n.np_status, printf_text(tr("%s%d is taken."), target.prefix, row + 1).c_str());
    else if (t->seat_swap_request(t->context, i) != 0)
      np_put(n.np_status, printf_text(tr("Could not ask %s to swap seats."), there.name).c_str());
    return;
  }
  // A missing slot and a refused move end in the same message.
  if (!t->seat_move_self || t->seat_move_self(t->context, i) != 0)
    np_put(n.np_status,
        printf_text(tr("Could not move to %s%d (seat refused by the host)."), target.prefix, row + 1).c_str());
}

// Chooses the text and the tooltip separately. The colour is 0 for good, 1 for a warning and 2 for
// muted, as the row drawing reads it. An empty or invalid row gives a muted "Waiting" without a
// tooltip.
NpSeatStatus np_seat_status(const LauncherModel* m, const LobbySeatView& v, int row) {
  NpSeatStatus s{tr("Waiting"), 2, ""};
  if (row < 0 || row >= v.count || !v.present[row]) return s;
  const KelvaneNetMemberRow& r = v.members[row];
  // Counts apply only once the member has reported their mods; until then nothing is held to be
  // missing.
  const bool nothing_missing = !r.mods_reported || (r.missing_mods <= 0 && r.missing_files <= 0);
  // The first match wins: the host's role comes before the table, and missing mods before missing
  // files. A host in the spectator table therefore reads "Host", though the tooltip below explains
  // spectating.
  if (r.is_host)
    s = {tr("Host"), 0, ""};
  else if (v.is_spectator_table)
    s = {tr("Watching"), 2, ""};
  else if (r.mods_reported && r.missing_mods > 0)
    s = {tr("Needs mods"), 1, ""};
  else if (r.mods_reported && r.missing_files > 0)
    s = {tr("Needs files"), 1, ""};
  else
    s = r.ready ? NpSeatStatus{tr("Connected"), 0, ""} : NpSeatStatus{tr("Not ready"), 1, ""};
  if (v.is_spectator_table) {
    s.tooltip = tr("Runs the match in sync. Its controllers do not reach the game.");
  } else if (!r.is_host && !r.ready && nothing_missing) {
    s.tooltip = tr("Has not selected their copy of the game yet.");
  } else if (r.mods_reported && r.missing_mods <= 0 && r.missing_files > 0) {
    s.tooltip = printf_text(tr("Has to select: %s"), lobby_files_labels(m, r.missing_file_keys).c_str());
  } else if (r.bios_known) {
    // Reached when none of the earlier explanations applies, such as for a ready player. A player
    // who lacks mods also comes here, so their tooltip tells about the BIOS and not about the
    // mods.
    s.tooltip = printf_text(tr("BIOS: %s%s"), r.uses_openbios ? "OpenBIOS" : "SCPH-1001",
                            r.has_scph_bios ? "" : tr(" (no SCPH dump)"));
  }
  return s;
}

// Returns the reason why this row cannot be kicked, or null when it can. Null also means that the
// table and its kick slot exist, which kick_cell relies on. The host test is first, so a guest
// gets the same answer on each row.
const char* np_kick_refusal(const LauncherModel* m, const LobbySeatView& v, int row, bool is_host) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!is_host) return tr("Only the host can kick");
  // The range is checked before the arrays are read, and the later member lookup depends on it.
  const bool present = row >= 0 && row < v.count && v.present[row];
  if (!present) return v.is_spectator_table ? tr("Open seat") : tr("Open slot");
  if (v.members[row].is_host) return tr("Cannot kick the host");
  if (!t || !t->kick) return tr("Kick unavailable");
  return nullptr;
}

// Works out the icon's state once for the drawing, the tooltip and the click, so the three agree.
NpCardIcon np_card_icon(const LauncherModel* m, const KelvaneNetMemberRow& r, bool is_host) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  NpCardIcon c{};
  // With no slot to ask, guest cards count as allowed.
  c.allowed = !t || !t->guest_memcards_allowed || t->guest_memcards_allowed(t->context) != 0;
  c.card = r.memcard_capable && r.has_memcard;
  // All three are needed: a card that can be brought, the host's permission and the owner's offer.
  c.on = c.card && c.allowed && r.memcard_offered;
  // The owner can switch their offer whenever they have a card. On another player's icon only the
  // host can click: with a card present, if cards are turned off or this one is offered; with no
  // card, only to lift the ban. A card that is allowed but not offered is left to its owner.
  if (r.is_self)
    c.clickable = c.card;
  else
    c.clickable = is_host && ((c.card && (!c.allowed || r.memcard_offered)) || (!c.card && !c.allowed));
  return c;
}

// Tests run from the strongest state down: card in use, cards turned off by the host, launcher too
// old, card not offered, no card. Whichever comes first decides the text, so moving a test changes
// what the player reads.
std::string np_card_icon_tooltip(const NpCardIcon& c, const KelvaneNetMemberRow& r, bool is_host) {
  const char* name = r.name;
  if (c.on)
    return printf_text(tr("P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                          "match. The host's slot-2 card is not used.%s"),
                       name, c.clickable ? tr("\nClick to turn it off.") : "");
  const std::string older = printf_text(tr("%s's launcher cannot bring a memory card (older build)."), name);
  if (!c.allowed) {
    if (!r.memcard_capable) return older;
    return printf_text(tr("Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot "
                          "choices only.%s"),
                       is_host ? tr("\nClick to allow P2's card.") : "");
  }
  if (!r.memcard_capable) return older;
  if (c.card) {
    if (r.is_self)
      return tr("Your slot-1 memory card can come to this match.\nIt becomes slot 2 for everyone this match.\nClick to "
                "turn it on.");
    return printf_text(tr("%s has a memory card but has not offered it. Only %s can turn\nthat on."), name, name);
  }
  if (r.is_self) return tr("No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match.");
  return printf_text(tr("%s has no slot-1 memory card to bring."), name);
}

// The same icon does two things. The owner's click switches their own offer, while the host's
// click on another player switches the permission for guest cards in the whole room.
void np_card_icon_click(LauncherModel* m, const NpCardIcon& c, const KelvaneNetMemberRow& r, bool is_host) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || !c.clickable) return;
  if (r.is_self) {
    if (t->set_memcard_offer)
      t->set_memcard_offer(t->context, np_local_memcard_has_card(m) == 1 ? 1 : 0, r.memcard_offered ? 0 : 1);
  } else if (is_host && t->set_guest_memcards_allowed) {
    // When the card is in use this turns guest cards off. Otherwise it turns them on, but the card
    // still comes in only if its owner has offered it.
    t->set_guest_memcards_allowed(t->context, c.on ? 0 : 1);
  }
}

std::string np_memcard_note(const LauncherModel* m, const LobbySnapshot& s) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  // The note is about seat 1, shown as P2, and needs the same facts as the icon's "on" state. Any
  // one that fails gives an empty text, and draw_lobby then draws nothing.
  if (!t || !s.player_present[1] || !t->set_memcard_offer || !psx_profile(m)) return "";
  const KelvaneNetMemberRow& p2 = s.players[1];
  if (!p2.memcard_capable || !p2.has_memcard || !p2.memcard_offered) return "";
  if (t->guest_memcards_allowed && !t->guest_memcards_allowed(t->context)) return "";
  return printf_text(tr("P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match."), p2.name);
}

// Returns 0 for nothing to say, 1 when the host plays on OpenBIOS, 2 when each seated player has
// the SCPH BIOS and 3 when the host would use it but someone lacks it. Spectator seats are not
// counted.
int np_bios_agreement(const LobbySnapshot& s) {
  bool any = false, host_found = false, all_scph = true, host_open = false;
  for (int i = 0; i < s.max_players && i < 8; ++i) {
    if (!s.player_present[i]) continue;
    const KelvaneNetMemberRow& r = s.players[i];
    any = true;
    // A player whose BIOS is not known yet counts as not having it, so agreement is not announced
    // too early.
    if (!r.bios_known || !r.has_scph_bios) all_scph = false;
    if (!host_found && r.is_host) {
      host_found = true;
      // An unknown BIOS on the host's side is treated as OpenBIOS.
      host_open = !r.bios_known || r.uses_openbios;
    }
  }
  // A host who sits in the spectator table is not found by the loop, so such a room gets no BIOS
  // note.
  if (!any || !host_found) return 0;
  // The host's choice comes first: OpenBIOS gives 1 even if all the others have the SCPH dump.
  // With a host on SCPH, one guest without it turns 2 into 3.
  return host_open ? 1 : (all_scph ? 2 : 3);
}

// The texts are in English and serve as translation keys; the caller passes them through tr. An
// agreement of 0 gives an empty string.
const char* np_bios_note_text(int agreement) {
  switch (agreement) {
    case 1:
      return "Host has selected OpenBIOS for this session.\nNote: Save states are not cross compatible with SCPH1001 "
             "and OpenBIOS sessions";
    case 2:
      return "All users agree on proprietary BIOS SCPH1001.bin for this session.\nNote: Save states are not cross "
             "compatible with SCPH1001 and OpenBIOS sessions";
    case 3:
      return "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.\nNote: Save states are "
             "not cross compatible with SCPH1001 and OpenBIOS sessions";
    default:
      return "";
  }
}

// Polls for a request and tells whether to show it. Both outputs are reset first, so on "no
// request" the caller finds an empty name and seat -1. The time must come from the same clock as
// np_swap_keep_seat.
bool np_swap_incoming(LauncherModel* m, double now, char* name, int name_size, int* seat) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || !t->seat_swap_incoming || !name || name_size < 1 || !seat) return false;
  std::memset(name, 0, static_cast<size_t>(name_size));
  *seat = -1;
  if (!t->seat_swap_incoming(t->context, name, name_size, seat)) return false;
  name[name_size - 1] = 0;
  // Within the decline period the request is answered with a no right here, and the caller is told
  // there was none, so the dialog does not open.
  if (now < s_swap_decline_until) {
    if (t->seat_swap_respond) t->seat_swap_respond(t->context, 0);
    return false;
  }
  return true;
}

// Refuses the present request and starts a 30-second period in which further ones are turned down
// unseen. A refusal at 100 s holds until 130 s.
void np_swap_keep_seat(LauncherModel* m, double now) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (t && t->seat_swap_respond) t->seat_swap_respond(t->context, 0);
  s_swap_decline_until = now + 30.0;
}

int np_swap_decline_seconds(double now) {
  if (now >= s_swap_decline_until) return 0;
  // The added second keeps the countdown from showing 0 while requests are still declined: 12.4 s
  // left reads 13, and 0.5 s reads 1.
  return static_cast<int>(s_swap_decline_until - now) + 1;
}

// Turns a room seat into the label that the tables show. Seat 1 reads P2; with spectators from
// seat 8, seat 9 reads S2. An unknown seat, below 0, gives an empty text.
std::string np_swap_where(const LobbySnapshot& s, int seat) {
  if (seat < 0) return "";
  if (s.spectator_slots <= 0 || seat < s.first_spectator_seat)
    return printf_text(tr("They are in P%d; you would move there."), seat + 1);
  return printf_text(tr("They are watching from S%d; you would move there and they would take your seat."),
                     seat - s.first_spectator_seat + 1);
}

namespace {

// The drag source and the drop target must use this same tag. The data under it is one int, the
// room seat of the dragged member.
const char* kPayload = "NETPLAY_MEMBER_SLOT";

void centre_on_line(float top, float row_h, float line_h) { ImGui::SetCursorPosY(top + (row_h - line_h) * 0.5f); }

// Three short lines: the row's grip.
void draw_handle(ImVec2 p, bool draggable, const LauncherTheme& th) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 col = ImGui::GetColorU32(theme_colour(draggable ? th.text_muted : th.border));
  // The middle of the 28 by 42 handle. The three lines lie 4 pixels apart around it, at heights
  // 17, 21 and 25.
  const float cx = p.x + 14, cy = p.y + 21;
  for (int k = -1; k <= 1; ++k)
    dl->AddLine(ImVec2(cx - 7, cy + 4.0f * k), ImVec2(cx + 7, cy + 4.0f * k), col, 1.5f);
}

void card_icon(LauncherModel* m, const LauncherTheme& th, const KelvaneNetMemberRow& r, bool is_host, float line_top,
               float line_h) {
  // Taken before drawing, so the colours, tooltip and click of this frame describe the same state.
  const NpCardIcon c = np_card_icon(m, r, is_host);
  ImGui::SameLine(0, 10);
  ImGui::SetCursorPosY(line_top + (line_h - 18) * 0.5f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // The invisible button catches hover and clicks; the card itself is painted over its area with
  // the draw list.
  const bool clicked = ImGui::InvisibleButton("##p2card", ImVec2(26, 18));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 q(p.x + 26, p.y + 18);
  const float radius = 0.18f * 18;
  if (c.on) {
    const DavColor& a = th.accent;
    dl->AddRectFilled(p, q, ImGui::GetColorU32(ImVec4(a.r, a.g, a.b, hovered ? 0.55f : 0.35f)), radius);
  }
  // The accent for a card in use comes first, then the hover highlight if a click would do
  // something. Muted text marks a card not in use or a ban by the host, and the border colour
  // marks no card.
  const DavColor& line = c.on ? th.accent
                         : hovered && c.clickable ? th.text
                         : (c.card || !c.allowed) ? th.text_muted
                                                  : th.border;
  const ImU32 col = ImGui::GetColorU32(theme_colour(line));
  dl->AddRect(p, q, col, radius, 0, 1.5f);
  // The label strip and the notch of a memory card.
  dl->AddLine(ImVec2(p.x + 5, p.y + 6), ImVec2(p.x + 17, p.y + 6), col, 1.5f);
  dl->AddLine(ImVec2(q.x - 6, p.y + 1), ImVec2(q.x - 1, p.y + 6), col, 1.5f);
  if (c.clickable && hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (hovered) ImGui::SetTooltip("%s", np_card_icon_tooltip(c, r, is_host).c_str());
  // The click is passed on without a test, because np_card_icon_click ignores an icon that is not
  // clickable.
  if (clicked) np_card_icon_click(m, c, r, is_host);
}

void kick_cell(LauncherModel* m, const LauncherTheme& th, const LobbySeatView& v, int row, bool is_host, float top) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  // Puts the 34-pixel button in the middle of the 42-pixel row: 4 above and 4 below.
  ImGui::SetCursorPosY(top + 4);
  // Centres the button in its column; the lower bound of 0 stops it from moving left when the
  // column is narrower than the button.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - 34) * 0.5f));
  char boot[16];
  emoji_display("\xF0\x9F\xA5\xBE", boot, sizeof boot);
  const char* refusal = np_kick_refusal(m, v, row, is_host);
  if (!refusal) {
    // The part after ## keeps the button's label apart from its ID scope; the row's pushed seat
    // number makes it different for each row.
    const std::string label = std::string(boot) + "##kick";
    if (ImGui::Button(label.c_str(), ImVec2(34, 34))) t->kick(t->context, v.first_seat + row);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Kick player"));
    return;
  }
  // A seat that cannot be kicked gets a drawn outline in place of a button. The Dummy keeps the
  // same space, so the columns line up and the reason can still be shown on hover.
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(34, 34));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRect(p, ImVec2(p.x + 34, p.y + 34), ImGui::GetColorU32(theme_colour(th.border)), ImGui::GetStyle().FrameRounding,
              0, 1.0f);
  const ImVec2 size = ImGui::CalcTextSize(boot);
  dl->AddText(ImVec2(p.x + (34 - size.x) * 0.5f, p.y + (34 - size.y) * 0.5f), ImGui::GetColorU32(ImGuiCol_TextDisabled),
              boot);
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", refusal);
}

// Draws rows from to to - 1 of one view, so a linked room can show its player view as two tables.
// The full list of views goes along because a drop may come from another table.
void seat_table(LauncherModel* m, const LauncherTheme& th, const KelvaneLauncherCNetplayCallbacks* t, const char* id,
                const LobbySeatView& v, int from, int to, const LobbySeatView* views, int view_count, bool is_host) {
  const ImGuiTableFlags flags =
      ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH;
  // ImGui wants EndTable only after a BeginTable that returned true, hence the early return.
  if (!ImGui::BeginTable(id, 6, flags)) return;
  ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
  ImGui::TableSetupColumn(tr("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
  ImGui::TableSetupColumn(v.is_spectator_table ? tr("Spectator") : tr("Player"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(tr("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
  ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
  ImGui::TableSetupColumn(tr("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
  ImGui::TableHeadersRow();
  // The view's count limits the range too, so asking for more rows than there are seats reads
  // nothing past the end.
  for (int r = from; r < to && r < v.count; ++r)
    draw_lobby_seat_row(m, th, t, v, r, views, view_count, is_host, ImGui::GetTextLineHeight());
  ImGui::EndTable();
}

void swap_dialog(LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || !t->seat_swap_incoming) return;
  char name[64];
  int seat = -1;
  const double now = ImGui::GetTime();
  // Asked on each frame, even with the popup closed, since this call is also what turns requests
  // down during the decline period.
  const bool asked = np_swap_incoming(m, now, name, sizeof name, &seat);
  // The popup is named by its English title in all three calls; they must stay equal for ImGui to
  // find the same popup.
  if (asked && !ImGui::IsPopupOpen("Swap seats?")) ImGui::OpenPopup("Swap seats?");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  if (!asked) {
    // The request went away (withdrawn, or the room ended).
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  ImGui::Text(tr("%s wants to swap seats with you."), name[0] ? shown(name).c_str() : tr("Another player"));
  const std::string where = np_swap_where(s, seat);
  if (!where.empty()) np_coloured(th.text_muted, where.c_str());
  ImGui::Spacing();
  if (ImGui::Button(tr("Swap"), ImVec2(120, 0))) {
    // Accepting only sends the answer. The seats change when a later snapshot says so.
    if (t->seat_swap_respond) t->seat_swap_respond(t->context, 1);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Keep my seat"), ImVec2(140, 0))) {
    // Goes through np_swap_keep_seat and not straight to the table, so the decline period starts
    // as well.
    np_swap_keep_seat(m, now);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

// Draws one row, 42 pixels high, in six columns. A wide drop area is laid first and the handle,
// name, icon and kick button are put on top of it, so the order of the calls matters.
void draw_lobby_seat_row(LauncherModel* m, const LauncherTheme& th, const KelvaneLauncherCNetplayCallbacks* t,
                         const LobbySeatView& v, int r, const LobbySeatView* views, int view_count, bool is_host,
                         float line_h) {
  const int i = v.first_seat + r;
  const bool present = v.present[r];
  const KelvaneNetMemberRow& mem = v.members[r];
  // Room seats are numbered across both tables, so this keeps the widgets of equal rows in
  // different tables apart.
  ImGui::PushID(i);
  ImGui::TableNextRow(0, 42);
  ImGui::TableSetColumnIndex(0);
  // Kept in window and in screen form, because the drop area moves the cursor down and the cells
  // after it must return to the row's top.
  const float top = ImGui::GetCursorPosY();
  const ImVec2 top_screen = ImGui::GetCursorScreenPos();
  // Spans all columns so a drop anywhere on the row counts. The overlap flag lets the handle and
  // buttons drawn later over it still receive the mouse.
  ImGui::Selectable("##member_row_drop", false,
                    ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, 42));
  if (ImGui::BeginDragDropTarget()) {
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kPayload)) {
      // The size is checked before copying, and memcpy avoids assumptions about the payload's
      // alignment.
      if (p->DataSize == static_cast<int>(sizeof(int))) {
        int c = 0;
        std::memcpy(&c, p->Data, sizeof c);
        np_lobby_drop(m, views, view_count, v, r, c);
      }
    }
    ImGui::EndDragDropTarget();
  }
  ImGui::SetCursorScreenPos(top_screen);
  const bool draggable = np_seat_draggable(m, v, r, is_host);
  ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, 42));
  draw_handle(top_screen, draggable, th);
  if (draggable) {
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::BeginDragDropSource()) {
      // ImGui copies the payload, so pointing at a local variable is enough. The group that
      // follows is the preview beside the cursor.
      ImGui::SetDragDropPayload(kPayload, &i, sizeof i);
      ImGui::BeginGroup();
      ImGui::Text("%s%d", v.prefix, r + 1);
      ImGui::SameLine(0, 28);
      ImGui::TextUnformatted(shown(mem.name).c_str());
      ImGui::SameLine(0, 28);
      np_coloured(th.good, mem.is_host ? tr("Host") : v.is_spectator_table ? tr("Watching") : tr("Connected"));
      ImGui::EndGroup();
      ImGui::EndDragDropSource();
    }
  }
  const float text_top = top + (42 - line_h) * 0.5f;
  ImGui::TableSetColumnIndex(1);
  centre_on_line(top, 42, line_h);
  ImGui::Text("%s%d", v.prefix, r + 1);
  ImGui::TableSetColumnIndex(2);
  centre_on_line(top, 42, line_h);
  if (present) {
    np_draw_country_flag(th, mem.country);
    ImGui::TextUnformatted(shown(mem.name).c_str());
    // Attaches to the name drawn just above, so no other item may come between them. No message id
    // is given, so this menu offers no report.
    if (!mem.is_self) np_player_menu(m, th, mem.account_id, mem.name, nullptr);
    // The card icon belongs to seat 1, P2, and appears only where cards apply and the table can
    // carry an offer.
    if (!v.is_spectator_table && i == 1 && t->set_memcard_offer && psx_profile(m))
      card_icon(m, th, mem, is_host, text_top, line_h);
  } else {
    np_coloured(th.text_muted, v.is_spectator_table ? tr("Open seat") : tr("Open slot"));
  }
  ImGui::TableSetColumnIndex(3);
  centre_on_line(top, 42, line_h);
  const NpSeatStatus st = np_seat_status(m, v, r);
  np_coloured(st.colour == 0 ? th.good : st.colour == 1 ? th.warn : th.text_muted, st.text);
  // Looks at the status text just drawn, so it has to stay directly behind it.
  if (present && !st.tooltip.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", st.tooltip.c_str());
  ImGui::TableSetColumnIndex(4);
  centre_on_line(top, 42, line_h);
  // A dash stands for an empty seat, one's own row or a negative latency.
  if (!present || mem.is_self || mem.latency_ms < 0)
    np_coloured(th.text_muted, "\xE2\x80\x94");
  else
    ImGui::Text("%d ms", mem.latency_ms);
  ImGui::TableSetColumnIndex(5);
  kick_cell(m, th, v, r, is_host, top);
  ImGui::PopID();
}

// Draws the whole room page. The frame work runs first, then one snapshot is taken and used for
// the tables, notes and dialogs, so they agree within a frame.
void draw_lobby(LauncherModel* m, const LauncherTheme& th) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  LauncherNetplayState& n = m->np;
  np_display_combo(m);
  if (!np_lobby_frame(m)) {
    np_coloured(th.text_muted, tr("Leaving lobby\xE2\x80\xA6"));
    return;
  }
  LobbySnapshot s;
  // Taken after np_lobby_frame, so it already includes what the pump brought in.
  np_lobby_snapshot(m, t, &s);
  LobbySeatView views[2];
  const int view_count = np_lobby_seat_views(s, views);
  const bool is_host = s.is_host;
  const float w = ImGui::GetContentRegionAvail().x;
  // Two columns need 400 pixels for the side panel: 380 for itself and 20 for the gap. At a width
  // of 1000 the seats get 600; below 920 the panel goes underneath.
  const bool wide = w >= 920;
  if (wide)
    begin_container("lobby_seats", ImVec2(w - 400, 0), 0);
  else
    begin_container("lobby_seats", ImVec2(w, 0));
  np_coloured(th.accent2, tr("PLAYERS"));
  ImGui::SameLine(0, 0);
  char line[96];
  std::snprintf(line, sizeof line, tr("  %d / %d seated"), s.seated, s.max_players);
  np_coloured(th.text_muted, line);
  if (n.np_status[0]) np_coloured_wrapped(th.warn, n.np_status);
  ImGui::Spacing();
  // Both tables are cut from the same player view, rows 0 and 1 for console A and the rest up to 4
  // for console B, so a drag between the consoles works like any other.
  if (s.linked) {
    np_coloured(th.accent, tr("PSX-Link lobby"));
    ImGui::SameLine(0, 0);
    np_coloured(th.text_muted, tr(" \xE2\x80\x94 two linked consoles, 2 players each"));
    ImGui::TextUnformatted(tr("Console A \xE2\x80\x94 Players 1 & 2"));
    seat_table(m, th, t, "lobby_players_a", views[0], 0, 2, views, view_count, is_host);
    ImGui::Spacing();
    ImGui::TextUnformatted(tr("Console B \xE2\x80\x94 Players 3 & 4"));
    seat_table(m, th, t, "lobby_players_b", views[0], 2, std::min(s.max_players, 4), views, view_count, is_host);
    if (np_console_b_empty(s))
      np_coloured_wrapped(th.text_muted,
                       tr("Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race."));
  } else {
    if (s.spectator_slots > 0) np_coloured(th.text_muted, tr("Players"));
    seat_table(m, th, t, "lobby_players", views[0], 0, s.max_players, views, view_count, is_host);
  }
  if (s.max_players > 1) {
    const std::string note = np_memcard_note(m, s);
    if (!note.empty()) np_coloured_wrapped(th.text_muted, note.c_str());
  }
  if (s.spectator_slots > 0) {
    ImGui::Spacing();
    np_coloured(th.text_muted, tr("Spectators"));
    seat_table(m, th, t, "lobby_spectators", views[1], 0, s.spectator_slots, views, view_count, is_host);
    // The host is looked for among the spectators to explain who runs the match. One notice is
    // enough, so the loop stops there.
    for (int k = 0; k < s.spectator_slots; ++k)
      if (s.spectator_present[k] && s.spectators[k].is_host) {
        np_coloured_wrapped(th.text_muted,
                         s.spectators[k].is_self
                             ? tr("You are hosting from the spectator table: you keep save states and the host "
                                  "controls; your controller is not in the game.")
                             : tr("The host is spectating and still runs the match."));
        break;
      }
  }
  if (psx_profile(m) && s.max_players > 0) {
    const int bios = np_bios_agreement(s);
    if (bios) {
      ImGui::Spacing();
      // Only outcome 3, where someone lacks the BIOS, is drawn as a warning.
      np_coloured_wrapped(bios == 3 ? th.warn : th.good, tr(np_bios_note_text(bios)));
    }
  }
  if (t->seat_swap_outgoing) {
    // 1 means still waiting and -1 refused. A refusal stays on screen until the player presses OK,
    // whereas 2 needs no message and is cleared at once.
    const int out = t->seat_swap_outgoing(t->context);
    if (out == 1) {
      np_coloured(th.text_muted, tr("Waiting for the other player to accept the seat swap\xE2\x80\xA6"));
    } else if (out == -1) {
      np_coloured(th.text_muted, tr("That player kept their seat."));
      ImGui::SameLine();
      if (ImGui::SmallButton(tr("OK##swapres")) && t->seat_swap_clear) t->seat_swap_clear(t->context);
    } else if (out == 2 && t->seat_swap_clear) {
      t->seat_swap_clear(t->context);
    }
  }
  // Zero both means that the period is over and hides the line.
  if (const int left = np_swap_decline_seconds(ImGui::GetTime())) {
    std::snprintf(line, sizeof line, tr("Declining seat requests for another %d s."), left);
    np_coloured(th.text_muted, line);
  }
  if (is_host && (t->move_member || t->kick)) {
    ImGui::Spacing();
    np_coloured_wrapped(th.text_muted,
                     s.spectator_slots > 0
                         ? tr("Drag a row to move a player; drag between the tables to move somebody in or out of "
                              "play.")
                         : tr("Drag a row to move a player to another seat."));
  }
  // Closes the child begun on either branch above; ImGui requires this call whatever the child's
  // visibility.
  ImGui::EndChild();
  if (wide) {
    ImGui::SameLine(0, 20);
    begin_container("lobby_side", ImVec2(380, 0), 0);
  } else {
    ImGui::Dummy(ImVec2(0, 12));
    begin_container("lobby_side", ImVec2(w, 320), 0);
  }
  // The chat needs all three slots; if one is missing, a notice takes the panel's place.
  if (t->send_chat && t->chat_count && t->chat_get) {
    draw_chat_panel(m, th, np_lobby_chat_io(t), "lobby_chat", "CHAT",
                    "Say hello \xE2\x80\x94 everyone in the room sees this.", "Message the lobby\xE2\x80\xA6",
                    "Chat is not available in this room.", n.lobby_chat_edit, &n.lobby_chat_serial,
                    &n.lobby_chat_refocus);
  } else {
    np_coloured(th.accent2, tr("CHAT"));
    ImGui::Spacing();
    np_coloured_wrapped(th.text_muted, tr("This build does not have lobby chat."));
  }
  ImGui::EndChild();
  // The dialogs come after both children are closed, so they belong to the page and not to a
  // scrolling panel.
  draw_lobby_settings_dialog(m, th);
  swap_dialog(m, th, s);
  draw_lobby_rom_needed_dialog(m, th, s.local_not_ready);
  draw_lobby_mods_dialog(m, th, t, is_host);
  // Held back while the mods dialog is open or the local player is not ready, so it does not
  // compete with the dialogs above.
  if (!n.lobby_mods_open && !s.local_not_ready) draw_lobby_mod_files_popup(m, th, t, is_host);
}
