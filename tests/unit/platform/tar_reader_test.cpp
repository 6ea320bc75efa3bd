// The strict tar reader and the gzip reader over archives built byte by byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/tar_builder.hpp"
#include "platform/archive/gzip.hpp"
#include "platform/archive/tar.hpp"
#include "transfer/bundle.hpp"

namespace ov::archive {
namespace {

using test::TarBuilder;
using test::TarHeader;
using ::testing::HasSubstr;

// Builds tar and gzip archives in memory, sometimes damages chosen bytes, and compares what the
// readers return, down to the exact error text. Bytes flow from a memory reader, through a budget
// reader in one test, into the tar reader, which yields an entry and then a reader over that
// entry's data. That data must be consumed before the next entry is asked for, since moving on
// skips whatever is left. Walking an archive collects each entry with its data until the reader
// reports the end or an error.
struct Read {
  TarEntry entry;
  std::string data;
};

// A read of zero bytes marks the end, and a failure leaves through OV_TRY. The piece size sets how
// much is asked for at once, so tests can force many small reads.
Result<std::string> read_all(ByteReader& reader, std::size_t piece = 4096) {
  std::string out;
  std::string buf(piece, '\0');
  for (;;) {
    const std::size_t n = OV_TRY(reader.read(buf));
    if (n == 0) return out;
    // Only the first n bytes are fresh; the rest of the buffer may still hold an earlier read.
    out.append(buf, 0, n);
  }
}

// Every entry with its data; `with_data` false leaves the data for next() to skip.
Result<std::vector<Read>> walk(ByteReader& source, bool with_data = true) {
  TarReader tar(source);
  std::vector<Read> out;
  for (;;) {
    // Success with an empty optional is the normal end of the archive; a malformed one comes back
    // as an error instead.
    auto entry = OV_TRY(tar.next());
    if (!entry) return out;
    std::string data = with_data ? OV_TRY(read_all(tar.data())) : std::string();
    out.push_back({std::move(*entry), std::move(data)});
  }
}

// The reader lives only for this call, which is enough because names and data are returned as
// owned strings.
Result<std::vector<Read>> walk(const std::string& archive, bool with_data = true) {
  MemoryReader source(archive);
  return walk(source, with_data);
}

// Rewrites the checksum of the header at the front after a field was changed.
void reseal(std::string& a) {
  // The tar checksum is the sum of the 512 header bytes, with its own field, bytes 148 to 155,
  // counted as blanks. Bytes are summed unsigned, and the largest possible sum, 130560, still fits
  // in six octal digits.
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(i >= 148 && i < 156 ? ' ' : a[i]);
  std::snprintf(&a[148], 8, "%06o", sum);
}

// A walk that wrongly succeeds yields "no error", so the comparison fails with a readable message.
std::string error_of(const Result<std::vector<Read>>& r) {
  return r ? std::string("no error") : r.error().text();
}

TEST(TarReader, ReadsNamesFromUstarGnuAndPaxRecordsInTheirOrderOfPrecedence) {
  // Both strings exceed the 100 bytes of a header's name and link fields, so they can be carried
  // only by the long-name records.
  const std::string long_name = std::string(120, 'n') + "/file.jar";
  const std::string long_target = std::string(130, 't');
  TarBuilder b;
  b.file("plain.txt", "hello");
  // A ustar prefix is joined to the name with a slash, giving some/prefix/name.txt.
  b.add({.name = "name.txt", .data = "p", .prefix = "some/prefix"});
  b.gnu_long('L', long_name).file("cut-name", "gnu");
  // A long name and a long link target can both precede one entry, and both must be applied to it.
  b.gnu_long('L', long_name).gnu_long('K', long_target).add({.name = "l", .type = '2', .link = "short"});
  // The pax path wins although the GNU record stands closer to the entry, so precedence goes by
  // kind and not by position.
  b.pax({{"path", "pax/wins.txt"}}).gnu_long('L', "gnu/loses.txt").file("header-loses", "x");
  // The GNU format has no prefix field: those bytes are not part of the name.
  b.add({.name = "gnu.txt", .data = "g", .prefix = "not-a-prefix", .gnu_magic = true});
  b.add({.name = "dir/", .type = '5'});
  auto all = walk(b.finish());
  ASSERT_TRUE(all) << all.error().text();
  // The name and pax records are consumed on the way and do not count as entries.
  ASSERT_EQ(all->size(), 7u);
  EXPECT_EQ((*all)[0].entry.path, "plain.txt");
  EXPECT_EQ((*all)[0].data, "hello");
  EXPECT_EQ((*all)[0].entry.mode, 0644u);
  EXPECT_TRUE((*all)[0].entry.is_regular_file());
  EXPECT_EQ((*all)[1].entry.path, "some/prefix/name.txt");
  EXPECT_EQ((*all)[2].entry.path, long_name);
  EXPECT_EQ((*all)[2].data, "gnu");
  EXPECT_EQ((*all)[3].entry.path, long_name);
  EXPECT_EQ((*all)[3].entry.link_path, long_target);
  EXPECT_EQ((*all)[3].entry.type.name(), "Symlink");
  EXPECT_EQ((*all)[4].entry.path, "pax/wins.txt");
  EXPECT_EQ((*all)[5].entry.path, "gnu.txt");
  EXPECT_TRUE((*all)[6].entry.type.is_directory());
}

TEST(TarReader, MetadataRecordsApplyToTheNextEntryOnly) {
  TarBuilder b;
  b.pax({{"path", "first"}, {"linkpath", "to"}}).add({.name = "h1", .type = '1', .link = "ignored"});
  b.file("second", "2");
  auto all = walk(b.finish());
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].entry.path, "first");
  EXPECT_EQ((*all)[0].entry.link_path, "to");
  EXPECT_EQ((*all)[1].entry.path, "second");
  // An empty link path shows that the pax linkpath of the first entry was dropped after use.
  EXPECT_EQ((*all)[1].entry.link_path, "");
}

TEST(TarReader, KeepsTheRawTypeFlagOfEveryEntry) {
  struct Case {
    char flag;
    const char* name;
    bool regular;
  };
  // A zero byte is the old spelling of a regular file. The global pax header 'g' is handed out as
  // an entry of its own, and an unknown flag is named by its code: 'Z' is 90.
  const Case cases[] = {
      {'0', "Regular", true},    {'\0', "Regular", true},       {'1', "Link", false},
      {'2', "Symlink", false},   {'3', "Char", false},          {'4', "Block", false},
      {'5', "Directory", false}, {'6', "Fifo", false},          {'7', "Continuous", false},
      {'S', "GNUSparse", false}, {'g', "XGlobalHeader", false}, {'Z', "Other(90)", false},
  };
  // Link, device, folder and FIFO headers carry no data whatever their size says.
  TarBuilder b;
  for (const Case& c : cases) {
    // These entries announce 3 bytes that are not there. A reader that believed them would skip a
    // whole 512-byte block, which is the next header, and lose an entry.
    const bool no_data = c.flag >= '1' && c.flag <= '6';
    b.add({.name = std::string("e-") + c.name,
           .type = c.flag,
           .data = no_data ? "" : "abc",
           .announced_size = no_data ? std::optional<std::uint64_t>(3) : std::nullopt});
  }
  b.file("after", "still read");
  const std::string archive = b.finish();
  // The data is left unread so that next() does the skipping; finding "after" at the end proves
  // that it stayed aligned.
  auto all = walk(archive, /*with_data=*/false);
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const TarEntry& e = (*all)[i].entry;
    EXPECT_EQ(e.type.flag, cases[i].flag);
    EXPECT_EQ(e.type_name(), cases[i].name);
    EXPECT_EQ(e.is_regular_file(), cases[i].regular);
  }
  EXPECT_EQ((*all)[1].entry.path, "e-Regular");
  EXPECT_EQ(all->back().entry.path, "after");
}

TEST(TarReader, PaxSparseRecordsMarkAnOtherwiseRegularEntry) {
  TarBuilder b;
  b.pax({{"GNU.sparse.major", "1"}, {"GNU.sparse.minor", "0"}}).file("sparse.bin", "map and fragments");
  auto all = walk(b.finish());
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->size(), 1u);
  // The type flag alone still says regular. Only the pax record reveals that the data is a map
  // with fragments and not the file's contents, which is why is_regular_file() must differ.
  EXPECT_TRUE(all->front().entry.type.is_regular());
  EXPECT_FALSE(all->front().entry.is_regular_file());
  EXPECT_EQ(all->front().entry.type_name(), "GNUSparse");
}

TEST(TarReader, DataReaderGivesExactlyTheEntrySizeAndSkipsWhatIsLeftUnread) {
  // 200,000 bytes is not a multiple of 512: the last block holds 320 of them, so skipping must
  // also cover 192 bytes of padding.
  std::string big(200'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  TarBuilder b;
  b.file("big", big)
      .file("one", "1")
      .pax({{"size", "3"}})
      .add({.name = "pax-size", .data = "abc", .announced_size = 99});
  const std::string archive = b.finish();
  {
    MemoryReader source(archive);
    TarReader tar(source);
    auto first = tar.next();
    ASSERT_TRUE(first && *first);
    char some[10];
    ASSERT_EQ(*tar.data().read(some), 10u);  // then left unread
    auto second = tar.next();
    // The message asks for the error only when there is one, since the check also fails on a
    // successful but empty result.
    ASSERT_TRUE(second && *second) << (second ? "" : second.error().text());
    EXPECT_EQ((*second)->path, "one");
    auto data = read_all(tar.data(), 1);
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, "1");
    // Reading again past the end keeps returning zero and does not run into the padding or the
    // next header.
    EXPECT_EQ(*tar.data().read(some), 0u);
    auto third = tar.next();
    ASSERT_TRUE(third && *third);
    EXPECT_EQ((*third)->size, 3u);  // the pax size overrides the header's
    // Had the header's 99 been used, the data would have come back with padding bytes after "abc".
    EXPECT_EQ(*read_all(tar.data()), "abc");
    auto end = tar.next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
  }
  auto all = walk(archive);
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)[0].data, big);
}

TEST(TarReader, StopsAtTheFirstZeroBlockOrACleanEndOnABlockBoundary) {
  TarBuilder b;
  b.file("a", "1");
  // Whatever follows the end marker is never read.
  auto ended = walk(b.finish() + "garbage that is not a header");
  ASSERT_TRUE(ended) << ended.error().text();
  EXPECT_EQ(ended->size(), 1u);
  // Without an end marker, running out of input exactly between two blocks still counts as a
  // normal end.
  auto no_marker = walk(b.unfinished());
  ASSERT_TRUE(no_marker) << no_marker.error().text();
  EXPECT_EQ(no_marker->size(), 1u);
  auto empty = walk(std::string());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(TarReader, RefusesMalformedArchives) {
  // One header block and one data block, 1024 bytes in all. Cutting at 300 ends inside the header,
  // and cutting at 514 leaves 2 of the 5 data bytes.
  const std::string good = TarBuilder().file("a", "12345").unfinished();
  std::string bad_magic = good;
  // Offset 257 is the start of the magic field. The header is resealed after the change, or the
  // checksum error would come first and hide the one under test.
  bad_magic[257] = 'X';
  reseal(bad_magic);
  std::string bad_size = TarBuilder().file("a", "1").unfinished();
  // Offset 124 starts the size field, and 9 is not an octal digit.
  bad_size[124] = '9';
  reseal(bad_size);
  const struct {
    const char* what;
    std::string archive;
    const char* error;
  } cases[] = {
      {"bad checksum", TarBuilder().add({.name = "a", .data = "1", .break_checksum = true}).finish(),
       "tar: header checksum mismatch"},
      {"short header", good.substr(0, 300), "tar: unexpected end of archive"},
      {"short data", good.substr(0, 514), "tar: unexpected end of archive"},
      {"unknown magic", bad_magic, "tar: unknown header format"},
      {"size not octal", bad_size, "tar: invalid number in header"},
      {"pax garbage",
       TarBuilder().add({.name = "p", .type = 'x', .data = "12 path\n"}).file("a", "").finish(),
       "tar: malformed pax header"},
      {"pax length past end",
       TarBuilder().add({.name = "p", .type = 'x', .data = "99 path=a\n"}).file("a", "").finish(),
       "tar: malformed pax header"},
      {"long name at the end", TarBuilder().gnu_long('L', "x").finish(),
       "tar: metadata record without an entry"},
      {"huge long name", TarBuilder().gnu_long('L', std::string(TarReader::kMaxMetaRecord + 1, 'a')).finish(),
       "tar: metadata record too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(walk(c.archive)), c.error);
  }
}

TEST(TarReader, ReadsBase256NumbersAndRefusesNegativeOnes) {
  std::string archive = TarBuilder().file("a", "xyz").finish();
  // The size field is 12 bytes, 124 to 135. The high bit of the first byte selects the binary
  // form, with the lowest byte last: 0x80 then reads as 3, while 0xff marks a negative number.
  auto set_size = [&](unsigned char first) {
    std::string a = archive;
    std::memset(&a[124], 0, 12);
    a[124] = static_cast<char>(first);
    a[135] = 3;
    reseal(a);
    return a;
  };
  auto positive = walk(set_size(0x80));
  ASSERT_TRUE(positive) << positive.error().text();
  EXPECT_EQ(positive->front().data, "xyz");
  EXPECT_EQ(error_of(walk(set_size(0xff))), "tar: invalid number in header");
}

TEST(TarReader, SkippedDataIsReadThroughTheSourceSoABudgetBoundsIt) {
  // A refused entry's data still passes through the budget on its way to the next header.
  const std::string archive = TarBuilder()
                                  .add({.name = "c", .type = '7', .data = std::string(100'000, 'c')})
                                  .file("after", "x")
                                  .finish();
  MemoryReader memory(archive);
  // The budget is half of the first entry's data, so it runs out while next() is skipping towards
  // the second header. Jumping over the data without reading it would evade the limit.
  transfer::CappedReader capped(memory, 50'000);
  auto all = walk(capped, /*with_data=*/false);
  EXPECT_EQ(error_of(all), "bundle: cap de décompression atteint (archive anormalement grosse)");
}

TEST(GzipReader, DecompressesOneMemberAndChecksItsTrailer) {
  std::string data(300'000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31) ^ (i >> 9));
  const std::string gz = test::gzip_bytes(data);
  // Each call starts a new reader, so no state passes from one damaged input to the next. The
  // first check reads in pieces of 1000 to cross many buffer boundaries.
  auto read = [](const std::string& bytes, std::size_t piece = 65536) {
    MemoryReader source(bytes);
    GzipReader gzip(source);
    return read_all(gzip, piece);
  };
  auto whole = read(gz, 1000);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(*whole, data);
  // A second member is not read.
  auto first_only = read(gz + test::gzip_bytes("second member"));
  // The trailing member is ignored without an error, and the size shows that none of it was
  // appended.
  ASSERT_TRUE(first_only);
  EXPECT_EQ(first_only->size(), data.size());

  // A gzip member ends with four bytes of CRC and four of uncompressed length. Eight from the end
  // is therefore the first CRC byte, and the very last byte belongs to the length.
  std::string bad_crc = gz;
  bad_crc[bad_crc.size() - 8] ^= 1;
  std::string bad_length = gz;
  bad_length[bad_length.size() - 1] ^= 1;
  // Losing just the trailer must fail too, even though all the compressed data is present.
  const struct {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"not gzip", std::string("PK\3\4 this is a zip"), "gzip: incorrect header check"},
      {"empty", std::string(), "gzip: unexpected end of stream"},
      {"truncated", gz.substr(0, gz.size() / 2), "gzip: unexpected end of stream"},
      {"no trailer", gz.substr(0, gz.size() - 8), "gzip: unexpected end of stream"},
      {"crc", bad_crc, "gzip: incorrect data check"},
      {"length", bad_length, "gzip: incorrect length check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(CappedReader, HandsOutTheBudgetThenFails) {
  const std::string bytes(100, 'x');
  MemoryReader memory(bytes);
  transfer::CappedReader capped(memory, 60);
  char buf[50];
  EXPECT_EQ(*capped.read(buf), 50u);
  // The read is cut to what remains of the budget, 60 - 50 = 10. The next one is an error and not
  // a zero, because a zero would pass for the end of the data while 40 bytes are still unread.
  EXPECT_EQ(*capped.read(buf), 10u);
  auto spent = capped.read(buf);
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error().text(), "bundle: cap de décompression atteint (archive anormalement grosse)");
}

}  // namespace
}  // namespace ov::archive
