/*
 * Builds the main window around one web view and turns GTK events into the state that later calls
 * read. The constructor sets up the window, then the view, then the signal handlers, and starts
 * the page load last. Window-state events fill state_, which decides maximizing, edge resizing and
 * several query answers. A button press fills last_press_, which start_dragging needs, because the
 * page asks for a move only after the press event has been handled. As with other GTK code, calls
 * belong on the thread that runs the main loop.
 */
#include "shell/main_window.hpp"

#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is the result type.
#undef Status

#include <string>

#include "app/app_config.hpp"

namespace ov::shell {

namespace {

// Width of the band along the edges where a press resizes instead of reaching the page.
constexpr double kResizeBorder = 5.0;

// The page's own background (its theme's darkest tone): the window and the view show it from their first frame,
// before the page has painted anything.
constexpr GdkRGBA kPageBackground{0x0a / 255.0, 0x08 / 255.0, 0x05 / 255.0, 1.0};
// The same colour as kPageBackground (0x0a, 0x08, 0x05), written for CSS; change both together, or
// the window and the view differ until the page paints.
constexpr const char* kWindowBackgroundCss = "window { background-color: #0a0805; }";

void paint_window_background(GtkWindow* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kWindowBackgroundCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider, so only the local one is dropped
  // here.
  g_object_unref(css);
}

GdkPixbuf* window_icon() {
  const auto rgba = app_config::window_icon_rgba();
  const int size = app_config::kWindowIconSize;
  // The pixbuf reads size rows of size * 4 bytes, so any other length would run past the data or
  // skew the image; a size of 32 needs exactly 4096 bytes. On null the constructor sets no icon.
  if (rgba.size() != static_cast<std::size_t>(size * size * 4)) return nullptr;
  // The bytes are wrapped, not copied: the pixels must stay in place for as long as the pixbuf is
  // in use.
  GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
  }
  return "default";
}

Status gone() {
  return fail("window not found");
}

}  // namespace

MainWindow::MainWindow(Parts parts) : on_close_request_(std::move(parts.on_close_request)) {
  const app_config::WindowConfig& config = app_config::main_window();

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // GTK owns a toplevel itself; this extra reference keeps the pointer valid even after the widget
  // is destroyed, until the destructor gives it back.
  g_object_ref_sink(window_);
  // A GtkApplication keeps running while it has a window, so this also ties the program's life to
  // the window, hidden or not.
  gtk_application_add_window(parts.application, window_);
  gtk_window_set_title(window_, std::string(config.title).c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (config.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window_, config.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window_, config.resizable ? TRUE : FALSE);
  paint_window_background(window_);
  if (GdkPixbuf* icon = window_icon()) {
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // One page, never navigated away from: no back-forward cache. Its drawing is simple enough for the CPU;
  // the GPU compositing path holds its own surfaces and, without a GPU, a software GL stack in two processes.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef OV_TEST_PROFILE
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  // The context, the content manager and the automation flag can be set only at construction,
  // hence g_object_new with properties instead of setters afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts.web_context,
                                       "user-content-manager", parts.content_manager, "settings", settings,
                                       "is-controlled-by-automation",
                                       parts.controlled_by_automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  webkit_web_view_set_background_color(view_, &kPageBackground);
  // Motion must be reported even with no button down, or on_motion could not change the cursor
  // over the border.
  gtk_widget_add_events(GTK_WIDGET(view_),
                        GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  // The container takes over the view's floating reference, so view_ is a borrowed pointer that
  // the window keeps alive.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Only the view is shown here. The window stays hidden until show(), which shows the window
  // alone and relies on its child being visible already.
  gtk_widget_show(GTK_WIDGET(view_));

  // The handlers receive a raw this, so the object must keep its address while the widgets live.
  // They run before the widgets' own class handlers: TRUE ends the handling of an event, FALSE
  // passes it on to GTK or the page.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_release), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);

  webkit_web_view_load_uri(view_, std::string(app_config::page_url()).c_str());
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) {
    // Destroying takes down the view and the handlers that point to this object; the unref then
    // releases the reference taken in the constructor.
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
}

Status MainWindow::show() {
  if (window_ == nullptr) return gone();
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Status MainWindow::hide() {
  if (window_ == nullptr) return gone();
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

Status MainWindow::unminimize() {
  if (window_ == nullptr) return gone();
  gtk_window_deiconify(window_);
  return {};
}

Status MainWindow::set_focus() {
  if (window_ == nullptr) return gone();
  // Window managers compare this time with the user's last activity and may refuse focus to a
  // request that looks old. No event is at hand here, so the time is asked of the server.
  gtk_window_present_with_time(window_, server_time());
  return {};
}

Status MainWindow::close() {
  if (window_ == nullptr) return gone();
  // This only queues a delete-event, which on_delete may still stop; success means the close was
  // requested, not that the window is gone.
  gtk_window_close(window_);
  return {};
}

Status MainWindow::minimize() {
  if (window_ == nullptr) return gone();
  gtk_window_iconify(window_);
  return {};
}

Status MainWindow::toggle_maximize() {
  if (window_ == nullptr) return gone();
  // state_ follows the window manager's reports through on_state, so it also covers maximizing
  // done outside this method, and it does not change until the next report arrives.
  if (state_ & GDK_WINDOW_STATE_MAXIMIZED) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
  return {};
}

Status MainWindow::start_dragging() {
  if (window_ == nullptr) return gone();
  if (!last_press_.valid) return fail("no pointer button is held");
  // The window manager takes over the move and needs the button, root position and time of the
  // press that began it, which on_press saved.
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_.button), last_press_.x_root,
                             last_press_.y_root, last_press_.time);
  // One press serves one move: once the window manager has the pointer, the release may never
  // reach on_release, and a stale press would let a later call start a move with no button held.
  last_press_.valid = false;
  return {};
}

std::optional<nlohmann::ordered_json> MainWindow::query(std::string_view op) const {
  if (window_ == nullptr) return std::nullopt;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  if (op == "is_visible") return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
  if (op == "is_minimized") return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (op == "is_maximized") return (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (op == "is_fullscreen") return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (op == "is_focused") return static_cast<bool>(gtk_window_is_active(window_));
  if (op == "is_decorated") return static_cast<bool>(gtk_window_get_decorated(window_));
  if (op == "is_resizable") return static_cast<bool>(gtk_window_get_resizable(window_));
  // This and the next two answers come from the configuration, not from the live window.
  if (op == "is_maximizable") return app_config::main_window().maximizable;
  if (op == "is_minimizable") return app_config::main_window().minimizable;
  if (op == "is_closable") return app_config::main_window().closable;
  if (op == "title") return std::string(gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "");
  if (op == "scale_factor") return scale;
  // This is a present JSON null, a known query without a value, unlike the nullopt given for an
  // unknown name.
  if (op == "theme") return nullptr;
  if (op == "inner_size" || op == "outer_size") {
    int width = 0;
    int height = 0;
    // GTK counts in logical pixels and the answer is in device pixels: 800 by 600 at scale 2
    // becomes 1600 by 1200. Inner and outer get the same figures.
    gtk_window_get_size(window_, &width, &height);
    return nlohmann::ordered_json{{"width", width * scale}, {"height", height * scale}};
  }
  if (op == "inner_position" || op == "outer_position") {
    int x = 0;
    int y = 0;
    // Scaled like the size: (100, 50) at scale 2 is reported as (200, 100).
    gtk_window_get_position(window_, &x, &y);
    return nlohmann::ordered_json{{"x", x * scale}, {"y", y * scale}};
  }
  return std::nullopt;
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // TRUE keeps the window; FALSE, also given when no callback is set, lets GTK destroy it.
  return window->on_close_request_ && window->on_close_request_() ? TRUE : FALSE;
}

gboolean MainWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  // The event carries the full set of flags, so it replaces the old value instead of being merged
  // into it.
  static_cast<MainWindow*>(self)->state_ = event->new_window_state;
  return FALSE;
}

std::optional<GdkWindowEdge> MainWindow::edge_at(double x, double y) const {
  // A window of fixed size, or one that is maximized or fullscreen, has no resize band, so presses
  // at its rim reach the page.
  if (!gtk_window_get_resizable(window_)) return std::nullopt;
  if (state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return std::nullopt;
  const double width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  const double height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  // Positions are relative to the view. In one 800 wide, x from 0 to below 5 is west and x from
  // 795 is east.
  const bool west = x < kResizeBorder;
  const bool east = x >= width - kResizeBorder;
  const bool north = y < kResizeBorder;
  const bool south = y >= height - kResizeBorder;
  // Corners come before sides, since a corner satisfies both: (3, 2) is north-west, and testing
  // north first would lose the west half.
  if (north && west) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (north && east) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (south && west) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (south && east) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (north) return GDK_WINDOW_EDGE_NORTH;
  if (south) return GDK_WINDOW_EDGE_SOUTH;
  if (west) return GDK_WINDOW_EDGE_WEST;
  if (east) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

gboolean MainWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // A double click also sends its own event type after the ordinary second press, which has
  // already been handled.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == GDK_BUTTON_PRIMARY) {
    // A primary press on the band becomes a resize; it is hidden from the page and not recorded,
    // so the page cannot turn it into a move.
    if (const auto edge = window->edge_at(event->x, event->y)) {
      gtk_window_begin_resize_drag(window->window_, *edge, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                   event->time);
      return TRUE;
    }
  }
  window->last_press_ = Press{true, event->button, static_cast<gint>(event->x_root),
                              static_cast<gint>(event->y_root), event->time};
  return FALSE;
}

// A drag may start only while the button that went down is still held.
gboolean MainWindow::on_release(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // Only the recorded button counts: after pressing 1, then 3, releasing 1 leaves the press of 3
  // valid.
  if (window->last_press_.button == event->button) window->last_press_.valid = false;
  return FALSE;
}

gboolean MainWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // With the primary button down the page may be selecting or dragging, so its motion and cursor
  // are left alone, even over the band.
  if (event->state & GDK_BUTTON1_MASK) return FALSE;
  const auto edge = window->edge_at(event->x, event->y);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr) return FALSE;
  if (edge) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), cursor_name(*edge));
    gdk_window_set_cursor(gdk_window, cursor);
    if (cursor != nullptr) g_object_unref(cursor);
    window->edge_cursor_ = true;
    // The page must not see this motion, or it would set its own cursor over the resize one.
    return TRUE;
  }
  // Reset once on leaving the band; doing it on each motion would keep wiping the cursors the page
  // sets.
  if (window->edge_cursor_) {
    gdk_window_set_cursor(gdk_window, nullptr);
    window->edge_cursor_ = false;
  }
  return FALSE;
}

// Drops from other programs (files, links) are refused; drags inside the page go on.
gboolean MainWindow::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  // GTK knows the source widget only for drags begun in this process; null means another program.
  if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
  // Action 0 tells the source that nothing would be accepted here.
  gdk_drag_status(context, GdkDragAction(0), time);
  return TRUE;
}

gboolean MainWindow::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
  // Neither successful nor to be deleted: the source is released and keeps its data.
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

guint32 MainWindow::server_time() const {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  // A blocking round trip to the X server; before the window is realized, or off X11, the generic
  // current time is used.
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
  return GDK_CURRENT_TIME;
}

}  // namespace ov::shell
