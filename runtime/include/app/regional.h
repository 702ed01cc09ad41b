// The regional front end: a package of several executables, one per
// regional edition of the disc, declared in regional-launch.toml. Whichever
// executable starts, the chosen disc is identified; a disc of another
// backend starts that backend with the same command line, and this process
// ends. The last choice is kept in europe-selection.toml.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct Startup;

namespace TavrunV4::regional {

struct Profile {
  std::string id;      // the boot serial the backend plays
  std::string sha256;  // of the disc's data file, lower-case hex
  int64_t size = 0;    // of that data file
  std::filesystem::path backend;  // canonical, inside the package
};

extern std::filesystem::path self;
extern std::filesystem::path root;
extern std::vector<Profile> profiles;
extern bool disc_selection_locked;
extern std::vector<std::string> launch_flags;
extern std::string selected_disc;

// -1 go on with the normal start; any other value ends the program.
int startup(int argc, char** argv);
// The catalog beside the program or in the folder above it; throws with a
// message on an invalid catalog. A catalog that does not declare the
// program is ignored with a warning (no profiles).
void load(const char* argv0);
const Profile* identify(const std::string& disc, bool need_backend);
// 0 this program plays it, 1 another backend (pending), -1 unknown/error.
int picked(const std::string& disc);
// 0 the pending backend started; 1 nothing pending or the start failed.
int handoff();
// Starts the backend with "--disc", the disc and the flags (an argument
// vector, no shell, not waited for); 0 started.
int spawn(const Profile& profile, const std::string& disc);
void remember(const Profile& profile, const std::string& disc);
// For tests: back to the empty state; the program's own path (empty: the
// running executable).
void reset();
void set_self_for_tests(const std::filesystem::path& path);

}  // namespace TavrunV4::regional

// The launcher's result 4: the pending backend takes over; the exit code.
int regional_handoff(Startup& st);
