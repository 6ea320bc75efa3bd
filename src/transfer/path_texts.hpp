// Refusal texts of the two helpers that place manifest paths under a root: the transaction's safe join and
// the download engine's resolver. Their four families (root, traversal, path, parent) look alike but differ
// in wording, case and whether the system's text is added, so they are written once, here, side by side.
#pragma once

#include <filesystem>
#include <string>

namespace ov::path_texts {

// Root, the same for both: "Dossier racine inaccessible: " + root + " (" + error + ")".
std::string root_unreachable(const std::filesystem::path& root, const std::string& error);

// Traversal. Safe join, with the joined path: "Tentative de path traversal bloquee: " + joined.
std::string join_traversal(const std::filesystem::path& joined);
// Resolver, a ".." part (normalized text) or an existing target outside: "path traversal bloque: " + path.
std::string resolve_traversal(const std::filesystem::path& path);
// Resolver, a missing target whose ancestor lies outside, the one English text: "path traversal blocked: ".
std::string resolve_escape(const std::filesystem::path& candidate);
// Resolver, an absolute path (normalized text): "chemin absolu rejete: " + path.
std::string resolve_absolute(const std::string& normalized);

// Path: an existing path that cannot be canonicalized.
// "Chemin inaccessible: " + joined + " (" + error + ")"
std::string join_path_unreachable(const std::filesystem::path& joined, const std::string& error);
// "impossible de resoudre " + candidate + ": " + error
std::string resolve_unresolvable(const std::filesystem::path& candidate, const std::string& error);

// Parent: the nearest existing ancestor cannot be canonicalized.
// "Chemin parent inaccessible: " + ancestor + " (" + error + ")"
std::string join_parent_unreachable(const std::filesystem::path& ancestor, const std::string& error);
// "dossier parent inaccessible: " + folder, without the system's text
std::string resolve_parent_unreachable(const std::filesystem::path& folder);

// A destination without a usable last name: "nom de fichier invalide: " + destination.
std::string invalid_file_name(const std::filesystem::path& destination);

}  // namespace ov::path_texts
