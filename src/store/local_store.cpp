/*
 * Keeps one JSON object in memory and writes the whole of it back to disk after each change.
 * Operations that need the data lock the mutex and call ensure_loaded, which on first use picks a
 * source through recover_local_store: the main file, its backup, or an empty object. A change is
 * made in memory first; save_or_undo then serialises the object, replaces the main file and after
 * it the backup, and takes the change back if the main write fails. Damaged files are renamed
 * before any save can overwrite them, and a file that cannot be examined stops the load.
 */
#include "store/local_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "app/context.hpp"
#include "files/settings_file.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/json/json_util.hpp"
#include "platform/json/write.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/format.hpp"

namespace ov {

namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kTarget = log::kLocalStore;

// The flag steers recovery: a corrupt file is renamed and the load goes on, an unavailable one
// ends the load with an error so that a later call can try again.
struct StoreReadError {
  bool unavailable;  // nothing may be moved; otherwise the file is corrupt
  std::string message;
};
// Nothing (no such file), the object, or why it cannot be used.
using StoreRead = std::variant<std::monostate, Json, StoreReadError>;

// Reset means that a file was damaged and no backup could replace it. It also covers a store file
// that is simply absent beside a damaged backup.
enum class LoadKind { FirstRun, Loaded, RestoredFromBackup, Reset };

struct Recovered {
  LoadKind kind;
  Json data;
  std::optional<stdfs::path> quarantined;  // the store file's new name, for Reset
};

std::string shown(const stdfs::path& path) {
  return fs::path_to_lossy(path);
}

// Creates the folder before handing out the path, so a first run meets an empty folder. A failure
// here leaves the store unloaded, and the next operation tries again.
Result<stdfs::path> local_store_path(Context& ctx) {
  Result<stdfs::path> dir = ctx.app_data_dir();
  if (!dir) return fail("Dossier app_data inaccessible: " + dir.error().text());
  OV_TRY_VOID(fs::create_dir_all(*dir));
  return *dir / kLocalStoreFileName;
}

// The suffix goes after the whole name: `ombrel-vale-launcher.json` gives
// `ombrel-vale-launcher.json.bak` in the same folder.
stdfs::path local_store_backup_path(const stdfs::path& store) {
  if (!store.has_filename()) return store / (std::string(kLocalStoreFileName) + ".bak");
  stdfs::path backup = store;
  backup += ".bak";
  return backup;
}

StoreReadError corrupt(std::string message) {
  return {false, std::move(message)};
}
StoreReadError unavailable(std::string message) {
  return {true, std::move(message)};
}

std::string too_large(std::uintmax_t size) {
  return fmt::format("magasin anormalement volumineux ({} octets)", size);
}

// Sorts each outcome into absent, usable, corrupt or unavailable. Failures of the system calls
// count as unavailable, because they say nothing about the content; what is wrong with the content
// itself counts as corrupt and lets the caller move the file.
StoreRead read_local_store_file(const stdfs::path& path) {
  if (Status checked = check_settings_file(path); !checked) return unavailable(checked.error().text());

  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Only ENOENT means absent. Any other error, such as a denied permission, must not pass for a
    // first run, or the next save would replace data that still exists.
    if (errno == ENOENT) return std::monostate{};
    return unavailable(last_os_error_text());
  }
  // lstat looks at the link itself, and so does the rename in quarantine_local_store: the link is
  // moved aside and its target stays untouched. A folder or a FIFO is left where it is.
  if (S_ISLNK(st.st_mode)) return corrupt("lien symbolique refusé pour le magasin: " + shown(path));
  if (!S_ISREG(st.st_mode)) return unavailable("le magasin n'est pas un fichier");
  if (static_cast<std::uintmax_t>(st.st_size) > kLocalStoreMaxBytes) return corrupt(too_large(st.st_size));

  // O_NOFOLLOW: a link swapped in since the check is not read through; O_NONBLOCK and the second look: nor is
  // a FIFO waited on.
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return unavailable(last_os_error_text());
  if (::fstat(fd.get(), &st) != 0) return unavailable(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return unavailable("le magasin n'est pas un fichier");
  // One byte past the limit shows a file that grew since it was examined, without reading all of it.
  std::string content(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  // The spare byte lets an unchanged file end on a read of 0: 100 bytes get a buffer of 101,
  // filled to 100. If the file has grown to 150, the buffer is full at 101, doubles to 202 and the
  // loop ends at 150. Growth stops at one byte past the limit. The buffer must grow before the
  // read, since a read of zero bytes would look like the end of the file.
  for (;;) {
    if (got == content.size()) {
      if (content.size() > kLocalStoreMaxBytes) break;
      content.resize(std::min(content.size() * 2, kLocalStoreMaxBytes + 1));
    }
    const ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
    if (n < 0) {
      // Nothing was read and `got` has not moved, so the same read is simply repeated.
      if (errno == EINTR) continue;
      return unavailable(last_os_error_text());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kLocalStoreMaxBytes) {
    struct stat now {};
    // `got` stops one byte past the limit, so the message asks for the file's present size and
    // falls back on the count.
    return corrupt(too_large(::fstat(fd.get(), &now) == 0 ? static_cast<std::uintmax_t>(now.st_size) : got));
  }
  content.resize(got);

  // A blank file is damage, not a first run, so the backup still gets its chance.
  if (content.find_first_not_of(" \t\n\r") == std::string::npos) return corrupt("fichier vide");
  // The JSON text has no byte-order mark; the reader would skip one silently.
  if (content.starts_with("\xEF\xBB\xBF")) {
    return corrupt("JSON invalide: unexpected byte-order mark at line 1, column 1");
  }
  Result<Json> value = ov::json::parse_bounded(content);
  if (!value) return corrupt("JSON invalide: " + value.error().text());
  if (!value->is_object()) return corrupt("racine JSON qui n'est pas un objet");
  return std::move(*value);
}

// The new name is in the same folder, so the rename stays within one directory and the content is
// not copied. Older copies are deleted only after the rename has succeeded. The store's copies
// start with `.json.corrupt-` after the base name and the backup's with `.json.bak.corrupt-`;
// neither prefix matches the other, so cleaning up after one keeps the other's copy.
Result<stdfs::path> quarantine_local_store(const stdfs::path& path) {
  const std::optional<stdfs::path> parent = fs::parent_of(path);
  if (!parent) return fail("magasin sans dossier parent");
  if (!path.has_filename()) return fail("magasin sans nom");
  const std::string prefix = shown(path.filename()) + ".corrupt-";
  const std::string name = prefix + time::compact_stamp_nanos(std::chrono::system_clock::now());
  const stdfs::path target = *parent / name;
  if (::rename(path.c_str(), target.c_str()) != 0) {
    return fail("mise en quarantaine " + shown(path) + ": " + last_os_error_text());
  }

  // Only the newest copy stays; unlink leaves folders alone, and failures here change nothing.
  if (DIR* dir = ::opendir(parent->empty() ? "." : parent->c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view entry_name = entry->d_name;
      if (entry_name.starts_with(prefix) && entry_name != name) {
        (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
      }
    }
    ::closedir(dir);
  }
  return target;
}

// A usable store wins and the backup is not opened. A missing or corrupt store leads to the
// backup, and a missing backup then gives FirstRun or Reset, depending on whether the store was
// moved aside. A corrupt backup gives Reset in both cases.
Result<Recovered> recover_local_store(const stdfs::path& path) {
  std::optional<stdfs::path> quarantined;
  StoreRead store = read_local_store_file(path);
  if (auto* error = std::get_if<StoreReadError>(&store)) {
    if (error->unavailable) {
      return fail("Magasin local indisponible: " + error->message + ". Données conservées, réessayez.");
    }
    log::warn(kTarget,
              "Magasin local corrompu ({}) — mise en quarantaine puis restauration de la sauvegarde.",
              error->message);
    // A failed rename ends the load. Going on would let the next save write over the damaged file,
    // the only copy of its content.
    quarantined = OV_TRY(quarantine_local_store(path));
  } else if (auto* object = std::get_if<Json>(&store)) {
    return Recovered{LoadKind::Loaded, std::move(*object), std::nullopt};
  }

  const stdfs::path backup_path = local_store_backup_path(path);
  StoreRead backup = read_local_store_file(backup_path);
  if (auto* error = std::get_if<StoreReadError>(&backup)) {
    if (error->unavailable) {
      // The store may already have been moved aside here. A retry then finds it missing and comes
      // straight back to the backup.
      return fail("Magasin local indisponible: sauvegarde inaccessible (" + error->message +
                  "). Données conservées, réessayez.");
    }
    log::warn(kTarget, "Sauvegarde du magasin local corrompue ({}).", error->message);
    // Moved aside because the next save writes to this path. The result reports only the store's
    // new name, not this one.
    OV_TRY_VOID(quarantine_local_store(backup_path));
    return Recovered{LoadKind::Reset, Json::object(), quarantined};
  }
  if (auto* object = std::get_if<Json>(&backup)) {
    log::warn(kTarget, "Magasin local restauré depuis la sauvegarde {} ({} clé(s)).", shown(backup_path),
              object->size());
    // The main file is not rewritten here; the next save brings it back. Until then a new process
    // takes this same route.
    return Recovered{LoadKind::RestoredFromBackup, std::move(*object), std::nullopt};
  }
  if (quarantined) return Recovered{LoadKind::Reset, Json::object(), quarantined};
  return Recovered{LoadKind::FirstRun, Json::object(), std::nullopt};
}

void log_outcome(const Recovered& r) {
  switch (r.kind) {
    case LoadKind::FirstRun:
      log::info(kTarget, "Magasin local: première exécution (aucun fichier).");
      break;
    case LoadKind::Loaded:
      log::info(kTarget, "Magasin local chargé ({} clé(s)).", r.data.size());
      break;
    case LoadKind::RestoredFromBackup:
      log::warn(kTarget, "Magasin local chargé depuis la sauvegarde glissante ({} clé(s)).", r.data.size());
      break;
    case LoadKind::Reset:
      // The quarantine is "aucune" when the store was missing and only the backup was damaged.
      log::error(kTarget,
                 "Magasin local illisible sans sauvegarde valide: réglages et session à reconfigurer "
                 "(quarantaine: {}).",
                 r.quarantined ? shown(*r.quarantined) : std::string("aucune"));
      break;
  }
}

// The compact text of the general JSON writer, byte for byte, written in two passes: the first only counts,
// so the text is allocated once at its final size (growing a 16 MiB text costs more than writing it to disk)
// and an oversized store is refused before anything is allocated. Plain runs of a string are copied whole,
// where the general writer goes byte by byte.
struct Counter {
  std::size_t size = 0;
  std::size_t mark() const { return size; }
  void rewind(std::size_t at) { size = at; }
  void put(char) { ++size; }
  void put(std::string_view s) { size += s.size(); }
};

// Must offer the same members as Counter, because both passes run the same templates and the
// reserved size is right only if they put the same text. It writes into the caller's string, which
// has to outlive it.
struct Appender {
  std::string& out;
  std::size_t mark() const { return out.size(); }
  void rewind(std::size_t at) { out.resize(at); }
  void put(char c) { out += c; }
  void put(std::string_view s) { out.append(s); }
};

// True when none of the 8 bytes is a control, '"', '\\' or non-ASCII: the word is copied as it is.
bool plain_word(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  std::uint64_t w = 0;
  // memcpy because `p` may have any alignment. The byte order does not matter, as the eight bytes
  // are tested alike.
  std::memcpy(&w, p, sizeof w);
  // Subtracting 1 from a zero byte borrows and sets its high bit; `& ~v` drops bytes whose high
  // bit was already set. XOR with eight copies of a character turns that character into zero. In
  // the same way 0x1F - 0x20 gives 0xFF and is caught, while 'A' (0x41) gives 0x21 and passes. A
  // borrow can mark the next byte too, but only when a real match lies below it, so the answer for
  // the word holds.
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below_space = (w - 0x20 * kOnes) & ~w & kHigh;
  return ((w & kHigh) | below_space | has_zero(w ^ ('"' * kOnes)) | has_zero(w ^ ('\\' * kOnes))) == 0;
}

// `run` is the start of the bytes accepted but not yet put; they are flushed before an escape and
// at the end. For a"b the quote at index 1 flushes `a`, its escape follows, `run` becomes 2 and
// the end flushes `b`.
template <class Sink>
void write_string(Sink& sink, const std::string& s) {
  const std::size_t start = sink.mark();
  sink.put('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size();) {
    // Needs eight bytes left, so the tail goes byte by byte. A word that fails is retried from the
    // next character.
    if (i + 8 <= s.size() && plain_word(s.data() + i)) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      bool valid = false;
      const std::size_t len = text::utf8_sequence_length(s, i, &valid);
      if (!valid) {
        // The replacement of invalid bytes is the general writer's.
        sink.rewind(start);
        // The rewind has removed the opening quote and all pieces put so far. The general writer's
        // text brings its own quotes, so nothing may follow it.
        sink.put(ov::json::dump_compact(Json(s)));
        return;
      }
      i += len;
      continue;
    }
    sink.put(std::string_view(s).substr(run, i - run));
    sink.put(json::escape_sequence(c));
    run = ++i;
  }
  sink.put(std::string_view(s).substr(run));
  sink.put('"');
}

// Object keys come in the sorted order of nlohmann::json, so equal data gives equal text whatever
// the order of insertion. The recursion is as deep as the value, which LocalStore::set limits.
template <class Sink>
void write_compact(Sink& sink, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      sink.put('{');
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) sink.put(',');
        write_string(sink, it.key());
        sink.put(':');
        write_compact(sink, it.value());
      }
      sink.put('}');
      break;
    }
    case Json::value_t::array: {
      sink.put('[');
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) sink.put(',');
        write_compact(sink, *it);
      }
      sink.put(']');
      break;
    }
    case Json::value_t::string:
      write_string(sink, value.get_ref<const std::string&>());
      break;
    default:
      sink.put(ov::json::dump_compact(value));
      break;
  }
}

Status save_local_store(const stdfs::path& path, const Json& data) {
  Counter counter;
  write_compact(counter, data);
  // The same limit applies when reading: a larger file would be written now and quarantined as
  // corrupt at the next load.
  if (counter.size > kLocalStoreMaxBytes) {
    return fail("magasin trop volumineux : écriture refusée pour préserver les données");
  }
  std::string text;
  text.reserve(counter.size);
  Appender appender{text};
  write_compact(appender, data);
  // The main file goes first. If it fails, the backup is not touched and keeps its earlier text;
  // if only the backup fails, the change is already stored and the save succeeds.
  if (Status written = write_file_if_changed_atomic(path, text); !written) {
    return fail("écriture " + shown(path) + ": " + written.error().text());
  }
  if (Status backup = write_file_if_changed_atomic(local_store_backup_path(path), text); !backup) {
    log::warn(kTarget, "Sauvegarde du magasin local non écrite: {}", backup.error().text());
  }
  return {};
}

// Saves; when the save fails or throws, `undo` puts memory back as it was before the change.
template <class Undo>
Status save_or_undo(const stdfs::path& path, const Json& data, Undo undo) {
  Status saved;
  // Serialising allocates and can throw. Without the catch, memory would keep a change that the
  // caller saw fail.
  try {
    saved = save_local_store(path, data);
  } catch (...) {
    undo();
    throw;
  }
  if (!saved) undo();
  return saved;
}

}  // namespace

// The pointer leads into state_ and is used while the caller holds the mutex. State is set only
// after a full recovery, so a failed load leaves it empty and the next call starts over.
Result<LocalStore::State*> LocalStore::ensure_loaded(Context& ctx) {
  if (state_) return &*state_;
  const stdfs::path path = OV_TRY(local_store_path(ctx));
  Recovered recovered = OV_TRY(recover_local_store(path));
  log_outcome(recovered);
  state_.emplace(State{path, std::move(recovered.data)});
  return &*state_;
}

Result<Json> LocalStore::get(Context& ctx, std::string_view key) {
  std::lock_guard lock(mutex_);
  State* state = OV_TRY(ensure_loaded(ctx));
  const auto it = state->data.find(key);
  // An absent key and a key that holds null give the same answer.
  if (it == state->data.end()) return Json(nullptr);
  return *it;
}

Status LocalStore::set(Context& ctx, const std::string& key, Json value) {
  // Both checks need only the arguments, so they run before the lock and a refused call does not
  // trigger a load.
  if (text::trim(key).empty()) return fail("clé de magasin vide");
  // The file is one level deeper than the value, and a file 128 levels deep is quarantined when loaded.
  if (ov::json::value_depth(value) + 1 >= ov::json::kMaxDepth) {
    // With a limit of 128, a depth of 126 makes 127 and passes; 127 makes 128 and is refused.
    return fail("valeur trop profonde pour le magasin (128 niveaux d'imbrication ou plus)");
  }
  std::lock_guard lock(mutex_);
  State* state = OV_TRY(ensure_loaded(ctx));
  Json& data = state->data;
  // Empty means that the key was absent and the undo erases it. A stored null is a value here and
  // is put back as null.
  std::optional<Json> previous;
  if (auto it = data.find(key); it != data.end()) {
    previous = std::exchange(*it, std::move(value));
  } else {
    data.emplace(key, std::move(value));
  }
  return save_or_undo(state->path, data, [&] {
    if (previous) {
      data.find(key).value() = std::move(*previous);
    } else {
      data.erase(key);
    }
  });
}

Status LocalStore::remove(Context& ctx, std::string_view key) {
  std::lock_guard lock(mutex_);
  State* state = OV_TRY(ensure_loaded(ctx));
  Json& data = state->data;
  auto it = data.find(key);
  if (it == data.end()) return {};
  // Moved out before the erase, so the undo can restore the value without a copy having been made.
  Json removed = std::move(*it);
  data.erase(it);
  return save_or_undo(state->path, data, [&] { data[std::string(key)] = std::move(removed); });
}

// The empty object goes to the backup as well, so the old values do not come back from there. An
// already empty store still goes through the save.
Status LocalStore::clear(Context& ctx) {
  std::lock_guard lock(mutex_);
  State* state = OV_TRY(ensure_loaded(ctx));
  Json previous = std::exchange(state->data, Json::object());
  return save_or_undo(state->path, state->data, [&] { state->data = std::move(previous); });
}

// After a failure the store stays unloaded; the next operation loads again and returns the error
// to its caller.
void LocalStore::preload(Context& ctx) {
  std::lock_guard lock(mutex_);
  if (Result<State*> loaded = ensure_loaded(ctx); !loaded) {
    log::warn(kTarget, "Préchargement du magasin local impossible: {}", loaded.error().text());
  }
}

// Waits while another thread loads or saves, and stays false after a failed load.
bool LocalStore::loaded() {
  std::lock_guard lock(mutex_);
  return state_.has_value();
}

// Built at the first call; C++ guarantees a single construction even when threads arrive together.
LocalStore& process_local_store() {
  static LocalStore store;
  return store;
}

void preload_local_store(Context& ctx) {
  process_local_store().preload(ctx);
}

}  // namespace ov
