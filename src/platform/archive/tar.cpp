/*
 * Walks a tar stream block by block and hands out one entry at a time. next() first skips what is
 * left of the previous entry, then reads headers, folding name and pax records into the entry that
 * follows them, and leaves the source at the first data byte. data_left_ and padding_ carry the
 * position between next(), skip_rest() and the data reader, so nothing else may read from the
 * source in the meantime, and an entry's data must be read before next() is called again.
 */
#include "platform/archive/tar.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace ov::archive {

namespace {

constexpr std::size_t kBlock = 512;
using Block = std::array<char, kBlock>;

// Header layout (POSIX ustar; GNU headers share the first 345 bytes).
constexpr std::size_t kName = 0, kNameLen = 100;
constexpr std::size_t kMode = 100, kModeLen = 8;
constexpr std::size_t kSize = 124, kSizeLen = 12;
constexpr std::size_t kMtime = 136, kMtimeLen = 12;
constexpr std::size_t kChecksum = 148, kChecksumLen = 8;
constexpr std::size_t kTypeFlag = 156;
constexpr std::size_t kLinkName = 157, kLinkNameLen = 100;
constexpr std::size_t kMagic = 257;
constexpr std::size_t kPrefix = 345, kPrefixLen = 155;
// Old GNU sparse headers: a flag saying that extension blocks of sparse maps follow the header.
constexpr std::size_t kGnuIsExtended = 482;
constexpr std::size_t kGnuExtIsExtended = 504;

// Magic and version are compared as one 8-byte string; the explicit length keeps the NUL inside
// it. The literal is split because \0 followed by 00 would be read as a single octal escape.
constexpr std::string_view kPosixMagic{
    "ustar\0"
    "00",
    8};
constexpr std::string_view kGnuMagic{"ustar  \0", 8};

// A field filled to its last byte has no NUL, so a 100-character name is taken whole.
std::string_view field(const Block& b, std::size_t at, std::size_t len) {
  std::string_view f(b.data() + at, len);
  const std::size_t nul = f.find('\0');
  return nul == std::string_view::npos ? f : f.substr(0, nul);
}

// Octal, padded by spaces or NULs on either side, or GNU base-256 (first byte 0x80). Negative values and
// values past 2^63 are refused.
std::optional<std::uint64_t> parse_number(const Block& b, std::size_t at, std::size_t len) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  if (p[0] & 0x80) {
    if (p[0] != 0x80) return std::nullopt;  // 0xff: negative
    std::uint64_t v = 0;
    for (std::size_t i = 1; i < len; ++i) {
      // Past this test v is below 2^55, so v << 8 stays below 2^63 and no bits are lost. A field
      // ending in the bytes 01 00, with zeros before them, gives 256.
      if (v >> 55) return std::nullopt;
      v = (v << 8) | p[i];
    }
    if (v > (std::uint64_t{1} << 63)) return std::nullopt;
    return v;
  }
  std::size_t i = 0;
  while (i < len && (p[i] == ' ' || p[i] == '\0')) ++i;
  if (i == len) return 0;  // an empty field reads as 0
  std::uint64_t v = 0;
  std::size_t digits = 0;
  for (; i < len && p[i] >= '0' && p[i] <= '7'; ++i, ++digits) {
    if (v >> 60) return std::nullopt;
    v = (v << 3) | (p[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  // After the digits only padding may follow: "0000644" plus a NUL gives 6 * 64 + 4 * 8 + 4 = 420,
  // while "0000648" is refused at the 8.
  for (; i < len; ++i) {
    if (p[i] != ' ' && p[i] != '\0') return std::nullopt;
  }
  return v;
}

// Sums the 512 header bytes with the checksum field itself counted as eight spaces, since a writer
// cannot include a sum it does not know yet. The field thus adds 8 * 32 = 256.
bool checksum_matches(const Block& b) {
  const auto stored = parse_number(b, kChecksum, kChecksumLen);
  if (!stored) return false;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const bool in_field = i >= kChecksum && i < kChecksum + kChecksumLen;
    const char c = in_field ? ' ' : b[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  // Some old writers summed signed chars.
  return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

bool is_zero_block(const Block& b) {
  return std::all_of(b.begin(), b.end(), [](char c) { return c == '\0'; });
}

std::uint64_t padding_of(std::uint64_t size) {
  // The outer modulo turns a full block into none: size 1024 gives 0, size 700 gives 512 - 188 =
  // 324.
  return (kBlock - size % kBlock) % kBlock;
}

// Types whose header is the whole entry: any size they announce is not followed by data.
bool carries_no_data(char flag) {
  switch (flag) {
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
      return true;
    // '7' and unknown flags keep their announced size, so their data is skipped and not taken for
    // headers.
    default:
      return false;
  }
}

struct PaxValues {
  std::optional<std::string> path;
  std::optional<std::string> link_path;
  std::optional<std::uint64_t> size;
  bool sparse = false;
};

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  // Nineteen digits are at most 10^19 - 1, below 2^64, so the sum cannot overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// Records "<length> <key>=<value>\n", the length counting the whole record. An empty value unsets the key.
Status parse_pax(std::string_view data, PaxValues& pax) {
  while (!data.empty()) {
    const std::size_t space = data.find(' ');
    if (space == std::string_view::npos) return fail("tar: malformed pax header");
    const auto length = parse_decimal(data.substr(0, space));
    // A length of space + 1 or less would make the subtraction below wrap, and one past the data
    // means a record cut off. For "11 path=ab\n" the space is at 2, and the 7 characters from 3 on
    // are "path=ab".
    if (!length || *length <= space + 1 || *length > data.size()) return fail("tar: malformed pax header");
    std::string_view record = data.substr(0, *length);
    data.remove_prefix(*length);
    if (record.back() != '\n') return fail("tar: malformed pax header");
    record = record.substr(space + 1, record.size() - space - 2);
    const std::size_t eq = record.find('=');
    if (eq == std::string_view::npos || eq == 0) return fail("tar: malformed pax header");
    const std::string_view key = record.substr(0, eq);
    const std::string_view value = record.substr(eq + 1);
    if (key == "path") {
      pax.path = value.empty() ? std::nullopt : std::optional<std::string>(value);
    } else if (key == "linkpath") {
      pax.link_path = value.empty() ? std::nullopt : std::optional<std::string>(value);
    } else if (key == "size") {
      if (value.empty()) {
        pax.size.reset();
      } else {
        pax.size = parse_decimal(value);
        if (!pax.size || *pax.size > (std::uint64_t{1} << 63)) return fail("tar: malformed pax header");
      }
    } else if (key.substr(0, 11) == "GNU.sparse.") {
      // A sparse file in pax form: its data is a map and fragments, not the file's bytes.
      pax.sparse = true;
    }
  }
  return {};
}

Result<bool> read_block(ByteReader& source, Block& b) {
  const std::size_t n = OV_TRY(read_full(source, b));
  if (n == 0) return false;
  if (n < kBlock) return fail("tar: unexpected end of archive");
  return true;
}

}  // namespace

std::string TarType::name() const {
  switch (flag) {
    case '\0':
    case '0':
      return "Regular";
    case '1':
      return "Link";
    case '2':
      return "Symlink";
    case '3':
      return "Char";
    case '4':
      return "Block";
    case '5':
      return "Directory";
    case '6':
      return "Fifo";
    case '7':
      return "Continuous";
    case 'S':
      return "GNUSparse";
    case 'g':
      return "XGlobalHeader";
    default:
      return "Other(" + std::to_string(static_cast<unsigned char>(flag)) + ")";
  }
}

// Moves on by reading into a scratch buffer, since a ByteReader cannot seek. Data and padding are
// passed together, so on success the source stands at a block boundary.
Status TarReader::skip_rest() {
  std::array<char, 64 * 1024> scratch;
  std::uint64_t left = data_left_ + padding_;
  data_left_ = 0;
  padding_ = 0;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, scratch.size()));
    const std::size_t n = OV_TRY(source_.read(std::span<char>(scratch.data(), want)));
    if (n == 0) return fail("tar: unexpected end of archive");
    left -= n;
  }
  return {};
}

Result<std::string> TarReader::read_meta_record(std::uint64_t size) {
  // The size comes from the archive, so it is checked before memory is reserved for it.
  if (size > kMaxMetaRecord) return fail("tar: metadata record too large");
  std::string data(static_cast<std::size_t>(size), '\0');
  const std::size_t n = OV_TRY(read_full(source_, data));
  if (n < data.size()) return fail("tar: unexpected end of archive");
  // The record's bytes are already consumed, so just the padding is left for skip_rest() to pass.
  data_left_ = 0;
  padding_ = padding_of(size);
  OV_TRY_VOID(skip_rest());
  return data;
}

Result<std::optional<TarEntry>> TarReader::next() {
  if (ended_) return std::optional<TarEntry>();
  OV_TRY_VOID(skip_rest());

  std::optional<std::string> long_name;
  std::optional<std::string> long_link;
  PaxValues pax;
  bool pending = false;
  Block b;
  for (;;) {
    const bool got = OV_TRY(read_block(source_, b));
    // The zero test must come before the checksum: a zero block stores 0 but sums to 256, so it
    // would fail as a bad header.
    if (!got || is_zero_block(b)) {
      if (pending) return fail("tar: metadata record without an entry");
      // The end: later blocks (the second zero block, record padding) are not read.
      ended_ = true;
      return std::optional<TarEntry>();
    }
    if (!checksum_matches(b)) return fail("tar: header checksum mismatch");
    const std::string_view magic(b.data() + kMagic, kPosixMagic.size());
    const bool posix = magic == kPosixMagic;
    if (!posix && magic != kGnuMagic) return fail("tar: unknown header format");

    const char flag = b[kTypeFlag];
    const auto header_size = parse_number(b, kSize, kSizeLen);
    if (!header_size) return fail("tar: invalid number in header");

    if (flag == 'L' || flag == 'K') {
      std::string record = OV_TRY(read_meta_record(*header_size));
      // The record holds the name and a terminating NUL.
      if (const std::size_t nul = record.find('\0'); nul != std::string::npos) record.resize(nul);
      (flag == 'L' ? long_name : long_link) = std::move(record);
      pending = true;
      continue;
    }
    if (flag == 'x') {
      const std::string record = OV_TRY(read_meta_record(*header_size));
      OV_TRY_VOID(parse_pax(record, pax));
      pending = true;
      continue;
    }

    const auto mode = parse_number(b, kMode, kModeLen);
    if (!mode) return fail("tar: invalid number in header");
    TarEntry entry;
    entry.type.flag = flag;
    // Keeps the permission, setuid, setgid and sticky bits: 0100644 becomes 0644.
    entry.mode = static_cast<std::uint32_t>(*mode & 07777);
    // An mtime that cannot be parsed, such as a negative base-256 one, leaves 0, while a bad mode
    // or size fails the call.
    if (const auto mtime = parse_number(b, kMtime, kMtimeLen)) {
      entry.mtime = static_cast<std::int64_t>(std::min<std::uint64_t>(*mtime, INT64_MAX));
    }
    // Pax values win over GNU records, and those over the header, whose 100-byte field may hold
    // just a cut-off name.
    if (pax.path) {
      entry.path = std::move(*pax.path);
    } else if (long_name) {
      entry.path = std::move(*long_name);
    } else {
      const std::string_view name = field(b, kName, kNameLen);
      // GNU headers use the bytes at 345 for other fields, so the prefix is read from POSIX ones
      // alone.
      const std::string_view prefix = posix ? field(b, kPrefix, kPrefixLen) : std::string_view();
      entry.path = prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
    }
    if (pax.link_path) {
      entry.link_path = std::move(*pax.link_path);
    } else if (long_link) {
      entry.link_path = std::move(*long_link);
    } else {
      entry.link_path = std::string(field(b, kLinkName, kLinkNameLen));
    }
    entry.sparse = pax.sparse || flag == 'S';
    // Old GNU sparse headers may be followed by extension blocks before the data.
    if (flag == 'S' && !posix && b[kGnuIsExtended] != '\0') {
      Block ext;
      // Each extension block tells whether another follows; they must be consumed here or they
      // would be taken for data.
      do {
        if (!OV_TRY(read_block(source_, ext))) return fail("tar: unexpected end of archive");
      } while (ext[kGnuExtIsExtended] != '\0');
    }
    // A pax size replaces the header's, whose octal form is limited: 11 digits end at 8 GiB - 1.
    const std::uint64_t size = carries_no_data(flag) ? 0 : pax.size.value_or(*header_size);
    entry.size = size;
    data_left_ = size;
    padding_ = padding_of(size);
    return std::optional<TarEntry>(std::move(entry));
  }
}

Result<std::size_t> TarReader::DataReader::read(std::span<char> out) {
  TarReader& r = owner_;
  if (out.empty() || r.data_left_ == 0) return 0;
  // The cap keeps a read from running into the padding or the next header.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), r.data_left_));
  const std::size_t n = OV_TRY(r.source_.read(out.first(want)));
  // The entry promised more bytes, so the source's end is an error here and not the end of the
  // data.
  if (n == 0) return fail("tar: unexpected end of archive");
  r.data_left_ -= n;
  return n;
}

}  // namespace ov::archive
