// A request and an answer of the bridge's loopback server (loopback_server.h),
// in the shapes its routes need: the head as sent (raw target, headers in
// arrival order) with its body read whole and bounded, and an answer with a
// status, headers and either a body or a stream of chunks.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oq::webview {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target; // as sent: never decoded
    int minorVersion = 1;
    HeaderList headers; // names as sent, values without surrounding spaces
    std::string body;

    // The value of the first header named `name` (compared without regard
    // to case); empty when there is none.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    // How many headers are named `name`.
    int headerCount(std::string_view name) const;
};

// Writes the chunks of a streamed answer. Server thread.
class ChunkWriter {
  public:
    // False once the client is gone, the write stalled or the server stops;
    // the stream should then end.
    virtual bool write(std::string_view bytes) = 0;

  protected:
    ~ChunkWriter() = default;
};

struct HttpResponse {
    int status = 0; // 0: not answered yet
    HeaderList headers;
    std::string contentType; // sent when not empty
    std::string body;
    // A streamed answer (chunked): called again and again on the connection's
    // thread until it answers false. `body` is not sent then.
    std::function<bool(ChunkWriter&)> stream;
    // The connection ends after this answer.
    bool close = false;

    // Replaces every header named `name` (any case) with this one.
    void setHeader(std::string name, std::string value);
    bool hasHeader(std::string_view name) const;
};

// "a" and "A" and so on are equal; nothing else is folded.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// `text` without the spaces and tabs at either end (a header value's
// optional white space).
std::string_view trimmed(std::string_view text);

} // namespace oq::webview
