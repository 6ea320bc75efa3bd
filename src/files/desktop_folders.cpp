/*
 * Desktop work is left to external programs run as child processes. Opening confines the path
 * first, then checks that it names a folder, and only then runs xdg-open and judges its exit
 * status. Picking tries the dialog programs in a fixed order and collects the reasons of those
 * that could not be run.
 */
#include "files/desktop_folders.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "files/path_confinement.hpp"
#include "platform/process/spawn.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace ov {

namespace {

constexpr std::string_view kPickerTitle = "Choisir le dossier du modpack Ombrel Vale";

}  // namespace

Status open_directory_path(const Context& ctx, std::string_view path) {
  // The path must already exist, and the canonical result is what gets checked and opened, so a
  // link is judged by the place it leads to. Being absolute, it starts with "/" and xdg-open
  // cannot take it for an option.
  const std::filesystem::path confined = OV_TRY(resolve_allowed_path(ctx, path, true));
  // Only folders: handing a file to xdg-open would run whatever its handler does with it.
  struct stat st {};
  if (::stat(confined.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail("Le dossier n'existe pas: " + std::string(path));
  }
  process::SpawnOptions options;
  options.argv = {"xdg-open", confined.native()};
  options.env = process::current_environment();
  options.out = process::Stdio::inherit();
  options.err = process::Stdio::inherit();
  const process::Completed done = OV_TRY(process::run(options));
  if (!done.status.success()) return fail("Impossible d'ouvrir le dossier " + std::string(path));
  return {};
}

Result<std::optional<std::string>> pick_directory_choice() {
  const std::string title_option = "--title=" + std::string(kPickerTitle);
  const std::vector<std::vector<std::string>> pickers = {
      {"zenity", "--file-selection", "--directory", title_option},
      {"kdialog", "--getexistingdirectory", ".", "--title", std::string(kPickerTitle)},
      {"yad", "--file-selection", "--directory", title_option},
  };
  const std::vector<std::string> env = process::current_environment();
  std::string failures;
  for (const std::vector<std::string>& argv : pickers) {
    process::SpawnOptions options;
    options.argv = argv;
    options.env = env;
    options.out = process::Stdio::capture();
    options.err = process::Stdio::capture();
    Result<process::Completed> done = process::run(options);
    // No result means the program could not be run at all, for example because it is not
    // installed. The next one is tried, and the reasons are joined as "zenity: reason; kdialog:
    // reason".
    if (!done) {
      if (!failures.empty()) failures += "; ";
      failures += argv[0] + ": " + done.error().text();
      continue;
    }
    const std::string out = text::to_lossy_utf8(done->out);
    // The dialogs end the printed path with a newline, which must not become part of the folder
    // name.
    const std::string_view chosen = text::trim(out);
    if (done->status.success()) {
      if (chosen.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::string(chosen));
    }
    // A picker that fails silently was cancelled by the player; one that says something is broken.
    if (chosen.empty()) return std::optional<std::string>();
  }
  return fail(
      "Selection de dossier native indisponible. Installez zenity/kdialog/yad ou utilisez le champ manuel. "
      "(" +
      failures + ")");
}

}  // namespace ov
