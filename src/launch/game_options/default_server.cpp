// The multiplayer list with the community's server, as the game stores it: uncompressed NBT.
#include "launch/game_options/default_server.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "app/build_settings.hpp"
#include "files/settings_file.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"

namespace ov::game_options {
namespace {

const std::string kTarget = log::module_target("launch::orchestrator");

// High byte first, as NBT wants: 300 goes out as 0x01 0x2C. Bits above the sixteenth are dropped,
// so the caller caps n beforehand.
void put_u16(std::string& out, std::size_t n) {
  out += static_cast<char>((n >> 8) & 0xFF);
  out += static_cast<char>(n & 0xFF);
}

// The capped count serves both as prefix and as copy length, so the two agree even for a text that
// had to be cut.
void put_text(std::string& out, std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 0xFFFF);
  put_u16(out, n);
  out.append(text.substr(0, n));
}

}  // namespace

void nbt_write_string_tag(std::string& buffer, std::string_view name, std::string_view value) {
  buffer += '\x08';
  put_text(buffer, name);
  put_text(buffer, value);
}

std::string default_servers_nbt(std::string_view host) {
  // The explicit length keeps the zero bytes, where a plain literal would end at the first one.
  // They open the root compound (type 10) with a name of length 0.
  std::string nbt("\x0A\x00\x00", 3);
  nbt += '\x09';
  put_text(nbt, "servers");
  // Element type 10, then a big-endian count of 1. List elements carry neither type nor name, so
  // the server's own tags follow at once.
  nbt += '\x0A';
  nbt.append("\x00\x00\x00\x01", 4);
  nbt_write_string_tag(nbt, "name", "Ombrel Vale");
  nbt_write_string_tag(nbt, "ip", host);
  // A byte tag (type 1) whose value, after the name, is 1.
  nbt += '\x01';
  put_text(nbt, "acceptTextures");
  nbt += '\x01';
  // Two end tags: the first closes the server's compound, the second the root. The list needs
  // none, since its count bounds it.
  nbt += '\x00';
  nbt += '\x00';
  return nbt;
}

Status ensure_default_server(const std::filesystem::path& game_dir) {
  const std::filesystem::path path = game_dir / "servers.dat";
  struct stat st {};
  // Links are not followed, so even a dangling link counts as present and is left alone.
  if (::lstat(path.c_str(), &st) == 0) return {};
  if (auto made = fs::create_dir_all(game_dir); !made)
    return fail(made.error().context("mkdir " + fs::path_to_lossy(game_dir)));
  const std::string& host = build_settings().game_server_host;
  // The game reads the list uncompressed, whatever the first byte.
  if (auto written = write_file_if_changed_atomic(path, default_servers_nbt(host)); !written)
    return fail(written.error().context("write " + fs::path_to_lossy(path) + ": " + written.error().text()));
  log::info(kTarget, "Serveur Ombrel Vale ajouté à la liste multijoueur par défaut: {}", host);
  return {};
}

}  // namespace ov::game_options
