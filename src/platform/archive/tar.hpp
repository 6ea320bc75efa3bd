// A strict tar reader: POSIX ustar, GNU long names and links, pax extended headers; the type flag stays raw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/archive/reader.hpp"

namespace ov::archive {

// The header's type flag as written in the archive; anything may appear, so callers decide what they accept.
struct TarType {
  char flag = '0';

  bool is_regular() const { return flag == '0' || flag == '\0'; }
  bool is_directory() const { return flag == '5'; }
  // "Regular", "Link", "Symlink", "Char", "Block", "Directory", "Fifo", "Continuous", "GNUSparse",
  // "XGlobalHeader", or "Other(<code>)" for any other flag.
  std::string name() const;
};

struct TarEntry {
  std::string path;       // raw bytes: the pax path, else the GNU long name, else ustar prefix "/" name
  std::string link_path;  // likewise for links; empty for other types
  TarType type;
  std::uint64_t size = 0;  // bytes of data that follow the header (0 for links and devices whatever it says)
  std::uint32_t mode = 0;
  std::int64_t mtime = 0;  // seconds since the epoch, from the header's field
  // A GNU sparse file: type 'S', or pax GNU.sparse.* records on an entry that is otherwise regular. Its data
  // is not the file's bytes.
  bool sparse = false;

  bool is_regular_file() const { return type.is_regular() && !sparse; }
  std::string type_name() const { return sparse ? "GNUSparse" : type.name(); }
};

// Walks the entries of a tar stream in order. Metadata records (GNU 'L'/'K', pax 'x') are applied to the
// entry that follows them and never returned themselves; a global pax header ('g') is returned as an entry
// of its own so that it can be refused. Each header's checksum is checked; numeric fields are octal or GNU
// base-256.
class TarReader {
 public:
  // Caps one GNU long-name/long-link or pax record.
  static constexpr std::uint64_t kMaxMetaRecord = 1024 * 1024;

  explicit TarReader(ByteReader& source) : source_(source), data_(*this) {}
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  // The next entry, skipping whatever the caller left unread of the previous one's data (through the
  // source, so a budget on it also bounds skipped data); nothing at the end of the archive (two zero
  // blocks, or the source ending cleanly on a block boundary). Errors: "tar: ..." or the source's.
  Result<std::optional<TarEntry>> next();

  // The current entry's data: exactly its size, then the end. Reading past it is not possible.
  ByteReader& data() { return data_; }

 private:
  class DataReader final : public ByteReader {
   public:
    explicit DataReader(TarReader& owner) : owner_(owner) {}
    Result<std::size_t> read(std::span<char> out) override;

   private:
    TarReader& owner_;
  };

  Status skip_rest();
  Result<std::string> read_meta_record(std::uint64_t size);

  ByteReader& source_;
  DataReader data_;
  std::uint64_t data_left_ = 0;  // of the current entry
  std::uint64_t padding_ = 0;    // after the current entry's data, up to the next block
  bool ended_ = false;
};

}  // namespace ov::archive
