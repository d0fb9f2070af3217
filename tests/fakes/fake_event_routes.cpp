// The fake's event streams: /events/<name> plays the steps scripted for that
// name, then ends or holds the stream open until the fake stops.
#include "fakes/fake_routes.h"

namespace oqtest {

void FakeService::addEventRoutes(std::vector<Route>& routes) {
    routes.push_back({"GET", std::regex("/events/(.*)"),
                      [this](const Call& call, httplib::Response& res) { playEvents(call.match[1].str(), res); }});
}

// Also serves /api/events/ once the token is checked. An unknown name gets 404.
void FakeService::playEvents(const std::string& name, httplib::Response& res) {
    std::pair<std::vector<EventStep>, bool> script;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = events_.find(name);
        if (it == events_.end()) {
            res.status = 404;
            return;
        }
        script = it->second;
    }
    // The provider outlives this call, so it holds the steps and its position through shared
    // pointers. The script is a copy, so each request plays from the first step and setEventScript
    // does not disturb open streams.
    auto steps = std::make_shared<std::pair<std::vector<EventStep>, bool>>(std::move(script));
    auto next = std::make_shared<size_t>(0);
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider("text/event-stream", [this, steps, next](size_t, httplib::DataSink& sink) {
        if (*next < steps->first.size()) {
            const auto& step = steps->first[(*next)++];
            // The delay comes before the step's text; one step is sent per call.
            if (step.delayMs > 0 && !waitOrStop(step.delayMs)) return false;
            return sink.write(step.text.data(), step.text.size());
        }
        if (steps->second) {
            // The wait releases mutex_, so other routes keep working while the stream is held.
            // Returning false then ends it without the closing chunk, unlike sink.done() below.
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_; });
            return false;
        }
        sink.done();
        return true;
    });
}

void FakeService::setEventScript(const std::string& name, std::vector<EventStep> steps, bool holdOpen) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_[name] = {std::move(steps), holdOpen};
}

} // namespace oqtest
