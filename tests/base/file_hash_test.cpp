// Whole-file SHA-256.

#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>
#include <string>

#include "base/file_hash.h"
#include "../support/hex.h"
#include "../support/scratch_folder.h"

namespace {

class TempDir : public ScratchFolder {
 protected:
  TempDir() : ScratchFolder("tav_hash") {}
};

}  // namespace

TEST_F(TempDir, FileHashReportsOpenAndReadFailures) {
  std::string p = dir_ + "/abc.bin";
  std::ofstream(p, std::ios::binary) << "abc";
  uint8_t out[32];
  ASSERT_EQ(psx_sha256_file(p.c_str(), out), 0);
  EXPECT_EQ(hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(psx_sha256_file((dir_ + "/missing").c_str(), out), 1);
  EXPECT_EQ(psx_sha256_file(dir_.c_str(), out), 2);  // a folder opens but does not read
}

// Hashing keeps its read buffer off thread-local storage: storage of that
// size is reserved in every thread of the process, and a thread with a small
// stack (SDL's audio thread asks for 64 KB) could not be created at all.
TEST(FileHash, ThreadsWithSmallStacksCanStart) {
  uint8_t out[32];
  EXPECT_EQ(psx_sha256_file("/nonexistent/file", out), 1);  // the module is linked in
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  pthread_t t;
  const int rc = pthread_create(&t, &attr, [](void*) -> void* { return nullptr; }, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(rc, 0);
  pthread_join(t, nullptr);
}
