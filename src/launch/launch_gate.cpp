// The launch gate: the recorded update state, the inline check when none ran, and the verdict.
#include "launch/launch_gate.hpp"

#include "app/app_state.hpp"
#include "app/context.hpp"
#include "platform/log/log.hpp"
#include "platform/text/trim.hpp"
#include "updater/check.hpp"
#include "updater/versions.hpp"

namespace ov::launch {
namespace {

// Decides whether a launch may go ahead. evaluate_launch_gate copies the recorded update state,
// runs a check when that record is not marked as checked, copies the state again and lets verdict
// turn it into a LaunchBlock, which becomes a failed Status with the player's text. The check
// hands its findings over through the shared record in the context, so the second copy must come
// after it.
const std::string kLaunchGateLog(log::kCommands);

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The copy is made while the guard from lock() is alive and the guard ends on return, so no lock
// is held while the check runs.
PendingUpdateInfo copy_pending(Context& ctx) {
  auto ref = ctx.launch_gate().pending.lock();
  return *ref;
}

LaunchBlock verdict(const PendingUpdateInfo& info) {
  // A critical update wins over the version comparison and blocks even when its own version is
  // unknown.
  if (info.critical) return CriticalUpdatePending{info.critical_version};
  if (!info.min_version || !info.current_version) return {};
  const std::string min(text::trim(*info.min_version));
  const std::string current(text::trim(*info.current_version));
  if (min.empty() || current.empty()) return {};
  const auto min_parts = parse_version_parts(min);
  const auto current_parts = parse_version_parts(current);
  // A version that is absent, blank or cannot be parsed gives no block; a refusal needs two
  // readable versions.
  if (!min_parts || !current_parts || !launcher_version_below(*current_parts, *min_parts)) return {};
  return BelowMinVersion{current, min};
}

}  // namespace

std::string launch_block_debug(const LaunchBlock& block) {
  if (const auto* c = std::get_if<CriticalUpdatePending>(&block))
    return "CriticalUpdatePending { version: " + (c->version ? "Some(" + quoted(*c->version) + ")" : "None") + " }";
  if (const auto* b = std::get_if<BelowMinVersion>(&block))
    return "BelowMinVersion { current: " + quoted(b->current) + ", min_version: " + quoted(b->min_version) + " }";
  return "None";
}

std::string launch_block_text(const LaunchBlock& block) {
  if (const auto* c = std::get_if<CriticalUpdatePending>(&block)) {
    const std::string version = c->version ? " (version " + *c->version + ")" : "";
    return "Mise à jour critique requise" + version +
           ". Le lancement est bloqué tant que cette mise à jour n'est pas installée.";
  }
  if (const auto* b = std::get_if<BelowMinVersion>(&block))
    return "Votre launcher (" + b->current + ") est trop ancien (version minimale requise : " + b->min_version +
           "). Mettez à jour pour pouvoir jouer.";
  return {};
}

std::optional<std::vector<std::uint64_t>> parse_version_parts(std::string_view text) {
  return updater::parse_version(text);
}

bool launcher_version_below(const std::vector<std::uint64_t>& current, const std::vector<std::uint64_t>& minimum) {
  const std::size_t n = std::max(current.size(), minimum.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t c = i < current.size() ? current[i] : 0;
    const std::uint64_t m = i < minimum.size() ? minimum[i] : 0;
    // The first differing part decides: {2, 0} is below {2, 0, 40} because its missing third part
    // counts as 0, while {2, 1} is not, as 1 against 0 settles it at the second part.
    if (c != m) return c < m;
  }
  return false;
}

Status evaluate_launch_gate(Context& ctx, const InlineUpdateCheck& check) {
  if (!copy_pending(ctx).checked) {
    // An empty function falls back to the updater's own check, whose returned info is dropped here
    // because the verdict reads the gate's record.
    const Status checked = check ? check(ctx) : [&]() -> Status {
      auto info = updater::check_for_update(ctx);
      if (!info) return fail(info.error());
      return {};
    }();
    if (checked) {
      log::info(kLaunchGateLog, "launch_minecraft: launch-gate armé inline (aucun check préalable).");
    } else {
      // There is no return here: the verdict below still runs, so a block already in the record
      // refuses even after a failed check.
      log::warn(
          kLaunchGateLog,
          "launch_minecraft: contrôle inline du launch-gate impossible ({}); hors-ligne supposé, lancement "
          "autorisé en fail-soft.",
          checked.error().text());
    }
  }
  const LaunchBlock block = verdict(copy_pending(ctx));
  if (std::holds_alternative<std::monostate>(block)) return {};
  log::warn(kLaunchGateLog, "launch_minecraft refusé par le launch-gate: {}", launch_block_debug(block));
  // The code lets the page offer the update itself, whatever the wording.
  return fail("[LAUNCHER_GATE_UPDATE_REQUIRED] " + launch_block_text(block));
}

}  // namespace ov::launch
