// The floor for the start-up benchmark: the least a WebKitGTK program does to show one page from
// a custom scheme and answer one call over a script message handler. It prints "ready" when the
// call arrives and keeps running until it is ended, so its memory can be measured.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string_view>

namespace {

// The page loads ready.js from the same scheme, so serve handles two requests before the message
// is posted.
constexpr std::string_view kPage =
    "<!doctype html><meta charset=utf-8><title>floor</title><p>floor</p>"
    "<script src=ready.js></script>";
// This posts to the handler named "floor". The promise resolves with the handler's reply, which
// the page then sets as its title.
constexpr std::string_view kScript =
    "window.webkit.messageHandlers.floor.postMessage('ready').then(r => { document.title = r; });";

// This is initialised during static start-up, before main runs, so the printed time includes
// gtk_init, context setup and both scheme loads.
const auto kStart = std::chrono::steady_clock::now();

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  // Only "/ready.js" gets the script. Every other path, including "/index.html", gets the page.
  const bool script = path == "/ready.js";
  const std::string_view body = script ? kScript : kPage;
  // The destroy notify is null because the bytes are string literals with static lifetime, so the
  // stream never has to free them.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(
      response, script ? "text/javascript" : "text/html; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only this function's own references, after the response has been handed to
  // finish_with_response.
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - kStart)
                      .count();
  std::fprintf(stderr, "[floor] ready ms=%lld\n", static_cast<long long>(ms));
  std::fflush(stderr);
  // The answer is made in the same JavaScript context as the incoming value, and replying with it
  // resolves the page's promise with "ok".
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "ok");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  // Returning TRUE marks the message as handled and answered through the reply.
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor-app", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "floor-app");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The "::floor" detail must match the handler name registered next, or onMessage is never
  // called.
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(onMessage),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Closing the window ends gtk_main; otherwise the process runs until it is killed from outside.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor-app://localhost/index.html");
  gtk_main();
  return 0;
}
