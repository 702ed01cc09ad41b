// A private folder for death tests. The fatal stop writes "psx_crash.txt"
// into the working directory, and tests run in parallel in a shared build
// folder, so a child that is about to stop moves into a folder of its own
// first. The parent makes the folder and removes it with whatever the child
// left there.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class CrashDir {
 public:
  CrashDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tav_crash_XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~CrashDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  CrashDir(const CrashDir&) = delete;
  CrashDir& operator=(const CrashDir&) = delete;

  const std::string& path() const { return path_; }
  // In the child: move into the folder, or end at once with code 3.
  void enter() const {
    if (path_.empty() || chdir(path_.c_str()) != 0) _exit(3);
  }

 private:
  std::string path_;
};
