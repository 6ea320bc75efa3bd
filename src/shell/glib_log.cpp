/*
 * Passes GLib's structured log records to the launcher's log: the writer picks the domain and
 * message out of the fields, maps the level and applies the log's own filter.
 */
#include "shell/glib_log.hpp"

#include <glib.h>

#include <mutex>
#include <string_view>

#include "platform/log/log.hpp"

namespace ov::shell {

namespace {

log::Level level_of(GLogLevelFlags flags) {
  // The most severe bit decides, so a warning that also carries the fatal flag stays Warn.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) {
  std::string_view domain = "glib";
  std::string_view message;
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key = fields[i].key;
    if (fields[i].value == nullptr) continue;
    const auto* value = static_cast<const char*>(fields[i].value);
    // A negative length marks a NUL-terminated string; otherwise it is the byte count.
    const std::string_view text = fields[i].length < 0
                                      ? std::string_view(value)
                                      : std::string_view(value, static_cast<std::size_t>(fields[i].length));
    if (key == "GLIB_DOMAIN") {
      domain = text;
    } else if (key == "MESSAGE") {
      message = text;
    }
  }
  const log::Level level = level_of(flags);
  if (log::enabled(level, domain)) log::write(level, domain, message);
  // Filtered records count as handled too.
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() {
  // GLib accepts a writer function only once per process.
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(write_record, nullptr, nullptr); });
}

}  // namespace ov::shell
