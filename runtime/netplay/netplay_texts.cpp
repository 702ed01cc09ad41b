// Match-end and start-failure sentences, boot-mode settlement and the
// boot-mismatch grace.
#include "netplay/netplay_texts.h"

#include <cstdio>
#include <cstring>

namespace {

// Both members point to literals, so the sentences handed out by netplay_exit_reason_text need no
// freeing.
struct Reason {
  const char* key;
  const char* text;
};

const Reason k_reasons[] = {
    {"netplay_boot_mismatch",
     "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
    {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
    {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
    {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
    {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
    {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
};

// Accepts 1 to 80 characters of plain ASCII; null, empty, longer or non-ASCII text is refused.
bool printable_text(const char* s) {
  if (!s || !*s) return false;
  size_t n = 0;
  for (; s[n]; ++n) {
    // Tested before the byte is judged: 80 characters pass and an 81st fails. That bound also lets
    // the text fit the 112-byte detail buffer, where the longest case is 14 + 11 + 2 + 80 + 1 =
    // 108 characters.
    if (n >= 80) return false;
    const unsigned char c = static_cast<unsigned char>(s[n]);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

extern "C" {

// Needs an exact match, letter case included. Null tells the caller that the key has no sentence.
const char* netplay_exit_reason_text(const char* key) {
  if (!key) return nullptr;
  for (const Reason& r : k_reasons)
    if (!std::strcmp(key, r.key)) return r.text;
  return nullptr;
}

void netplay_start_failure_text(int code, int netplay_built, const char* bind, const char* peer, int stage,
                                int sys_error, const char* sys_text, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = '\0';
  char host[64] = "";
  const char* port = "";
  const char* colon = bind ? std::strrchr(bind, ':') : nullptr;
  // At most 63 characters fit beside the terminator. The last colon splits the text, so
  // "[::1]:7000" gives host "[::1]" and port "7000". A longer host leaves both parts empty instead
  // of cutting the address.
  if (colon && colon - bind <= 63) {
    const size_t n = static_cast<size_t>(colon - bind);
    std::memcpy(host, bind, n);
    host[n] = '\0';
    // ":7000" has no host part and is shown as the address that stands for all interfaces.
    if (!host[0]) std::strcpy(host, "0.0.0.0");
    port = colon + 1;
  }
  const char* bind_text = bind ? bind : "";
  const char* peer_text = peer ? peer : "";
  char detail[112];
  // The system's own words are added only when they are short plain ASCII; otherwise the number
  // stands alone.
  if (printable_text(sys_text))
    std::snprintf(detail, sizeof detail, "(system error %d: %s)", sys_error, sys_text);
  else
    std::snprintf(detail, sizeof detail, "(system error %d)", sys_error);

  // Comes before the codes because without the library no other cause is worth telling.
  if (!netplay_built) {
    std::snprintf(out, out_size, "%s", "This build has no netplay: it was built without the netplay library.");
    return;
  }
  if (code == -3) {
    switch (stage) {
      case 1:
        switch (sys_error) {
          // Systems number the same socket error differently, so each group lists the values for
          // one condition: here the POSIX and the Winsock number for a denied permission.
          case 13:
          case 10013:
            std::snprintf(out, out_size,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system does "
                          "not allow this port. Choose another port and start again.",
                          port, host, sys_error);
            return;
          // An address in use is 48 on BSD and macOS, 98 on Linux and 10048 in Winsock.
          case 48:
          case 98:
          case 10048:
            // The precision limits fit the longest normal values: five digits for port 65535 and
            // fifteen characters for a dotted IPv4 address.
            std::snprintf(out, out_size,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or the "
                          "operating system holds that port. Choose another port and start again.",
                          port, host, sys_error);
            return;
          case 49:
          case 99:
          case 10049:
            std::snprintf(out, out_size,
                          "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                          "computer's addresses. Check the listen address and start again.",
                          host, sys_error);
            return;
          default:
            std::snprintf(out, out_size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, detail);
            return;
        }
      case 3:
        std::snprintf(out, out_size, "Netplay could not open a network socket %s.", detail);
        return;
      case 2:
        // Shows the whole listen text, not host and port, since a text that could not be split has
        // left those two empty.
        std::snprintf(out, out_size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.",
                      bind_text);
        return;
      case 4:
        std::snprintf(out, out_size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                      peer_text);
        return;
      default:
        std::snprintf(out, out_size, "Netplay could not start its connection on %.60s.", bind_text);
        return;
    }
  }
  if (code == -4) {
    std::snprintf(out, out_size, "%s", "Netplay could not start the online connection.");
    return;
  }
  std::snprintf(out, out_size, "Netplay could not start (code %d).", code);
}

int netplay_boot_mode_settle(const NetplayBootMode* agreed, NetplayBootMode* current) {
  if (!agreed || !current) return 0;
  // The negations reduce each flag to true or false, so 2 against 1 is no change. The comparison
  // must come before the writes below, which would make both sides equal.
  const int changed = (!agreed->bios_hle != !current->bios_hle) || (!agreed->hle_keep_intro != !current->hle_keep_intro) ||
                      (!agreed->boot_flag_c != !current->boot_flag_c);
  // Written even when nothing changed, so current always ends up holding plain 0 or 1.
  current->bios_hle = agreed->bios_hle ? 1 : 0;
  current->hle_keep_intro = agreed->hle_keep_intro ? 1 : 0;
  current->boot_flag_c = agreed->boot_flag_c ? 1 : 0;
  return changed ? 1 : 0;
}

// A since_ms of 0 means no mismatch is pending and is never final. The unsigned difference
// survives a wrap of the clock: from 0xFFFFFF00 to 0x00000100 it gives 512 ms.
int netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t grace_ms) {
  return since_ms != 0 && static_cast<uint32_t>(now_ms - since_ms) >= grace_ms ? 1 : 0;
}

}  // extern "C"
