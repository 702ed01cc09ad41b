// Resident asset packs: a game plugin names disc files it wants held in
// host memory exactly as the game reads them (every mod patch applied),
// derives its own blobs from them, and serves guest disc reads from the
// pack. Packs are cached on disk under a key covering the committed plan,
// the request and the file layout, so a second launch loads instead of
// reading the disc. Plugins call these from the emulation thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <memory>
#include <string>
#include <vector>
extern "C" {
#endif

typedef struct PSXResidentSink PSXResidentSink;
typedef struct PSXResidentPack PSXResidentPack;

// Called once per file after it is stored: (sink, file index, the file's
// whole sectors, their length, 1 when stock, user). Nonzero for success.
// The bytes are valid only during the call.
typedef int (*PSXResidentDeriveFn)(PSXResidentSink* sink, uint32_t file_index, const uint8_t* data, uint32_t size,
                                   int stock, void* user);

typedef struct PSXResidentFileSpec {
  const char* path;        // disc path, as the disc file lookup accepts it
  uint32_t expected_size;  // the stock file's size; 0: any
  const char* sha256;      // the stock file's sectors: 64 lower-case hex digits, or null
} PSXResidentFileSpec;

typedef struct PSXResidentSpec {
  uint32_t size;                    // sizeof(PSXResidentSpec) as the caller built it (>= 72)
  const char* title;                // cache sub-folder: no '.', '/', ':' or '\\'
  const char* format;               // [A-Za-z0-9_.-]+, the pack file name's prefix
  const PSXResidentFileSpec* files;
  uint32_t file_count;              // >= 1
  uint32_t require_stock;           // 0 or 1: a file that differs from its digest fails
  uint32_t max_file_bytes;          // 0: 737,280,000
  PSXResidentDeriveFn derive;       // or null
  void* user;
  uint32_t keep_packs;              // older packs of the format kept on disk; 0: 3
} PSXResidentSpec;

// A guest address range, end exclusive.
typedef struct PSXResidentRange {
  uint32_t begin;
  uint32_t end;
} PSXResidentRange;

// The pack for (title, format), owned by the runtime, or null. It stays
// valid until the next successful preparation of the same title and format.
PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* pack_request);
// Inside derive only: adds a derived blob for file_index (tag: 16 bytes or
// null for zeros). 1 done, 0 refused.
int psx_resident_emit(PSXResidentSink* sink, uint32_t file_index, int32_t kind, const void* tag, const void* data,
                      uint32_t size);

// Queries: a null pack or an index past the end gives 0 or null and leaves
// the outputs alone; every output may be null.
uint32_t psx_resident_file_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* size, uint32_t* stored);
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_modified_files(const PSXResidentPack* pack);
// The bytes bytes from sector lba on, when the last file starting at or
// before lba holds all of them.
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file);
uint32_t psx_resident_derived_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, int32_t* kind,
                                    uint8_t tag[16], uint32_t* size);

// 1 when the SHA-256 of the guest bytes of all ranges, in lower-case hex,
// is hex.
int psx_resident_guest_ranges_match(const PSXResidentRange* ranges, uint32_t count, const char* hex);
// Appends an event to the ring (op copied; null or empty: "?"), returns
// served unchanged.
uint32_t psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, uint32_t served);
// The JSON documents of the debug server: 1 when the document and its zero
// byte fitted into out, else 0.
int psx_resident_events_json(char* out, uint32_t capacity, uint64_t frame_lo, uint64_t frame_hi,
                             uint32_t max_entries);
int psx_resident_status_json(char* out, uint32_t capacity);

#ifdef __cplusplus
}  // extern "C"

struct PSXResidentPack {
  struct FileRec {
    uint32_t lba = 0;     // start sector on the effective disc
    uint32_t size = 0;    // bytes
    uint32_t stored = 0;  // whole 2048-byte sectors held
    uint32_t stock = 0;   // 1: the bytes match the requested digest
    uint32_t blob = 0;
  };
  struct DerivedRec {
    uint32_t file = 0;
    int32_t kind = 0;
    uint8_t tag[16] = {};
    uint32_t blob = 0;
  };
  struct Blob {
    uint64_t offset = 0;  // in the payload, a multiple of 16
    uint32_t size = 0;
    uint8_t sha256[32] = {};
  };
  std::vector<uint8_t> bytes;                  // a loaded pack's payload
  std::vector<std::vector<uint8_t>> blob_data; // a built pack's blobs, one each
  uint64_t total = 0;                          // a built pack's payload length
  bool separate = true;                        // built (blob_data) or loaded (bytes)
  std::vector<FileRec> files;
  std::vector<DerivedRec> derived;
  std::vector<Blob> blobs;
  std::vector<uint32_t> lba_index;             // file indices by start LBA
  uint32_t modified = 0;                       // files whose stock is 0

  const uint8_t* blob_bytes(uint32_t blob) const;
};
#endif
