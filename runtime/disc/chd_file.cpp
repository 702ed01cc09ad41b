// CHD version 5 reader for CD images.
//
// Layout: a 124-byte big-endian header ("MComprHD", length, version, four
// codec tags, logical bytes, map offset, metadata offset, hunk bytes, unit
// bytes, three SHA-1 digests); a hunk map; a linked list of metadata entries;
// the hunks. A compressed map is a 16-byte header (compressed length, first
// hunk offset, map CRC, bit widths) followed by a bit stream: a Huffman tree
// (16 symbols, codes of up to 8 bits) that codes one compression type per
// hunk with run-length repeats, then per hunk its length, offset and CRC as
// plain bit fields. The decoded map must match its CRC-16 before any hunk is
// read, and every decompressed hunk must match its own.
//
// A CD hunk is a whole number of 2448-byte frames (2352 sector bytes, 96
// subcode bytes). The CD codecs compress the sector bytes of all frames with
// a base codec and the subcode bytes with zlib (zstd for cdzs); cdzl, cdlz
// and cdzs also drop the sync pattern and parity of sectors whose parity
// could be rebuilt, flagged in a bitmap at the front of the hunk.
#include "chd_file.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace PS1 {
namespace {

constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kSectorBytes = 2352;
constexpr uint32_t kSubcodeBytes = 96;
constexpr uint32_t kFrameBytes = 2448;
constexpr int kMaxMetaEntries = 4096;

// Compression types of the v5 map.
enum : uint8_t {
  kTypeCodec0 = 0,  // 0-3: the header's codec slots
  kTypeNone = 4,
  kTypeSelf = 5,
  kTypeParent = 6,
  kTypeRleSmall = 7,
  kTypeRleLarge = 8,
  kTypeSelf0 = 9,
  kTypeSelf1 = 10,
  kTypeParentSelf = 11,
  kTypeParent0 = 12,
  kTypeParent1 = 13,
  kTypeZero = 0xFE,  // uncompressed map: a hunk that was never written
};

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint64_t be48(const uint8_t* p) { return (uint64_t(be16(p)) << 32) | be32(p + 2); }
uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// CRC-16/CCITT (polynomial 0x1021, initial 0xFFFF), a byte at a time.
struct Crc16Table {
  uint16_t t[256];
  Crc16Table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
      t[i] = c;
    }
  }
};

uint16_t crc16_ccitt(const uint8_t* p, size_t n) {
  static const Crc16Table table;
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>((crc << 8) ^ table.t[(crc >> 8) ^ p[i]]);
  return crc;
}

// The bytes a codec or uncompressed entry of the decoded map takes.
uint32_t stored_length(const uint8_t* e, uint32_t hunk_bytes) {
  return e[0] == kTypeNone ? hunk_bytes : (uint32_t(e[1]) << 16) | (uint32_t(e[2]) << 8) | e[3];
}

std::string tag_text(uint32_t tag) {
  std::string s;
  for (int i = 3; i >= 0; --i) {
    const char c = static_cast<char>((tag >> (i * 8)) & 0xFF);
    s += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return s;
}

// MSB-first bit reader; reading past the end yields zeros and marks overflow.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  uint32_t peek(int bits) {
    while (have_ < bits) {
      acc_ = (acc_ << 8) | (pos_ < n_ ? p_[pos_] : 0);
      ++pos_;
      have_ += 8;
    }
    return static_cast<uint32_t>((acc_ >> (have_ - bits)) & ((uint64_t{1} << bits) - 1));
  }
  void skip(int bits) {
    have_ -= bits;
    acc_ &= (have_ >= 64) ? ~uint64_t{0} : ((uint64_t{1} << have_) - 1);
  }
  uint32_t read(int bits) {
    if (bits == 0) return 0;
    const uint32_t v = peek(bits);
    skip(bits);
    return v;
  }
  bool overflow() const { return pos_ > n_ && (pos_ - n_) * 8 > static_cast<size_t>(have_); }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  uint64_t acc_ = 0;
  int have_ = 0;
};

// The map's Huffman code: 16 symbols, canonical codes of at most 8 bits,
// the code lengths sent run-length coded in 4-bit fields.
class MapHuffman {
 public:
  static constexpr int kCodes = 16;
  static constexpr int kMaxBits = 8;

  bool import_tree(BitReader& br) {
    int cur = 0;
    while (cur < kCodes) {
      int bits = static_cast<int>(br.read(4));
      if (bits != 1) {
        len_[cur++] = static_cast<uint8_t>(bits);
        continue;
      }
      bits = static_cast<int>(br.read(4));
      if (bits == 1) {
        len_[cur++] = 1;
        continue;
      }
      const int rep = static_cast<int>(br.read(4)) + 3;
      if (cur + rep > kCodes) return false;
      for (int i = 0; i < rep; ++i) len_[cur++] = static_cast<uint8_t>(bits);
    }
    return assign_codes();
  }

  uint8_t decode(BitReader& br) {
    const uint16_t e = lookup_[br.peek(kMaxBits)];
    br.skip(e & 0xFF);
    return static_cast<uint8_t>(e >> 8);
  }

 private:
  bool assign_codes() {
    uint32_t histo[33] = {};
    for (int i = 0; i < kCodes; ++i) {
      if (len_[i] > kMaxBits) return false;
      histo[len_[i]]++;
    }
    uint32_t start = 0;
    for (int len = 32; len > 0; --len) {
      const uint32_t next = (start + histo[len]) >> 1;
      if (len != 1 && next * 2 != start + histo[len]) return false;
      histo[len] = start;
      start = next;
    }
    uint32_t code[kCodes] = {};
    for (int i = 0; i < kCodes; ++i)
      if (len_[i] > 0) code[i] = histo[len_[i]]++;
    // Unused slots decode as a 1-bit code of symbol 0; a stream that reaches
    // them is damaged and fails its CRC.
    for (uint16_t& e : lookup_) e = 1;
    for (int i = 0; i < kCodes; ++i) {
      if (len_[i] == 0) continue;
      const int shift = kMaxBits - len_[i];
      const uint32_t first = code[i] << shift;
      const uint32_t last = ((code[i] + 1) << shift) - 1;
      if (last >= (1u << kMaxBits)) return false;
      for (uint32_t j = first; j <= last; ++j) lookup_[j] = static_cast<uint16_t>((i << 8) | len_[i]);
    }
    return true;
  }

  uint8_t len_[kCodes] = {};
  uint16_t lookup_[1 << kMaxBits] = {};
};

}  // namespace

// ---- Codecs ----

struct ChdFile::Codec {
  virtual ~Codec() = default;
  // Decompresses exactly dn bytes; false on any mismatch.
  virtual bool decompress(const uint8_t* src, size_t n, uint8_t* dst, size_t dn) = 0;
};

namespace {

class DeflateCodec final : public ChdFile::Codec {
 public:
  DeflateCodec() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  ~DeflateCodec() override {
    if (ok_) inflateEnd(&z_);
  }
  bool decompress(const uint8_t* src, size_t n, uint8_t* dst, size_t dn) override {
    if (!ok_ || inflateReset(&z_) != Z_OK) return false;
    z_.next_in = const_cast<Bytef*>(src);
    z_.avail_in = static_cast<uInt>(n);
    z_.next_out = dst;
    z_.avail_out = static_cast<uInt>(dn);
    const int r = inflate(&z_, Z_FINISH);
    return (r == Z_STREAM_END || r == Z_OK || r == Z_BUF_ERROR) && z_.total_out == dn;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

class LzmaCodec final : public ChdFile::Codec {
 public:
  explicit LzmaCodec(uint32_t max_bytes) {
    // The encoder ran at level 9 (lc 3, lp 0, pb 2) without an end marker;
    // any dictionary at least as large as one hunk decodes it.
    dict_ = 4096;
    while (dict_ < max_bytes) dict_ <<= 1;
  }
  ~LzmaCodec() override { lzma_end(&s_); }
  bool decompress(const uint8_t* src, size_t n, uint8_t* dst, size_t dn) override {
    lzma_options_lzma opt{};
    opt.dict_size = dict_;
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&s_, filters) != LZMA_OK) return false;
    s_.next_in = src;
    s_.avail_in = n;
    s_.next_out = dst;
    s_.avail_out = dn;
    const lzma_ret r = lzma_code(&s_, LZMA_RUN);
    return (r == LZMA_OK || r == LZMA_STREAM_END) && s_.avail_out == 0;
  }

 private:
  lzma_stream s_ = LZMA_STREAM_INIT;
  uint32_t dict_;
};

class ZstdCodec final : public ChdFile::Codec {
 public:
  ZstdCodec() : d_(ZSTD_createDCtx()) {}
  ~ZstdCodec() override { ZSTD_freeDCtx(d_); }
  bool decompress(const uint8_t* src, size_t n, uint8_t* dst, size_t dn) override {
    if (!d_) return false;
    ZSTD_DCtx_reset(d_, ZSTD_reset_session_only);
    ZSTD_inBuffer in{src, n, 0};
    ZSTD_outBuffer out{dst, dn, 0};
    while (out.pos < dn) {
      const size_t r = ZSTD_decompressStream(d_, &out, &in);
      if (ZSTD_isError(r)) return false;
      if (r == 0 || (in.pos == in.size && out.pos < dn)) break;
    }
    return out.pos == dn;
  }

 private:
  ZSTD_DCtx* d_;
};

// CD audio as 16-bit stereo FLAC frames without a stream header; a header is
// put in front as the decoder expects one. Samples come out big-endian, as
// CD frames are stored in a CHD. consumed() tells where the FLAC data ended.
class FlacStream {
 public:
  FlacStream() : d_(FLAC__stream_decoder_new()) {}
  ~FlacStream() {
    if (d_) FLAC__stream_decoder_delete(d_);
  }

  bool decode(const uint8_t* src, size_t n, uint8_t* dst, size_t dn, size_t* consumed) {
    if (!d_ || dn % 4 != 0) return false;
    uint32_t block = static_cast<uint32_t>(dn / 4);
    while (block > 2048) block /= 2;
    make_header(block < 16 ? 16 : block);
    src_ = src;
    n_ = n;
    pos_ = 0;
    dst_ = dst;
    dn_ = dn;
    out_ = 0;
    failed_ = false;
    if (FLAC__stream_decoder_init_stream(d_, &read_cb, nullptr, &tell_cb, nullptr, nullptr, &write_cb, nullptr,
                                         &error_cb, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
      return false;
    bool ok = true;
    while (out_ < dn_ && !failed_) {
      if (!FLAC__stream_decoder_process_single(d_)) {
        ok = false;
        break;
      }
      const FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(d_);
      if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
    }
    FLAC__uint64 position = 0;
    if (!FLAC__stream_decoder_get_decode_position(d_, &position)) ok = false;
    FLAC__stream_decoder_finish(d_);
    if (!ok || failed_ || out_ != dn_ || position < sizeof header_) return false;
    *consumed = static_cast<size_t>(position - sizeof header_);
    return *consumed <= n;
  }

 private:
  void make_header(uint32_t block) {
    std::memset(header_, 0, sizeof header_);
    std::memcpy(header_, "fLaC", 4);
    header_[4] = 0x80;  // last metadata block, STREAMINFO
    header_[7] = 0x22;  // 34 bytes
    header_[8] = static_cast<uint8_t>(block >> 8);
    header_[9] = static_cast<uint8_t>(block);
    header_[10] = static_cast<uint8_t>(block >> 8);
    header_[11] = static_cast<uint8_t>(block);
    // 44100 Hz (20 bits), 2 channels (3 bits: 1), 16 bits per sample (5 bits: 15).
    const uint32_t rate = 44100;
    header_[18] = static_cast<uint8_t>(rate >> 12);
    header_[19] = static_cast<uint8_t>(rate >> 4);
    header_[20] = static_cast<uint8_t>(((rate & 0xF) << 4) | (1 << 1) | 0);
    header_[21] = 0xF0;
  }

  static FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                               void* user) {
    auto* s = static_cast<FlacStream*>(user);
    const size_t total = sizeof s->header_ + s->n_;
    size_t done = 0;
    while (done < *bytes && s->pos_ < total) {
      buffer[done++] = s->pos_ < sizeof s->header_ ? s->header_[s->pos_] : s->src_[s->pos_ - sizeof s->header_];
      ++s->pos_;
    }
    *bytes = done;
    return done ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  static FLAC__StreamDecoderTellStatus tell_cb(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* user) {
    *offset = static_cast<FlacStream*>(user)->pos_;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }
  static FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* user) {
    auto* s = static_cast<FlacStream*>(user);
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
      s->failed_ = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    for (uint32_t i = 0; i < frame->header.blocksize; ++i) {
      if (s->out_ + 4 > s->dn_) {
        s->failed_ = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
      }
      for (int c = 0; c < 2; ++c) {
        const auto v = static_cast<uint16_t>(buffer[c][i]);
        s->dst_[s->out_++] = static_cast<uint8_t>(v >> 8);
        s->dst_[s->out_++] = static_cast<uint8_t>(v);
      }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  static void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user) {
    static_cast<FlacStream*>(user)->failed_ = true;
  }

  FLAC__StreamDecoder* d_;
  uint8_t header_[42] = {};
  const uint8_t* src_ = nullptr;
  size_t n_ = 0;
  size_t pos_ = 0;
  uint8_t* dst_ = nullptr;
  size_t dn_ = 0;
  size_t out_ = 0;
  bool failed_ = false;
};

void interleave_frames(const uint8_t* sectors, const uint8_t* subcode, uint32_t frames, uint8_t* dst) {
  for (uint32_t f = 0; f < frames; ++f) {
    std::memcpy(dst + f * kFrameBytes, sectors + f * kSectorBytes, kSectorBytes);
    std::memcpy(dst + f * kFrameBytes + kSectorBytes, subcode + f * kSubcodeBytes, kSubcodeBytes);
  }
}

// cdzl, cdlz, cdzs: parity bitmap, compressed length of the sector part,
// sector part (base codec), subcode part.
class CdCodec final : public ChdFile::Codec {
 public:
  CdCodec(std::unique_ptr<ChdFile::Codec> base, std::unique_ptr<ChdFile::Codec> sub)
      : base_(std::move(base)), sub_(std::move(sub)) {}
  bool decompress(const uint8_t* src, size_t n, uint8_t* dst, size_t dn) override {
    if (dn % kFrameBytes != 0) return false;
    const uint32_t frames = static_cast<uint32_t>(dn / kFrameBytes);
    const size_t len_bytes = dn < 65536 ? 2 : 3;
    const size_t ecc_bytes = (frames + 7) / 8;
    const size_t header = ecc_bytes + len_bytes;
    if (n < header) return false;
    size_t base_len = (size_t(src[ecc_bytes]) << 8) | src[ecc_bytes + 1];
    if (len_bytes > 2) base_len = (base_len << 8) | src[ecc_bytes + 2];
    if (base_len > n - header) return false;
    sectors_.resize(size_t{frames} * kSectorBytes);
    subcode_.resize(size_t{frames} * kSubcodeBytes);
    if (!base_->decompress(src + header, base_len, sectors_.data(), sectors_.size())) return false;
    if (!sub_->decompress(src + header + base_len, n - header - base_len, subcode_.data(), subcode_.size()))
      return false;
    interleave_frames(sectors_.data(), subcode_.data(), frames, dst);
    for (uint32_t f = 0; f < frames; ++f) {
      if (src[f / 8] & (1u << (f % 8))) {
        uint8_t* sector = dst + f * kFrameBytes;
        std::memcpy(sector, kCdSync, sizeof kCdSync);
        // Mode 2 Form 1 parity is computed with the header counted as zero.
        cd_ecc_generate(sector, sector[15] == 2);
      }
    }
    return true;
  }

 private:
  std::unique_ptr<ChdFile::Codec> base_, sub_;
  std::vector<uint8_t> sectors_, subcode_;
};

// cdfl: FLAC sector part directly followed by the deflated subcode part.
class CdFlacCodec final : public ChdFile::Codec {
 public:
  bool decompress(const uint8_t* src, size_t n, uint8_t* dst, size_t dn) override {
    if (dn % kFrameBytes != 0) return false;
    const uint32_t frames = static_cast<uint32_t>(dn / kFrameBytes);
    sectors_.resize(size_t{frames} * kSectorBytes);
    subcode_.resize(size_t{frames} * kSubcodeBytes);
    size_t used = 0;
    if (!flac_.decode(src, n, sectors_.data(), sectors_.size(), &used)) return false;
    if (!sub_.decompress(src + used, n - used, subcode_.data(), subcode_.size())) return false;
    interleave_frames(sectors_.data(), subcode_.data(), frames, dst);
    return true;
  }

 private:
  FlacStream flac_;
  DeflateCodec sub_;
  std::vector<uint8_t> sectors_, subcode_;
};

std::unique_ptr<ChdFile::Codec> make_codec(uint32_t tag, uint32_t hunk_bytes) {
  const uint32_t sector_part = hunk_bytes / kFrameBytes * kSectorBytes;
  if (tag == chd_tag('c', 'd', 'z', 'l'))
    return std::make_unique<CdCodec>(std::make_unique<DeflateCodec>(), std::make_unique<DeflateCodec>());
  if (tag == chd_tag('c', 'd', 'l', 'z'))
    return std::make_unique<CdCodec>(std::make_unique<LzmaCodec>(sector_part), std::make_unique<DeflateCodec>());
  if (tag == chd_tag('c', 'd', 'z', 's'))
    return std::make_unique<CdCodec>(std::make_unique<ZstdCodec>(), std::make_unique<ZstdCodec>());
  if (tag == chd_tag('c', 'd', 'f', 'l')) return std::make_unique<CdFlacCodec>();
  return nullptr;
}

}  // namespace

ChdFile::ChdFile() = default;
ChdFile::~ChdFile() = default;

bool ChdFile::fail(const std::string& why) {
  error_ = why;
  return false;
}

bool ChdFile::open(const std::string& path) {
  error_.clear();
  map_.clear();
  codecs_.clear();
  std::string reason;
  if (!file_.open(path, &reason)) return fail("CHD file: " + reason);
  uint8_t h[kHeaderBytes];
  if (file_.read_at(0, h, sizeof h) != sizeof h || std::memcmp(h, "MComprHD", 8) != 0)
    return fail("not a CHD file (no MComprHD header)");
  const uint32_t version = be32(h + 12);
  if (version != 5) return fail("CHD version " + std::to_string(version) + " is not supported (version 5 only)");
  if (be32(h + 8) != kHeaderBytes) return fail("CHD header length is wrong");
  for (int i = 0; i < 4; ++i) compressors_[i] = be32(h + 16 + 4 * i);
  logical_bytes_ = be64(h + 32);
  const uint64_t map_offset = be64(h + 40);
  meta_offset_ = be64(h + 48);
  hunk_bytes_ = be32(h + 56);
  unit_bytes_ = be32(h + 60);
  for (int i = 0; i < 20; ++i)
    if (h[104 + i] != 0) return fail("CHD needs a parent image, which is not supported");
  if (hunk_bytes_ == 0 || hunk_bytes_ > kChdMaxHunkBytes)
    return fail("CHD hunk size " + std::to_string(hunk_bytes_) + " is out of range");
  if (unit_bytes_ == 0 || hunk_bytes_ % unit_bytes_ != 0) return fail("CHD unit size does not divide the hunk size");
  if (logical_bytes_ == 0 || logical_bytes_ > (kChdMaxFrames + 1024) * kFrameBytes)
    return fail("CHD claims " + std::to_string(logical_bytes_) + " bytes, more than a CD holds");
  const uint64_t hunks = (logical_bytes_ + hunk_bytes_ - 1) / hunk_bytes_;
  hunk_count_ = static_cast<uint32_t>(hunks);

  for (int i = 0; i < 4; ++i) {
    if (compressors_[i] == 0) {
      codecs_.push_back(nullptr);
      continue;
    }
    auto c = make_codec(compressors_[i], hunk_bytes_);
    if (!c) return fail("CHD codec '" + tag_text(compressors_[i]) + "' is not supported");
    if (hunk_bytes_ % kFrameBytes != 0) return fail("CHD hunk size is not a whole number of CD frames");
    codecs_.push_back(std::move(c));
  }
  // A map that fails a check leaves no hunk to read.
  if (!(compressors_[0] == 0 ? decode_raw_map(map_offset) : decode_compressed_map(map_offset)) || !check_extents()) {
    map_.clear();
    return false;
  }
  return true;
}

// A hunk that lies past the end of the file is refused at open, not when
// the game first reaches it: a file cut short (an interrupted copy) is told
// at once, and no read later depends on where the file ends.
bool ChdFile::check_extents() {
  for (uint32_t h = 0; h < hunk_count_; ++h) {
    const uint8_t* e = &map_[size_t{h} * 12];
    if (e[0] > kTypeNone) continue;  // stored elsewhere or nowhere
    const uint32_t length = stored_length(e, hunk_bytes_);
    const uint64_t offset = be48(e + 4);
    if (offset > file_.size() || length > file_.size() - offset)
      return fail("CHD hunk " + std::to_string(h) + " of " + std::to_string(hunk_count_) +
                  " lies beyond the end of the file (bytes " + std::to_string(offset) + " to " +
                  std::to_string(offset + length) + " of " + std::to_string(file_.size()) +
                  "): the file is cut short or damaged");
  }
  return true;
}

bool ChdFile::decode_raw_map(uint64_t map_offset) {
  const uint64_t bytes = uint64_t{hunk_count_} * 4;
  if (map_offset > file_.size() || bytes > file_.size() - map_offset) return fail("CHD hunk map lies beyond the file");
  std::vector<uint8_t> raw(bytes);
  if (file_.read_at(map_offset, raw.data(), raw.size()) != raw.size()) return fail("CHD hunk map cannot be read");
  map_.assign(size_t{hunk_count_} * 12, 0);
  for (uint32_t i = 0; i < hunk_count_; ++i) {
    const uint64_t off = uint64_t{be32(&raw[i * 4])} * hunk_bytes_;
    uint8_t* e = &map_[size_t{i} * 12];
    e[0] = off ? kTypeNone : kTypeZero;
    e[1] = static_cast<uint8_t>(hunk_bytes_ >> 16);
    e[2] = static_cast<uint8_t>(hunk_bytes_ >> 8);
    e[3] = static_cast<uint8_t>(hunk_bytes_);
    for (int b = 0; b < 6; ++b) e[4 + b] = static_cast<uint8_t>(off >> (40 - 8 * b));
    e[10] = e[11] = 0;  // no CRC in an uncompressed map
  }
  return true;
}

bool ChdFile::decode_compressed_map(uint64_t map_offset) {
  uint8_t mh[16];
  if (map_offset > file_.size() || file_.size() - map_offset < sizeof mh ||
      file_.read_at(map_offset, mh, sizeof mh) != sizeof mh)
    return fail("CHD hunk map lies beyond the file");
  const uint32_t map_bytes = be32(mh);
  uint64_t cur_offset = be48(mh + 4);
  const uint16_t map_crc = be16(mh + 10);
  const int length_bits = mh[12], self_bits = mh[13], parent_bits = mh[14];
  if (length_bits > 32 || self_bits > 32 || parent_bits > 32) return fail("CHD hunk map has impossible field widths");
  if (map_bytes > file_.size() - map_offset - sizeof mh) return fail("CHD hunk map is longer than the file");
  std::vector<uint8_t> packed(map_bytes);
  if (file_.read_at(map_offset + sizeof mh, packed.data(), packed.size()) != packed.size())
    return fail("CHD hunk map cannot be read");

  BitReader br(packed.data(), packed.size());
  MapHuffman huff;
  if (!huff.import_tree(br)) return fail("CHD hunk map has a broken code table");

  map_.assign(size_t{hunk_count_} * 12, 0);
  uint32_t repeat = 0;
  uint8_t last = 0;
  for (uint32_t h = 0; h < hunk_count_; ++h) {
    uint8_t* e = &map_[size_t{h} * 12];
    if (repeat > 0) {
      e[0] = last;
      --repeat;
      continue;
    }
    const uint8_t v = huff.decode(br);
    if (v == kTypeRleSmall) {
      e[0] = last;
      repeat = 2 + huff.decode(br);
    } else if (v == kTypeRleLarge) {
      e[0] = last;
      repeat = 2 + 16 + (uint32_t{huff.decode(br)} << 4);
      repeat += huff.decode(br);
    } else {
      e[0] = last = v;
    }
    if (br.overflow()) return fail("CHD hunk map is truncated");
  }

  uint64_t last_self = 0, last_parent = 0;
  for (uint32_t h = 0; h < hunk_count_; ++h) {
    uint8_t* e = &map_[size_t{h} * 12];
    uint64_t offset = cur_offset;
    uint32_t length = 0;
    uint16_t crc = 0;
    switch (e[0]) {
      case 0: case 1: case 2: case 3:
        length = br.read(length_bits);
        crc = static_cast<uint16_t>(br.read(16));
        cur_offset += length;
        break;
      case kTypeNone:
        length = hunk_bytes_;
        crc = static_cast<uint16_t>(br.read(16));
        cur_offset += length;
        break;
      case kTypeSelf:
        last_self = offset = br.read(self_bits);
        break;
      case kTypeParent:
        offset = br.read(parent_bits);
        last_parent = offset;
        break;
      case kTypeSelf1:
        ++last_self;
        [[fallthrough]];
      case kTypeSelf0:
        e[0] = kTypeSelf;
        offset = last_self;
        break;
      case kTypeParentSelf:
        e[0] = kTypeParent;
        last_parent = offset = uint64_t{h} * hunk_bytes_ / unit_bytes_;
        break;
      case kTypeParent1:
        last_parent += hunk_bytes_ / unit_bytes_;
        [[fallthrough]];
      case kTypeParent0:
        e[0] = kTypeParent;
        offset = last_parent;
        break;
      default:
        return fail("CHD hunk map names an unknown compression type");
    }
    if (length > 0xFFFFFF) return fail("CHD hunk map entry is too long");
    e[1] = static_cast<uint8_t>(length >> 16);
    e[2] = static_cast<uint8_t>(length >> 8);
    e[3] = static_cast<uint8_t>(length);
    for (int b = 0; b < 6; ++b) e[4 + b] = static_cast<uint8_t>(offset >> (40 - 8 * b));
    e[10] = static_cast<uint8_t>(crc >> 8);
    e[11] = static_cast<uint8_t>(crc);
  }
  if (br.overflow()) return fail("CHD hunk map is truncated");
  if (crc16_ccitt(map_.data(), map_.size()) != map_crc) return fail("CHD hunk map fails its CRC check");
  return true;
}

// Copies of earlier hunks are followed in a loop: each step goes to a
// strictly lower hunk, so a damaged map cannot cycle.
bool ChdFile::locate(uint32_t hunk, Stored* stored) {
  if (hunk >= hunk_count_ || map_.empty()) return fail("CHD hunk number out of range");
  for (;;) {
    const uint8_t* e = &map_[size_t{hunk} * 12];
    const uint64_t offset = be48(e + 4);
    switch (e[0]) {
      case kTypeSelf:
        if (offset >= hunk) return fail("CHD hunk refers to itself or a later hunk");
        hunk = static_cast<uint32_t>(offset);
        continue;
      case kTypeParent:
        return fail("CHD hunk lives in a parent image");
      case kTypeZero:
      case kTypeNone:
      case 0: case 1: case 2: case 3:
        stored->type = e[0];
        stored->length = e[0] == kTypeZero ? 0 : stored_length(e, hunk_bytes_);
        stored->offset = e[0] == kTypeZero ? 0 : offset;
        stored->crc = be16(e + 10);
        return true;
      default:
        return fail("CHD hunk has an unknown compression type");
    }
  }
}

bool ChdFile::hunk_extent(uint32_t hunk, uint64_t* offset, uint32_t* length) {
  Stored s;
  if (!locate(hunk, &s)) return false;
  *offset = s.offset;
  *length = s.length;
  return true;
}

// Every extent lies inside the file (check_extents at open).
bool ChdFile::read_hunk(uint32_t hunk, uint8_t* out) {
  Stored s;
  if (!locate(hunk, &s)) return false;
  switch (s.type) {
    case kTypeZero:
      std::memset(out, 0, hunk_bytes_);
      return true;
    case kTypeNone:
      if (file_.read_at(s.offset, out, hunk_bytes_) != hunk_bytes_) return fail("CHD hunk cannot be read");
      if (compressors_[0] != 0 && crc16_ccitt(out, hunk_bytes_) != s.crc) return fail("CHD hunk fails its CRC check");
      return true;
    default: {
      Codec* codec = codecs_[s.type].get();
      if (!codec) return fail("CHD hunk uses an empty codec slot");
      compressed_.resize(s.length);
      if (file_.read_at(s.offset, compressed_.data(), s.length) != s.length) return fail("CHD hunk cannot be read");
      if (!codec->decompress(compressed_.data(), s.length, out, hunk_bytes_)) return fail("CHD hunk does not decompress");
      if (crc16_ccitt(out, hunk_bytes_) != s.crc) return fail("CHD hunk fails its CRC check");
      return true;
    }
  }
}

ChdFile::Meta ChdFile::metadata(uint32_t tag, uint32_t index, std::string* text, size_t max_len) {
  uint64_t off = meta_offset_;
  uint32_t seen = 0;
  for (int steps = 0; off != 0; ++steps) {
    uint8_t h[16];
    if (steps >= kMaxMetaEntries || off > file_.size() || file_.size() - off < sizeof h ||
        file_.read_at(off, h, sizeof h) != sizeof h) {
      fail("CHD metadata list is damaged");
      return Meta::Error;
    }
    const uint32_t length = be32(h + 4) & 0xFFFFFF;
    if (be32(h) == tag) {
      if (seen == index) {
        const size_t n = std::min<size_t>(length, max_len);
        if (file_.size() - off - sizeof h < n) {
          fail("CHD metadata entry lies beyond the file");
          return Meta::Error;
        }
        std::string s(n, '\0');
        if (file_.read_at(off + sizeof h, s.data(), n) != n) {
          fail("CHD metadata entry cannot be read");
          return Meta::Error;
        }
        const size_t nul = s.find('\0');
        if (nul != std::string::npos) s.resize(nul);
        *text = std::move(s);
        return Meta::Found;
      }
      ++seen;
    }
    off = be64(h + 8);
  }
  return Meta::NotFound;
}

}  // namespace PS1
