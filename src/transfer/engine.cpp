#include "transfer/engine.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/http/clients.hpp"
#include "platform/log/log.hpp"
#include "transfer/bundle.hpp"
#include "transfer/download_file.hpp"
#include "transfer/path_texts.hpp"
#include "transfer/paths.hpp"

namespace ov::transfer {

namespace stdfs = std::filesystem;

namespace {

// Plan indexes admitted (holding a player slot when there is a player limit) and waiting for a slot of their
// kind, each kind in plan order.
class SlotQueue {
 public:
  SlotQueue(const std::vector<bool>& is_large, const FileSlots& slots) : is_large_(is_large), slots_(slots) {
    std::lock_guard lock(mutex_);
    admit_locked();
  }

  // Runs jobs until no entry is left to start, or one answers that the plan ends.
  void work(const std::function<bool(std::size_t)>& job) {
    std::unique_lock lock(mutex_);
    for (;;) {
      int kind = -1;
      cv_.wait(lock, [&] {
        kind = eligible_locked();
        return ended_ || kind >= 0 || drained_locked();
      });
      if (ended_ || kind < 0) return;
      const std::size_t index = waiting_[kind].front();
      waiting_[kind].pop_front();
      ++running_[kind];
      // Jobs become startable only when one ends, and the worker that ran it looks again itself: an idle
      // worker is woken only for a job still startable after this one, and all of them at the end.
      if (drained_locked()) {
        cv_.notify_all();
      } else if (eligible_locked() >= 0) {
        cv_.notify_one();
      }
      lock.unlock();
      const bool go_on = job(index);
      lock.lock();
      --running_[kind];
      --admitted_;
      if (!go_on) {
        // The idle workers leave now, the busy ones when their job ends.
        ended_ = true;
        cv_.notify_all();
        return;
      }
      admit_locked();
    }
  }

 private:
  std::size_t limit(int kind) const { return kind == 1 ? slots_.large : slots_.small; }

  // The kind whose head may start now; the earlier head in plan order when both may.
  int eligible_locked() const {
    int best = -1;
    for (int kind : {0, 1}) {
      if (waiting_[kind].empty() || running_[kind] >= limit(kind)) continue;
      if (best < 0 || waiting_[kind].front() < waiting_[best].front()) best = kind;
    }
    return best;
  }

  bool drained_locked() const {
    return next_ == is_large_.size() && waiting_[0].empty() && waiting_[1].empty();
  }

  void admit_locked() {
    while (next_ < is_large_.size() && (!slots_.player || admitted_ < *slots_.player)) {
      const int kind = is_large_[next_] ? 1 : 0;
      waiting_[kind].push_back(next_++);
      ++admitted_;
    }
  }

  const std::vector<bool>& is_large_;
  const FileSlots slots_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::size_t> waiting_[2];
  std::size_t running_[2] = {0, 0};
  std::size_t next_ = 0;
  std::size_t admitted_ = 0;
  bool ended_ = false;
};

// The staging folder, which must exist, resolved: destinations are compared below it.
Result<stdfs::path> staging_root(const stdfs::path& staging) {
  auto root = canonical_path(staging);
  if (!root) return fail(path_texts::root_unreachable(staging, root.error().text()));
  return std::move(*root);
}

// The resolved destination; a path that does not resolve keeps its own text (its task reports the refusal).
std::string destination_key(const DestinationResolver& destinations, const std::string& path) {
  if (auto destination = destinations.resolve(path)) return destination->native();
  return "\n" + path;  // no resolved path holds a line feed at its start
}

// Of entries naming one file only the last is kept: two transfers on one ".tmp" would corrupt each other.
std::vector<PlanEntry> keep_last_per_key(std::vector<PlanEntry> entries, const DestinationResolver& destinations) {
  std::set<std::string> seen;
  std::vector<bool> keep(entries.size(), false);
  for (std::size_t i = entries.size(); i-- > 0;)
    keep[i] = seen.insert(destination_key(destinations, entries[i].path)).second;
  std::vector<PlanEntry> kept;
  kept.reserve(seen.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (keep[i]) kept.push_back(std::move(entries[i]));
  }
  return kept;
}

// Refuses a file named as another's temporary (or as the bundle archive): the steps would delete it.
Status refuse_clashes(const std::vector<PlanEntry>& entries, const stdfs::path& root,
                      const DestinationResolver& destinations) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back(destination_key(destinations, e.path));
  const std::set<std::string> all(keys.begin(), keys.end());
  const std::string archive = (root / kBundleArchiveName).native();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& key = keys[i];
    // The per-file and bundle steps write beside each file under these names and remove them first.
    const bool clash = key == archive || all.count(key + ".tmp") != 0 || all.count(key + ".bundletmp") != 0;
    if (clash) {
      return fail("Plan de téléchargement refusé: le nom temporaire de " + entries[i].path +
                  " est celui d'un autre fichier du plan");
    }
  }
  return {};
}

// The plan's entries, checked, in their file slots.
Status download_in_slots(std::vector<PlanEntry> entries, std::optional<std::uint32_t> concurrency,
                         const stdfs::path& root, const DestinationResolver& destinations,
                         const ProgressSender& progress, runtime::Clock& clock, const std::atomic<bool>* stop);

}  // namespace

void run_in_file_slots(const std::vector<bool>& is_large, const FileSlots& slots,
                       const std::function<bool(std::size_t)>& job) {
  if (is_large.empty()) return;
  const std::size_t large = static_cast<std::size_t>(std::count(is_large.begin(), is_large.end(), true));
  std::size_t workers = std::min(slots.small, is_large.size() - large) + std::min(slots.large, large);
  if (slots.player) workers = std::min(workers, *slots.player);
  if (workers == 0) workers = 1;

  SlotQueue queue(is_large, slots);
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  // Any worker serves both kinds, so fewer threads than slots (when one cannot start) still finishes the
  // plan, more slowly; this thread is one of them.
  for (std::size_t i = 1; i < workers; ++i) {
    try {
      threads.emplace_back([&] { queue.work(job); });
    } catch (const std::system_error&) {
      break;
    }
  }
  queue.work(job);
  for (auto& t : threads) t.join();
}

namespace {

bool is_disk_full(const std::optional<Error>& outcome) {
  return outcome && outcome->kind == ErrorKind::DiskFull;
}

// One file's task; its error, if any, an exception included.
std::optional<Error> fetch_one(const stdfs::path& root, const PlanEntry& entry,
                               std::optional<std::uint32_t> concurrency, const ProgressSender& progress,
                               const TransferContext& context) {
  try {
    if (Status s = download_file_task(root, entry, concurrency, progress, context); !s) {
      return std::move(s).error();
    }
  } catch (const std::exception& e) {
    return Error("Panic dans la tache: download_file_task " + entry.path + ": " + e.what());
  } catch (...) {
    return Error("Panic dans la tache: download_file_task " + entry.path);
  }
  return std::nullopt;
}

Status download_in_slots(std::vector<PlanEntry> entries, std::optional<std::uint32_t> concurrency,
                         const stdfs::path& root, const DestinationResolver& destinations,
                         const ProgressSender& progress, runtime::Clock& clock, const std::atomic<bool>* stop) {
  FileSlots slots;
  if (concurrency && *concurrency != 0) {
    log::info(log::kTransfer, "Téléchargements parallèles bornés à {} par le réglage joueur.", *concurrency);
    slots.player = *concurrency;
  }
  auto requests = std::make_shared<runtime::FifoSemaphore>(kRequestPermits);
  std::shared_ptr<http::Client> client = OV_TRY(http::build_http_client());

  runtime::WorkerPool chunk_tasks("chunks", runtime::WorkerPool::kUnbounded, std::chrono::seconds(5));
  const TransferContext context{client, requests, &chunk_tasks, &clock, stop, &destinations};
  std::vector<bool> is_large;
  is_large.reserve(entries.size());
  for (const auto& e : entries) is_large.push_back(e.size >= kSmallFileBelow);

  std::vector<std::optional<Error>> outcomes(entries.size());
  run_in_file_slots(is_large, slots, [&](std::size_t i) {
    if (stop_requested(stop)) {
      outcomes[i] = Error(kTransferStopped);
      return true;
    }
    outcomes[i] = fetch_one(root, entries[i], concurrency, progress, context);
    // Without room on the disk a file started now could only fail the same way.
    return !is_disk_full(outcomes[i]);
  });
  // The full disk is the run's answer: it is why the files left unstarted were not fetched.
  const auto full = std::find_if(outcomes.begin(), outcomes.end(), is_disk_full);
  if (full != outcomes.end()) return fail(std::move(**full));
  if (stop_requested(stop)) return fail(kTransferStopped);
  for (auto& outcome : outcomes) {
    if (outcome) return fail(std::move(*outcome));
  }
  return {};
}

}  // namespace

Status download_plan_files(PlanDownload plan, runtime::WorkerPool& blocking, runtime::Clock& clock) {
  const stdfs::path root = OV_TRY(staging_root(plan.staging));
  const DestinationResolver destinations(root);
  plan.entries = keep_last_per_key(std::move(plan.entries), destinations);
  OV_TRY_VOID(refuse_clashes(plan.entries, root, destinations));
  const std::atomic<bool>* stop = plan.stop.get();
  if (plan.from && !stop_requested(stop)) {
    WantedMap wanted;
    for (const auto& e : plan.entries) wanted[e.path] = WantedFile{e.sha256, e.size};
    auto staged = fetch_and_stage_bundle(blocking, plan.base_url, *plan.from, plan.platform, plan.staging,
                                         std::move(wanted), plan.progress, stop);
    if (staged) {
      std::erase_if(plan.entries, [&](const PlanEntry& e) { return staged->paths.count(e.path) != 0; });
      log::info(log::kCommands, "Bundle: {} fichier(s)/{} octets servis, {} fichier(s) restants en per-file.",
                staged->paths.size(), staged->bytes, plan.entries.size());
    }
  }
  // The entries left are those already checked, less the ones the bundle staged.
  return download_in_slots(std::move(plan.entries), plan.concurrency, root, destinations, plan.progress, clock,
                           stop);
}

}  // namespace ov::transfer
