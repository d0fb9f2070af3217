// The api_* natives through a recording page against the loopback account
// service.
//
// api_request: what is refused before anything is sent, the methods, the
// answers and their bodies (inline up to 49,152 UTF-8 bytes, parked beyond),
// the token (one forced refresh after a 401, never off the API origin), the
// "retry" event, the deadline, and api.log's lines; the parked-body store's
// bounds; the ApiResult builder and the key shape on their own.
//
// api_stream and api_streamClose against the service's event streams: ids,
// frames in order and their end, closes before and after the start, a quiet
// stream, the limit of open streams, a closed window, the token and where it
// may go, and the stream lines of api.log.
#include "account_rig.h"

#include "natives/api_result.h"
#include "natives/api_rules.h"
#include "page_resources.h"

#include "net/json_limits.h"

namespace {

using oqtest::AccountRig;
using oqtest::apiCall;
using oqtest::ApiLogTail;
using oqtest::jsonOf;

// Runs during static initialisation, before the tests start, so SetUp has placed api.log before a
// test's first use of it. GoogleTest owns the object and deletes it; the pointer exists to give
// the registration something to initialise.
const auto* const kLogHome = ::testing::AddGlobalTestEnvironment(new oqtest::ApiLogHome());

// Malformed text gives a void var instead of an error, so a typo in a case's JSON shows up as a
// wrong key shape.
juce::var parsed(const char* json) {
    return juce::JSON::parse(juce::String::fromUTF8(json));
}

// Sends refused calls through the page one by one and checks three things: the answer comes at
// once, nothing reaches the service, and api.log gains no line.
TEST(AssistantApiRequest, RefusedBeforeAnythingIsSentOrLogged) {
    struct Case {
        // A var rather than a string, so that a case can give a number as the method, or leave it
        // void to send no method at all.
        juce::var method;
        juce::String path;
        const char* error;
    };
    // A juce::String because two plain literals can't be joined with +; with it, "/api/things" +
    // crlf makes a new string.
    const juce::String crlf = "\r\n";
    // A wrong prefix gets one error, a bad path under the right prefix another. Escapes may be
    // nested: "/api/%252e%252e/admin" decodes once to "/api/%2e%2e/admin" and twice to
    // "/api/../admin", so a check that decoded a single time would miss the dots.
    const Case cases[] = {
        // Not under /api/.
        {{}, "/API/things", oq::kNotAnApiPath},
        {{}, "api/things", oq::kNotAnApiPath},
        {{}, "/apix", oq::kNotAnApiPath},
        {{}, "/api", oq::kNotAnApiPath},
        {{}, "", oq::kNotAnApiPath},
        {{}, "https://api.orquilo.test/api/things", oq::kNotAnApiPath},
        // Under it, but leaving it or saying more than one path.
        {{}, "/api/../admin", oq::kAddressNotAllowed},
        {{}, "/api/./things", oq::kAddressNotAllowed},
        {{}, "/api/things/..", oq::kAddressNotAllowed},
        {{}, "/api/%2e%2e/admin", oq::kAddressNotAllowed},
        {{}, "/api/%2E/things", oq::kAddressNotAllowed},
        {{}, "/api/a%2Fb", oq::kAddressNotAllowed},
        {{}, "/api/a%5cb", oq::kAddressNotAllowed},
        {{}, "/api/%252e%252e/admin", oq::kAddressNotAllowed},
        {{}, "/api/a\\b", oq::kAddressNotAllowed},
        {{}, "/api//things", oq::kAddressNotAllowed},
        {{}, "/api/things x", oq::kAddressNotAllowed},
        {{}, "/api/things" + crlf + "X-Injected: 1", oq::kAddressNotAllowed},
        {{}, "/api/things?q=a" + crlf + "X-Injected: 1", oq::kAddressNotAllowed},
        {{}, "/api/things\t", oq::kAddressNotAllowed},
        {{}, "/api/%0d%0aX-Injected:%201", oq::kAddressNotAllowed},
        {{}, "/api/a%20b", oq::kAddressNotAllowed},
        {{}, "/api/things" + juce::String::charToString(0xa0), oq::kAddressNotAllowed},
        {{}, "/api/things" + juce::String::charToString(0x2028), oq::kAddressNotAllowed},
        {{}, "/api/%zz", oq::kAddressNotAllowed},
        {{}, "/api/things%", oq::kAddressNotAllowed},
        // Methods other than the six, in whatever form.
        {"TRACE", "/api/echo", oq::kUnsupportedRequest},
        {"OPTIONS", "/api/echo", oq::kUnsupportedRequest},
        {"CONNECT", "/api/echo", oq::kUnsupportedRequest},
        {"GET" + crlf + "X-Injected: 1", "/api/echo", oq::kUnsupportedRequest},
        {"get ", "/api/echo", oq::kUnsupportedRequest},
        {juce::String::fromUTF8("G\xc3\x89T"), "/api/echo", oq::kUnsupportedRequest},
        {5, "/api/echo", oq::kUnsupportedRequest},
    };
    AccountRig a;
    // Starts at the log's present end, so lines that earlier tests of this process wrote don't
    // count.
    const ApiLogTail log;
    for (const auto& c : cases) {
        auto call = oq::obj({{"path", c.path}});
        if (!c.method.isVoid()) call.getDynamicObject()->setProperty("method", c.method);
        a.rig->page->call("api_request", {call});
        // No message is run between the call and this line: an answer that depended on a posted
        // message would not be here yet.
        const auto answers = a.rig->page->takeAnswers();
        ASSERT_EQ(answers.size(), 1u) << "answered at once: " << c.path;
        EXPECT_EQ(jsonOf(answers[0]), jsonOf(oq::errorVar(c.error))) << c.path << " / " << c.method.toString();
    }
    // A job started by mistake would need time to send and log. Without this wait the two checks
    // for emptiness could pass too early.
    EXPECT_TRUE(a.settle());
    EXPECT_TRUE(a.fake.requests().empty()) << "nothing left the plug-in";
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().joinIntoString("\n");
}

// The counterpart of the refusals: paths that look unusual but stay under /api/ have to reach the
// service, once each.
TEST(AssistantApiRequest, PathsThatStayUnderTheApiAreSent) {
    struct Case {
        const char* path;
        const char* arrives; // path as the fake logs it
    };
    // A dot segment is exactly "." or "..", so "..c" and "..." are ordinary names. The escapes
    // %C3%A9 are the two UTF-8 bytes of one accented letter, and the fake logs them decoded.
    const Case cases[] = {
        {"/api/", "/api/"},
        {"/api/echo", "/api/echo"},
        {"/api/echo/caf%C3%A9-au-lait", "/api/echo/caf\xc3\xa9-au-lait"},
        {"/api/echo/a.b/..c/...", "/api/echo/a.b/..c/..."},
        // The query is not the path: its dots and escapes are data.
        {"/api/echo?next=../x&y=%2F", "/api/echo"},
    };
    AccountRig a;
    for (const auto& c : cases) {
        a.fake.clearLog();
        const auto answer = a.request(apiCall(nullptr, c.path));
        // The service need not know the path, so an error status is fine here; 0 would mean that
        // no answer came from it.
        EXPECT_NE(static_cast<int>(answer["status"]), 0) << c.path;
        const auto sent = a.fake.requests();
        ASSERT_EQ(sent.size(), 1u) << c.path;
        EXPECT_EQ(sent[0].path, c.arrives);
    }
}

// Calls the echo route with mixed spellings of the methods; a missing and an empty method both
// count as GET. The upper-cased form has to appear in the request as well as in the log.
TEST(AssistantApiRequest, MethodsInAnyCaseAreSentUpperCased) {
    struct Case {
        const char* given; // nullptr: none
        const char* sent;
    };
    const Case cases[] = {{nullptr, "GET"}, {"", "GET"},        {"get", "GET"},      {"Post", "POST"},
                          {"put", "PUT"},   {"pAtCh", "PATCH"}, {"delete", "DELETE"}};
    AccountRig a;
    for (const auto& c : cases) {
        a.fake.clearLog();
        // Made anew in each pass, so that the count of one line below refers to this request
        // alone.
        const ApiLogTail log;
        const auto answer = a.request(apiCall(c.given, "/api/echo"));
        EXPECT_EQ(static_cast<int>(answer["status"]), 200) << c.sent;
        const auto sent = a.fake.requestsTo("/api/echo");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, c.sent);
        EXPECT_EQ(sent[0].header("X-Orquilo-Client"), "plugin");
        EXPECT_EQ(sent[0].header("Accept"), "application/json");
        ASSERT_EQ(log.lines().size(), 1);
        // Compared up to the status; the size and the keys that follow depend on what the echo
        // returns.
        EXPECT_TRUE(log.lines()[0].startsWith(juce::String(c.sent) + " /api/echo -> 200 ")) << log.lines()[0];
    }
    // HEAD is one of the six; the account client refuses it without sending.
    a.fake.clearLog();
    const auto head = a.request(apiCall("head", "/api/echo"));
    EXPECT_EQ(jsonOf(head), R"({"status": 0, "ok": false, "body": "", "error": "HEAD requests are not supported."})");
    EXPECT_TRUE(a.fake.requests().empty());
}

// Feeds scripted replies through api_request and compares the whole answer, which pins the order
// of its keys too.
TEST(AssistantApiRequest, AnswersCarryTheBodyParsedOrAsText) {
    struct Case {
        int status;
        std::string body;
        const char* answer;
    };
    const Case cases[] = {
        {200, R"({"a":1,"b":[true,null]})",
         R"({"status": 200, "ok": true, "body": {"a": 1, "b": [true, null]}, "error": ""})"},
        {201, " \r\n\t [1, 2]", R"({"status": 201, "ok": true, "body": [1, 2], "error": ""})"},
        {200, "null", R"({"status": 200, "ok": true, "body": "null", "error": ""})"},
        {200, "42", R"({"status": 200, "ok": true, "body": "42", "error": ""})"},
        {200, "true", R"({"status": 200, "ok": true, "body": "true", "error": ""})"},
        {200, "[1, 2", R"({"status": 200, "ok": true, "body": "[1, 2", "error": ""})"},
        {204, "", R"({"status": 204, "ok": true, "body": "", "error": ""})"},
        {404, R"({"error":"not_found"})",
         R"({"status": 404, "ok": false, "body": {"error": "not_found"}, "error": ""})"},
        {299, "caf\xc3\xa9", R"({"status": 299, "ok": true, "body": "caf\u00e9", "error": ""})"},
        {300, "x", R"({"status": 300, "ok": false, "body": "x", "error": ""})"},
        // Nested deeper than any answer needs: kept as text, never walked.
        {200, std::string(300, '[') + std::string(300, ']'), nullptr},
    };
    AccountRig a;
    for (const auto& c : cases) {
        a.fake.script("/api/things", {oqtest::reply(c.status, c.body)});
        const auto answer = a.request(apiCall("GET", "/api/things"));
        if (c.answer != nullptr) {
            EXPECT_EQ(jsonOf(answer), juce::String::fromUTF8(c.answer)) << c.body;
        } else {
            // 300 opening and 300 closing brackets make 600 characters, so this length shows that
            // the text came through uncut.
            EXPECT_TRUE(answer["body"].isString());
            EXPECT_EQ(answer["body"].toString().length(), 600);
        }
    }
}

// Checks both sides of the limit, with one-byte and with two-byte characters, and then fetches the
// parked bodies the way the page would, by their path.
TEST(AssistantApiRequest, BodiesUpTo49152BytesComeInlineLargerOnesAreParkedOnce) {
    struct Case {
        int bytes;
        bool accented; // two-byte characters: the limit counts bytes, not characters
        bool parked;
    };
    // The limit is 48 * 1024 = 49152 bytes. An accented body of 49153 bytes has only about 24,600
    // characters, so a limit that counted characters would wrongly keep it inline.
    const Case cases[] = {{49152, false, false}, {49153, false, true}, {49152, true, false}, {49153, true, true}};
    AccountRig a;
    for (const auto& c : cases) {
        const juce::String path = "/api/bytes/" + juce::String(c.bytes) + (c.accented ? "?fill=accent" : "");
        const auto answer = a.request(apiCall("GET", path));
        EXPECT_EQ(static_cast<int>(answer["status"]), 200);
        if (!c.parked) {
            // The key list tells the two forms apart: an answer has either body or bodyRef.
            EXPECT_EQ(oqtest::keysOf(answer), juce::StringArray({"status", "ok", "body", "error"}));
            ASSERT_TRUE(answer["body"].isObject()) << path;
            // The reply is {"pad":"..."}, whose frame around the text takes 10 bytes: 49152 bytes
            // in all leave 49142 for the pad.
            EXPECT_EQ(answer["body"]["pad"].toString().getNumBytesAsUTF8(), static_cast<size_t>(c.bytes - 10))
                << "the body arrived whole";
            continue;
        }
        EXPECT_EQ(oqtest::keysOf(answer), juce::StringArray({"status", "ok", "bodyRef", "error"}));
        const auto ref = answer["bodyRef"].toString();
        EXPECT_EQ(ref.length(), 32);
        EXPECT_TRUE(ref.containsOnly("0123456789abcdef"));
        // Fetching takes the body out of the store, so the result is kept in a variable for the
        // checks that follow; a second fetch finds nothing.
        const auto first = oq::pageResource("/__body/" + ref, a.rig->bodies);
        ASSERT_TRUE(first.has_value()) << path;
        EXPECT_EQ(first->data.size(), static_cast<size_t>(c.bytes));
        EXPECT_EQ(first->mimeType, "application/json; charset=utf-8");
        // Parsing the bytes back to an object shows that the end wasn't cut off, which the size
        // alone would not.
        EXPECT_TRUE(oq::net::parseBoundedJson(juce::String::fromUTF8(reinterpret_cast<const char*>(first->data.data()),
                                                                     static_cast<int>(first->data.size())))
                        .isObject());
        EXPECT_FALSE(oq::pageResource("/__body/" + ref, a.rig->bodies).has_value()) << "served once";
    }
    // The two parked bodies were both fetched, and the inline ones never entered the store.
    EXPECT_EQ(a.rig->bodies.size(), 0);
}

// Follows one call through a refused token: the first 401 leads to a refresh and a second attempt,
// a second 401 ends the call.
TEST(AssistantApiRequest, TheTokenIsRefreshedOnceAfterA401) {
    AccountRig a;
    // Counts requests to the token endpoint. The test compares with the count from before the
    // call, so it doesn't depend on what sign-in did.
    const auto grants = [&] { return a.fake.requestsTo("/oidc/token").size(); };
    const auto before = grants();

    // The first attempt's token is refused; a forced refresh and a second
    // attempt with the new token get through.
    a.fake.script("/api/echo", {oqtest::reply(401, R"({"error":"expired"})")});
    // One reply is scripted, so the second attempt gets the route's normal echo. Getting n back
    // shows that the POST body was sent again with it.
    const auto answer = a.request(apiCall("POST", "/api/echo", "{\"n\":1}"));
    EXPECT_EQ(jsonOf(answer), R"({"status": 200, "ok": true, "body": {"n": 1}, "error": ""})");
    EXPECT_EQ(grants(), before + 1);
    auto sent = a.fake.requestsTo("/api/echo");
    ASSERT_EQ(sent.size(), 2u);
    // Different headers prove that the second attempt used a new token and did not just repeat the
    // old one.
    EXPECT_NE(sent[0].header("Authorization"), sent[1].header("Authorization"));
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + a.auth->accessToken(false).toStdString());

    // Refused again after the refresh: an empty 401, not the service's text.
    a.fake.clearLog();
    // One 401 for each of the two attempts; with a single one the second attempt would succeed.
    a.fake.script("/api/echo", {oqtest::reply(401, "{}"), oqtest::reply(401, "{}")});
    EXPECT_EQ(jsonOf(a.request(apiCall("GET", "/api/echo"))),
              R"({"status": 401, "ok": false, "body": "", "error": ""})");
    // Two requests and no third: the refresh isn't repeated, so a service that keeps refusing
    // can't make the call loop.
    EXPECT_EQ(a.fake.requestsTo("/api/echo").size(), 2u);
}

// The 401 here is made on this side: the fake has received nothing, yet the page gets a status and
// a message it can show.
TEST(AssistantApiRequest, SignedOutNothingIsSent) {
    AccountRig a(false);
    const auto answer = a.request(apiCall("GET", "/api/echo"));
    EXPECT_EQ(jsonOf(answer), R"({"status": 401, "ok": false, "body": {"error": "unauthenticated", )"
                              R"("friendlyMessage": "Sign in to Orquilo to continue."}, "error": ""})");
    EXPECT_TRUE(a.fake.requests().empty());
}

// A 429 with a Retry-After makes the client wait and send again, and the page hears of it through
// a "retry" event.
TEST(AssistantApiRequest, ARetryIsAnnouncedBeforeItsWait) {
    struct Case {
        const char* requestId;
    };
    AccountRig a;
    // For the empty id apiCall leaves requestId out of the call; the event still carries the key,
    // with an empty string.
    for (const auto c : {Case{"req-7"}, Case{""}}) {
        // The first reply asks for a wait of 2 seconds, the number expected in the event; the
        // second lets the call finish with 200.
        a.fake.script("/api/things",
                      {oqtest::reply(429, "slow down", {{"Retry-After", "2"}}), oqtest::reply(200, "{}")});
        const auto answer = a.request(apiCall("GET", "/api/things", {}, c.requestId));
        EXPECT_EQ(static_cast<int>(answer["status"]), 200);
        // Takes the events off the page, so the next pass finds just its own.
        const auto retries = a.take("retry");
        ASSERT_EQ(retries.size(), 1u);
        EXPECT_EQ(jsonOf(retries[0]),
                  "{\"requestId\": \"" + juce::String(c.requestId) + "\", \"seconds\": 2, \"status\": 429}");
    }
}

// Two fakes on different ports stand for two origins. The redirect has to be followed, but without
// the Authorization header.
TEST(AssistantApiRequest, TheTokenNeverFollowsARedirectToAnotherOrigin) {
    AccountRig a;
    oqtest::FakeService other;
    // 307 keeps the method and the body, unlike 302 or 303, which clients commonly turn into a
    // GET; the echoed x shows that the body went along.
    a.fake.script("/api/moved", {oqtest::reply(307, "", {{"Location", other.baseUrl() + "/echo"}})});
    const auto answer = a.request(apiCall("POST", "/api/moved", "{\"x\":1}"));
    EXPECT_EQ(jsonOf(answer), R"({"status": 200, "ok": true, "body": {"x": 1}, "error": ""})");
    ASSERT_EQ(a.fake.requestsTo("/api/moved").size(), 1u);
    // Without this check the test would also pass if no token had been sent in the first place.
    EXPECT_TRUE(a.fake.requestsTo("/api/moved")[0].header("Authorization").has_value());
    const auto landed = other.requestsTo("/echo");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_FALSE(landed[0].header("Authorization").has_value()) << "another port is another origin";
    EXPECT_EQ(landed[0].header("X-Orquilo-Client"), "plugin");
}

TEST(AssistantApiRequest, TheTimeOutBoundsTheWholeAttempt) {
    AccountRig a;
    // The reply is held back for 20 s, far past the deadline, so an answer of "late" would mean
    // that the deadline didn't work.
    a.fake.script("/api/slow", {oqtest::delayed(oqtest::reply(200, "late"), 20000)});
    auto call = apiCall("POST", "/api/slow");
    // The value 1 is raised to the lower bound of 1000 ms, so the call ends after about a second.
    call.getDynamicObject()->setProperty("timeoutMs", 1); // at least a second
    const auto answer = a.request(call);
    EXPECT_EQ(jsonOf(answer), R"({"status": 0, "ok": false, "body": "", "error": "Orquilo took too long to answer."})");
}

TEST(AssistantApiRules, TimeOutsAreClampedToOneSecondToFiveMinutes) {
    // Missing and non-numeric values, including the text "5000" and true, give the default of
    // 60000 instead of being clamped. 2^40 has 32 zero bits at its end: cut to an int before
    // clamping it would be 0 and give 1000, not the expected 300000.
    const std::pair<juce::var, int> cases[] = {
        {juce::var(), 60000},        {juce::var(1), 1000},
        {juce::var(0), 1000},        {juce::var(-5), 1000},
        {juce::var(999.6), 1000},    {juce::var(45000), 45000},
        {juce::var(300000), 300000}, {juce::var(300001), 300000},
        {juce::var(1e12), 300000},   {juce::var(juce::int64(1) << 40), 300000},
        {juce::var("5000"), 60000},  {juce::var(true), 60000},
    };
    for (const auto& [given, ms] : cases) EXPECT_EQ(oq::apiTimeoutMs(given), ms) << given.toString();
}

// Three requests give three lines, in order: a JSON answer logs its key shape, an error the start
// of its text, and a plain text an empty shape.
TEST(AssistantApiLog, EachRequestWritesOneLineWithoutTokensOrQueries) {
    AccountRig a;
    const ApiLogTail log;
    // This body is 47 bytes long, the size expected in its line; the line holds its key names but
    // none of its values.
    a.fake.script("/api/items", {oqtest::reply(200, R"({"items":[{"id":1,"meta":{"a":2}}],"next":null})")});
    a.request(apiCall("get", "/api/items?cursor=secret-cursor"));
    // The text is 11 + 300 = 311 bytes. In the log the CR and the LF become a space each and the
    // text stops at 160 characters: 11 of "not  found " and 149 of the z.
    a.fake.script("/api/missing", {oqtest::reply(404, "not\r\nfound " + std::string(300, 'z'))});
    a.request(apiCall("DELETE", "/api/missing"));
    a.fake.script("/api/text", {oqtest::reply(200, "plain")});
    a.request(apiCall("PUT", "/api/text", "x"));

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3) << lines.joinIntoString("\n");
    EXPECT_EQ(lines[0], "GET /api/items -> 200 47B keys {items:[{id,meta:{a}}],next}");
    EXPECT_EQ(lines[1], "DELETE /api/missing -> 404 311B not  found " + juce::String::repeatedString("z", 149));
    EXPECT_EQ(lines[2], "PUT /api/text -> 200 5B keys ");
    // Reads the whole file, not just the tail, so lines from before this test are searched for the
    // token too.
    const auto text = oq::apiLogFile().getFile().loadFileAsString();
    EXPECT_FALSE(text.contains(a.auth->accessToken(false))) << "no token, ever";
    EXPECT_FALSE(text.contains("secret-cursor"));
}

// Calls the functions that build the lines directly, without a service, so the exact spacing and
// sizes can be compared.
TEST(AssistantApiLog, StreamAndUploadLineForms) {
    oq::net::Response upload;
    upload.status = 201;
    upload.body = juce::String::fromUTF8("{\"id\":\"caf\xc3\xa9\"}");
    // Sizes count UTF-8 bytes: the body has 13 characters, but the accented letter takes two
    // bytes, which makes 14.
    EXPECT_EQ(oq::uploadLogText(1234, upload), "UPLOAD 1234B -> 201 14B");
    EXPECT_EQ(oq::streamOpenLogText(3, "/api/generation/t-1/stream?after=0"),
              "stream 3 open /api/generation/t-1/stream");
    // An event's line has its name, then type and terminalStatus from its data, then the size;
    // this data is 43 bytes.
    EXPECT_EQ(oq::streamEventLogText(3, "message", R"({"type":"progress","terminalStatus":"done"})"),
              "stream 3 message progress done 43B");
    // Data that isn't JSON leaves both fields empty but keeps their separators, hence three spaces
    // in a row.
    EXPECT_EQ(oq::streamEventLogText(3, "error", "not json"), "stream 3 error   8B");
    EXPECT_EQ(oq::streamEndLogText(3, 0, "cancelled"), "stream 3 end 0 cancelled");
    EXPECT_EQ(oq::streamEndLogText(4, 503, juce::String::repeatedString("e", 200)),
              "stream 4 end 503 " + juce::String::repeatedString("e", 160));
}

// Writes straight to the log until the file shrinks, with no rig. The file is shared by the
// process, so the test assumes nothing about its size at the start.
TEST(AssistantApiLog, IsCutBackWhileRunning) {
    const auto file = oq::apiLogFile().getFile();
    // Long lines: each entry is flushed to the disk.
    const int length = 16000;
    const juce::String line = juce::String::repeatedString("x", length);
    juce::int64 largest = 0, last = 0;
    bool cut = false;
    // The bound is 5 MiB of lines, 5242880 / 16000 = 327 passes. A log that is never cut leaves
    // the loop there and fails at the assertion instead of filling the disk.
    for (int i = 0; i < (5 << 20) / length && !cut; ++i) {
        oq::apiLog(line);
        const auto size = file.getSize();
        // A file smaller than after the write before is the sign of a cut. In the first pass last
        // is 0, so nothing can be smaller.
        cut = size < last;
        largest = std::max(largest, size);
        last = size;
    }
    ASSERT_TRUE(cut);
    // The 10 on top of the line's length are the time with its space, 9 characters, and the line
    // end.
    EXPECT_LE(largest, 2 * oq::kApiLogKeepBytes + length + 10) << "never more than a line past twice its kept size";
    EXPECT_LE(last, oq::kApiLogKeepBytes) << "then back to its kept size";
    juce::StringArray lines;
    file.readLines(lines);
    // Skips the 8 characters of the time. A cut in the middle of a line would leave a shorter
    // first line.
    EXPECT_EQ(lines[0].substring(8), " " + line) << "cut at a line start";
}

// Checks the short description of a JSON value that the log uses: key names without values, down
// to a given depth.
TEST(AssistantApiResult, KeyShapes) {
    struct Case {
        const char* json;
        int depth;
        const char* shape;
    };
    // Builds an object with the keys k0 to k29, and below it the expected shape, which stops at
    // k24: past 25 keys the rest is dropped without a mark.
    std::string thirty = "{";
    for (int i = 0; i < 30; ++i) thirty += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    thirty += "}";
    std::string first25 = "{";
    for (int i = 0; i < 25; ++i) first25 += (i > 0 ? ",k" : "k") + std::to_string(i);
    first25 += "}";
    // Depth counts objects, not arrays: three nested arrays at depth 1 still show x. At depth 0
    // the top keys remain, and -1 gives nothing. An array that starts with a scalar shows as [].
    // The cases hold pointers into thirty and first25, so neither string may change from here on.
    const Case cases[] = {
        {R"({"items":[{"id":1,"meta":{"a":2}}],"next":null})", 2, "{items:[{id,meta:{a}}],next}"},
        {R"({"items":[{"id":1,"meta":{"a":2}}],"next":null})", 0, "{items,next}"},
        {R"({"a":{"b":{"c":{}}}})", 1, "{a:{b}}"},
        {"{}", 2, "{}"},
        {"[]", 2, "[]"},
        {"[[[{\"x\":1}]]]", 1, "[[[{x}]]]"},
        {"[1,{\"a\":1}]", 2, "[]"},
        {thirty.c_str(), 2, first25.c_str()},
        {"{}", -1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(oq::keyShape(parsed(c.json), c.depth), c.shape) << c.json;
    for (const auto& scalar : {juce::var(), juce::var(1), juce::var("text"), juce::var(true)})
        EXPECT_EQ(oq::keyShape(scalar, 2), "");
}

// Walks the store through its limits and its expiry on a clock set by hand, so the steps depend on
// each other and on their order.
TEST(AssistantParkedBodies, BoundedEachAndInAll) {
    // Milliseconds. The store's clock reads this variable by reference, so assigning to it moves
    // time on without waiting; it is declared first so that it outlives the store.
    std::int64_t now = 0;
    oq::ParkedBodies bodies([&] { return now; });
    const auto ofBytes = [](std::size_t n) { return juce::String::repeatedString("x", static_cast<int>(n)); };
    // One body's limit of 32 MiB is half of the 64 MiB allowed in all, so two bodies of this size
    // would fill the store exactly.
    const auto half = oq::ParkedBodies::kMaxBodyBytes;

    EXPECT_FALSE(bodies.park(ofBytes(half + 1)).has_value()) << "one body at most 32 MiB";
    EXPECT_EQ(bodies.size(), 0);
    const auto a = bodies.park(ofBytes(half));
    ASSERT_TRUE(a.has_value());
    now = 30000;
    // One byte less than the limit leaves room for exactly one more byte: 2 are refused next, and
    // 1 is accepted.
    ASSERT_TRUE(bodies.park(ofBytes(half - 1)).has_value());
    EXPECT_FALSE(bodies.park(ofBytes(2)).has_value()) << "64 MiB in all";
    EXPECT_TRUE(bodies.park(ofBytes(1)).has_value()) << "up to the byte";
    EXPECT_EQ(bodies.totalBytes(), oq::ParkedBodies::kMaxTotalBytes);
    EXPECT_EQ(bodies.size(), 3);

    // A take frees its bytes; a sweep frees the bodies nobody fetched.
    EXPECT_EQ(bodies.take(*a).value_or("").length(), static_cast<int>(half));
    // Parked 10 s after the two older bodies, so that the next sweep has to tell them apart by
    // age.
    now = 40000;
    EXPECT_TRUE(bodies.park(ofBytes(1000)).has_value());
    // The bodies from 30000 are now 60001 ms old and go; the one from 40000 is 50001 ms old and
    // stays.
    now = 90001;
    // The reference is unknown on purpose: a take that finds nothing sweeps as well.
    EXPECT_FALSE(bodies.take("unknown").has_value());
    EXPECT_EQ(bodies.size(), 1) << "the bodies parked at 30 s went at this take";
    EXPECT_EQ(bodies.totalBytes(), 1000u);
    // The 1000-byte body is 160 s old by now, so the park removes it and the new one is left
    // alone.
    now = 200000;
    EXPECT_TRUE(bodies.park(ofBytes(half)).has_value());
    EXPECT_EQ(bodies.size(), 1) << "and the last one at this park";
    EXPECT_EQ(bodies.totalBytes(), half);
}

// Builds answers directly from a response, first one byte past what the store accepts, then just
// past the inline limit.
TEST(AssistantApiResult, ABodyTheStoreRefusesIsAnsweredAsTooLarge) {
    oq::ParkedBodies bodies;
    oq::net::Response response;
    response.status = 200;
    response.body = juce::String::repeatedString("y", static_cast<int>(oq::ParkedBodies::kMaxBodyBytes + 1));
    // The service's 200 is kept but ok is false: the page can't have the body, so it must not take
    // the call for a success.
    EXPECT_EQ(jsonOf(oq::responseVar(response, bodies)),
              R"({"status": 200, "ok": false, "body": "", "error": "This answer is too large."})");
    EXPECT_EQ(bodies.size(), 0);

    response.body = juce::String::repeatedString("y", 49153);
    // An error status is parked like a success, since the size alone decides that; ok still
    // follows the status.
    response.status = 500;
    response.error = "";
    const auto parkedAnswer = oq::responseVar(response, bodies);
    EXPECT_EQ(oqtest::keysOf(parkedAnswer), juce::StringArray({"status", "ok", "bodyRef", "error"}));
    EXPECT_FALSE(static_cast<bool>(parkedAnswer["ok"]));
    EXPECT_EQ(bodies.size(), 1);
}

} // namespace

namespace {

using oqtest::AccountRig;
using oqtest::ApiLogTail;
using oqtest::jsonOf;

// A void query leaves the key out, so a call without a query differs from one with an empty query.
juce::var streamCall(const juce::String& path, juce::var query = {}) {
    auto call = oq::obj({{"path", path}});
    if (!query.isVoid()) call.getDynamicObject()->setProperty("query", query);
    return call;
}

// Adds a page's view of event streams to the rig. The frames of all streams arrive as events of
// one name, "stream", so they are gathered in received and told apart by their id.
struct Streams : AccountRig {
    using AccountRig::AccountRig;

    // Opens a stream and answers its id (0 when refused).
    int open(const juce::String& path, juce::var query = {}) {
        // Refusals carry an error and no id. Accepted ids count from 1, which leaves 0 free to
        // mean refused.
        const auto answer = call("api_stream", {streamCall(path, std::move(query))});
        return answer.hasProperty("id") ? static_cast<int>(answer["id"]) : 0;
    }
    // The native answers ok for an id it doesn't know too, so this says nothing about whether a
    // stream was open.
    void close(int id) { EXPECT_EQ(jsonOf(call("api_streamClose", {id})), R"({"ok": true})"); }

    // The frames of stream `id` so far, in order (taken off the page).
    std::vector<juce::var> frames(int id) {
        // Taking removes the events from the page, whichever stream they belong to. They are kept
        // in received, or asking for one stream would lose the frames of another; repeated calls
        // therefore return the earlier frames again.
        for (auto& frame : take("stream")) received.push_back(frame);
        std::vector<juce::var> mine;
        for (auto& frame : received)
            if (static_cast<int>(frame["id"]) == id) mine.push_back(frame);
        return mine;
    }
    bool ended(int id) {
        // Looks at the last frame, so a stream that sent something after its end would not count
        // as ended.
        const auto f = frames(id);
        return !f.empty() && f.back()["event"].toString() == "end";
    }
    bool waitForEnd(int id) {
        return runUntil([&] { return ended(id); });
    }

    std::vector<juce::var> received;
};

TEST(AssistantStreams, FramesInOrderThenOneEndWithTheServersStatus) {
    Streams s;
    // Each entry is a wait in milliseconds and the text then sent. The final false lets the
    // service end the stream after the last entry; true, in later tests, holds it open.
    s.fake.setEventScript("task",
                          {{0, "event: progress\ndata: {\"type\":\"progress\",\"n\":1}\n\n"},
                           {0, ": keepalive\n"},
                           {20, "data: {\"type\":\"done\",\"terminalStatus\":\"succeeded\"}\n"
                                "data: second line\n\n"}},
                          false);
    // The log is compared at the end. Its sizes are those of the data: 25 bytes for the first
    // event; 44 + 1 + 11 = 56 for the third, whose two data lines are joined by a line feed.
    const ApiLogTail log;
    // The void value of skip is left out of the address, which is why the service sees just
    // after=0.
    const int id = s.open("/api/events/task", oq::obj({{"after", "0"}, {"skip", juce::var()}}));
    ASSERT_EQ(id, 1);
    ASSERT_TRUE(s.waitForEnd(id));
    juce::StringArray got;
    for (const auto& f : s.frames(id)) got.add(jsonOf(f));
    // An event without a name becomes "message", and a comment line becomes "keepalive" with empty
    // data.
    EXPECT_EQ(
        got,
        juce::StringArray({
            R"({"id": 1, "event": "progress", "data": "{\"type\":\"progress\",\"n\":1}"})",
            R"({"id": 1, "event": "keepalive", "data": ""})",
            R"({"id": 1, "event": "message", "data": "{\"type\":\"done\",\"terminalStatus\":\"succeeded\"}\nsecond line"})",
            R"({"id": 1, "event": "end", "status": 200, "error": ""})",
        }));
    const auto sent = s.fake.requestsTo("/api/events/task");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query, "after=0");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + s.auth->accessToken(false).toStdString());
    EXPECT_EQ(sent[0].header("X-Orquilo-Client"), "plugin");
    EXPECT_EQ(sent[0].header("Accept"), "text/event-stream");
    // The end frame can reach the page before the bridge has let go of the reader, so this waits
    // instead of checking once.
    EXPECT_TRUE(s.runUntil([&] { return s.bridge().streams.empty(); })) << "the ended reader is gone";

    // One line when it opens, one per event but the keepalive, one at the end.
    EXPECT_EQ(log.lines(), juce::StringArray({"stream 1 open /api/events/task", "stream 1 progress progress  25B",
                                              "stream 1 message done succeeded 56B", "stream 1 end 200 "}));
}

TEST(AssistantStreams, IdsCountFromOneRefusalsUseNone) {
    Streams s;
    s.fake.setEventScript("short", {{0, "data: x\n\n"}}, false);
    // "/apis" begins with the same four letters as "/api", so a prefix check without the closing
    // slash would let it through.
    EXPECT_EQ(jsonOf(s.call("api_stream", {streamCall("/apis/events/short")})),
              jsonOf(oq::errorVar(oq::kNotAnApiPath)));
    EXPECT_EQ(jsonOf(s.call("api_stream", {streamCall("/api/../events/short")})),
              jsonOf(oq::errorVar(oq::kAddressNotAllowed)));
    // A call with no arguments at all is refused like one with a wrong path.
    EXPECT_EQ(jsonOf(s.call("api_stream", {})), jsonOf(oq::errorVar(oq::kNotAnApiPath)));
    const int first = s.open("/api/events/short");
    const int second = s.open("/api/events/missing"); // a 404: still an id
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    ASSERT_TRUE(s.waitForEnd(first) && s.waitForEnd(second));
    EXPECT_EQ(jsonOf(s.frames(second).back()), R"({"id": 2, "event": "end", "status": 404, "error": ""})");
    // The three refusals took no number, and the ids of ended streams aren't given out again.
    EXPECT_EQ(s.open("/api/events/short"), 3);
    EXPECT_TRUE(s.fake.requestsTo("/apis/events/short").empty());
}

TEST(AssistantStreams, ClosedBeforeItStartsNothingRunsAndNothingIsSent) {
    Streams s;
    s.fake.setEventScript("held", {{0, "data: x\n\n"}}, true);
    // The set-up's message waits in the queue until the test drains it: the
    // close comes first, as when a page closes at once.
    s.rig->page->call("api_stream", {streamCall("/api/events/held")});
    const auto answers = s.rig->page->takeAnswers();
    ASSERT_EQ(answers.size(), 1u);
    const int id = answers[0]["id"];
    // No reader exists for the id yet, so the close leaves a mark in closedEarly for the set-up to
    // find.
    s.rig->page->call("api_streamClose", {id});
    EXPECT_EQ(jsonOf(s.rig->page->takeAnswers().at(0)), R"({"ok": true})");
    // Runs the waiting set-up message, which finds the mark and drops the stream instead of
    // connecting.
    ASSERT_TRUE(s.settle());
    EXPECT_TRUE(s.bridge().streams.empty());
    // Ids aren't reused, so a mark left here would match no later stream and would just stay in
    // the set.
    EXPECT_TRUE(s.bridge().closedEarly.empty()) << "the discard used the mark up";
    EXPECT_TRUE(s.frames(id).empty()) << "not even an end";
    EXPECT_TRUE(s.fake.requestsTo("/api/events/held").empty());
}

TEST(AssistantStreams, ClosedWhileRunningEndsOnceAsCancelled) {
    Streams s;
    s.fake.setEventScript("held", {{0, "data: first\n\n"}}, true);
    const int id = s.open("/api/events/held");
    // The first frame proves that the reader is running, so the close takes the path that cancels
    // it and not the one with the early mark.
    ASSERT_TRUE(s.runUntil([&] { return s.frames(id).size() == 1; }));
    s.close(id);
    ASSERT_TRUE(s.waitForEnd(id));
    // Gives a second end frame time to arrive before the frames are counted.
    ASSERT_TRUE(s.settle());
    const auto frames = s.frames(id);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(jsonOf(frames[1]), R"({"id": 1, "event": "end", "status": 0, "error": "cancelled"})");
    EXPECT_TRUE(s.bridge().streams.empty());

    // Closing it again, or an id never used, changes nothing.
    s.close(id);
    s.close(99);
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(s.frames(id).size(), 2u);
    // Closing an id without a stream must leave no mark, or a page could make the set grow with
    // each such call.
    EXPECT_TRUE(s.bridge().closedEarly.empty());
}

// A stream quiet but for the service's keepalive comments stays open far
// past the connect time-out and still delivers what comes after: a
// transport that turned the time-out into an idle or low-speed cut (as JUCE
// 7's stream does) or a deadline would end it within the time-out. Scaled
// down: the time-out lowered to 1 s, the stream quiet for 2.5 s at a time
// (the service's keepalives come every 15 s), 7.5 s in all.
TEST(AssistantStreams, QuietStreamOutlastsItsConnectTimeOut) {
    oq::BridgeServices services;
    // Set before the rig is made, since the rig passes the services on when it is built.
    services.streamConnectTimeoutMs = 1000;
    Streams s(true, services);
    s.fake.setEventScript("quiet",
                          {{0, "data: {\"type\":\"started\"}\n\n"},
                           {2500, ": keepalive\n"},
                           {2500, ": keepalive\n"},
                           {2500, ": keepalive\n"},
                           {0, "data: {\"type\":\"after\"}\n\n"}},
                          true);
    const int id = s.open("/api/events/quiet");
    ASSERT_EQ(id, 1);
    // The guard is against a hang, well past the stream's own length.
    ASSERT_TRUE(s.runUntil([&] { return s.frames(id).size() >= 5 || s.ended(id); }, 60000));
    juce::StringArray events;
    for (const auto& f : s.frames(id)) events.add(f["event"].toString());
    EXPECT_EQ(events.joinIntoString(" "), "message keepalive keepalive keepalive message");
    EXPECT_EQ(s.frames(id).back()["data"].toString(), R"({"type":"after"})");
    EXPECT_EQ(s.bridge().streams.count(id), 1u) << "still open";
    // A reader that was cut off and quietly connected again could show the same frames, but it
    // would need a second request.
    EXPECT_EQ(s.fake.requestsTo("/api/events/quiet").size(), 1u) << "one connection all along";

    s.close(id);
    ASSERT_TRUE(s.waitForEnd(id));
    EXPECT_EQ(jsonOf(s.frames(id).back()), R"({"id": 1, "event": "end", "status": 0, "error": "cancelled"})");
}

TEST(AssistantStreams, AtMostEightOpenAtOnce) {
    Streams s;
    s.fake.setEventScript("held", {{0, "data: x\n\n"}}, true);
    std::vector<int> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(s.open("/api/events/held"));
    EXPECT_EQ(ids.back(), 8);
    // The ninth is refused while the eight are still being set up, and
    // after they started.
    EXPECT_EQ(jsonOf(s.call("api_stream", {streamCall("/api/events/held")})),
              R"({"ok": false, "error": "Too many event streams are open."})");
    // Waits until the eight readers exist, so the next refusal is decided with the streams open
    // rather than being set up.
    ASSERT_TRUE(s.runUntil([&] { return s.bridge().streams.size() == 8; }));
    EXPECT_EQ(s.call("api_stream", {streamCall("/api/events/held")})["error"].toString(),
              "Too many event streams are open.");
    ASSERT_TRUE(s.runUntil([&] { return s.fake.requestsTo("/api/events/held").size() == 8; }));
    // Open readers don't count as jobs, or this would wait until its guard ran out. It gives a
    // ninth connection time to show up before the count.
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(s.fake.requestsTo("/api/events/held").size(), 8u) << "no ninth connection";

    s.close(ids[0]);
    // The close can be answered before the reader has ended, so the next open waits for the end
    // frame.
    ASSERT_TRUE(s.waitForEnd(ids[0]));
    EXPECT_EQ(s.open("/api/events/held"), 9) << "a closed one makes room";
}

TEST(AssistantStreams, ClosingTheWindowEndsEveryStreamAndStopsThoseBeingSetUp) {
    Streams s;
    s.fake.setEventScript("held", {{0, "data: x\n\n"}}, true);
    const int running = s.open("/api/events/held");
    ASSERT_TRUE(s.runUntil([&] { return s.frames(running).size() == 1; }));
    s.rig->page->call("api_stream", {streamCall("/api/events/late")});
    // Takes the answer without running messages, so the second stream's set-up is still in the
    // queue when the window closes.
    ASSERT_EQ(s.rig->page->takeAnswers().size(), 1u);

    s.rig->close(); // before the second one's set-up reached the message thread
    // Checked before messages run again: closing the window itself has to remove the readers.
    EXPECT_TRUE(s.bridge().streams.empty());
    ASSERT_TRUE(s.settle());
    EXPECT_TRUE(s.bridge().streams.empty()) << "a set-up finishing after the window closed starts nothing";
    EXPECT_TRUE(s.fake.requestsTo("/api/events/late").empty());

    // A new window's streams count from where the old ones stopped.
    s.rig->open();
    // The streams before had the ids 1 and 2. Counting on keeps a late frame of an old stream from
    // being taken for one of the new window.
    EXPECT_EQ(s.open("/api/events/held"), 3);
}

// Unlike api_request, a stream is opened even when signed out; the service's 401 ends it, with the
// reply's body as the error text.
TEST(AssistantStreams, SignedOutTheServicesRefusalEndsTheStream) {
    Streams s(false);
    s.fake.setEventScript("task", {{0, "data: x\n\n"}}, false);
    const int id = s.open("/api/events/task");
    ASSERT_TRUE(s.waitForEnd(id));
    EXPECT_EQ(jsonOf(s.frames(id).back()),
              R"({"id": 1, "event": "end", "status": 401, "error": "{\"error\":\"unauthenticated\"}"})");
    const auto sent = s.fake.requestsTo("/api/events/task");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer");
}

// The same rule as for requests, on the streams' own path: the redirect is followed, and the token
// stays behind.
TEST(AssistantStreams, TheTokenNeverFollowsARedirectToAnotherOrigin) {
    Streams s;
    oqtest::FakeService other;
    other.setEventScript("elsewhere", {{0, "data: landed\n\n"}}, false);
    s.fake.script("/api/events/moved", {oqtest::reply(302, "", {{"Location", other.baseUrl() + "/events/elsewhere"}})});
    const int id = s.open("/api/events/moved");
    ASSERT_TRUE(s.waitForEnd(id));
    // The text comes from the second fake, so the stream really went on there and the missing
    // header isn't due to a failed redirect.
    EXPECT_EQ(s.frames(id).front()["data"].toString(), "landed");
    ASSERT_EQ(s.fake.requestsTo("/api/events/moved").size(), 1u);
    EXPECT_TRUE(s.fake.requestsTo("/api/events/moved")[0].header("Authorization").has_value());
    const auto landed = other.requestsTo("/events/elsewhere");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_FALSE(landed[0].header("Authorization").has_value()) << "another port is another origin";
}

} // namespace
