// Overlay range manifests: the text file beside every shard that names the
// guest functions the shard holds, the RAM ranges each was compiled from and
// their CRC-32; the file names of shards in the cache; and the rule that
// every branch's delay slot lies inside the hashed ranges.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_MANIFEST_MAX_RANGES 16

typedef struct ManifestFunction {
  uint32_t entry;  // as written, segment bits included
  uint32_t crc;    // CRC-32 of the ranges concatenated in order
  uint32_t present;
  uint32_t start[PSX_MANIFEST_MAX_RANGES];
  uint32_t length[PSX_MANIFEST_MAX_RANGES];
  int32_t nranges;
} ManifestFunction;

// Reads a manifest. Returns a record array allocated with malloc (the caller
// frees it) or null; on null *count is 0 and *segment 0x80000000. pair,
// has_pair and provenance may be null. provenance: 0 none, 1 hosted,
// 2 orphan, -1 malformed or repeated.
ManifestFunction* parse_manifest(const char* path, int* count, uint64_t* pair, int* has_pair, int* provenance,
                                 uint32_t* segment);
// One hex field of 1..max_digits digits after optional blanks, followed by a
// blank or the end. 1 with *cursor advanced, 0 with both untouched.
int manifest_hex_field(const char** cursor, int max_digits, uint64_t* value);
int man_structurally_valid(const ManifestFunction* record);
// Every branch in the ranges has its delay slot inside the ranges (in live
// RAM), and no delay slot holds a branch.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lengths, int nranges);
// The ".resident" marker beside a shard names it BIOS-resident.
int cache_path_is_bios_resident(const char* shard_path);
// A shard file name: region "_" crc [ "_" third ] ".so", each field eight
// hex digits (20 or 29 characters). 1 with the first two fields stored.
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* crc);
// CRC-32 of the ranges in live RAM, concatenated (starts physical or
// KSEG0). 1 computed, 0 a range lies outside RAM.
int overlay_ranges_crc(const uint32_t* starts, const uint32_t* lengths, int nranges, uint32_t* crc);

#ifdef __cplusplus
}
#endif
