/*
 * Turns progress records of a Java download into JSON events. A producer calls a ProgressEmitter,
 * and the one from context_emitter() passes each record through to_json() to the context's event
 * channel and returns the delivery's status to the producer.
 */
#include "java_runtime/download_progress.hpp"

#include "app/context.hpp"

namespace ov::java_runtime {

nlohmann::ordered_json to_json(const JavaDownloadProgress& p) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["percentage"] = p.percentage;
  out["downloaded"] = p.downloaded;
  out["total"] = p.total;
  out["speed"] = p.speed;
  out["elapsed"] = p.elapsed;
  out["remaining"] = p.remaining;
  out["status"] = p.status;
  out["message"] = p.message ? nlohmann::ordered_json(*p.message) : nlohmann::ordered_json(nullptr);
  out["provider"] = p.provider ? nlohmann::ordered_json(*p.provider) : nlohmann::ordered_json(nullptr);
  return out;
}

Status emit_java_download_progress(Context& ctx, const JavaDownloadProgress& progress) {
  return ctx.emit("java_download_progress", to_json(progress));
}

ProgressEmitter context_emitter(Context& ctx) {
  // The context is captured by reference, so it must outlive the emitter and every copy of it.
  return [&ctx](const JavaDownloadProgress& p) { return emit_java_download_progress(ctx, p); };
}

JavaDownloadProgress finished_step(std::string status, std::string message, std::string provider,
                                   std::uint64_t size) {
  JavaDownloadProgress p;
  p.percentage = 100;
  p.downloaded = size;
  p.total = size;
  p.status = std::move(status);
  p.message = std::move(message);
  p.provider = std::move(provider);
  return p;
}

}  // namespace ov::java_runtime
