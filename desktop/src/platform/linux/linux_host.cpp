// The Linux backend: GApplication for the single instance, GTK 3 windows, WebKitGTK 4.1 views.
#include <gio/gdesktopappinfo.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "platform/linux/app_icon.hpp"
#include "platform/platform.hpp"

namespace parlette::platform {
namespace {

// One per window label, owned through unique_ptr in LinuxHost::views_. Its address is the user
// data of the window, view and content-manager signal handlers, so it must not move. `host` lets
// those static handlers reach the callbacks.
struct View {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* webView = nullptr;
  WebKitUserContentManager* content = nullptr;
  GuardHooks guard;
  class LinuxHost* host = nullptr;
};

// Runs a std::function handed to a GLib callback once and frees it.
gboolean runOnce(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the idle source makes it fire once. GLib then calls the destroy notify,
  // deleteFunction, to free the function.
  return G_SOURCE_REMOVE;
}
// Frees the heap std::function created by postToUi and runAsync.
void deleteFunction(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Wraps a path as one double-quoted Exec argument, putting a backslash before each ", `, $ and \.
// For example, /opt/a$b becomes "/opt/a\$b".
std::string quoteExecArgument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// GApplication keeps a single instance. A later launch hands its command line to the primary
// process, where it arrives in onCommandLine as a remote line. GTK and WebKit objects are touched
// from the main loop; runAsync work runs on a GTask thread.
class LinuxHost final : public Host {
 public:
  // Destroying each window also drops the web view it contains. The content managers hold a
  // reference of their own, released here.
  ~LinuxHost() override {
    for (auto& [label, view] : views_) {
      if (view->window != nullptr) gtk_widget_destroy(view->window);
      g_clear_object(&view->content);
    }
    g_clear_object(&app_);
  }

  // Rewrites `file` only when its content differs, so the desktop's caches are not disturbed.
  static bool writeIfChanged(const std::filesystem::path& file, const std::string& text) {
    // A missing or unreadable file reads as empty, so empty text over a missing file returns true
    // without creating it.
    std::string current;
    if (std::ifstream in(file); in) {
      current.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (current == text) return true;
    std::ofstream out(file, std::ios::trunc);
    out << text;
    // False only when opening or writing the file fails.
    return static_cast<bool>(out.flush());
  }

  // The icon in the user's hicolor theme folder, named by the application id; best effort.
  static void installIcon(std::string_view appId) {
    const std::filesystem::path folder =
        std::filesystem::path(g_get_user_data_dir()) / "icons" / "hicolor" / "scalable" / "apps";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A failure to create the folder or write the icon is ignored; the icon name is still set
    // below.
    if (!ec)
      writeIfChanged(folder / (std::string(appId) + ".svg"), std::string(linux_host::kAppIconSvg));
    // A rescan lets GTK find the newly written icon before windows ask for the default icon name.
    gtk_icon_theme_rescan_if_needed(gtk_icon_theme_get_default());
    gtk_window_set_default_icon_name(std::string(appId).c_str());
  }

  int run(std::string_view appId, std::vector<std::string> args, HostCallbacks callbacks) override {
    callbacks_ = std::move(callbacks);
    // args[0] is the program name and is skipped.
    if (args.size() > 1) launchArgs_.assign(args.begin() + 1, args.end());
    const std::string id(appId);
    // With command-line handling, every launch's arguments come through the "command-line" signal,
    // in the primary process for later launches.
    app_ = newApplication(id, G_APPLICATION_HANDLES_COMMAND_LINE);
    g_autoptr(GError) error = nullptr;
    // Registration needs the session bus. Without it, a NON_UNIQUE application runs without
    // single-instance behaviour.
    if (g_application_register(app_, nullptr, &error) == FALSE) {
      // No session bus: run as a lone instance rather than not at all.
      std::fprintf(stderr, "[parlette] single instance unavailable: %s\n",
                   error != nullptr ? error->message : "unknown error");
      // The failed application is released before its replacement; newApplication connects the
      // handlers again.
      g_clear_object(&app_);
      app_ = newApplication(id, static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                               G_APPLICATION_NON_UNIQUE));
    }

    // argv points into the strings of `args`, which outlives g_application_run. The trailing
    // nullptr ends the array.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Blocks in the main loop until quit. In a later launch it returns once the primary has
    // handled the forwarded command line.
    const int status = g_application_run(app_, static_cast<int>(args.size()), argv.data());
    // A failed build outranks any exit code. primary_ is set only by startup, so a later launch
    // never calls `exiting`.
    if (buildFailed_) return kHostBuildFailed;
    if (primary_ && callbacks_.exiting) callbacks_.exiting();
    // A code from requestExit (0 or above) replaces the loop's status.
    return exitCode_ >= 0 ? exitCode_ : status;
  }

  std::vector<std::string> launchArgs() const override { return launchArgs_; }

  std::optional<std::filesystem::path> appDataDir(std::string_view appId,
                                                  std::string& error) const override {
    const char* base = g_get_user_data_dir();
    // Both a null and an empty base count as unknown.
    if (base == nullptr || *base == '\0') {
      error = "the user data directory is unknown";
      return std::nullopt;
    }
    return std::filesystem::path(base) / std::string(appId);
  }

  bool registerUrlScheme(std::string_view scheme, std::string_view appId,
                         std::string_view productName) override {
    // The icon is installed first so the entry's Icon= name resolves.
    installIcon(appId);
    std::error_code ec;
    // The absolute path of the running binary, so the entry launches this very executable.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return false;
    const std::filesystem::path folder =
        std::filesystem::path(g_get_user_data_dir()) / "applications";
    std::filesystem::create_directories(folder, ec);
    if (ec) return false;
    const std::string fileName = std::string(appId) + ".desktop";
    const std::filesystem::path file = folder / fileName;
    std::ostringstream entry;
    // Exec ends with %u so the opened URL arrives as an argument. NoDisplay keeps the entry out of
    // menus, and MimeType claims x-scheme-handler/<scheme>.
    entry << "[Desktop Entry]\nType=Application\nName=" << productName
          << "\nExec=" << quoteExecArgument(exe.string()) << " %u\nTerminal=false\n"
          << "NoDisplay=true\nIcon=" << appId << "\nMimeType=x-scheme-handler/" << scheme << ";\n";
    if (!writeIfChanged(file, entry.str())) return false;
    g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_filename(file.c_str());
    if (info == nullptr) return false;
    const std::string type = "x-scheme-handler/" + std::string(scheme);
    g_autoptr(GError) error = nullptr;
    // Makes this entry the default handler for the scheme's type. The GError is discarded; only
    // the verdict is returned.
    return g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error) != FALSE;
  }

  void registerScheme(std::string_view scheme,
                      std::function<SchemeResponse(const std::string&)> serve) override {
    const std::string name(scheme);
    WebKitWebContext* context = webkit_web_context_get_default();
    // The handler lives on the heap, and the destroy lambda frees it when WebKit releases the
    // registration.
    auto* handler = new std::function<SchemeResponse(const std::string&)>(std::move(serve));
    webkit_web_context_register_uri_scheme(
        context, name.c_str(), onSchemeRequest, handler, [](gpointer data) {
          delete static_cast<std::function<SchemeResponse(const std::string&)>*>(data);
        });
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), name.c_str());
  }

  bool createWindow(const WindowConfig& config, const GuardHooks& guard) override {
    // A duplicate label is refused and the existing window is left alone.
    if (views_.contains(config.label)) return false;
    auto view = std::make_unique<View>();
    view->label = config.label;
    view->guard = guard;
    view->host = this;
    view->content = webkit_user_content_manager_new();
    // The "::parlette" detail matches the handler name registered next, so only messages sent to
    // that name reach onBridgeMessage.
    g_signal_connect(view->content, "script-message-with-reply-received::parlette",
                     G_CALLBACK(onBridgeMessage), view.get());
    if (webkit_user_content_manager_register_script_message_handler_with_reply(
            view->content, "parlette", nullptr) == FALSE) {
      return false;
    }
    if (!config.runtimeScript.empty()) {
      // The runtime script is injected only into top frames whose URL starts with
      // runtimeUrlPrefix. For example, a prefix P gives the allow pattern "P*".
      const std::string pattern = config.runtimeUrlPrefix + "*";
      const char* allow[] = {pattern.c_str(), nullptr};
      WebKitUserScript* script =
          webkit_user_script_new(config.runtimeScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(view->content, script);
      // The content manager keeps its own reference, so the local one is released.
      webkit_user_script_unref(script);
    }
    GtkWidget* webView =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", view->content,
                                "web-context", webkit_web_context_get_default(), nullptr));
    view->webView = WEBKIT_WEB_VIEW(webView);
    // Every request for a new window reaches the guard (which never opens one) instead of some
    // being dropped silently by the popup blocker.
    webkit_settings_set_javascript_can_open_windows_automatically(
        webkit_web_view_get_settings(view->webView), TRUE);
    if (config.consoleToStdout) {
      webkit_settings_set_enable_write_console_messages_to_stdout(
          webkit_web_view_get_settings(view->webView), TRUE);
    }
    view->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(view->window);
    gtk_window_set_title(window, config.title.c_str());
    // Both sizes must be positive, or GTK's default size is kept; the minimum size follows the
    // same rule.
    if (config.width > 0 && config.height > 0) {
      gtk_window_set_default_size(window, config.width, config.height);
    }
    if (config.minWidth > 0 && config.minHeight > 0) {
      GdkGeometry hints{};
      hints.min_width = config.minWidth;
      hints.min_height = config.minHeight;
      gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(view->window), webView);
    // The handlers receive the View pointer, which stays valid because views_ owns the View on the
    // heap.
    g_signal_connect(view->window, "delete-event", G_CALLBACK(onDeleteEvent), view.get());
    g_signal_connect(view->window, "focus-in-event", G_CALLBACK(onFocusIn), view.get());
    g_signal_connect(webView, "notify::title", G_CALLBACK(onTitle), view.get());
    g_signal_connect(webView, "decide-policy", G_CALLBACK(onDecidePolicy), view.get());
    // download-started belongs to the shared context, so it is connected once for all views, with
    // the host as data.
    if (!downloadsWired_) {
      // Downloads belong to the web context; each is decided by the guard of its view.
      g_signal_connect(webkit_web_context_get_default(), "download-started",
                       G_CALLBACK(onDownloadStarted), this);
      downloadsWired_ = true;
    }
    gtk_widget_show_all(view->window);
    webkit_web_view_load_uri(view->webView, config.url.c_str());
    // Stored only after loading starts, so hasWindow is false if any earlier step returns.
    views_.emplace(config.label, std::move(view));
    return true;
  }

  bool hasWindow(std::string_view label) const override { return find(label) != nullptr; }

  void showWindow(std::string_view label) override {
    if (View* v = find(label)) gtk_widget_show(v->window);
  }
  void unminimizeWindow(std::string_view label) override {
    if (View* v = find(label)) gtk_window_deiconify(GTK_WINDOW(v->window));
  }
  void focusWindow(std::string_view label) override {
    if (View* v = find(label)) gtk_window_present(GTK_WINDOW(v->window));
  }
  void hideWindow(std::string_view label) override {
    if (View* v = find(label)) gtk_widget_hide(v->window);
  }

  // Unknown labels are ignored. The result is neither awaited nor checked.
  void evaluateScript(std::string_view label, std::string script) override {
    View* v = find(label);
    if (v == nullptr) return;
    webkit_web_view_evaluate_javascript(v->webView, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void postToUi(std::function<void()> fn) override {
    // Queues the function to run once on the main loop at default priority. deleteFunction frees
    // it afterwards, even if it never runs.
    g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new std::function<void()>(std::move(fn)),
                    deleteFunction);
  }

  void runAsync(std::function<void()> fn) override {
    GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    // The task data, and so the function, is freed when the task is finalized.
    g_task_set_task_data(task, new std::function<void()>(std::move(fn)), deleteFunction);
    g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
      (*static_cast<std::function<void()>*>(data))();
    });
    // The running task holds its own reference, so dropping this one does not end the work.
    g_object_unref(task);
  }

  void requestExit(int code) override {
    // The code is kept even before run has created the application; run returns it once the loop
    // ends.
    exitCode_ = code;
    if (app_ != nullptr) g_application_quit(app_);
  }

  std::string_view osName() const override { return "linux"; }

 private:
  // Both the unique and the fallback application get the same startup and command-line handlers.
  GApplication* newApplication(const std::string& id, GApplicationFlags flags) {
    GApplication* app = g_application_new(id.c_str(), flags);
    g_signal_connect(app, "startup", G_CALLBACK(onStartup), this);
    g_signal_connect(app, "command-line", G_CALLBACK(onCommandLine), this);
    return app;
  }

  View* find(std::string_view label) const {
    auto it = views_.find(std::string(label));
    // Returns nullptr for an unknown label, which the window methods treat as a no-op.
    return it == views_.end() ? nullptr : it->second.get();
  }

  static void onStartup(GApplication* app, gpointer data) {
    auto* self = static_cast<LinuxHost*>(data);
    // Startup runs only in the primary process, which is how run tells the primary apart.
    self->primary_ = true;
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
      // The build is marked as failed, and onCommandLine then quits the application.
      self->buildFailed_ = true;
      return;
    }
    // Closing the window only hides it: the application lives until asked to exit.
    g_application_hold(app);
    // An orderly end on SIGTERM and SIGINT, so the run marker is removed.
    for (int sig : {SIGTERM, SIGINT}) {
      g_unix_signal_add(
          sig,
          [](gpointer a) -> gboolean {
            g_application_quit(G_APPLICATION(a));
            // The source is kept, so a repeated signal quits again instead of falling back to the
            // default action.
            return G_SOURCE_CONTINUE;
          },
          app);
    }
    // SIGUSR2 asks the main window to close, as its close button would (scripts and tests
    // without a window manager). SIGUSR1 belongs to JavaScriptCore's garbage collector.
    g_unix_signal_add(
        SIGUSR2,
        [](gpointer h) -> gboolean {
          auto* host = static_cast<LinuxHost*>(h);
          // Closing emits delete-event, so the request goes through onDeleteEvent and
          // windowCloseRequested like the close button.
          if (View* v = host->find("main")) gtk_window_close(GTK_WINDOW(v->window));
          return G_SOURCE_CONTINUE;
        },
        self);
    // A missing or failing setup marks the build as failed. The window hold above is still in
    // place, so onCommandLine's quit is what ends the run.
    if (!self->callbacks_.setup || !self->callbacks_.setup()) self->buildFailed_ = true;
  }

  static int onCommandLine(GApplication* app, GApplicationCommandLine* line, gpointer data) {
    auto* self = static_cast<LinuxHost*>(data);
    if (self->buildFailed_) {
      g_application_quit(app);
      // run then returns kHostBuildFailed whatever this status is.
      return 1;
    }
    // The primary's own launch has nothing to forward, because run already stored its arguments in
    // launchArgs_.
    if (g_application_command_line_get_is_remote(line) == FALSE) return 0;
    int argc = 0;
    g_auto(GStrv) argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args;
    // Skips the remote program name. The working directory lets the callback resolve the relative
    // paths of the later launch.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const char* cwd = g_application_command_line_get_cwd(line);
    if (self->callbacks_.secondInstance) {
      self->callbacks_.secondInstance(std::move(args), cwd != nullptr ? cwd : "");
    }
    return 0;
  }

  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto& serve = *static_cast<std::function<SchemeResponse(const std::string&)>*>(data);
    const char* rawPath = webkit_uri_scheme_request_get_path(request);
    // A request without a path is served as "/".
    SchemeResponse r = serve(rawPath != nullptr ? rawPath : "/");
    // The body moves to the heap without a copy, and the GBytes free function deletes it when
    // WebKit releases the bytes.
    auto* body = new std::string(std::move(r.body));
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status),
                                          r.status == 404 ? "Not Found" : nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.mediaType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : r.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  static gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
    auto* view = static_cast<View*>(data);
    std::string message;
    // A message that is not a string reaches bridgeMessage as empty text.
    if (jsc_value_is_string(value) != FALSE) {
      g_autofree char* text = jsc_value_to_string(value);
      if (text != nullptr) message = text;
    }
    const char* uri = webkit_web_view_get_uri(view->webView);
    // The caller carries the view's current URI, or empty text if none, so bridgeMessage can judge
    // each page.
    BridgeCaller caller{view->label, uri != nullptr ? uri : ""};

    // The reply object stays alive until answered; answering happens on the UI thread, once.
    struct Pending {
      Pending(WebKitScriptMessageReply* r, JSCContext* c) : reply(r), context(c) {}
      Pending(const Pending&) = delete;
      Pending& operator=(const Pending&) = delete;
      WebKitScriptMessageReply* reply;
      JSCContext* context;
      // Lets the first answer win even when responders race on different threads.
      std::atomic<bool> answered{false};
      ~Pending() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      }
    };
    LinuxHost* host = view->host;
    // The last holder may be a worker thread (an asynchronous command's closure); WebKit's objects
    // are released on the UI thread only.
    std::shared_ptr<Pending> pending(
        new Pending(webkit_script_message_reply_ref(reply),
                    JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))),
        [host](Pending* p) {
          // Owning the default main context means this is the UI thread; otherwise the delete is
          // posted there.
          if (g_main_context_is_owner(g_main_context_default()) != FALSE) {
            delete p;
          } else {
            host->postToUi([p] { delete p; });
          }
        });
    Responder respond = [pending, host](std::string text) {
      // Second and later answers are dropped.
      if (pending->answered.exchange(true)) return;
      // The closure holds `pending`, so the reply object lives until the UI thread returns the
      // value.
      host->postToUi([pending, text = std::move(text)] {
        g_autoptr(JSCValue) answer = jsc_value_new_string(pending->context, text.c_str());
        webkit_script_message_reply_return_value(pending->reply, answer);
      });
    };
    if (host->callbacks_.bridgeMessage) {
      host->callbacks_.bridgeMessage(caller, message, respond);
    } else {
      // Without a bridge callback, every message is answered with a not_allowed error.
      respond(R"({"ok":false,"error":"not_allowed"})");
    }
    // TRUE tells WebKit the message is handled and the reply will come later through `respond`.
    return TRUE;
  }

  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    auto* view = static_cast<View*>(data);
    const auto& cb = view->host->callbacks_.windowCloseRequested;
    // With no callback the close goes ahead. Returning TRUE stops GTK from destroying the window.
    const bool allow = !cb || cb(view->label);
    return allow ? FALSE : TRUE;
  }

  static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (view->host->callbacks_.windowFocusGained)
      view->host->callbacks_.windowFocusGained(view->label);
    // FALSE lets GTK's own focus handling continue.
    return FALSE;
  }

  static void onTitle(WebKitWebView* webView, GParamSpec*, gpointer data) {
    auto* view = static_cast<View*>(data);
    const char* title = webkit_web_view_get_title(webView);
    // Titles that are null or empty are not reported.
    if (view->host->callbacks_.pageTitleChanged && title != nullptr && *title != '\0') {
      view->host->callbacks_.pageTitleChanged(view->label, title);
    }
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* view = static_cast<View*>(data);
    // Response decisions are left to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string url = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // The view never opens a second window; the guard decides what happens to the URL.
      if (view->guard.newWindowRequested) view->guard.newWindowRequested(url);
      // Ignored whether or not a guard hook exists, so the view never gets a second window.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // WebKit hands a download link to this signal as a navigation first (a cross-origin link
    // loses its download attribute, so only its URL tells), and the guard would refuse it. The
    // view turns it into a download instead, which the download signals below decide; the
    // page is not left. Nor can this download a framed document of the server: the app's
    // security policy allows frames of its own origin only.
    if (view->guard.isDownloadUrl && view->guard.isDownloadUrl(url)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    // With no allowNavigation hook, every navigation is allowed.
    if (view->guard.allowNavigation && !view->guard.allowNavigation(url)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // FALSE leaves the navigation to WebKit's default decision.
    return FALSE;
  }

  static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    // A file appearing at the destination in between fails the download instead of being lost.
    webkit_download_set_allow_overwrite(download, FALSE);
    // The data is the host pointer given when the signal was connected in createWindow.
    g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), data);
  }

  static gboolean onDecideDestination(WebKitDownload* download, gchar* suggestedName,
                                      gpointer data) {
    auto* host = static_cast<LinuxHost*>(data);
    const View* view = nullptr;
    WebKitWebView* webView = webkit_download_get_web_view(download);
    // Scans the views to find the one that owns the download. A download from an unlisted view
    // leaves `view` null and is cancelled below.
    for (const auto& [label, v] : host->views_) {
      if (v->webView == webView) view = v.get();
    }
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    std::optional<std::filesystem::path> destination;
    // A download without a view or a guard of its own has nobody to allow it.
    if (view != nullptr && view->guard.decideDownload) {
      destination = view->guard.decideDownload(uri != nullptr ? uri : "",
                                               suggestedName != nullptr ? suggestedName : "");
    }
    // No destination, or a path g_filename_to_uri rejects, such as a relative one, gives nullptr
    // and cancels the download.
    gchar* fileUri =
        destination ? g_filename_to_uri(destination->c_str(), nullptr, nullptr) : nullptr;
    if (fileUri == nullptr) {
      webkit_download_cancel(download);
      return TRUE;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, fileUri);
    g_free(fileUri);
    // TRUE tells WebKit the destination has been decided here.
    return TRUE;
  }

  GApplication* app_ = nullptr;
  HostCallbacks callbacks_;
  std::vector<std::string> launchArgs_;
  // Keyed by window label; the transparent comparator allows string_view lookups.
  std::map<std::string, std::unique_ptr<View>, std::less<>> views_;
  bool primary_ = false;
  bool downloadsWired_ = false;
  bool buildFailed_ = false;
  // -1 means no exit was requested, so run returns the main loop's status.
  int exitCode_ = -1;
};

}  // namespace

// The caller owns the host. Signal sources are added only when run starts the application.
std::unique_ptr<Host> makeHost() { return std::make_unique<LinuxHost>(); }

}  // namespace parlette::platform
