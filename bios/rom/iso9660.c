/* The "cdrom:" file system: ISO9660, the primary volume descriptor at
   sector 16, directories walked record by record. Names compare without
   regard to case, and ";1" may be left out. */
#include "kernel.h"

static uint8_t s_sector[2048] __attribute__((aligned(4)));
static uint32_t s_sector_lba = 0xFFFFFFFFu;
static uint32_t s_root_lba, s_root_size;
static int s_have_root;

static uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void k_iso_forget(void) {
  s_have_root = 0;
  s_sector_lba = 0xFFFFFFFFu;
}

/* One sector into the kernel's buffer; 0, or -1 after a disc error. */
static int read_sector(uint32_t lba) {
  if (lba == s_sector_lba) return 0;
  s_sector_lba = 0xFFFFFFFFu;
  if (k_cd_read_sectors_safe(1, lba, s_sector) != 1) return -1;
  s_sector_lba = lba;
  return 0;
}

static int load_root(void) {
  if (s_have_root) return 0;
  if (read_sector(16) != 0) return -1;
  if (s_sector[0] != 1 || k_memcmp(s_sector + 1, "CD001", 5) != 0) return -1;
  s_root_lba = le32(s_sector + 156 + 2);
  s_root_size = le32(s_sector + 156 + 10);
  s_have_root = 1;
  return 0;
}

/* Whether record name rec (length n) is the path component c (length m). */
static int same_name(const uint8_t* rec, int n, const char* c, int m) {
  int rn = n, cn = m;
  for (int i = 0; i < n; ++i)
    if (rec[i] == ';') rn = i;
  for (int i = 0; i < m; ++i)
    if (c[i] == ';') cn = i;
  if (rn > 0 && rec[rn - 1] == '.') --rn; /* "NAME." for a name without extension */
  if (rn != cn) return 0;
  for (int i = 0; i < rn; ++i)
    if (k_toupper(rec[i]) != k_toupper((unsigned char)c[i])) return 0;
  return 1;
}

/* Component c of length m in the directory at lba/size: 0 found, -1 not
   found, -2 disc error. */
static int find_in_dir(uint32_t lba, uint32_t size, const char* c, int m, uint32_t* out_lba,
                       uint32_t* out_size) {
  const uint32_t sectors = (size + 2047u) / 2048u;
  for (uint32_t s = 0; s < sectors && s < 64; ++s) {
    if (read_sector(lba + s) != 0) return -2;
    for (uint32_t off = 0; off + 34 <= 2048;) {
      const uint8_t* rec = s_sector + off;
      const uint32_t len = rec[0];
      if (len == 0) break; /* the rest of this sector is padding */
      if (len < 34 || off + len > 2048) break;
      const int n = rec[32];
      if (33u + (uint32_t)n <= len && !(n == 1 && rec[33] <= 1) && same_name(rec + 33, n, c, m)) {
        *out_lba = le32(rec + 2);
        *out_size = le32(rec + 10);
        return 0;
      }
      off += len;
    }
  }
  return -1;
}

/* path: "\DIR\NAME.EXT;1" (the device prefix already taken off; '/' also
   separates). */
int k_iso_lookup(const char* path, uint32_t* lba, uint32_t* size) {
  if (!path) return -1;
  if (load_root() != 0) {
    k_iso_forget();
    return -2;
  }
  uint32_t l = s_root_lba, z = s_root_size;
  const char* p = path;
  for (;;) {
    while (*p == '\\' || *p == '/') ++p;
    if (!*p) break;
    const char* e = p;
    while (*e && *e != '\\' && *e != '/') ++e;
    const int m = (int)(e - p);
    if (m > 63) return -1;
    const int r = find_in_dir(l, z, p, m, &l, &z);
    if (r != 0) {
      if (r == -2) k_iso_forget();
      return r;
    }
    p = e;
  }
  *lba = l;
  *size = z;
  return 0;
}

/* n bytes of the file at lba/size from byte position pos into buf, never
   past the file's last sector: the bytes read, or -1 after a disc error.
   Whole sectors go straight into a word-aligned buffer. */
int k_iso_read(uint32_t lba, uint32_t size, uint32_t pos, uint8_t* buf, uint32_t n) {
  const uint32_t extent = (size + 2047u) & ~2047u;
  if (pos >= extent) return 0;
  if (n > extent - pos) n = extent - pos;
  uint32_t done = 0;
  while (done < n) {
    const uint32_t at = pos + done, sec = lba + at / 2048u, off = at % 2048u;
    const uint32_t left = n - done;
    if (off == 0 && left >= 2048u && ((uint32_t)(buf + done) & 3u) == 0) {
      const uint32_t k = left / 2048u;
      s_sector_lba = 0xFFFFFFFFu;
      if (k_cd_read_sectors_safe((int)k, sec, buf + done) != (int)k) return -1;
      done += k * 2048u;
      continue;
    }
    if (read_sector(sec) != 0) return -1;
    uint32_t part = 2048u - off;
    if (part > left) part = left;
    k_memcpy(buf + done, s_sector + off, part);
    done += part;
  }
  return (int)done;
}
