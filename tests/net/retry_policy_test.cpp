// The retry policy of sendWithRetry, run through its seams: a scripted
// exchange and a sleeper that records the 100 ms slices instead of waiting.
#include "net/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using oq::net::Request;
using oq::net::Response;

// One scripted answer of the exchange. The defaults let a row write {503} for a plain status with
// neither header nor error text.
struct Step {
    int status;
    const char* retryAfter = nullptr; // "Retry-After" header value
    const char* error = nullptr;      // defaults to the no-connection text for status 0
};

// What sendWithRetry did, as seen from its hooks. Waiting is counted in slices of 100 ms, so 10
// slices stand for one second.
struct Run {
    Response last;
    int attempts = 0;
    int slices = 0;
    std::vector<std::pair<int, int>> retries; // (seconds, status) per onRetry call
};

// Runs sendWithRetry against a list of answers without network or real waiting. The hooks write
// into the local run by reference, which works because they are only called before sendWithRetry
// returns.
Run runScript(const Request& request, const std::vector<Step>& steps,
              const std::function<bool(int slicesSoFar)>& cancelAfter = {}) {
    Run run;
    oq::net::RetryHooks hooks;
    hooks.exchange = [&](const Request&) {
        // The attempt counter doubles as the index into the script. An attempt beyond its end
        // makes at() throw, so one retry too many fails the test instead of reading past the
        // steps.
        const auto& step = steps.at(static_cast<size_t>(run.attempts++));
        Response r;
        r.status = step.status;
        if (step.retryAfter != nullptr) r.headers.set("Retry-After", step.retryAfter);
        // An error given in the step wins. Otherwise status 0 gets the no-connection text, and any
        // other status leaves the error empty.
        if (step.error != nullptr)
            r.error = step.error;
        else if (step.status == 0)
            r.error = oq::net::kNoConnection;
        // The counter has already moved on, so the first answer reads "attempt 1". Tests use this
        // text to tell which attempt's response was returned.
        r.body = "attempt " + juce::String(run.attempts);
        return r;
    };
    hooks.sleep = [&](int ms) {
        EXPECT_EQ(ms, 100);
        ++run.slices;
    };
    oq::net::CancelPredicate shouldCancel;
    // The predicate gets the number of slices slept so far, which lets a test cancel at an exact
    // point of a wait. With no cancelAfter it stays empty, and the policy has to cope with that.
    if (cancelAfter) shouldCancel = [&] { return cancelAfter(run.slices); };
    run.last = oq::net::sendWithRetry(
        request, [&](int seconds, int status) { run.retries.emplace_back(seconds, status); }, shouldCancel, hooks);
    return run;
}

// The URL only fills the request, as the exchange hook answers in place of the network.
Request requestWith(const char* method, const char* body = "") {
    Request r;
    r.method = method;
    r.url = juce::URL("http://127.0.0.1:9/x");
    r.body = body;
    return r;
}

// One row of the policy table. The name becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores. Each expected retry is a pair of seconds waited and the
// status that caused the wait.
struct MatrixCase {
    const char* name;
    const char* method;
    const char* body;
    std::vector<Step> steps;
    int expectedAttempts;
    std::vector<std::pair<int, int>> expectedRetries;
    int expectedStatus;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const MatrixCase& c, std::ostream* os) {
    *os << c.name;
}

class RetryMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(RetryMatrix, AttemptsWaitsAndCallbacks) {
    const auto& c = GetParam();
    const auto run = runScript(requestWith(c.method, c.body), c.steps);
    EXPECT_EQ(run.attempts, c.expectedAttempts);
    EXPECT_EQ(run.retries, c.expectedRetries);
    // The waits have to add up to the announced seconds: 1, 2 and 4 s make 7 s, which is 70
    // slices.
    int seconds = 0;
    for (auto& [s, status] : c.expectedRetries) seconds += s;
    EXPECT_EQ(run.slices, seconds * 10);
    EXPECT_EQ(run.last.status, c.expectedStatus);
    // Shows that the response handed back is that of the last attempt, not an earlier one.
    EXPECT_EQ(run.last.body, "attempt " + juce::String(c.expectedAttempts));
}

// A GET is retried after a lost connection or a 5xx other than 501, waiting 1, 2 and 4 s. Other
// methods are retried only after 429 or 503, where the request was turned away. The 429s and the
// other failures each have three retries, and a 429 does not advance the back-off: in
// interleaved_budgets the 503s still wait 1, 2 and 4 s between the 429s, and the seventh answer, a
// fourth 429, is returned.
INSTANTIATE_TEST_SUITE_P(
    Policy, RetryMatrix,
    ::testing::Values(
        MatrixCase{"get_503_then_200", "GET", "", {{503}, {503}, {503}, {200}}, 4, {{1, 503}, {2, 503}, {4, 503}}, 200},
        MatrixCase{
            "get_503_four_times", "GET", "", {{503}, {503}, {503}, {503}}, 4, {{1, 503}, {2, 503}, {4, 503}}, 503},
        MatrixCase{"get_500_retried", "GET", "", {{500}, {200}}, 2, {{1, 500}}, 200},
        MatrixCase{"get_502_retried", "GET", "", {{502}, {599}, {200}}, 3, {{1, 502}, {2, 599}}, 200},
        MatrixCase{"get_501_returned", "GET", "", {{501}}, 1, {}, 501},
        MatrixCase{"get_404_returned", "GET", "", {{404}}, 1, {}, 404},
        MatrixCase{"get_200_returned", "GET", "", {{200}}, 1, {}, 200},
        MatrixCase{"get_no_connection_retried", "GET", "", {{0}, {0}, {200}}, 3, {{1, 0}, {2, 0}}, 200},
        MatrixCase{"post_500_returned", "POST", "x=1", {{500}}, 1, {}, 500},
        MatrixCase{"post_no_connection_returned", "POST", "x=1", {{0}}, 1, {}, 0},
        // An attempt past its deadline counts as a lost connection.
        MatrixCase{"get_timed_out_retried", "GET", "", {{0, nullptr, oq::net::kTimedOut}, {200}}, 2, {{1, 0}}, 200},
        MatrixCase{"post_timed_out_returned", "POST", "x=1", {{0, nullptr, oq::net::kTimedOut}}, 1, {}, 0},
        MatrixCase{"too_large_not_retried", "GET", "", {{0, nullptr, oq::net::kAnswerTooLarge}}, 1, {}, 0},
        MatrixCase{"post_503_retried", "POST", "x=1", {{503}, {200}}, 2, {{1, 503}}, 200},
        MatrixCase{"put_502_returned", "PUT", "x", {{502}}, 1, {}, 502},
        MatrixCase{"delete_429_retried", "DELETE", "", {{429, "3"}, {204}}, 2, {{3, 429}}, 204},
        // A GET with a body goes out as a POST and is retried as one.
        MatrixCase{"get_with_body_500_returned", "GET", "q=1", {{500}}, 1, {}, 500},
        MatrixCase{"get_with_body_no_connection_returned", "GET", "q=1", {{0}}, 1, {}, 0},
        MatrixCase{"get_with_body_503_retried", "GET", "q=1", {{503}, {200}}, 2, {{1, 503}}, 200},
        // Retry-After: 1..60 taken, anything else waits 8 s.
        MatrixCase{"retry_after_30", "GET", "", {{429, "30"}, {200}}, 2, {{30, 429}}, 200},
        MatrixCase{"retry_after_1_and_60", "GET", "", {{429, "1"}, {429, "60"}, {200}}, 3, {{1, 429}, {60, 429}}, 200},
        MatrixCase{"retry_after_120", "GET", "", {{429, "120"}, {200}}, 2, {{8, 429}}, 200},
        MatrixCase{"retry_after_leading_zero", "GET", "", {{429, "045"}, {200}}, 2, {{45, 429}}, 200},
        MatrixCase{"retry_after_huge", "GET", "", {{429, "99999999999999999999"}, {200}}, 2, {{8, 429}}, 200},
        MatrixCase{"retry_after_0", "GET", "", {{429, "0"}, {200}}, 2, {{8, 429}}, 200},
        MatrixCase{"retry_after_negative", "GET", "", {{429, "-5"}, {200}}, 2, {{8, 429}}, 200},
        MatrixCase{"retry_after_date", "GET", "", {{429, "Wed, 21 Oct 2026 07:28:00 GMT"}, {200}}, 2, {{8, 429}}, 200},
        MatrixCase{"retry_after_missing", "GET", "", {{429}, {200}}, 2, {{8, 429}}, 200},
        MatrixCase{"fourth_429_returned",
                   "GET",
                   "",
                   {{429, "2"}, {429, "2"}, {429, "2"}, {429, "2"}},
                   4,
                   {{2, 429}, {2, 429}, {2, 429}},
                   429},
        // Separate budgets: seven attempts at most.
        MatrixCase{"interleaved_budgets",
                   "GET",
                   "",
                   {{429, "1"}, {503}, {429, "1"}, {503}, {429, "1"}, {503}, {429, "1"}},
                   7,
                   {{1, 429}, {1, 503}, {1, 429}, {2, 503}, {1, 429}, {4, 503}},
                   429},
        MatrixCase{"interleaved_other_exhausted",
                   "GET",
                   "",
                   {{503}, {429, "1"}, {503}, {503}, {503}},
                   5,
                   {{1, 503}, {1, 429}, {2, 503}, {4, 503}},
                   503},
        // A cancelled exchange and a refused HEAD end at once.
        MatrixCase{"cancelled_not_retried", "GET", "", {{0, nullptr, oq::net::kCancelled}}, 1, {}, 0},
        MatrixCase{"head_refusal_not_retried", "HEAD", "", {{0, nullptr, oq::net::kHeadUnsupported}}, 1, {}, 0}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(RetryPolicy, CancelDuringBackOffEndsAtTheNextSlice) {
    // The predicate turns true after n slices (waits are 1, 2 and 4 s): no
    // further slice and no further attempt runs, and the last attempt's
    // response comes back unchanged.
    struct Case {
        int cancelAfterSlices;
        int expectedAttempts;
    };
    // The first wait is 10 slices and the second 20. Cancelling at 10 falls right at the end of
    // the first wait and still prevents the second attempt; 25 lies inside the second wait, after
    // two attempts; 31 is one slice into the third wait, after three.
    for (const auto c : {Case{0, 1}, Case{7, 1}, Case{10, 1}, Case{25, 2}, Case{31, 3}}) {
        const auto run = runScript(requestWith("GET"), {{503}, {503}, {503}, {200}},
                                   [&](int slices) { return slices >= c.cancelAfterSlices; });
        EXPECT_EQ(run.slices, c.cancelAfterSlices) << c.cancelAfterSlices;
        EXPECT_EQ(run.attempts, c.expectedAttempts) << c.cancelAfterSlices;
        EXPECT_EQ(run.last.status, 503);
        EXPECT_EQ(run.last.error, "") << "the last response is returned as it stands";
    }
}

TEST(RetryPolicy, CancelFlagAndClosingGroupStopTheWaitToo) {
    std::atomic<bool> flag{false};
    oq::net::CancelGroup group;
    // Round 0 attaches only the flag and round 1 only the group, so each has to stop the wait by
    // itself.
    for (int which = 0; which < 2; ++which) {
        auto request = requestWith("GET");
        request.cancel = which == 0 ? &flag : nullptr;
        request.group = which == 1 ? &group : nullptr;
        // Round 0 leaves both set, so without this reset round 1 would start out cancelled.
        flag = false;
        group.closing = false;
        // The predicate serves only as a hook that runs during the wait. It sets both signals
        // after the third slice but returns false itself, so the stop must come from whichever one
        // the request carries.
        const auto run = runScript(request, {{500}, {500}}, [&](int slices) {
            if (slices == 3) {
                flag = true;
                group.closing = true;
            }
            return false;
        });
        EXPECT_EQ(run.attempts, 1);
        // The first wait would take 10 slices; ending at 3 shows that the signal is checked
        // between slices, not just before the next attempt.
        EXPECT_EQ(run.slices, 3);
        EXPECT_EQ(run.last.status, 500);
    }
}

// Both the retry callback and the cancel predicate are empty std::functions, and calling one would
// throw. The 503 forces one wait and one retry, so the run passes the places where they would be
// called.
TEST(RetryPolicy, EmptyCallbacksAreAllowed) {
    int attempts = 0;
    oq::net::RetryHooks hooks;
    hooks.exchange = [&](const Request&) {
        Response r;
        // The first call counts to 1 and answers 503, the second counts to 2 and answers 200.
        r.status = ++attempts < 2 ? 503 : 200;
        return r;
    };
    hooks.sleep = [](int) {};
    const auto r = oq::net::sendWithRetry(requestWith("GET"), {}, {}, hooks);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(attempts, 2);
}

} // namespace
