// The whole native pipeline in one program: a GTK window with a WebKitGTK view, a page
// served from a custom scheme, and a value the page sends back over a script message
// handler with reply. SmokeRun under xvfb-run and dbus-run-session.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

// Once the page has posted its text and origin to the probe handler, the promise reply sets the
// title to "reply:" plus the answer, and that title change is how the test sees the round trip
// finish.
constexpr char kPage[] =
    "<!doctype html><meta charset=utf-8><title>smoke</title><p id=t>bridge smoke</p><script>"
    "window.webkit.messageHandlers.probe.postMessage({text: document.getElementById('t')"
    ".textContent, origin: location.origin}).then(r => { document.title = 'reply:' + r; });"
    "</script>";

// One instance on the test's stack, passed as user data to every callback: onMessage fills
// received, onTitle fills title, and the timer sets timedOut.
struct SmokeRun {
  GMainLoop* loop = nullptr;
  std::string received;
  std::string title;
  bool timedOut = false;
};

void serveScheme(WebKitURISchemeRequest* request, gpointer) {
  // sizeof kPage - 1 leaves out the terminating NUL; the null destroy function fits, since kPage
  // is static and must not be freed.
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof kPage - 1);
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  // The policy limits loads to the scheme's own origin but still allows the page's inline script
  // to run.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              "default-src 'self'; script-src 'unsafe-inline'");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) {
  auto* run = static_cast<SmokeRun*>(data);
  // Indent 0 gives compact JSON, so the exact string compared in the test matches; a null result
  // is stored as empty.
  g_autofree char* json = jsc_value_to_json(value, 0);
  run->received = json ? json : "";
  g_autoptr(JSCValue) answer = jsc_value_new_string(jsc_value_get_context(value), "ok");
  // Returning this value resolves the page's postMessage promise with "ok", and TRUE tells WebKit
  // this handler took the reply.
  webkit_script_message_reply_return_value(reply, answer);
  return TRUE;
}

void onTitle(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* run = static_cast<SmokeRun*>(data);
  const char* title = webkit_web_view_get_title(view);
  run->title = title ? title : "";
  // The page's own title "smoke" also fires notify::title, so the loop quits only once a "reply:"
  // title appears.
  if (run->title.rfind("reply:", 0) == 0) g_main_loop_quit(run->loop);
}

TEST(WebviewSmoke, PageServedFromCustomSchemeAnswersOverMessageHandler) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run -a";
  SmokeRun run;
  run.loop = g_main_loop_new(nullptr, FALSE);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "smoke-app", serveScheme, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "smoke-app");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::probe", G_CALLBACK(onMessage),
                   &run);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "probe", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_signal_connect(view, "notify::title", G_CALLBACK(onTitle), &run);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "smoke-app://localhost/index.html");

  // A 60-second one-shot limit: it quits the loop with timedOut set so a page that never answers
  // fails the test instead of hanging it.
  g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<SmokeRun*>(data);
        r->timedOut = true;
        g_main_loop_quit(r->loop);
        return G_SOURCE_REMOVE;
      },
      &run);
  g_main_loop_run(run.loop);

  EXPECT_FALSE(run.timedOut) << "page never answered";
  EXPECT_EQ(run.received, R"({"text":"bridge smoke","origin":"smoke-app://localhost"})");
  EXPECT_EQ(run.title, "reply:ok");
  gtk_widget_destroy(window);
  g_main_loop_unref(run.loop);
}

}  // namespace
