#include "core/encrypt/compound_file.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/encrypt/cfb_allocation.h"

namespace sorvo {

namespace {

using namespace cfb;

constexpr size_t kMiniSectorSize = 64;
constexpr size_t kMiniStreamCutoff = 4096;
constexpr size_t kDirectoryEntrySize = 128;
// Stream sizes are kept to 32 bits, which every reader takes.
constexpr uint64_t kMaxStreamSize = 0xFFFFFFFFu;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr char kInfoName[] = "EncryptionInfo";
constexpr char kPackageName[] = "EncryptedPackage";

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

SorvoXlsxError cfb_error(const std::string& detail) { return make_error(ErrorCode::Encryption, "cfb: " + detail); }

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Where one stream lies: in whole sectors from `first`, or in the mini
// stream from mini sector `first`.
struct StreamPlace {
  uint64_t size = 0;
  bool mini = false;
  uint64_t first = 0;
  uint64_t count = 0;  // sectors or mini sectors
};

struct Plan {
  size_t sector_size = 0;
  StreamPlace package, info;
  SectorRun mini_stream, mini_fat, directory;
  uint64_t mini_sectors = 0;  // mini sectors in use
  uint64_t data_sectors = 0;  // every sector before the FAT
  AllocationSectors tables;
  uint64_t file_size = 0;
};

Status check_stream_size(const char* name, size_t size) {
  if (size <= kMaxStreamSize) return {};
  return cfb_error(std::string("stream ") + name + " of " + std::to_string(size) +
                   " bytes exceeds the 4294967295-byte limit of a compound-file stream");
}

Result<Plan> plan_file(size_t sector_size, size_t info_size, size_t package_size) {
  if (sector_size != kVersion3SectorSize && sector_size != kVersion4SectorSize) {
    return cfb_error("unsupported sector size " + std::to_string(sector_size));
  }
  SORVO_TRY(check_stream_size(kInfoName, info_size));
  SORVO_TRY(check_stream_size(kPackageName, package_size));
  Plan p;
  p.sector_size = sector_size;
  p.package.size = package_size;
  p.info.size = info_size;

  // Small streams go to the mini stream, the package first.
  for (StreamPlace* s : {&p.package, &p.info}) {
    s->mini = s->size < kMiniStreamCutoff;
    if (!s->mini) continue;
    s->first = p.mini_sectors;
    s->count = ceil_div(s->size, kMiniSectorSize);
    p.mini_sectors += s->count;
  }
  const uint64_t mini_stream_sectors = ceil_div(p.mini_sectors * kMiniSectorSize, sector_size);
  uint64_t next = 0;
  auto take = [&next](uint64_t count) {
    const SectorRun run{next, count};
    next += count;
    return run;
  };
  // The package's bytes lie right after the header: in its own sectors, or
  // at the start of the mini stream.
  if (p.package.mini) {
    p.mini_stream = take(mini_stream_sectors);
  } else {
    const SectorRun run = take(ceil_div(package_size, sector_size));
    p.package.first = run.first;
    p.package.count = run.count;
  }
  if (!p.info.mini) {
    const SectorRun run = take(ceil_div(info_size, sector_size));
    p.info.first = run.first;
    p.info.count = run.count;
  }
  if (!p.package.mini) p.mini_stream = take(mini_stream_sectors);
  p.mini_fat = take(ceil_div(p.mini_sectors * 4, sector_size));
  p.directory = take(1);
  p.data_sectors = next;
  p.tables = plan_allocation(p.data_sectors, sector_size);
  const uint64_t sectors = p.data_sectors + p.tables.fat + p.tables.difat;
  if (sectors > kMaxRegularSector) return cfb_error("the file needs more sectors than a compound file can number");
  p.file_size = (sectors + 1) * sector_size;
  return p;
}

// A run's first sector as the directory or header records it.
uint32_t first_sector(const SectorRun& run) { return run.count != 0 ? static_cast<uint32_t>(run.first) : kEndOfChain; }

void write_header(char* file, const Plan& p) {
  std::memset(file, 0, p.sector_size);
  std::memcpy(file, kSignature, sizeof kSignature);
  store_le16(file + 0x18, 0x003E);                                        // minor version
  store_le16(file + 0x1A, p.sector_size == kVersion3SectorSize ? 3 : 4);  // major version
  store_le16(file + 0x1C, 0xFFFE);                                        // little-endian
  store_le16(file + 0x1E, p.sector_size == kVersion3SectorSize ? 9 : 12);
  store_le16(file + 0x20, 6);  // 64-byte mini sectors
  // Version 3 files leave the number of directory sectors at zero.
  store_le32(file + 0x28, p.sector_size == kVersion3SectorSize ? 0 : static_cast<uint32_t>(p.directory.count));
  store_le32(file + 0x30, first_sector(p.directory));
  store_le32(file + 0x38, kMiniStreamCutoff);
  store_le32(file + 0x3C, first_sector(p.mini_fat));
  store_le32(file + 0x40, static_cast<uint32_t>(p.mini_fat.count));
}

void write_directory_entry(char* entry, std::string_view name, uint8_t type, uint8_t colour, uint32_t right,
                           uint32_t child, uint32_t start, uint64_t size) {
  std::memset(entry, 0, kDirectoryEntrySize);
  for (size_t i = 0; i < name.size(); ++i) store_le16(entry + 2 * i, static_cast<unsigned char>(name[i]));
  store_le16(entry + 0x40, static_cast<uint16_t>(2 * (name.size() + 1)));
  entry[0x42] = static_cast<char>(type);
  entry[0x43] = static_cast<char>(colour);
  store_le32(entry + 0x44, kNoStream);  // left sibling
  store_le32(entry + 0x48, right);
  store_le32(entry + 0x4C, child);
  store_le32(entry + 0x74, start);
  store_le64(entry + 0x78, size);
}

// A stream's first sector or mini sector as its directory entry records it.
uint32_t stream_start(const StreamPlace& s) { return s.count != 0 ? static_cast<uint32_t>(s.first) : kEndOfChain; }

// Root, then the streams in the order they were created. Siblings are kept
// in a red-black tree ordered by name length first: "EncryptionInfo" is the
// (black) top, "EncryptedPackage" its (red) right sibling.
void write_directory(char* file, const Plan& p) {
  constexpr uint8_t kStream = 2, kRoot = 5, kRed = 0, kBlack = 1;
  char* dir = file + sector_offset(p.directory.first, p.sector_size);
  for (size_t at = 0; at < p.sector_size; at += kDirectoryEntrySize) {
    write_directory_entry(dir + at, {}, 0, kRed, kNoStream, kNoStream, 0, 0);  // unused
  }
  write_directory_entry(dir, "Root Entry", kRoot, kBlack, kNoStream, 1, first_sector(p.mini_stream),
                        p.mini_sectors * kMiniSectorSize);
  write_directory_entry(dir + kDirectoryEntrySize, kInfoName, kStream, kBlack, 2, kNoStream, stream_start(p.info),
                        p.info.size);
  write_directory_entry(dir + 2 * kDirectoryEntrySize, kPackageName, kStream, kRed, kNoStream, kNoStream,
                        stream_start(p.package), p.package.size);
}

void write_mini_fat(char* file, const Plan& p) {
  if (p.mini_fat.count == 0) return;
  char* table = file + sector_offset(p.mini_fat.first, p.sector_size);
  std::memset(table, 0xFF, p.mini_fat.count * p.sector_size);
  for (const StreamPlace* s : {&p.package, &p.info}) {
    if (!s->mini) continue;
    for (uint64_t i = 0; i < s->count; ++i) {
      const uint64_t m = s->first + i;
      store_le32(table + 4 * m, i + 1 < s->count ? static_cast<uint32_t>(m + 1) : kEndOfChain);
    }
  }
}

// Where a stream's bytes begin in the file, and how many bytes its sectors
// or mini sectors span.
uint64_t stream_offset(const Plan& p, const StreamPlace& s) {
  if (s.mini) return sector_offset(p.mini_stream.first, p.sector_size) + s.first * kMiniSectorSize;
  return sector_offset(s.first, p.sector_size);
}
uint64_t stream_span(const Plan& p, const StreamPlace& s) {
  return s.count * (s.mini ? kMiniSectorSize : p.sector_size);
}

// The sectors a stream holds in the FAT: none when it is in the mini stream.
SectorRun sector_run(const StreamPlace& s) { return s.mini ? SectorRun{} : SectorRun{s.first, s.count}; }

}  // namespace

Result<CompoundFileLayout> measure_compound_file(size_t sector_size, size_t info_size, size_t package_size) {
  Result<Plan> plan = plan_file(sector_size, info_size, package_size);
  if (plan.failed()) return std::move(plan).error();
  return CompoundFileLayout{sector_size, static_cast<size_t>(plan.value().file_size)};
}

Result<CompoundFileLayout> choose_compound_file(size_t info_size, size_t package_size) {
  Result<CompoundFileLayout> v3 = measure_compound_file(kVersion3SectorSize, info_size, package_size);
  if (v3.failed() || v3.value().file_size <= kVersion3MaxFileSize) return v3;
  return measure_compound_file(kVersion4SectorSize, info_size, package_size);
}

Status build_compound_file(char* file, const CompoundFileLayout& layout, std::string_view info,
                           size_t package_size) {
  Result<Plan> planned = plan_file(layout.sector_size, info.size(), package_size);
  if (planned.failed()) return std::move(planned).error();
  const Plan& p = planned.value();
  if (p.file_size != layout.file_size) {
    return cfb_error("a file of " + std::to_string(layout.file_size) + " bytes does not match its layout of " +
                     std::to_string(p.file_size) + " bytes");
  }
  write_header(file, p);
  // The package is in place; only the rest of its last sector (or mini
  // sector) is filled.
  const uint64_t package_end = stream_offset(p, p.package) + p.package.size;
  std::memset(file + package_end, 0, stream_span(p, p.package) - p.package.size);
  const uint64_t info_at = stream_offset(p, p.info);
  if (!info.empty()) std::memcpy(file + info_at, info.data(), info.size());
  std::memset(file + info_at + info.size(), 0, stream_span(p, p.info) - info.size());
  // The unused end of the mini stream's last sector.
  if (p.mini_stream.count != 0) {
    const uint64_t used = sector_offset(p.mini_stream.first, p.sector_size) + p.mini_sectors * kMiniSectorSize;
    std::memset(file + used, 0, sector_offset(p.mini_stream.first + p.mini_stream.count, p.sector_size) - used);
  }
  write_mini_fat(file, p);
  write_directory(file, p);
  const std::array<SectorRun, 5> runs = {sector_run(p.package), sector_run(p.info), p.mini_stream, p.mini_fat,
                                         p.directory};
  write_allocation(file, p.sector_size, p.data_sectors, p.tables, runs);
  return check_allocation(file, layout.file_size, layout.sector_size);
}

Result<ByteBuffer> build_encrypted_container(std::string_view info, std::string_view package, size_t sector_size) {
  Result<CompoundFileLayout> layout = sector_size == 0 ? choose_compound_file(info.size(), package.size())
                                                       : measure_compound_file(sector_size, info.size(), package.size());
  if (layout.failed()) return std::move(layout).error();
  ByteBuffer file;
  file.reserve(layout.value().file_size);
  file.advance(layout.value().file_size);
  if (!package.empty()) std::memcpy(file.data() + layout.value().package_offset(), package.data(), package.size());
  SORVO_TRY(build_compound_file(file.data(), layout.value(), info, package.size()));
  return file;
}

}  // namespace sorvo
