/*
 * Builds the sentences that explain why a path was refused, each from the path at fault and, for
 * some, the system's error text. The functions keep no state and decide nothing: the caller has
 * already made the refusal and picks the function that matches it.
 */
#include "transfer/path_texts.hpp"

#include "platform/fs/paths.hpp"

namespace ov::path_texts {

namespace {
// Each path goes through here before it joins a message, so a change in how paths are displayed
// reaches all the texts at once.
std::string shown(const std::filesystem::path& p) {
  return fs::path_to_lossy(p);
}
}  // namespace

std::string root_unreachable(const std::filesystem::path& root, const std::string& error) {
  return "Dossier racine inaccessible: " + shown(root) + " (" + error + ")";
}

std::string join_traversal(const std::filesystem::path& joined) {
  return "Tentative de path traversal bloquee: " + shown(joined);
}
std::string resolve_traversal(const std::filesystem::path& path) {
  return "path traversal bloque: " + shown(path);
}
std::string resolve_escape(const std::filesystem::path& candidate) {
  return "path traversal blocked: " + shown(candidate);
}
// The normalized text is turned back into a path only because `shown` takes one; nothing is
// resolved on disk.
std::string resolve_absolute(const std::string& normalized) {
  return "chemin absolu rejete: " + shown(std::filesystem::path(normalized));
}

std::string join_path_unreachable(const std::filesystem::path& joined, const std::string& error) {
  return "Chemin inaccessible: " + shown(joined) + " (" + error + ")";
}
std::string resolve_unresolvable(const std::filesystem::path& candidate, const std::string& error) {
  return "impossible de resoudre " + shown(candidate) + ": " + error;
}

std::string join_parent_unreachable(const std::filesystem::path& ancestor, const std::string& error) {
  return "Chemin parent inaccessible: " + shown(ancestor) + " (" + error + ")";
}
std::string resolve_parent_unreachable(const std::filesystem::path& folder) {
  return "dossier parent inaccessible: " + shown(folder);
}

std::string invalid_file_name(const std::filesystem::path& destination) {
  return "nom de fichier invalide: " + shown(destination);
}

}  // namespace ov::path_texts
