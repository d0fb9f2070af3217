#include "sse_stream.h"

#include "redirect_chain.h"

#include <vector>

namespace oq::net {

namespace {

constexpr const char* kSseNoConnection = "Couldn't reach Orquilo.";

} // namespace

SseStream::SseStream(Request request, EventCallback onEvent, EndCallback onEnd)
    : juce::Thread("Orquilo SSE"), request_(std::move(request)), onEvent_(std::move(onEvent)),
      onEnd_(std::move(onEnd)) {}

SseStream::~SseStream() {
    cancel();
    // The reader returns promptly once cancelled (the wait is woken), and it
    // uses members of this object until it does: wait for it, however long.
    waitForThreadToExit(-1);
}

void SseStream::cancel() {
    signalThreadShouldExit();
    cancel_.closeAndCancel();
}

void SseStream::run() {
    Request request = request_;
    request.headers.add("Accept: text/event-stream");
    request.headers.add("Cache-Control: no-cache");
    request.group = &cancel_;
    detail::CurlStream::Limits limits;
    // Only the connection is bounded; an open stream may be quiet for long.
    limits.cutWhenQuiet = false;
    auto chain = detail::openChain(std::move(request), limits);
    auto& stream = *chain.stream;

    const int status = chain.connected ? stream.statusCode() : 0;
    std::vector<char> chunk(16384);
    std::string errorBody;
    if (isSuccess(status)) {
        while (!overLimit_ && !stream.isExhausted()) {
            const int n = stream.read(chunk.data(), static_cast<int>(chunk.size()));
            if (n <= 0) break;
            handleBytes(chunk.data(), static_cast<size_t>(n));
        }
    } else if (status > 0) {
        stream.readRest(errorBody, kMaxErrorBodyBytes); // an error's text is kept up to the limit
    }
    const bool cancelled = stream.wasCancelled() || cancel_.closing.load();
    // The connection is closed before the end is told.
    chain.stream.reset();

    if (!onEnd_) return;
    if (cancelled && (status == 0 || isSuccess(status))) {
        onEnd_(0, kCancelled);
    } else if (status == 0) {
        onEnd_(0, kSseNoConnection);
    } else if (!isSuccess(status)) {
        onEnd_(status, juce::String::fromUTF8(errorBody.data(), static_cast<int>(errorBody.size())));
    } else {
        // The server closed the stream. Data after the last blank line is dropped.
        onEnd_(status, {});
    }
}

void SseStream::handleBytes(const char* data, size_t size) {
    for (size_t i = 0; i < size && !overLimit_; ++i) {
        const char c = data[i];
        if (c == '\r') continue;
        if (c == '\n') {
            handleLine();
            line_.clear();
            if (cancel_.closing.load()) return;
            continue;
        }
        if (line_.size() >= kMaxLineBytes) {
            overLimit_ = true;
            return;
        }
        line_.push_back(c);
    }
}

void SseStream::handleLine() {
    const auto text = juce::String::fromUTF8(line_.data(), static_cast<int>(line_.size()));
    if (text.isEmpty()) {
        if (hasData_ && onEvent_) {
            onEvent_(eventName_.isEmpty() ? juce::String("message") : eventName_,
                     juce::String::fromUTF8(data_.data(), static_cast<int>(data_.size())));
        }
        eventName_.clear();
        data_.clear();
        hasData_ = false;
        return;
    }
    if (text.startsWithChar(':')) {
        if (onEvent_) onEvent_("keepalive", {});
        return;
    }
    if (text.startsWith("event:")) {
        eventName_ = text.substring(6).trim();
        return;
    }
    if (text.startsWith("data:")) {
        const auto rest = text.substring(5).trimStart();
        if (hasData_) data_.push_back('\n');
        data_.append(rest.toRawUTF8(), rest.getNumBytesAsUTF8());
        // A data line whose rest is empty still makes the data non-empty
        // only when it adds bytes; an event of only empty data lines is not
        // dispatched.
        hasData_ = !data_.empty();
        if (data_.size() > kMaxDataBytes) overLimit_ = true;
    }
}

} // namespace oq::net
