// A fresh temp folder per test, and the names in it, for the file-writing
// tests. Each test program derives its own fixture and passes the folder's
// name prefix.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

class ScratchFolder : public testing::Test {
 protected:
  explicit ScratchFolder(const char* prefix) : prefix_(prefix) {}
  void SetUp() override {
    std::string tmpl = "/tmp/" + prefix_ + "_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  // Removes the files left in the folder (read-only ones too), then the
  // folder; a test that made sub-folders removes them itself.
  void TearDown() override {
    for (const std::string& n : entries()) {
      std::string p = dir_ + "/" + n;
      chmod(p.c_str(), 0644);
      unlink(p.c_str());
    }
    rmdir(dir_.c_str());
  }
  // The names in the folder, without "." and "..".
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
      closedir(d);
    }
    return out;
  }
  std::string dir_;

 private:
  std::string prefix_;
};
