/* The "cdrom:" file system: ISO9660, the primary volume descriptor at
   sector 16, directories walked record by record. Names compare without
   regard to case, and ";1" may be left out. A path without a leading
   separator starts in the directory chdir chose (the root until then). */
#include "devices.h"

#define ISO_DIRECTORY 0x02u /* file flags of a directory record */

static uint8_t s_sector[2048] __attribute__((aligned(4)));
static uint32_t s_sector_lba = 0xFFFFFFFFu;
static uint32_t s_root_lba, s_root_size;
static int s_have_root;
static uint32_t s_cwd_lba, s_cwd_size; /* 0: the root */

static uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void k_iso_forget(void) {
  s_have_root = 0;
  s_sector_lba = 0xFFFFFFFFu;
  s_cwd_lba = s_cwd_size = 0;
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
                       uint32_t* out_size, uint32_t* out_flags) {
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
        *out_flags = rec[25];
        return 0;
      }
      off += len;
    }
  }
  return -1;
}

/* path: "\DIR\NAME.EXT;1" (the device prefix already taken off; '/' also
   separates), with its record's flags in *flags. */
static int lookup(const char* path, uint32_t* lba, uint32_t* size, uint32_t* flags) {
  if (!path) return -1;
  if (load_root() != 0) {
    k_iso_forget();
    return -2;
  }
  const char* p = path;
  const int absolute = *p == '\\' || *p == '/' || !s_cwd_lba;
  uint32_t l = absolute ? s_root_lba : s_cwd_lba, z = absolute ? s_root_size : s_cwd_size, fl = ISO_DIRECTORY;
  for (;;) {
    while (*p == '\\' || *p == '/') ++p;
    if (!*p) break;
    const char* e = p;
    while (*e && *e != '\\' && *e != '/') ++e;
    const int m = (int)(e - p);
    if (m > 63) return -1;
    if (!(fl & ISO_DIRECTORY)) return -1;
    const int r = find_in_dir(l, z, p, m, &l, &z, &fl);
    if (r != 0) {
      if (r == -2) k_iso_forget();
      return r;
    }
    p = e;
  }
  *lba = l;
  *size = z;
  *flags = fl;
  return 0;
}

int k_iso_lookup(const char* path, uint32_t* lba, uint32_t* size) {
  uint32_t flags;
  return lookup(path, lba, size, &flags);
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

/* ---- The "cdrom" device ---- */
int k_dev_cd_open(Fcb* f, const char* path, int mode) {
  uint32_t lba, size, flags;
  if (mode & 0x202) return f->error = E_INVAL;
  const int r = lookup(path, &lba, &size, &flags);
  if (r == -2) return f->error = E_IO;
  if (r != 0 || (flags & ISO_DIRECTORY)) return f->error = E_NOENT;
  f->lbn = lba;
  f->size = size;
  return 0;
}

int k_dev_cd_read(Fcb* f, void* dst, int n) {
  const int r = k_iso_read(f->lbn, f->size, f->pos, dst, (uint32_t)n);
  if (r < 0) f->error = E_IO;
  return r;
}

int k_dev_cd_close(Fcb* f) {
  (void)f;
  return 0;
}

int k_dev_cd_chdir(Fcb* f, const char* path) {
  uint32_t lba, size, flags;
  (void)f;
  if (lookup(path, &lba, &size, &flags) != 0 || !(flags & ISO_DIRECTORY)) return 0;
  s_cwd_lba = lba;
  s_cwd_size = size;
  return 1;
}

/* firstfile / nextfile over one directory: "\DIR\PATTERN" lists the
   entries of \DIR whose names (with their ";1") match PATTERN. */
static struct {
  uint32_t lba, sectors, sector, off;
  char pattern[24];
  int active;
} s_cdfind;

static DirEntry* next_match(DirEntry* e) {
  while (s_cdfind.active && s_cdfind.sector < s_cdfind.sectors) {
    if (read_sector(s_cdfind.lba + s_cdfind.sector) != 0) break;
    while (s_cdfind.off + 34 <= 2048) {
      const uint8_t* rec = s_sector + s_cdfind.off;
      const uint32_t len = rec[0];
      if (len < 34 || s_cdfind.off + len > 2048) {
        s_cdfind.off = 2048;
        break;
      }
      s_cdfind.off += len;
      const uint32_t n = rec[32];
      if (33u + n > len || (n == 1 && rec[33] <= 1)) continue;  /* "." and ".." */
      char name[20];
      const uint32_t k = n < sizeof name - 1 ? n : sizeof name - 1;
      k_memcpy(name, rec + 33, k);
      name[k] = 0;
      if (!k_name_matches(s_cdfind.pattern, name)) continue;
      k_memset(e, 0, sizeof *e);
      k_memcpy(e->name, name, k + 1);
      e->attr = (rec[25] & ISO_DIRECTORY) ? 0x10u : 0u;
      e->size = le32(rec + 10);
      e->head = le32(rec + 2);
      return e;
    }
    s_cdfind.sector++;
    s_cdfind.off = 0;
  }
  s_cdfind.active = 0;
  return NULL;
}

DirEntry* k_dev_cd_firstfile(Fcb* f, const char* pattern, DirEntry* e) {
  (void)f;
  s_cdfind.active = 0;
  if (!pattern || !e) return NULL;
  const char* last = pattern;
  for (const char* p = pattern; *p; ++p)
    if (*p == '\\' || *p == '/') last = p + 1;
  char dir[64];
  const uint32_t dn = (uint32_t)(last - pattern);
  if (dn >= sizeof dir) return NULL;
  k_memcpy(dir, pattern, dn);
  dir[dn] = 0;
  uint32_t lba, size, flags;
  if (lookup(dn ? dir : "", &lba, &size, &flags) != 0 || !(flags & ISO_DIRECTORY)) return NULL;
  k_strncpy(s_cdfind.pattern, *last ? last : "*", sizeof s_cdfind.pattern - 1);
  s_cdfind.pattern[sizeof s_cdfind.pattern - 1] = 0;
  s_cdfind.lba = lba;
  s_cdfind.sectors = (size + 2047u) / 2048u;
  if (s_cdfind.sectors > 64) s_cdfind.sectors = 64;
  s_cdfind.sector = 0;
  s_cdfind.off = 0;
  s_cdfind.active = 1;
  return next_match(e);
}

DirEntry* k_dev_cd_nextfile(Fcb* f, DirEntry* e) {
  (void)f;
  return e ? next_match(e) : NULL;
}

/* A0:A4 CdGetLbn(name): the first sector of the file ("cdrom:" may lead
   the name), or -1. */
int k_cd_get_lbn(const char* name) {
  uint32_t lba, size, flags;
  if (name && k_strncmp(name, "cdrom:", 6) == 0) name += 6;
  return lookup(name, &lba, &size, &flags) == 0 ? (int)lba : -1;
}
