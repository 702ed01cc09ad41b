// The installation rule of a package a peer sent.
#include <gtest/gtest.h>

#include <string>

#include "netplay/netplay_mod_download.h"

namespace {

// Feeds host and staged fingerprints with the staging and consent flags to the acceptance check,
// and compares both the answer and the exact refusal sentence. Two rows are accepted, and the
// second shows that upper and lower case digits match.
TEST(NetplayModDownload, OnlyAStagedAgreedPackageWithTheHostsPlanInstalls) {
  const std::string host(64, 'a');
  const std::string host_upper(64, 'A');
  // Has the same 64 characters in length as host and differs only in the last, so the refusal
  // comes from comparing the digits and not from a length check.
  const std::string other = std::string(63, 'a') + "b";
  struct Case {
    const char* what;
    const char* host_fp;
    const char* staged_fp;
    int staged;
    int consent;
    int allowed;
    const char* why;
  };
  const Case cases[] = {
      {"all met", host.c_str(), host.c_str(), 1, 1, 1, ""},
      {"case of the digits", host.c_str(), host_upper.c_str(), 1, 1, 1, ""},
      {"not staged", host.c_str(), host.c_str(), 0, 1, 0, "The downloaded mod is not in the staging folder."},
      {"no host plan", "", host.c_str(), 1, 1, 0, "The host offered no verified mod plan."},
      {"short host plan", "abc", "abc", 1, 1, 0, "The host offered no verified mod plan."},
      {"other plan", host.c_str(), other.c_str(), 1, 1, 0, "The downloaded mod does not give the host's mod plan."},
      {"no staged plan", host.c_str(), nullptr, 1, 1, 0, "The downloaded mod does not give the host's mod plan."},
      {"no consent", host.c_str(), host.c_str(), 1, 0, 0, "The downloaded mod waits for the player's consent."},
  };
  for (const Case& c : cases) {
    // The old text makes the accepted rows prove something: they expect an empty reason, so the
    // call has to clear the buffer on success too.
    char why[128] = "stale";
    EXPECT_EQ(psx_lobby_mod_download_acceptable(c.host_fp, c.staged_fp, c.staged, c.consent, why, sizeof why),
              c.allowed)
        << c.what;
    EXPECT_STREQ(why, c.why) << c.what;
  }
  // Without a reason buffer the answer stands alone.
  EXPECT_EQ(psx_lobby_mod_download_acceptable(host.c_str(), other.c_str(), 1, 1, nullptr, 0), 0);
}

}  // namespace
