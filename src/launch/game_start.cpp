// The start of the game process: its log file, its logged command line, its environment and the spawn.
#include "launch/game_start.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <ctime>
#include <system_error>

#include "launch/command_line_redaction.hpp"
#include "launch/placeholders.hpp"
#include "launch/session_token.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"

namespace ov::launch {
namespace {

namespace stdfs = std::filesystem;

// Builds the Java command line and environment for one launch, opens its log and spawns the
// process. start_game and command_line_refusal share add_error_file, program_arguments and
// game_environment, so the size that is measured matches the program that is run, and a change to
// what is passed belongs in those helpers. start_game does not measure the bounds itself;
// command_line_refusal answers that separately from the same inputs. The session token travels
// through the environment and not the arguments, and each copy made here is wiped before
// start_game returns.
const std::string kGameStartLog = log::module_target("launch::orchestrator");
constexpr std::string_view kErrorFileOption = "-XX:ErrorFile=";

tl::unexpected<LaunchError> start_error(Error cause, std::string context) {
  return tl::unexpected(LaunchError::other(std::move(cause).context(std::move(context))));
}

// Wipes the token on every way out of start_game.
struct TokenWiper {
  // Refers to the token inside the command, so the command has to outlive the wiper.
  std::optional<std::string>& token;
  std::string env_entry;
  ~TokenWiper() {
    if (token) wipe_secret(*token);
    wipe_secret(env_entry);
  }
};

// An option already present wins, whatever path it names. The JVM itself replaces %p with its pid.
void add_error_file(std::vector<std::string>& jvm_args, const stdfs::path& logs_dir) {
  const bool has_error_file = std::any_of(jvm_args.begin(), jvm_args.end(),
                                          [](const auto& a) { return a.starts_with(kErrorFileOption); });
  if (!has_error_file)
    jvm_args.push_back(std::string(kErrorFileOption) + fs::path_to_lossy(logs_dir / "hs_err_%p.log"));
}

// The order matters to Java: what follows the main class goes to the game, so a JVM option placed
// after it would not reach the JVM.
std::vector<std::string> program_arguments(const GameCommand& command) {
  std::vector<std::string> argv;
  argv.reserve(command.jvm_args.size() + command.game_args.size() + 2);
  // The working folder changes, so a relative Java path would name another file.
  std::error_code ec;
  argv.push_back(fs::path_to_lossy(stdfs::absolute(command.java, ec)));
  // On failure absolute returns an empty path, so the path is put back as it was given.
  if (ec) argv.back() = command.java.string();
  argv.insert(argv.end(), command.jvm_args.begin(), command.jvm_args.end());
  argv.push_back(command.main_class);
  argv.insert(argv.end(), command.game_args.begin(), command.game_args.end());
  return argv;
}

}  // namespace

std::optional<std::string> exec_bounds_refusal(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env) {
  // front() below needs at least one element.
  if (argv.empty()) return std::nullopt;
  std::size_t total = argv.front().size() + 1;  // the path the kernel copies before the arguments
  for (const auto* list : {&argv, &env}) {
    for (const std::string& entry : *list) {
      if (entry.size() > kMaxArgumentBytes) return std::string(kArgumentTooLongText);
      // With 8-byte pointers, argv {"/j", "-a"} and env {"A=b"} give 3 for the path, then 11, 11
      // and 12: 37 in total.
      total += entry.size() + 1 + sizeof(char*);
    }
  }
  if (total > kMaxCommandLineBytes) return std::string(kCommandLineTooLongText);
  return std::nullopt;
}

std::optional<std::string> command_line_refusal(const GameCommand& command, const stdfs::path& logs_dir) {
  GameCommand sized{
      command.java, command.jvm_args, command.main_class, command.game_args, {}, {}, {}, {}, {}};
  add_error_file(sized.jvm_args, logs_dir);
  std::vector<std::string> env = game_environment(process::current_environment());
  // Only the entry's length counts here: the token itself is not copied.
  if (command.session_token)
    env.emplace_back(kSessionVariable.size() + 1 + command.session_token->size(), 'x');
  return exec_bounds_refusal(program_arguments(sized), env);
}

std::string game_log_file_name(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  // The stamp takes 15 characters for a four-digit year, well within the buffer. Two launches in
  // the same second get the same name.
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return "minecraft-" + std::string(stamp, n) + ".log";
}

std::string list_notation(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : args[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

std::vector<std::string> game_environment(std::vector<std::string> inherited) {
  for (std::string_view name : kGameHiddenVariables) process::unset_env(inherited, name);
  return inherited;
}

void wipe_secret(std::string& secret) {
  // A plain memset before the memory is released may be optimised away; OPENSSL_cleanse is not. It
  // has to run before clear(), while the old length no longer matters.
  if (secret.capacity() > 0) OPENSSL_cleanse(secret.data(), secret.capacity());
  secret.clear();
}

tl::expected<StartedGame, LaunchError> start_game(GameCommand command, const stdfs::path& logs_dir) {
  // Declared before the other locals, so it is destroyed after them and also covers the early
  // returns.
  TokenWiper wiper{command.session_token, {}};

  std::error_code ec;
  stdfs::create_directories(logs_dir, ec);
  if (ec) return start_error(os_error(ec.value()), "Création logs_dir: " + fs::path_to_lossy(logs_dir));
  add_error_file(command.jvm_args, logs_dir);

  const stdfs::path log_path = logs_dir / game_log_file_name(std::chrono::system_clock::now());
  fs::UniqueFd log_fd(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!log_fd) return start_error(last_os_error(), "Création log: " + fs::path_to_lossy(log_path));
  // A file left by an earlier launch in the same second keeps its own mode otherwise.
  ::fchmod(log_fd.get(), 0600);
  // A duplicate shares the file offset with the first descriptor, so stdout and stderr follow each
  // other in the log. Opening the file twice would let them overwrite each other.
  fs::UniqueFd err_fd(::fcntl(log_fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!err_fd) return start_error(last_os_error(), "Duplication descripteur log");

  log::info(kGameStartLog, "Lancement Minecraft (loader={}, version={}, main={})", command.loader_name,
            command.version_id, command.main_class);
  // Redaction comes before the quoting, since escaping would alter a secret that holds a quote or
  // a backslash.
  log::debug(kGameStartLog, "JVM args: {}",
             list_notation(redact_command_line(command.jvm_args, command.secret_values)));
  log::debug(kGameStartLog, "Game args: {}",
             list_notation(redact_command_line(command.game_args, command.secret_values)));

  process::SpawnOptions options;
  options.argv = program_arguments(command);
  options.env = game_environment(process::current_environment());
  if (command.session_token) {
    if (Status valid = validate_launcher_session_token(*command.session_token); !valid) {
      return tl::unexpected(LaunchError::text_of(valid.error().text()));
    }
    // The exact size is reserved first: growing during the appends would free a buffer that still
    // holds part of the token.
    wiper.env_entry.reserve(kSessionVariable.size() + 1 + command.session_token->size());
    wiper.env_entry.append(kSessionVariable).append("=").append(*command.session_token);
    // This empties the string but leaves the optional engaged, so the test after the spawn still
    // holds.
    wipe_secret(*command.session_token);
    // This is a second copy, and it must stay the last entry: the wipe after the spawn reaches it
    // through back().
    options.env.push_back(wiper.env_entry);
  }
  options.cwd = command.game_dir;
  options.in = process::Stdio::inherit();
  options.out = process::Stdio::to_fd(log_fd.get());
  options.err = process::Stdio::to_fd(err_fd.get());
  options.own_process_group = false;

  Result<process::Child> child = process::spawn(options);
  // Done before the result is looked at, so a failed spawn wipes its copy too.
  if (command.session_token) wipe_secret(options.env.back());
  if (!child) {
    return tl::unexpected(
        LaunchError::text_of("Démarrage de Java échoué (vérifiez Java 17/21). " + child.error().text()));
  }
  return StartedGame{std::move(*child), log_path};
}

}  // namespace ov::launch
