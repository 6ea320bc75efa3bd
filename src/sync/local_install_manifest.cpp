/*
 * Reads, indexes and writes the JSON record of a modpack install. Shared field tables, templated
 * on the record type, make the owning record and its view accept the same format. The version
 * lookup and the index build on the owning reader and give nothing for another modpack's record.
 * The writer combines the digest and size the manifest declares with the modification time found
 * on disk, so it has to run once the files are in place; the install check later relies on these
 * values to skip hashing.
 */
#include "sync/local_install_manifest.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <type_traits>

#include "files/settings_file.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/json/write.hpp"
#include "platform/os_error.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/format.hpp"
#include "transfer/paths.hpp"
#include "transfer/transaction.hpp"

namespace ov {

namespace {

namespace stdfs = std::filesystem;
using json::field;
using json::Field;
using json::Presence;

constexpr std::string_view kManifestRecord = "struct LocalInstallManifest";
constexpr std::string_view kEntryRecord = "struct LocalFileEntry";

// Only the text "standard" or "lowEnd"; the one-member map of the requests is not a profile here.
template <class Source, class Record>
Status read_content_profile(Source& s, Record& record) {
  constexpr std::string_view expected = "`standard` or `lowEnd`";
  // The shape is looked at before reading, so that a value of another type is refused with a
  // message naming the two accepted texts.
  if (OV_TRY(s.peek_shape()) != json::Shape::String) return fail(s.invalid_type(expected));
  const std::string name = OV_TRY(s.read_string(expected));
  if (name == "standard") {
    record.content_profile = PerformanceProfile::Standard;
  } else if (name == "lowEnd") {
    record.content_profile = PerformanceProfile::LowEnd;
  } else {
    // An unknown name fails the whole record instead of passing for the standard profile.
    return fail(s.error(json::value_message(json::quoted_for_message(name), expected)));
  }
  return {};
}

// One table for the record and its view.
template <class Entry>
constexpr Field<Entry> kEntryFields[] = {
    field<&Entry::path>("path", Presence::Required),
    field<&Entry::sha256>("sha256", Presence::Optional),
    field<&Entry::size>("size", Presence::Optional),
    field<&Entry::mtime>("mtime", Presence::Optional),
    field<&Entry::version>("version", Presence::Optional),
};

template <class Entry>
constexpr json::RecordSpec<Entry> kEntrySpec{"LocalFileEntry", kEntryFields<Entry>};

}  // namespace

}  // namespace ov

namespace ov::json {

// Entries are objects only (the record reader would also take the array form).
template <class Entry>
requires(std::is_same_v<Entry, LocalFileEntry> || std::is_same_v<Entry, LocalFileEntryView>)
struct Reader<Entry> {
  template <class S>
  static Result<Entry> read(S& s) {
    // Refused before the record reader sees it, since that reader would accept an array too.
    if (OV_TRY(s.peek_shape()) != Shape::Object) return fail(s.invalid_type(kEntryRecord));
    return read_record(s, kEntrySpec<Entry>);
  }
};

}  // namespace ov::json

namespace ov {

namespace {

// As the list reader reads them; the written form holds one entry for each file, listed before them, so room
// for as many is made first.
template <class Source, class Record>
Status read_entries(Source& s, Record& record) {
  using Entries = decltype(record.entries);
  if (OV_TRY(s.peek_shape()) != json::Shape::Array) return fail(s.invalid_type("a sequence"));
  OV_TRY_VOID(s.begin_array());
  // Filled apart from the record and moved in after the closing bracket, so a failure midway
  // leaves the record's entries as they were.
  Entries entries;
  // Just a size hint: when the text puts `entries` before `files`, the count is still 0 and the
  // vector grows as it is filled.
  entries.reserve(record.files.size());
  bool first = true;
  while (OV_TRY(s.next_element(first))) {
    entries.push_back(OV_TRY(json::Reader<typename Entries::value_type>::read(s)));
  }
  OV_TRY_VOID(s.end_array());
  record.entries = std::move(entries);
  return {};
}

// The profile and the entries have readers of their own, given once for each kind of source
// because a table can hold only pointers to finished instances, not templates.
template <class Record>
constexpr Field<Record> kLocalRecordFields[] = {
    field<&Record::manifest_id>("manifestId", Presence::Required),
    field<&Record::version>("version", Presence::Required),
    Field<Record>{"contentProfile", Presence::Default, &read_content_profile<json::TextSource, Record>,
                  &read_content_profile<json::ValueSource, Record>},
    field<&Record::files>("files", Presence::Required),
    Field<Record>{"entries", Presence::Default, &read_entries<json::TextSource, Record>,
                  &read_entries<json::ValueSource, Record>},
    field<&Record::updated_at>("updatedAt", Presence::Required),
};

template <class Record>
constexpr json::RecordSpec<Record> kLocalRecordSpec{"LocalInstallManifest", kLocalRecordFields<Record>};

template <class Record>
Result<Record> parse_record(std::string_view text) {
  json::TextSource s(text);
  // As with the entries, the array form is ruled out before the record reader runs.
  if (OV_TRY(s.peek_shape()) != json::Shape::Object) return fail(s.invalid_type(kManifestRecord));
  Record record = OV_TRY(json::read_record(s, kLocalRecordSpec<Record>));
  // Fails when anything but the end of the text follows the object.
  OV_TRY_VOID(s.finish());
  // Texts written with escapes have no plain form in the input, so the source holds their decoded
  // strings. The view takes them over before the source goes away; list nodes do not move when the
  // list does, so the views stay valid.
  if constexpr (std::is_same_v<Record, LocalInstallManifestView>) record.decoded = s.take_decoded();
  return record;
}


// An absent value is written as null rather than left out, so each written entry has the same keys
// in the same order.
void write_optional_text(json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

void write_optional_u64(json::Writer& w, const std::optional<std::uint64_t>& n) {
  if (n) {
    w.u64(*n);
  } else {
    w.null();
  }
}

}  // namespace

Result<LocalInstallManifest> parse_local_install_manifest(std::string_view text) {
  return parse_record<LocalInstallManifest>(text);
}

Result<LocalInstallManifestView> parse_local_install_manifest_view(std::string_view text) {
  return parse_record<LocalInstallManifestView>(text);
}

Result<LocalInstallManifest> read_local_install_manifest(const stdfs::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes) return fail(os_error_text(bytes.error()));
  if (!text::is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  // The owning form is required here: the bytes are gone when this function returns, and views
  // into them would dangle.
  return parse_local_install_manifest(*bytes);
}

std::optional<std::string> load_local_install_manifest(const stdfs::path& install_root,
                                                       std::string_view manifest_id) {
  auto record = read_local_install_manifest(install_root / kLocalInstallManifestName);
  if (!record || record->manifest_id != manifest_id) return std::nullopt;
  if (text::trim(record->version).empty()) return std::nullopt;
  return std::move(record->version);
}

std::optional<PreviousInstallIndex> index_local_install_entries(const stdfs::path& install_root,
                                                                std::string_view manifest_id) {
  const stdfs::path path = install_root / kLocalInstallManifestName;
  struct stat st {};
  // The two failures mean different things to the caller. An empty index says that no previous
  // install is known; no index says that a record exists but tells nothing usable about this
  // modpack.
  if (::stat(path.c_str(), &st) != 0) return PreviousInstallIndex{};
  auto record = read_local_install_manifest(path);
  if (!record || record->manifest_id != manifest_id) return std::nullopt;
  PreviousInstallIndex index;
  // Separators are unified for the lookups, so a\b and a/b recorded side by side become one path.
  for (const std::string& file : record->files)
    index.installed_paths.insert(transfer::normalize_separators(file));
  for (const LocalFileEntry& entry : record->entries) {
    // An entry without a digest is passed over and does not erase an earlier one: a path listed
    // first with a digest and then with null keeps the digest.
    if (entry.sha256)
      index.recorded_sha256.insert_or_assign(transfer::normalize_separators(entry.path), *entry.sha256);
  }
  return index;
}

std::string serialize_local_install_manifest(const LocalInstallManifest& record) {
  json::Writer w(json::Writer::Style::Pretty);
  w.begin_object();
  w.key("manifestId").string(record.manifest_id);
  w.key("version").string(record.version);
  w.key("contentProfile").string(performance_profile_name(record.content_profile));
  // The paths go before the entries, which lets `read_entries` make room for the right number in
  // advance.
  w.key("files").begin_array();
  for (const std::string& file : record.files) w.string(file);
  w.end_array();
  w.key("entries").begin_array();
  for (const LocalFileEntry& entry : record.entries) {
    w.begin_object();
    w.key("path").string(entry.path);
    w.key("sha256");
    write_optional_text(w, entry.sha256);
    w.key("size");
    write_optional_u64(w, entry.size);
    w.key("mtime");
    write_optional_u64(w, entry.mtime);
    w.key("version");
    write_optional_text(w, entry.version);
    w.end_object();
  }
  w.end_array();
  w.key("updatedAt").string(record.updated_at);
  w.end_object();
  // Only strings and integers were written: the writer cannot refuse them.
  return std::move(w.finish()).value_or(std::string());
}

namespace {

std::optional<std::uint64_t> mtime_seconds(const std::optional<struct stat>& st) {
  // A time before the epoch has no unsigned form: -1 would become 18446744073709551615, so it is
  // dropped instead.
  if (!st || st->st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st->st_mtim.tv_sec);
}

}  // namespace

std::optional<std::uint64_t> file_mtime_seconds(const stdfs::path& path) {
  struct stat st {};
  // Follows links, so the time is that of the file a link leads to.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

Status write_local_install_manifest(const stdfs::path& target, const ModpackManifest& manifest,
                                    const stdfs::path& install_root,
                                    const std::vector<ManifestFile>& platform_files, PerformanceProfile profile) {
  LocalInstallManifest record;
  record.manifest_id = manifest.id;
  record.version = manifest.version;
  record.content_profile = profile;
  record.files.reserve(platform_files.size());
  record.entries.reserve(platform_files.size());
  const JoinRoot joins(install_root);
  for (const ManifestFile& file : platform_files) {
    std::string path = transfer::normalize_separators(file.path);
    // Files are installed at their "/" separated paths, where the transaction put them.
    auto joined = joins.join_stat(path);
    LocalFileEntry entry;
    entry.path = path;
    // A blank digest is stored as none. The install check then ignores the entry, and the index of
    // digests leaves the path out.
    if (!text::trim(file.sha256).empty()) entry.sha256 = file.sha256;
    // The declared size, not the one on disk: if the two differ, the next check finds no match and
    // hashes the file.
    entry.size = file.size;
    // The status that came with the join is used when there is one; otherwise the plain path is
    // asked. A file that is absent gets no time, which also keeps its entry from sparing it a hash
    // later.
    entry.mtime = joined ? mtime_seconds(joined->status) : file_mtime_seconds(install_root / path);
    entry.version = manifest.version;
    // Moved last, after the entry took its copy and the time lookup used the path. Both lists grow
    // together, so the same index means the same file in each.
    record.files.push_back(std::move(path));
    record.entries.push_back(std::move(entry));
  }
  record.updated_at = time::rfc3339_utc(std::chrono::system_clock::now());
  return write_file_if_changed_atomic(target, serialize_local_install_manifest(record));
}

}  // namespace ov
