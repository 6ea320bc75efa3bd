/*
 * Puts an icon with a menu in the desktop's tray through an appindicator library loaded at run
 * time. create_menu must succeed before build, which refuses to go on without a menu; build then
 * writes the icon image to disk, creates the indicator and activates it. A click travels from
 * on_item, which reads the id stored on the entry, through activate to the callback in spec_. The
 * entries hold a raw pointer to the Tray, so it must keep its address while they exist.
 */
#include "shell/tray.hpp"

#include <dlfcn.h>

#include <string>

#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"
#include "updater/linux_install.hpp"

#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is the result type.
#undef Status

namespace ov::shell {

namespace {

const std::string kTrayLog = log::module_target("shell");

// The few entry points used, with the library's own enum values.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
using NewWithPath = void* (*)(const char* id, const char* icon_name, int category,
                              const char* icon_theme_path);
using SetStatus = void (*)(void* indicator, int status);
using SetMenu = void (*)(void* indicator, GtkMenu* menu);
using SetTitle = void (*)(void* indicator, const char* title);

// create_menu stores each entry's id under this key and on_item reads it back.
constexpr const char* kItemIdKey = "ov-tray-item-id";
// Asked when the window is closed; a host that does not answer by then shows nothing.
constexpr int kHostQueryTimeoutMs = 500;

Result<std::string> write_icon(const TrayIcon& icon, const std::string& dir, const std::string& name) {
  OV_TRY_VOID(fs::create_dir_all(dir));
  // The pixels are borrowed, which suffices because the pixbuf is gone before this function
  // returns. Rows must be packed without padding: a 32 by 32 icon takes 4096 bytes.
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  const std::string path = dir + "/" + name + ".png";
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error != nullptr ? error->message : "cannot write the icon";
    g_clear_error(&error);
    return fail(text);
  }
  return path;
}

// A StatusNotifier host (a panel) is registered with the session's watcher.
bool status_notifier_host_registered() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  // The no-auto-start flag keeps the question from launching a watcher; a missing watcher, an
  // error or a timeout all read as no host. The caller is blocked meanwhile.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kHostQueryTimeoutMs, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The property arrives as a variant of any type, so the type is checked before the boolean is
  // read.
  const bool registered =
      value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

// Without a watcher the library falls back to an XEmbed icon, shown only where a system tray owns its
// selection.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // The tray selection is named per screen: screen 0 gives "_NET_SYSTEM_TRAY_S0". An owner other
  // than None means a tray is running.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(XDefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

}  // namespace

bool Tray::shown() const {
  // Asked afresh on each call, since panels come and go. Nothing is queried before the indicator
  // is built, and X only when D-Bus reports no host.
  return built() && (status_notifier_host_registered() || xembed_tray_present());
}

Status Tray::create_menu(std::span<const TrayMenuItem> items) {
  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return fail("failed to create the tray menu");
  for (const TrayMenuItem& item : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    if (entry == nullptr) return fail("failed to create the tray menu item " + item.id);
    // The entry owns this copy and frees it with itself, so the items need not outlive the call.
    g_object_set_data_full(G_OBJECT(entry), kItemIdKey, g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(on_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  // For a GtkMenu this makes the entries visible without popping up the menu itself.
  gtk_widget_show_all(menu);
  // Stored only once all entries exist, so a failure midway leaves menu_ as it was. Sinking the
  // floating reference makes the menu ours.
  menu_ = GTK_WIDGET(g_object_ref_sink(menu));
  return {};
}

Status Tray::build(TraySpec spec, const std::string& icon_dir) {
  spec_ = std::move(spec);
  if (menu_ == nullptr) return fail("no tray menu");
  const auto library = find_tray_library();
  if (!library) return fail("no appindicator library found");
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call. The handle is kept
  // open because the indicator goes on running the library's code.
  void* handle = ::dlopen(library->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(::dlerror());
  auto new_with_path = reinterpret_cast<NewWithPath>(::dlsym(handle, "app_indicator_new_with_path"));
  auto set_status = reinterpret_cast<SetStatus>(::dlsym(handle, "app_indicator_set_status"));
  auto set_menu = reinterpret_cast<SetMenu>(::dlsym(handle, "app_indicator_set_menu"));
  auto set_title = reinterpret_cast<SetTitle>(::dlsym(handle, "app_indicator_set_title"));
  // The title setter is not required: without it only the tooltip is lost.
  if (!new_with_path || !set_status || !set_menu)
    return fail("the appindicator library lacks its entry points");

  std::string icon_name;
  std::string theme_path;
  if (spec_.icon && !spec_.icon->rgba.empty()) {
    // An image that cannot be written costs the image only: the menu still reaches the player.
    if (auto written = write_icon(*spec_.icon, icon_dir, spec_.id)) {
      // The library looks up a name in a directory, not a file: id "a" is written as "a.png" in
      // icon_dir and passed as "a". Without an image the name stays empty and the path null.
      icon_name = spec_.id;
      theme_path = icon_dir;
    } else {
      log::warn(kTrayLog, "tray icon image unavailable: {}", written.error().text());
    }
  }
  indicator_ = new_with_path(spec_.id.c_str(), icon_name.c_str(), kCategoryApplicationStatus,
                             theme_path.empty() ? nullptr : theme_path.c_str());
  if (indicator_ == nullptr) return fail("failed to create the tray icon");
  // Hosts that show a tooltip take it from the title.
  if (set_title) set_title(indicator_, spec_.tooltip.c_str());
  set_menu(indicator_, GTK_MENU(menu_));
  // A new indicator starts out passive, so activating it last means hosts first show it with title
  // and menu in place.
  set_status(indicator_, kStatusActive);
  return {};
}

void Tray::activate(std::string_view id) const {
  if (spec_.on_menu_event) spec_.on_menu_event(id);
}

void Tray::on_item(GtkMenuItem* item, gpointer self) {
  // The string belongs to the entry, so the callback's view of it lasts only as long as the entry;
  // a callback that keeps the id must copy it.
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  if (id != nullptr) static_cast<Tray*>(self)->activate(id);
}

}  // namespace ov::shell
