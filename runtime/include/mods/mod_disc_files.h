// The game's files as the game sees them: the ISO9660 file system of the
// mounted disc read through the plan's disc writes and overlays, appended
// extents and files replaced by plugins. Plugins read and replace whole
// files; resident pack building reads them in batches under one reader.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <memory>
#include <string>
#include <vector>

namespace PS1 {
class ISOReader;
}

extern "C" {
#endif

// Reads a whole file; with a null destination and capacity 0 only *size is
// reported. 1 done, 0 refused.
int psx_mod_read_disc_file(const char* path, uint8_t* destination, uint32_t capacity, uint32_t* size);
// The file's first LBA and byte size on the effective disc.
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);
// During activation only: the file's contents become bytes, stored in new
// sectors after the disc; *lba receives the first of them.
int psx_mod_replace_disc_file(const char* path, const void* bytes, uint32_t size, uint32_t* lba);
// The 1-based number of the disc in the drive; 0 for none or no resolver.
int psx_mod_mounted_disc(void);
// During activation only (and never in netplay): provider, called by the
// host once per frame with a zeroed word, asks for disc r (its result) by
// setting the word. Null removes it at any time.
int psx_mod_set_disc_request_provider(int (*provider)(uint32_t* request));
// The host frame's poll: 0 for no request; else the provider's result,
// with *request non-zero when it asks for a disc change. A provider that
// throws is removed (logged with its plugin's id) and the poll gives 0.
int mod_runtime_disc_request(uint32_t* request);
// The host's keep-alive, called every 2 MiB of a long file read (null
// removes it).
void mod_runtime_set_progress_hook(void (*hook)(void));

#ifdef __cplusplus
}  // extern "C"

namespace TavrunV4 {

// The whole file rounded up to 2048-byte sectors (max_bytes 0: no limit
// below the largest CD file). On failure *error is "<path>: <reason>".
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t max_bytes, std::vector<unsigned char>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error);
// Outside a session: local opened on image (or null). Inside one: the
// thread's cached reader of image, opened once.
PS1::ISOReader* mod_disc_read_reader(const std::string& image, PS1::ISOReader& local);

// Keeps one disc reader per thread open across a batch of file reads.
class ModDiscReadSession {
 public:
  ModDiscReadSession();
  ~ModDiscReadSession();
  ModDiscReadSession(const ModDiscReadSession&) = delete;
  ModDiscReadSession& operator=(const ModDiscReadSession&) = delete;
};

}  // namespace TavrunV4
#endif
