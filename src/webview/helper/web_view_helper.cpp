// The web-view helper: a process of its own that holds WebKitGTK in a GTK
// plug window, which a plug-in window embeds (XEmbed). GTK and WebKit never
// run inside the DAW's process: this program is started fresh (posix_spawn
// and exec) with a clean environment, makes its own display and D-Bus
// connections, and ends when the window lets it go.
//
//   orquilo-web-view [--background=#rrggbb] [--user-agent=<text>]
//
// It speaks the protocol of helper_protocol.h on fd 3 (the window's
// socket). Addresses never come on the command line, where other users of
// the machine could read them (the bridge's root holds its secret).
//
// Every navigation is the window's decision (its rule: its own root and
// about:blank load, https goes to the user's browser, nothing else);
// requests for new windows are handed to the window and never open one;
// responses the view cannot show are never downloaded; permission requests
// are refused; nothing is stored on disk.
//
// It exits when its socket closes, whatever the state of GTK's main loop: a
// thread of its own waits for the hang-up, so a DAW that crashed or was
// killed leaves no helper behind.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "webview/helper_protocol.h"

namespace {

namespace protocol = oq::webview::helper;

// After the hang-up, GTK's main loop has this long to end on its own.
constexpr int kExitGraceMs = 2000;

struct Helper {
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    std::map<unsigned long long, WebKitPolicyDecision*> pending;
    unsigned long long nextDecision = 0;
    bool quitting = false;
};

void sendMessage(std::string_view verb, std::string_view argument = {}) {
    const std::string bytes = protocol::encode(verb, argument);
    if (bytes.size() > protocol::kMaxMessage) return;
    // Blocking: the window's side reads on a thread of its own at all times.
    while (::send(protocol::kSocketFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void quit(Helper& helper) {
    if (helper.quitting) return;
    helper.quitting = true;
    gtk_main_quit();
}

void decide(Helper& helper, const std::string& idText, bool allow) {
    const auto id = protocol::parseNumber(idText, ~0ULL);
    if (!id) return;
    const auto found = helper.pending.find(*id);
    if (found == helper.pending.end()) return;
    if (allow)
        webkit_policy_decision_use(found->second);
    else
        webkit_policy_decision_ignore(found->second);
    g_object_unref(found->second);
    helper.pending.erase(found);
}

void handle(Helper& helper, const protocol::Message& m) {
    if (m.verb == "load") {
        if (!m.argument.empty()) webkit_web_view_load_uri(helper.view, m.argument.c_str());
    } else if (m.verb == "allow" || m.verb == "deny") {
        decide(helper, m.argument, m.verb == "allow");
    } else if (m.verb == "size") {
        const auto pair = protocol::splitPair(m.argument);
        const auto w = pair ? protocol::parseNumber(pair->first, 16384) : std::nullopt;
        const auto h = pair ? protocol::parseNumber(pair->rest, 16384) : std::nullopt;
        if (!w || !h || *w == 0 || *h == 0) return;
        gtk_window_set_default_size(GTK_WINDOW(helper.plug), static_cast<int>(*w), static_cast<int>(*h));
        // Once embedded, the window sizes the plug's X window itself.
        if (!gtk_plug_get_embedded(GTK_PLUG(helper.plug)))
            gtk_window_resize(GTK_WINDOW(helper.plug), static_cast<int>(*w), static_cast<int>(*h));
    } else if (m.verb == "focus") {
        gtk_widget_grab_focus(GTK_WIDGET(helper.view));
    } else if (m.verb == "ping") {
        sendMessage("pong", m.argument);
    } else if (m.verb == "quit") {
        quit(helper);
    }
    // Anything else is ignored: a newer window may say more.
}

gboolean onSocket(gint fd, GIOCondition condition, gpointer data) {
    auto& helper = *static_cast<Helper*>(data);
    std::string buffer(protocol::kMaxMessage + 1, '\0');
    for (;;) {
        iovec io{buffer.data(), buffer.size()};
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(fd, &header, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        if (got <= 0 || (header.msg_flags & MSG_TRUNC) != 0) {
            quit(helper);
            return G_SOURCE_REMOVE;
        }
        if (const auto m = protocol::decode(std::string_view(buffer.data(), static_cast<std::size_t>(got))))
            handle(helper, *m);
        if (helper.quitting) return G_SOURCE_REMOVE;
    }
    if ((condition & (G_IO_HUP | G_IO_ERR)) != 0) {
        quit(helper);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

const char* uriOf(WebKitNavigationPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
    return request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto& helper = *static_cast<Helper*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        const char* uri = uriOf(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (uri == nullptr || std::strlen(uri) > protocol::kMaxAddress) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        const auto id = ++helper.nextDecision;
        helper.pending.emplace(id, WEBKIT_POLICY_DECISION(g_object_ref(decision)));
        sendMessage("navigate", std::to_string(id) + " " + uri);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        const char* uri = uriOf(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (uri != nullptr && std::strlen(uri) <= protocol::kMaxAddress) sendMessage("popup", uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // What the view cannot show would become a download: never.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// Only fields get a menu (cut, copy, paste); elsewhere it would offer
// reload and navigation the window does not want.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

gboolean onPrint(WebKitWebView*, WebKitPrintOperation*, gpointer) {
    return TRUE;
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri != nullptr && std::strlen(uri) <= protocol::kMaxAddress) sendMessage("loaded", uri);
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    // A navigation the window refused, or one a newer load replaced, is no
    // failure.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return FALSE;
    std::string text = error != nullptr && error->message != nullptr ? error->message : "load failed";
    if (uri != nullptr && std::strlen(uri) <= protocol::kMaxAddress) text += std::string(" (") + uri + ")";
    sendMessage("failed", text);
    return FALSE;
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    sendMessage("crashed", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the page used too much memory"
                                                                              : "the page's web process crashed");
}

// The embedder let the plug go (or it was destroyed): nothing to show any more.
gboolean onPlugDelete(GtkWidget*, GdkEvent*, gpointer data) {
    quit(*static_cast<Helper*>(data));
    return TRUE;
}

GdkRGBA parseColour(const std::string& text) {
    GdkRGBA colour{0.055, 0.055, 0.067, 1.0};
    GdkRGBA parsed;
    if (!text.empty() && gdk_rgba_parse(&parsed, text.c_str())) colour = parsed;
    colour.alpha = 1.0;
    return colour;
}

// The plug's own background, so that nothing of GTK's theme shows before
// the page paints.
void paintPlugBackground(const GdkRGBA& colour) {
    gchar* rgba = gdk_rgba_to_string(&colour);
    const std::string css = std::string("window, plug { background-color: ") + rgba + "; }";
    g_free(rgba);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

WebKitWebView* makeView(Helper& helper, const GdkRGBA& background, const std::string& userAgent) {
    // Cookies, storage and caches live in memory only: the page keeps what
    // it must through the window's bridge.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, TRUE);
    // Drawn in software: GL in a window embedded into another process's is
    // where drivers differ most, and the pages are small 2D ones.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (!userAgent.empty()) webkit_settings_set_user_agent(settings, userAgent.c_str());

    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &helper);
    g_signal_connect(view, "create", G_CALLBACK(onCreate), &helper);
    g_signal_connect(view, "permission-request", G_CALLBACK(onPermission), &helper);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), &helper);
    g_signal_connect(view, "print", G_CALLBACK(onPrint), &helper);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &helper);
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), &helper);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), &helper);
    return view;
}

// Ends the process once the window's end of the socket is gone, even when
// GTK's main loop is stuck.
void watchForHangUp() {
    std::thread([] {
        pollfd socket{protocol::kSocketFd, 0, 0};
        while (::poll(&socket, 1, -1) < 0 && errno == EINTR) {
        }
        ::poll(nullptr, 0, kExitGraceMs);
        ::_exit(0);
    }).detach();
}

std::string option(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a.size() > name.size() && a.substr(0, name.size()) == name && a[name.size()] == '=')
            return std::string(a.substr(name.size() + 1));
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    if (::fcntl(protocol::kSocketFd, F_GETFD) < 0) {
        std::fprintf(stderr, "orquilo-web-view: started without its window's socket (fd %d)\n", protocol::kSocketFd);
        return 2;
    }
    watchForHangUp();

    if (!gtk_init_check(nullptr, nullptr)) {
        sendMessage("failed", "GTK could not open the display");
        return 1;
    }

    Helper helper;
    const GdkRGBA background = parseColour(option(argc, argv, "--background"));
    paintPlugBackground(background);

    helper.plug = gtk_plug_new(0);
    g_signal_connect(helper.plug, "delete-event", G_CALLBACK(onPlugDelete), &helper);
    helper.view = makeView(helper, background, option(argc, argv, "--user-agent"));
    gtk_container_add(GTK_CONTAINER(helper.plug), GTK_WIDGET(helper.view));
    g_unix_fd_add(protocol::kSocketFd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onSocket, &helper);

    // Shown, the plug is marked mapped for its embedder, which maps it.
    gtk_widget_show_all(helper.plug);
    sendMessage("plug", std::to_string(static_cast<unsigned long>(gtk_plug_get_id(GTK_PLUG(helper.plug)))));

    gtk_main();

    for (auto& [id, decision] : helper.pending) {
        webkit_policy_decision_ignore(decision);
        g_object_unref(decision);
    }
    helper.pending.clear();
    // The plug's X window goes at once, so the embedder sees it leave; the
    // rest ends with the process (WebKit's own processes follow when their
    // connection to this one closes).
    gtk_widget_destroy(helper.plug);
    gdk_display_flush(gdk_display_get_default());
    ::_exit(0);
}
