// Build-time generator: resolves the capability grants of app_config/ against the command table and writes
// the permission set (C++) and the page's list of commands (TypeScript).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"

namespace {

using nlohmann::json;

[[noreturn]] void die(const std::string& text) {
  std::cerr << "ov_permissions_gen: " << text << "\n";
  std::exit(1);
}

json read_json(const std::string& path) {
  std::ifstream in(path);
  if (!in) die("cannot read " + path);
  try {
    return json::parse(in);
  } catch (const std::exception& e) {
    die(path + ": " + e.what());
  }
}

// Writes only when the text differs, so that dependants are not rebuilt for nothing.
void write_if_changed(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::stringstream old;
    old << in.rdbuf();
    if (old.str() == text) return;
  }
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) die("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) die("cannot rename " + tmp);
}

std::string hyphenated(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Permission {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct Grant {
  std::string key;
  std::string window;
  std::string via;
  bool operator<(const Grant& o) const {
    return std::tie(key, window, via) < std::tie(o.key, o.window, o.via);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string shell_file, out_cpp, out_ts;
  std::vector<std::string> capability_files;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--shell")
      shell_file = argv[i + 1];
    else if (opt == "--capability")
      capability_files.push_back(argv[i + 1]);
    else if (opt == "--out-cpp")
      out_cpp = argv[i + 1];
    else if (opt == "--out-ts")
      out_ts = argv[i + 1];
    else
      die("unknown option " + opt);
  }
  if (shell_file.empty() || out_cpp.empty() || out_ts.empty() || capability_files.empty())
    die("usage: --shell FILE --capability FILE... --out-cpp FILE --out-ts FILE");

  // Permission ids: the shell's own from its file, the launcher's from the command table.
  std::map<std::string, Permission> permissions;
  std::map<std::string, std::vector<std::string>> sets;
  const json shell = read_json(shell_file);
  for (const auto& [id, keys] : shell.at("permissions").items())
    permissions[id].allow = keys.get<std::vector<std::string>>();
  for (const auto& [id, members] : shell.at("sets").items())
    sets[id] = members.get<std::vector<std::string>>();

  std::vector<std::string> command_ids;
  std::set<std::string> names;
  for (const auto& command : ov::commands::command_table()) {
    const std::string name(command.name);
    if (!names.insert(name).second) die("command " + name + " appears twice in the table");
    const std::string allow = "allow-" + hyphenated(name);
    const std::string deny = "deny-" + hyphenated(name);
    if (permissions.count(allow) || permissions.count(deny)) die("permission id of " + name + " clashes");
    permissions[allow].allow = {name};
    permissions[deny].deny = {name};
    command_ids.push_back(allow);
    command_ids.push_back(deny);
  }
  std::sort(command_ids.begin(), command_ids.end());

  // Expand every grant to command keys; a key reached by a deny is removed for that window.
  std::set<Grant> allowed;
  std::set<std::pair<std::string, std::string>> denied;  // (key, window)
  for (const auto& file : capability_files) {
    const json cap = read_json(file);
    if (!cap.value("local", false) || cap.contains("remote"))
      die(file +
          ": only capabilities for the program's own pages (\"local\": true, no \"remote\") are supported");
    const auto windows = cap.at("windows").get<std::vector<std::string>>();
    for (const auto& id : cap.at("permissions").get<std::vector<std::string>>()) {
      std::vector<std::string> ids;
      if (auto s = sets.find(id); s != sets.end())
        ids = s->second;
      else
        ids = {id};
      for (const auto& member : ids) {
        const auto p = permissions.find(member);
        if (p == permissions.end()) die(file + ": unknown permission " + member);
        for (const auto& window : windows) {
          for (const auto& key : p->second.allow) allowed.insert({key, window, id});
          for (const auto& key : p->second.deny) denied.insert({key, window});
        }
      }
    }
  }

  std::string cpp =
      "// Generated by ov_permissions_gen from app_config/ and the command table; do not edit.\n"
      "#include <array>\n#include <string_view>\n\n#include \"app/app_config.hpp\"\n\n"
      "namespace ov::app_config {\n\nnamespace {\n";
  std::vector<Grant> entries;
  for (const auto& g : allowed)
    if (!denied.count({g.key, g.window})) entries.push_back(g);
  cpp += fmt::format("constexpr std::array<PermissionEntry, {}> kAllowed{{{{\n", entries.size());
  for (const auto& g : entries)
    cpp += fmt::format("    {{{}, {}, {}}},\n", cpp_string(g.key), cpp_string(g.window), cpp_string(g.via));
  cpp += "}};\n";
  cpp += fmt::format("constexpr std::array<std::string_view, {}> kCommandIds{{{{\n", command_ids.size());
  for (const auto& id : command_ids) cpp += fmt::format("    {},\n", cpp_string(id));
  cpp +=
      "}};\n}  // namespace\n\n"
      "std::span<const PermissionEntry> allowed_set() { return kAllowed; }\n"
      "std::span<const std::string_view> command_permission_ids() { return kCommandIds; }\n\n"
      "}  // namespace ov::app_config\n";
  write_if_changed(out_cpp, cpp);

  std::string ts =
      "// Generated by ov_permissions_gen from the launcher's command table; do not edit.\n"
      "export const COMMANDS = [\n";
  for (const auto& command : ov::commands::command_table()) ts += fmt::format("  \"{}\",\n", command.name);
  ts += "] as const;\n\nexport type CommandName = (typeof COMMANDS)[number];\n";
  write_if_changed(out_ts, ts);
  return 0;
}
