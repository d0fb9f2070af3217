// Uploads over the transport that streams their file: TLS still verified, a
// cancel (flag or group) ending an upload that waits for its answer, and a
// redirect answered as it stands rather than sending the file again.
#include "fakes/fake_service.h"
#include "net/http.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using oqtest::FakeService;

// Gives each test its own folder with a small file to upload, and deletes both at the end. A
// request only names the file, so the fixture has to outlive every send that uses it.
struct UploadFixture {
    UploadFixture() {
        // createTempFile only picks an unused name, so the folder has to be made before the file
        // can be written into it.
        folder.createDirectory();
        file = folder.getChildFile("take.wav");
        file.replaceWithText("RIFF-take");
    }
    ~UploadFixture() { folder.deleteRecursively(); }

    // Returns a fresh request by value, to which a test can attach its own cancel flag or group
    // before sending.
    oq::net::Request upload(const std::string& base, const std::string& path) const {
        oq::net::Request r;
        r.method = "POST";
        r.url = juce::URL(juce::String(base + path));
        r.uploadFile = file;
        r.uploadMime = "audio/wav";
        r.form.set("workspaceId", "w");
        r.timeoutMs = 5000;
        return r;
    }

    juce::File folder = juce::File::createTempFile("oq-upload");
    juce::File file;
};

using oqtest::eventually;

TEST(StreamedUpload, SelfSignedTlsIsRefused) {
    UploadFixture u;
    oqtest::TlsFiles tls;
    // The certificate files go into the fixture's folder and are removed along with it.
    ASSERT_TRUE(FakeService::makeSelfSignedCertificate(u.folder.getFullPathName().toStdString(), tls));
    FakeService fake(tls);
    const auto response = oq::net::send(u.upload(fake.baseUrl(), "/api/library/upload"));
    // Status 0 means that no HTTP answer was received; the error text tells why.
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.error, oq::net::kNoConnection);
    EXPECT_TRUE(fake.requests().empty()) << "no file may pass an unverified handshake";
}

TEST(StreamedUpload, ACancelEndsAnUploadWaitingForItsAnswer) {
    // Each round attaches just one of the two ways to cancel, so each is shown to work without the
    // other.
    for (int viaGroup = 0; viaGroup < 2; ++viaGroup) {
        SCOPED_TRACE(viaGroup ? "group" : "flag");
        UploadFixture u;
        FakeService fake;
        // The file arrives whole; the answer would come a minute later.
        auto slow = oqtest::reply(200, "late");
        slow.delayMs = 60000;
        fake.script("/api/library/upload", {slow});
        std::atomic<bool> cancel{false};
        oq::net::CancelGroup group;
        auto request = u.upload(fake.baseUrl(), "/api/library/upload");
        if (viaGroup)
            request.group = &group;
        else
            request.cancel = &cancel;
        // send blocks, so it runs on a second thread. The future's destructor waits for that
        // thread, which is why the request, flag and group it refers to are declared before it.
        auto result = std::async(std::launch::async, [&] { return oq::net::send(request); });
        // Cancelling before the fake has logged the request would test an upload that never
        // started, which is the separate case at the end.
        ASSERT_TRUE(eventually([&] { return fake.requests().size() == 1; }));
        if (viaGroup)
            group.closeAndCancel();
        else
            cancel = true;
        // The limit lies well below the scripted delay of 60 s, so a send that sat out the delay
        // fails here.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const auto response = result.get();
        EXPECT_EQ(response.status, 0);
        EXPECT_EQ(response.error, oq::net::kCancelled);
    }
    UploadFixture u;
    FakeService fake;
    std::atomic<bool> cancel{true};
    auto request = u.upload(fake.baseUrl(), "/api/library/upload");
    request.cancel = &cancel;
    EXPECT_EQ(oq::net::send(request).error, oq::net::kCancelled);
    EXPECT_TRUE(fake.requests().empty()) << "a cancelled upload never starts";
}

TEST(StreamedUpload, ARedirectIsTheAnswer) {
    UploadFixture u;
    FakeService fake;
    // The target is on the same fake, so a followed redirect would show up as a second entry in
    // its request log.
    fake.script("/api/library/upload", {oqtest::reply(307, "", {{"Location", fake.baseUrl() + "/echo"}})});
    const auto response = oq::net::send(u.upload(fake.baseUrl(), "/api/library/upload"));
    EXPECT_EQ(response.status, 307);
    EXPECT_EQ(response.headers.getValue("Location", {}), juce::String(fake.baseUrl() + "/echo"));
    EXPECT_EQ(fake.requests().size(), 1u) << "the file is not sent a second time";
}

} // namespace
