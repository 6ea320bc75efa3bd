// Which curl interface carries the clients: pooled easy handles, each request on its caller's thread (the
// client as built), against one multi handle driven by a thread of its own that callers hand requests to.
// Workloads: many small GETs, and a few large parallel GETs. Usage: http_interface_bench [small GETs = 4000]
#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "app/build_settings.hpp"
#include "bench_servers.hpp"
#include "platform/http/clients.hpp"
#include "startup/http_settings.hpp"

namespace {

using namespace ov;
using Clock = std::chrono::steady_clock;

// The multi-handle design, with the same per-transfer work as the client: a head callback, a body callback
// and a progress callback that reads the clock. Bodies are counted, not kept, on both sides.
class MultiDriver {
 public:
  // The thread starts inside the initializer list and uses the other members at once, so thread_
  // must stay the last member declared: members are initialized in declaration order.
  MultiDriver() : multi_(curl_multi_init()), thread_([this] { loop(); }) {}
  ~MultiDriver() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    // The thread may be asleep in curl_multi_poll; without this wakeup it would notice stop_ only
    // when the poll ends by itself, up to a second later. The join must come before the clean-up,
    // since the loop uses the same handles.
    curl_multi_wakeup(multi_);
    thread_.join();
    for (CURL* h : idle_) curl_easy_cleanup(h);
    curl_multi_cleanup(multi_);
  }

  // The body's size, or -1 on failure.
  std::future<long long> get(const http::Url& url) {
    auto job = std::make_unique<Job>();
    job->url = &url;
    // The future has to be taken before the job is moved into the queue, where the driver thread
    // may finish and destroy it.
    auto fut = job->done.get_future();
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(job));
    }
    // A wakeup sent while the thread is not polling makes its next poll return at once, so a job
    // queued between the swap and the poll in loop is not left waiting.
    curl_multi_wakeup(multi_);
    return fut;
  }

 private:
  // State of one transfer. It is owned by the queue, then by the easy handle's private pointer
  // while curl runs, then by loop again; curl writes to errbuf and the callbacks write through the
  // same pointer, so its address must not change meanwhile.
  struct Job {
    const http::Url* url;
    std::promise<long long> done;
    long long received = 0;
    int status = 0;
    Clock::time_point last = Clock::now();
    char errbuf[CURL_ERROR_SIZE];
  };

  static size_t on_header(char*, size_t size, size_t n, void* user) {
    static_cast<Job*>(user)->last = Clock::now();
    return size * n;
  }
  // Returning the full size tells curl that the data was taken; any other count would make it end
  // the transfer with a write error.
  static size_t on_data(char*, size_t size, size_t n, void* user) {
    auto* job = static_cast<Job*>(user);
    job->last = Clock::now();
    job->received += static_cast<long long>(size * n);
    return size * n;
  }
  // A nonzero result aborts the transfer. The limit is on silence, not on total time: each header
  // or body piece moves last forward, so a long download goes on as long as gaps stay within 60
  // seconds.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* job = static_cast<Job*>(user);
    return Clock::now() - job->last > std::chrono::seconds(60) ? 1 : 0;
  }

  // Runs on the driver thread only, which is why idle_ and routes_ need no lock. It prefers a used
  // easy handle and sets every option again.
  void start(std::unique_ptr<Job> job) {
    CURL* h;
    if (!idle_.empty()) {
      h = idle_.back();
      idle_.pop_back();
    } else {
      h = curl_easy_init();
    }
    // Clears the options of the previous transfer, among them pointers to a Job that has since
    // been destroyed.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_CURLU, job->url->handle());
    // Keeps curl from using signals for timeouts, which would be unsafe in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // The body arrives as sent, without decompression, so received counts the bytes of the content
    // as the server encoded it.
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "bench");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 20000L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, job->errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, job.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, job.get());
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, job.get());
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_PRIVATE, job.get());
    const auto routing = http::testing::routing();
    if (!routes_) {
      routes_.reset(curl_slist_append(
          nullptr, (routing->hosts[0] + "::127.0.0.1:" + std::to_string(routing->port)).c_str()));
    }
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, routes_.get());
    curl_easy_setopt(h, CURLOPT_CAINFO, routing->ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_multi_add_handle(multi_, h);
    // From here the handle's private pointer stands for ownership; loop takes the Job back when
    // the transfer is done.
    job.release();
  }

  // Each turn starts the queued jobs, lets curl do what it can without blocking, settles finished
  // transfers and then sleeps. Stopping does not wait for outstanding transfers, so callers must
  // have collected their futures before the driver is destroyed.
  void loop() {
    for (;;) {
      std::deque<std::unique_ptr<Job>> batch;
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        // Swapping the whole queue out keeps the lock short, so callers are not held up while
        // handles are being set up.
        batch.swap(pending_);
      }
      for (auto& job : batch) start(std::move(job));
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Job* raw = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
        std::unique_ptr<Job> job(raw);
        long status = 0;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status);
        // A completed transfer with another status, such as 404, also gives -1, so the size of an
        // error page is never taken for a body.
        job->done.set_value(msg->data.result == CURLE_OK && status == 200 ? job->received : -1);
        curl_multi_remove_handle(multi_, msg->easy_handle);
        idle_.push_back(msg->easy_handle);
      }
      // Sleeps until a socket is ready, a curl timer is due, a wakeup arrives or one second has
      // passed.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };

  CURLM* multi_;
  std::mutex mutex_;
  std::deque<std::unique_ptr<Job>> pending_;
  bool stop_ = false;
  std::vector<CURL*> idle_;
  std::unique_ptr<curl_slist, SlistFree> routes_;  // kept while transfers run: curl does not copy it
  std::thread thread_;
};

// The pooled side's counterpart to MultiDriver::get: the transfer's result comes back to the
// calling thread, with the same -1 on failure.
long long counted_get(const http::Client& client, const http::Url& url) {
  long long received = 0;
  http::Request req;
  req.on_body = [&](std::string_view piece) -> Status {
    received += static_cast<long long>(piece.size());
    return {};
  };
  auto r = client.send(url, std::move(req));
  return r && r->status == 200 ? received : -1;
}

// Requests per second with `threads` callers sharing `count` GETs; false when a GET failed.
template <class Fetch>
double rate(int threads, int count, Fetch fetch, long long expected) {
  // Threads draw tickets from this counter instead of getting fixed shares, so a fast thread takes
  // more GETs. With count 50, tickets 0 to 49 are fetched and each thread stops at its first
  // ticket of 50 or more.
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      while (next.fetch_add(1) < count) {
        if (fetch() != expected) failed = true;
      }
    });
  }
  for (auto& t : pool) t.join();
  // One wrong size turns the whole rate into -1. The time includes starting and joining the
  // threads.
  return failed ? -1 : count / bench::seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  ov::configure_http(ov::build_settings());
  const int small_count = argc > 1 ? std::atoi(argv[1]) : 4000;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  bench::Servers servers;
  const std::string small(1024, 'x');
  servers.stand_in.write_file("small.bin", small);
  constexpr uint64_t kLarge = 256ull << 20;
  bench::write_big_file(servers.stand_in.root() / "large.bin", kLarge);
  const std::string host = build_settings().trusted_hosts[0];
  const auto small_url = *http::Url::parse("https://" + host + "/small.bin");
  const auto large_url = *http::Url::parse("https://" + host + "/large.bin");

  struct Target {
    const char* name;
    uint16_t port;
  };
  for (const Target& t : {Target{"python stand-in", servers.stand_in.port()},
                          Target{"static C++ server", servers.static_server.port()}}) {
    servers.route_to(t.port);
    std::printf("%s\n", t.name);
    for (int threads : {1, 8, 32}) {
      auto client = *http::build_http_client();
      MultiDriver driver;
      auto pooled = [&] { return counted_get(*client, small_url); };
      auto multi = [&] { return driver.get(small_url).get(); };
      const int count = t.port == servers.stand_in.port() ? small_count / 4 : small_count;
      rate(threads, 50, pooled, 1024);  // warm both connection caches
      rate(threads, 50, multi, 1024);
      const double a = rate(threads, count, pooled, 1024);
      const double b = rate(threads, count, multi, 1024);
      std::printf(
          "  %4d GETs of 1 KiB, %2d threads: easy handles %8.0f req/s   multi thread %8.0f req/s   "
          "ratio %.2f\n",
          count, threads, a, b, a / b);
    }
    for (int threads : {1, 4, 8}) {
      auto client = *http::build_http_client();
      MultiDriver driver;
      auto pooled = [&] { return counted_get(*client, large_url); };
      auto multi = [&] { return driver.get(large_url).get(); };
      // As many GETs as threads, so one request per second stands for 268.4 MB/s once multiplied
      // by mb below.
      const double a = rate(threads, threads, pooled, kLarge);
      const double b = rate(threads, threads, multi, kLarge);
      const double mb = static_cast<double>(kLarge) / 1e6;
      std::printf(
          "  %d x 256 MiB in parallel:        easy handles %8.0f MB/s    multi thread %8.0f MB/s    "
          "ratio %.2f\n",
          threads, a * mb, b * mb, a / b);
    }
  }
  return 0;
}
