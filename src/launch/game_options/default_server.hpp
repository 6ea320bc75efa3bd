// The multiplayer list with the community's server, written when the game has none.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ov::game_options {

// Type 8, the name's and the value's u16 big-endian lengths each before their UTF-8 bytes. Texts longer than
// 65535 bytes are cut to that length (the server's name and host are far shorter).
void nbt_write_string_tag(std::string& buffer, std::string_view name, std::string_view value);

// The uncompressed NBT of a list holding one server, "Ombrel Vale" at `host`.
std::string default_servers_nbt(std::string_view host);

// Writes servers.dat listing the build's game server unless something already stands at that path.
Status ensure_default_server(const std::filesystem::path& game_dir);

}  // namespace ov::game_options
