// GLib's log records (GTK, WebKit and the other GLib-based libraries) routed into the launcher's log.
#pragma once

namespace ov::shell {

// Installs the writer once; records come in under their log domain ("glib" when they have none).
void route_glib_log();

}  // namespace ov::shell
