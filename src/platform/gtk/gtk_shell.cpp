// The Linux desktop shell: GTK 3 for the window, dialogs and clipboard, and
// WebKitGTK (API 4.1) for the studio page.
//
// The window's rules live in Shell (platform/window.h); this file fills its
// hooks. Every GTK call happens on the window thread (the thread that
// initialised GTK); other threads reach it only through dispatch_impl, which
// queues an idle source on the default main context.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/gtk/studio_webkit.h"
#include "platform/platform.h"

namespace peldra::platform {

namespace {

// The name the page's messages travel under (window.webkit.messageHandlers.<name>).
constexpr char kMessageHandler[] = "peldra";

constexpr GdkRGBA kWindowBackground{11 / 255.0, 11 / 255.0, 11 / 255.0, 1.0};
constexpr GdkRGBA kPageBackground{9 / 255.0, 9 / 255.0, 9 / 255.0, 1.0};

// Used when the system reports no usable work area: the taskbar-sized strip
// at the bottom is left free, as on a desktop with a panel.
constexpr int kPanelAllowance = 48;

// Queues fn on the window thread. g_main_context_invoke is not used: from a
// thread whose default context is free it would run fn right there.
void onWindowThread(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// "*.[mM][pP]4": GTK 3's patterns match case-sensitively; Windows' do not.
std::string caselessPattern(std::string_view extension) {
  std::string p = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      p += '[';
      p += g_ascii_tolower(c);
      p += g_ascii_toupper(c);
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

GtkFileFilter* makeFilter(FileFilter const& f) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, f.name.c_str());
  for (auto const& ext : f.extensions) gtk_file_filter_add_pattern(filter, caselessPattern(ext).c_str());
  return filter;
}

Rect primaryWorkArea() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {0, 0, 1920, 1080 - kPanelAllowance};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);  // logical (application) pixels
  if (area.width > 0 && area.height > 0) return {area.x, area.y, area.width, area.height};
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  return {0, 0, std::max(geometry.width, 1), std::max(geometry.height - kPanelAllowance, 1)};
}

class GtkShell final : public Shell {
 public:
  GtkShell() : windowThread_(std::this_thread::get_id()) {}

 protected:
  bool isWindowThread_impl() const override { return std::this_thread::get_id() == windowThread_; }
  void dispatch_impl(std::function<void()> fn) override { onWindowThread(std::move(fn)); }
  void pump_impl() override { g_main_context_iteration(nullptr, TRUE); }

  std::string messageChannel_impl() const override {
    return std::string("window.webkit.messageHandlers.") + kMessageHandler;
  }

  Result<void> createWindow_impl(WindowSpec const& spec) override {
    // WebKit reads these when the web context starts its inspector server.
    if (spec.inspectorPort)
      g_setenv("WEBKIT_INSPECTOR_HTTP_SERVER", ("127.0.0.1:" + std::to_string(*spec.inspectorPort)).c_str(), TRUE);

    std::string dataDir = spec.browserDataDir.string();
    std::string cacheDir = (spec.browserDataDir / "Cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 (spec.browserDataDir / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    WebKitMemoryPressureSettings* pressure = studioMemoryPressure();
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                               "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);

    content_ = webkit_user_content_manager_new();
    g_signal_connect(content_, (std::string("script-message-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                       static_cast<GtkShell*>(self)->onMessage(webkit_javascript_result_get_js_value(result));
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content_, kMessageHandler);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    applyStudioSettings(settings);
    // The remote inspector has nothing to show unless the page is inspectable.
    webkit_settings_set_enable_developer_extras(settings, spec.developerExtras || spec.inspectorPort.has_value());

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         content_, "settings", settings, nullptr));
    g_object_unref(settings);
    webkit_web_view_set_background_color(view_, &kPageBackground);
    webkit_web_view_set_is_muted(view_, spec.muted);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                       return static_cast<GtkWidget*>(nullptr);  // no new windows
                     }),
                     nullptr);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       shell->lastButton_ = e->button;
                       shell->lastPressTime_ = e->time;
                       return gboolean(FALSE);  // the page still gets the press
                     }),
                     this);

    Rect r = studioWindowRect(primaryWorkArea());
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, spec.title.c_str());
    gtk_window_set_decorated(window_, FALSE);  // the page draws its own title bar
    gtk_window_set_resizable(window_, FALSE);
    // A window that cannot be resized takes its size from its request.
    gtk_widget_set_size_request(GTK_WIDGET(window_), r.width, r.height);
    GdkGeometry fixed{};
    fixed.min_width = fixed.max_width = r.width;
    fixed.min_height = fixed.max_height = r.height;
    gtk_window_set_geometry_hints(window_, nullptr, &fixed, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_move(window_, r.x, r.y);
    setBackground(GTK_WIDGET(window_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                       static_cast<GtkShell*>(self)->systemClose();
                       return gboolean(TRUE);  // torn down after the loop
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    return {};
  }

  void injectScript_impl(std::string const& script) override {
    WebKitUserScript* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, s);
    webkit_user_script_unref(s);
  }

  void loadUrl_impl(std::string const& url) override { webkit_web_view_load_uri(view_, url.c_str()); }

  void showWindow_impl() override {
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  void runLoop_impl() override {
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    g_main_loop_unref(std::exchange(loop_, nullptr));
  }

  void quitLoop_impl() override {
    if (loop_) g_main_loop_quit(loop_);
  }

  void destroyWindow_impl() override {
    gtk_widget_destroy(GTK_WIDGET(std::exchange(window_, nullptr)));
    view_ = nullptr;
    g_object_unref(std::exchange(content_, nullptr));
    g_object_unref(std::exchange(context_, nullptr));
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

  void windowEvent_impl(WindowEvent event) override {
    switch (event) {
      case WindowEvent::close:
        break;  // the loop has been ended
      case WindowEvent::minimize:
        if (window_) gtk_window_iconify(window_);
        break;
      case WindowEvent::drag:
        beginDrag();
        break;
    }
  }

  void fatalMessage_impl(std::string const& text, std::function<void()> done) override {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "PELDRA");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Let the dialog disappear before the process goes on to end.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    done();
  }

  void clipboard_impl(std::string const& text, Reply<Result<void>> done) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return done(std::unexpected(std::string("Clipboard")));
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_store(clipboard);  // hands the text to a clipboard manager, when one runs
    done({});
  }

  void saveDialog_impl(SaveDialog const& d, DialogStart const& start,
                       Reply<Result<std::optional<fs::path>>> done) override {
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(start.title.c_str(), window_, GTK_FILE_CHOOSER_ACTION_SAVE,
                                    start.acceptLabel.c_str(), start.cancelLabel.c_str());
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (start.folder) gtk_file_chooser_set_current_folder(chooser, start.folder->c_str());
    gtk_file_chooser_set_current_name(chooser, d.proposedName.c_str());
    gtk_file_chooser_add_filter(chooser, makeFilter(d.filter));
    runNative(native, [done](GtkFileChooser* c, bool accepted) {
      if (!accepted) return done(std::optional<fs::path>());
      gchar* name = gtk_file_chooser_get_filename(c);
      if (!name) return done(std::optional<fs::path>());
      fs::path chosen(name);
      g_free(name);
      done(std::optional<fs::path>(std::move(chosen)));
    });
  }

  void openDialog_impl(OpenDialog const& d, DialogStart const& start,
                       Reply<Result<std::vector<fs::path>>> done) override {
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(start.title.c_str(), window_, GTK_FILE_CHOOSER_ACTION_OPEN,
                                    start.acceptLabel.c_str(), start.cancelLabel.c_str());
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, d.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (start.folder) gtk_file_chooser_set_current_folder(chooser, start.folder->c_str());
    gtk_file_chooser_add_filter(chooser, makeFilter(d.filter));
    runNative(native, [done](GtkFileChooser* c, bool accepted) {
      std::vector<fs::path> picked;
      if (accepted) {
        GSList* names = gtk_file_chooser_get_filenames(c);
        for (GSList* n = names; n; n = n->next) picked.emplace_back(static_cast<char*>(n->data));
        g_slist_free_full(names, g_free);
      }
      done(std::move(picked));
    });
  }

  void openUrl_impl(std::string const& url, Reply<Result<void>> done) override {
    GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), G_APP_LAUNCH_CONTEXT(launch), &error);
    g_object_unref(launch);
    if (ok) return done({});
    std::string message = error ? error->message : "open";
    if (error) g_error_free(error);
    done(std::unexpected(std::move(message)));
  }

  void hasUrlScheme_impl(std::string const& scheme, Reply<bool> done) override {
    GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme.c_str());
    if (app) g_object_unref(app);
    done(app != nullptr);
  }

  std::optional<fs::path> knownFolder_impl(FolderKind kind) override {
    GUserDirectory const dir = kind == FolderKind::videos     ? G_USER_DIRECTORY_VIDEOS
                               : kind == FolderKind::pictures ? G_USER_DIRECTORY_PICTURES
                                                              : G_USER_DIRECTORY_DOCUMENTS;
    // From user-dirs.dirs; null where the desktop names no such folder.
    char const* path = g_get_user_special_dir(dir);
    if (!path) return std::nullopt;
    return fs::path(path);
  }

 private:
  // Shows a native file chooser without a nested loop; finish runs once with
  // the chooser and whether the user accepted, then the dialog is released.
  static void runNative(GtkFileChooserNative* native, std::function<void(GtkFileChooser*, bool)> finish) {
    auto* callback = new std::function<void(GtkFileChooser*, bool)>(std::move(finish));
    g_signal_connect_data(native, "response",
                          G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
                            auto& f = *static_cast<std::function<void(GtkFileChooser*, bool)>*>(p);
                            f(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
                            g_object_unref(dialog);
                          }),
                          callback,
                          [](gpointer p, GClosure*) { delete static_cast<std::function<void(GtkFileChooser*, bool)>*>(p); },
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  }

  static void setBackground(GtkWidget* widget) {
    GtkCssProvider* css = gtk_css_provider_new();
    gchar* color = gdk_rgba_to_string(&kWindowBackground);
    std::string rule = std::string("window { background-color: ") + color + "; }";
    g_free(color);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && static_cast<GtkShell*>(self)->allowsNavigation(uri)) webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        if (allowsNewWindow()) webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;  // responses: WebKit's own choice
    }
  }

  void onMessage(JSCValue* value) {
    if (!view_ || !jsc_value_is_string(value)) return;
    gchar* raw = jsc_value_to_string(value);
    char const* uri = webkit_web_view_get_uri(view_);
    pageMessage(uri ? uri : "", raw);
    g_free(raw);
  }

  // The page asks on mouse-down in its title bar; the window manager takes
  // over the pointer from there until the button is released.
  void beginDrag() {
    if (!window_) return;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!surface) return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
    if (!pointer) return;
    GdkModifierType buttons{};
    gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &buttons);
    // Released already: a drag now would follow the pointer until the next click.
    if (!(buttons & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK))) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, lastButton_ ? static_cast<gint>(lastButton_) : 1, x, y,
                               lastPressTime_ ? lastPressTime_ : GDK_CURRENT_TIME);
  }

  std::thread::id const windowThread_;
  // Window thread only.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint lastButton_ = 0;
  guint32 lastPressTime_ = 0;
};

}  // namespace

Result<std::unique_ptr<Shell>> makeDesktopShell() {
  if (!gtk_init_check(nullptr, nullptr)) {
    char const* display = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display") + (display && *display ? std::string(": ") + display : ""));
  }
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>());
}

}  // namespace peldra::platform
