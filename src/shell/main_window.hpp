// The window "main": a GTK window without system decorations around the web view, resizable from its edges.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell_api.hpp"
#include "platform/error.hpp"

namespace ov::shell {

class MainWindow final : public ShellWindow {
 public:
  struct Parts {
    GtkApplication* application = nullptr;
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content_manager = nullptr;
    bool controlled_by_automation = false;
    // Answers true when the close must be stopped.
    std::function<bool()> on_close_request;
  };

  // Created hidden and centred; the page starts loading at once.
  explicit MainWindow(Parts parts);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status minimize() override;

  Status close();
  Status toggle_maximize();
  // Moves the window with the pointer while the button that went down last is held.
  Status start_dragging();

  // The window area's queries by operation name ("is_visible", "inner_size", ...); nothing when unknown.
  std::optional<nlohmann::ordered_json> query(std::string_view operation) const;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

 private:
  struct Press {
    bool valid = false;
    guint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
  };

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer);

  std::optional<GdkWindowEdge> edge_at(double x, double y) const;
  guint32 server_time() const;

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<bool()> on_close_request_;
  GdkWindowState state_ = GdkWindowState(0);
  Press last_press_;
  bool edge_cursor_ = false;
};

}  // namespace ov::shell
