// The desktop shell against a real (usually virtual) X display and a real
// WebKit page served from a loopback socket.

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "page_server.h"
#include "platform/platform.h"
#include "test_support.h"

namespace peldra::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kGiveUp = 15s;  // a broken run ends here instead of hanging the suite

// Runs f on the window thread every 20 ms until it returns true.
void everyTickUntil(std::function<bool()> f) {
  auto* task = new std::function<bool()>(std::move(f));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer p) -> gboolean { return (*static_cast<std::function<bool()>*>(p))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE; },
      task, [](gpointer p) { delete static_cast<std::function<bool()>*>(p); });
}

// The visible toplevel window of the given type, if any.
template <class Pred>
GtkWindow* findToplevel(Pred pred) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* w = all; w && !found; w = w->next)
    if (gtk_widget_get_visible(GTK_WIDGET(w->data)) && pred(GTK_WINDOW(w->data))) found = GTK_WINDOW(w->data);
  g_list_free(all);
  return found;
}

// Turns the window thread's loop until the future is ready. When the time is
// up, open dialogs are cancelled so the waiting caller (and the test) can end.
template <class T>
bool turnLoopUntil(std::future<T>& f) {
  auto end = std::chrono::steady_clock::now() + kGiveUp;
  bool gaveUp = false;
  while (f.wait_for(0s) != std::future_status::ready) {
    if (!gaveUp && std::chrono::steady_clock::now() > end) {
      gaveUp = true;
      GList* all = gtk_window_list_toplevels();
      for (GList* w = all; w; w = w->next)
        if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
          gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
      g_list_free(all);
    }
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
  return !gaveUp;
}

Rect expectedWindow() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle a{};
  gdk_monitor_get_workarea(monitor, &a);
  return studioWindowRect({a.x, a.y, a.width, a.height});
}

class GtkShellTest : public testing::Test {
 protected:
  void SetUp() override {
    char const* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    ::setenv("NO_AT_BRIDGE", "1", 1);             // no accessibility bus in test sessions
    ::setenv("GSETTINGS_BACKEND", "memory", 1);  // the file chooser must not write the user's settings
    // The desktop's folders come from user-dirs.dirs: Videos is ours, Documents is unnamed.
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "Videos");
    test::writeFile(dir / "config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"" + (dir / "Videos").string() + "\"\n");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    auto s = makeDesktopShell();
    ASSERT_TRUE(s) << s.error();
    shell = std::move(*s);
  }

  WindowSpec specFor(std::string url) {
    WindowSpec spec;
    spec.title = "PELDRA Studio";
    spec.url = std::move(url);
    spec.browserDataDir = dir / "WebView";
    spec.muted = true;
    return spec;
  }

  // Posts close after kGiveUp so a failing test still ends.
  void watchdog() {
    guard = std::thread([this] {
      std::unique_lock lock(guardMutex);
      if (!guardDone.wait_for(lock, kGiveUp, [this] { return finished; })) {
        timedOut = true;
        shell->post(WindowEvent::close);
      }
    });
  }
  void TearDown() override {
    if (guard.joinable()) {
      {
        std::lock_guard lock(guardMutex);
        finished = true;
      }
      guardDone.notify_all();
      guard.join();
    }
  }

  test::TempDir dir;
  std::unique_ptr<Shell> shell;
  std::thread guard;
  std::mutex guardMutex;
  std::condition_variable guardDone;
  bool finished = false;
  std::atomic<bool> timedOut{false};
};

TEST_F(GtkShellTest, StudioWindowShowsThePageAndEndsOnPostedClose) {
  test::PageServer server([](std::string const&) { return "<!doctype html><title>studio</title><p>ok</p>"; });
  watchdog();
  // Another thread, as installUpdate does, once the page has been fetched.
  std::thread closer([&] {
    if (test::waitFor([&] { return server.requested("/studio/index.html"); }, kGiveUp))
      shell->post(WindowEvent::close);
  });
  auto code = shell->runWindow(specFor(server.url("/studio/index.html")));
  closer.join();
  ASSERT_FALSE(timedOut) << "the page was never loaded";
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

TEST_F(GtkShellTest, WindowGeometryFollowsTheWorkArea) {
  test::PageServer server([](std::string const&) { return "<!doctype html><p>ok</p>"; });
  watchdog();
  Rect const expected = expectedWindow();
  bool decorated = true, resizable = true;
  int width = 0, height = 0;
  everyTickUntil([&] {
    GtkWindow* w = findToplevel([](GtkWindow* w) { return g_strcmp0(gtk_window_get_title(w), "PELDRA Studio") == 0; });
    if (!w || !gtk_widget_get_mapped(GTK_WIDGET(w))) return false;
    decorated = gtk_window_get_decorated(w);
    resizable = gtk_window_get_resizable(w);
    gtk_window_get_size(w, &width, &height);
    shell->post(WindowEvent::close);
    return true;
  });
  auto code = shell->runWindow(specFor(server.url("/studio/index.html")));
  ASSERT_FALSE(timedOut);
  ASSERT_TRUE(code) << code.error();
  EXPECT_FALSE(decorated);
  EXPECT_FALSE(resizable);
  EXPECT_EQ(width, expected.width);
  EXPECT_EQ(height, expected.height);
}

// The page tries every way out: a navigation, a new window, a close from
// another URL and a close sent around window.ipc. Only its own close from the
// studio URL may end the window.
TEST_F(GtkShellTest, PageMessagesAndNavigationFollowTheRules) {
  std::atomic<bool> returned{false}, openAtAck{false};
  std::string const page = R"(<!doctype html><title>studio</title><script>
addEventListener('load', async () => {
  location.href = '/forbidden.html';
  window.open('/popup.html');
  history.pushState(null, '', '/elsewhere.html');
  window.ipc.postMessage('window:close');
  history.replaceState(null, '', '/studio/index.html');
  window.webkit.messageHandlers.peldra.postMessage('window:close');
  window.ipc.postMessage('window:bogus');
  window.ipc.postMessage({text: 'window:close'});
  await new Promise(r => setTimeout(r, 300));
  await fetch('/ack');
  window.ipc.postMessage('window:close');
});
</script>)";
  test::PageServer server([&](std::string const& path) {
    if (path == "/ack") openAtAck = !returned;
    return path == "/studio/index.html" ? page : std::string("<!doctype html><p>elsewhere</p>");
  });
  watchdog();

  auto code = shell->runWindow(specFor(server.url("/studio/index.html")));
  returned = true;
  ASSERT_FALSE(timedOut) << "window:close from the studio page did not end the window";
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(server.requested("/ack"));
  EXPECT_TRUE(openAtAck) << "a message that should have been ignored closed the window";
  EXPECT_FALSE(server.requested("/forbidden.html"));
  EXPECT_FALSE(server.requested("/popup.html"));
}

TEST_F(GtkShellTest, FatalMessageIsAnInformationDialogTitledPeldra) {
  std::string title, text;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  bool hasOk = false;
  everyTickUntil([&] {
    GtkWindow* w = findToplevel([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); });
    if (!w) return false;
    title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
    gchar* t = nullptr;
    g_object_get(w, "text", &t, "message-type", &type, nullptr);
    text = t ? t : "";
    g_free(t);
    hasOk = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), GTK_RESPONSE_OK) != nullptr;
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
    return true;
  });
  shell->fatalMessage("Local port");  // returns once OK is pressed
  EXPECT_EQ(title, "PELDRA");
  EXPECT_EQ(text, "Local port");
  EXPECT_EQ(type, GTK_MESSAGE_INFO);
  EXPECT_TRUE(hasOk);
}

// The label of a dialog's button for a response, "" when there is none.
std::string buttonLabel(GtkWindow* w, gint response) {
  GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), response);
  char const* label = b && GTK_IS_BUTTON(b) ? gtk_button_get_label(GTK_BUTTON(b)) : nullptr;
  return label ? label : "";
}

TEST_F(GtkShellTest, FileDialogsRunOnTheWindowThreadWhileTheCallerWaits) {
  std::string name, filter, title, saveTitle, saveAccept, saveCancel, openAccept, openFolder;
  bool overwriteCheck = false, multiple = false;
  auto chooser = [] {
    return findToplevel([](GtkWindow* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
  };

  // Save: the proposed name and the one filter; accepted into our folder. The
  // chooser takes a moment to settle on a folder after it shows; a person is
  // slower than that, the test waits for it.
  int step = 0;
  everyTickUntil([&] {
    GtkWindow* w = chooser();
    if (!w) return false;
    GtkFileChooser* c = GTK_FILE_CHOOSER(w);
    gchar* folder = gtk_file_chooser_get_current_folder(c);
    bool inOurFolder = folder && dir.path() == folder;
    bool settled = folder != nullptr;
    g_free(folder);
    if (step == 0 && settled) {
      gchar* n = gtk_file_chooser_get_current_name(c);
      name = n ? n : "";
      g_free(n);
      GtkFileFilter* f = gtk_file_chooser_get_filter(c);
      filter = f ? gtk_file_filter_get_name(f) : "";
      overwriteCheck = gtk_file_chooser_get_do_overwrite_confirmation(c);
      saveTitle = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
      saveAccept = buttonLabel(w, GTK_RESPONSE_ACCEPT);
      saveCancel = buttonLabel(w, GTK_RESPONSE_CANCEL);
      gtk_file_chooser_set_current_folder(c, dir.path().c_str());
      step = 1;
    } else if (step == 1 && inOurFolder) {
      gtk_file_chooser_set_current_name(c, "out.csv");
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
      return true;
    }
    return false;
  });
  auto saved = std::async(std::launch::async, [&] { return shell->saveFileDialog({"PELDRA.csv", {"CSV", {"csv"}}}); });
  ASSERT_TRUE(turnLoopUntil(saved));
  auto path = saved.get();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(name, "PELDRA.csv");
  EXPECT_EQ(filter, "CSV");
  EXPECT_TRUE(overwriteCheck);
  EXPECT_EQ(*path, std::optional<fs::path>(dir / "out.csv"));

  // Open: title, buttons, multiple selection, and the desktop's Videos folder
  // (nothing was opened from yet); cancelled.
  everyTickUntil([&] {
    GtkWindow* w = chooser();
    if (!w) return false;
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(w));
    if (!folder) return false;
    openFolder = folder;
    g_free(folder);
    openAccept = buttonLabel(w, GTK_RESPONSE_ACCEPT);
    title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
    multiple = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(w));
    GtkFileFilter* f = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(w));
    filter = f ? gtk_file_filter_get_name(f) : "";
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
    return true;
  });
  auto opened = std::async(std::launch::async, [&] {
    return shell->openFilesDialog({"Importă fișiere", {"Media", {"mp4", "png"}}, true});
  });
  ASSERT_TRUE(turnLoopUntil(opened));
  auto files = opened.get();
  ASSERT_TRUE(files) << files.error();
  EXPECT_TRUE(files->empty());
  EXPECT_EQ(title, "Importă fișiere");
  EXPECT_EQ(openAccept, "Deschide");
  EXPECT_EQ(fs::path(openFolder), dir / "Videos");
  EXPECT_EQ(saveTitle, "Salvează fișierul");
  EXPECT_EQ(saveAccept, "Salvează");
  EXPECT_EQ(saveCancel, "Anulează");
  EXPECT_EQ(filter, "Media");
  EXPECT_TRUE(multiple);
}

TEST_F(GtkShellTest, ClipboardAndUrlHandlers) {
  auto copied = std::async(std::launch::async, [&] { return shell->setClipboardText("http://127.0.0.1:17961/t/overlay.html?view=pk"); });
  ASSERT_TRUE(turnLoopUntil(copied));
  EXPECT_TRUE(copied.get());
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "http://127.0.0.1:17961/t/overlay.html?view=pk");
  g_free(text);

  auto handler = std::async(std::launch::async, [&] { return shell->hasUrlSchemeHandler("peldra-test-none"); });
  ASSERT_TRUE(turnLoopUntil(handler));
  EXPECT_FALSE(handler.get());
  auto open = std::async(std::launch::async, [&] { return shell->openUrl("peldra-test-none:x"); });
  ASSERT_TRUE(turnLoopUntil(open));
  auto r = open.get();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace peldra::platform
