// Disc image reader: a .cue with .bin/.img tracks, a bare image (.bin, .img,
// .iso, .car) or a CHD, as a numbered sequence of 2352-byte CD sectors with a
// track list, plus a minimal ISO9660 view of the data track.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PS1 {

class DiscFile;

constexpr uint32_t kRawSectorBytes = 2352;
constexpr uint32_t kCookedSectorBytes = 2048;
constexpr uint32_t kChdFrameBytes = 2448;  // 2352 sector bytes + 96 subcode bytes
constexpr int kChdMaxTracks = 99;

// Largest directory extent listed and largest file body handed out from a
// disc: sizes come from the disc and are not trusted beyond these.
constexpr uint32_t kIsoMaxDirectoryBytes = 1u << 20;
constexpr uint32_t kIsoMaxBootFileBytes = 8u << 20;

struct CDTrack {
  int32_t number = 0;      // 1-based
  bool audio = false;
  uint32_t start_lba = 0;  // INDEX 01
  uint32_t pregap_lba = 0; // where the pregap begins (= start without one)
};

struct BinSegment {
  std::string path;
  std::unique_ptr<DiscFile> file;
  int32_t first_lba = 0;
  int32_t sectors = 0;
  bool raw = false;  // 2352-byte sectors, else 2048
};

struct BinSpan {
  uint32_t first_lba = 0;
  uint32_t count = 0;
  int32_t segment = -1;  // -1: silence, read as zeros
  uint32_t first_sector = 0;
};

enum class CHDTrackMode : uint32_t {
  Mode1 = 0,
  Mode1Raw = 1,
  Mode2 = 2,
  Mode2Form1 = 3,
  Mode2Form2 = 4,
  Mode2FormMix = 5,
  Mode2Raw = 6,
  Audio = 7,
};

struct CHDSpan {
  uint32_t first_lba = 0;
  uint32_t count = 0;
  uint64_t first_frame = 0;
  CHDTrackMode mode = CHDTrackMode::Mode1;
  bool has_data = false;
};

struct CHDState;

struct ISOFileEntry {
  std::string name;  // identifier without its ";1" version suffix
  uint32_t lba = 0;
  uint32_t size = 0;
  bool directory = false;
};

class ISOReader {
 public:
  ISOReader();
  ~ISOReader();
  ISOReader(const ISOReader&) = delete;
  ISOReader& operator=(const ISOReader&) = delete;

  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return open_; }

  bool ReadSector(uint32_t lba, uint8_t* buffer);     // 2048 bytes
  bool ReadRawSector(uint32_t lba, uint8_t* buffer);  // 2352 bytes
  const BinSpan* SpanForLBA(uint32_t lba) const;

  uint32_t GetSectorCount() const;
  int TrackCount() const { return static_cast<int>(tracks_.size()); }
  uint32_t TrackStartLBA(int track) const;
  uint32_t TrackPregapLBA(int track) const;
  bool TrackIsAudio(int track) const;

  std::string GetVolumeID() const { return volume_id_; }
  std::string GetBinPath() const { return bin_path_; }
  uint64_t GetRootDirectory() const { return uint64_t{root_lba_} | (uint64_t{root_size_} << 32); }
  // Why the last Open failed (empty after a successful one).
  const std::string& LastError() const { return last_error_; }
  // What an Open that succeeded found wrong with the layout (a track that
  // starts past the end of its file), one text each; the reader logs none.
  const std::vector<std::string>& LayoutWarnings() const { return layout_warnings_; }

  static uint32_t Read733(const uint8_t* field);
  bool ParseVolumeDescriptor();
  static bool FirstFileIsRaw(const std::string& path, bool* raw);

  // The 12-byte Q subchannel block of lba, synthesised from the track table.
  bool ReadSubChannelQ(uint32_t lba, uint8_t* q, bool* crc_ok) const;

  // ISO9660 file access (paths of at most two levels, no version suffix).
  static bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry* entry);
  std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t length);
  std::vector<ISOFileEntry> ListFiles(const std::string& path);
  bool FindFile(const std::string& path, ISOFileEntry* entry);
  uint64_t ReadFile(const std::string& path, uint8_t* buffer, uint64_t limit);
  uint64_t GetFileSize(const std::string& path);

 private:
  bool OpenChd(const std::string& path);
  bool Fail(const std::string& why);

  bool open_ = false;
  std::string volume_id_;
  std::string bin_path_;
  uint32_t root_lba_ = 0;
  uint32_t root_size_ = 0;
  std::vector<CDTrack> tracks_;
  std::vector<BinSegment> segments_;
  std::vector<BinSpan> spans_;
  uint32_t sector_count_ = 0;
  std::unique_ptr<CHDState> chd_;
  std::string last_error_;
  std::vector<std::string> layout_warnings_;
};

// Q-channel CRC of the CD standard: polynomial 0x1021, initial 0, MSB first.
uint16_t subq_crc16(const uint8_t* data, size_t n);

// Fills a 12-byte Q frame: control/ADR, track (BCD), index, relative and
// absolute positions as BCD MSF (in sectors), zero, and the inverted CRC.
void subq_fill(uint8_t* q, uint8_t control, int track, uint8_t index, uint32_t rel, uint32_t abs);

}  // namespace PS1
