// files_upload and files_buildDataset through a recording page on the real
// processor and bridge, uploads against the loopback service: the form as
// the service received it, the tags, the size limit at exactly 100 MiB,
// flat memory while a large file goes out, one refresh after a 401, the log
// line, and the dataset answer.
#include "account_rig.h"
#include "api_log_home.h"
#include "natives/api_result.h"

#include "files/paths.h"
#include "support/encoded_audio.h"
#include "support/peak_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <regex>

namespace {

using oqtest::keysOf;

// The initialiser runs before main, so the environment is registered before GoogleTest starts the
// first test. GoogleTest takes ownership of the object; the pointer is there just to make the call
// at namespace scope and must not be deleted.
[[maybe_unused]] const auto* const kApiLogFolder = ::testing::AddGlobalTestEnvironment(new oqtest::ApiLogHome);

// The account rig with the files an upload is given.
struct Upload : oqtest::AccountRig {
    using AccountRig::AccountRig;

    // Hides the rig's call of the same name and wraps the single argument in the list that one
    // takes, so a test can hand an options object straight to a native.
    juce::var call(const char* name, juce::var argument) { return AccountRig::call(name, {std::move(argument)}); }

    // Gives a path under outside/ that the page may use. The permission goes to the path before
    // anything exists there, so the caller creates the file or folder afterwards. A test file made
    // without this helper, such as secret.wav, is answered as unavailable.
    juce::File userFile(const juce::String& name) const {
        const auto f = rig->home.root().getChildFile("outside/" + name);
        f.getParentDirectory().createDirectory();
        oq::paths::allowUserFile(f);
        return f;
    }
    // A file of `bytes` that takes no room on disk and reads as zeros.
    juce::File sparse(const juce::String& name, off_t bytes) const {
        const auto f = userFile(name);
        // O_TRUNC empties whatever was left under the same name, so every byte the later ftruncate
        // adds is part of the hole.
        const int fd = ::open(f.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, bytes), 0);
        ::close(fd);
        return f;
    }
};

// Gives a nested brace list a definite type, pairs of key and value, so a test can write an object
// inline, even one inside another as metadataJson does.
juce::var options(std::initializer_list<std::pair<const char*, juce::var>> pairs) {
    return oq::obj(pairs);
}

// name=value of each part but the file, in order.
std::vector<std::string> fields(const oqtest::LoggedRequest& request) {
    std::vector<std::string> out;
    for (const auto& part : request.parts)
        if (part.name != "file") out.push_back(part.name + "=" + part.data);
    return out;
}

TEST(UploadNatives, TheFormAsTheServiceReceivedIt) {
    Upload u;
    const auto take = u.userFile("Take one.wav");
    ASSERT_TRUE(take.replaceWithText("RIFF-take-data"));
    // Expected wherever the call leaves workspaceId out.
    const std::string zeros = "workspaceId=00000000-0000-0000-0000-000000000000";
    const auto tags = [](std::initializer_list<const char*> names) {
        juce::Array<juce::var> out;
        for (const char* n : names) out.add(n);
        return juce::var(out);
    };
    struct Case {
        const char* name;
        juce::var given;
        std::vector<std::string> fields;
    };
    // The expected lists fix the order: workspace, project, metadata, tags. An empty projectId
    // drops out of the form, an empty workspaceId does not. Metadata given as an object is written
    // as JSON text, so a space follows each colon, while metadata given as text keeps its own
    // spacing. The library tag goes last, and is not added again when the list already holds that
    // exact spelling.
    const Case cases[] = {
        {"every field",
         options({{"path", take.getFullPathName()},
                  {"workspaceId", "ws-1"},
                  {"projectId", "p-9"},
                  {"metadataJson", options({{"bpm", 120}, {"key", "C"}})},
                  {"tags", tags({"drums", "orquilo-plugin"})}}),
         {"workspaceId=ws-1", "projectId=p-9", R"(metadataJson={"bpm": 120, "key": "C"})", "tags=drums",
          "tags=orquilo-plugin"}},
        {"defaults: the all-zero workspace and the library tag",
         options({{"path", take.getFullPathName()}}),
         {zeros, "tags=orquilo-plugin"}},
        {"an empty workspace is sent empty, metadata text as it stands",
         options(
             {{"path", take.getFullPathName()}, {"workspaceId", ""}, {"projectId", ""}, {"metadataJson", "{\"a\":1}"}}),
         {"workspaceId=", "metadataJson={\"a\":1}", "tags=orquilo-plugin"}},
        {"the library tag is compared with letter case",
         options({{"path", take.getFullPathName()}, {"tags", tags({"Orquilo-Plugin", "loop"})}}),
         {zeros, "tags=Orquilo-Plugin", "tags=loop", "tags=orquilo-plugin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one rig, so without this the check for exactly one request would count
        // the earlier uploads too.
        u.fake.clearLog();
        const auto answer = u.call("files_upload", c.given);
        EXPECT_EQ(oqtest::jsonOf(answer),
                  R"({"status": 200, "ok": true, "body": {"id": "item-1", "bytes": 14}, "error": ""})");
        const auto sent = u.fake.requestsTo("/api/library/upload");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(fields(sent[0]), c.fields);
        // fields() skips the file part wherever it stands, so this line alone pins it to the end
        // of the form.
        const auto& file = sent[0].parts.back();
        EXPECT_EQ(file.name, "file");
        EXPECT_EQ(file.filename, "Take one.wav");
        EXPECT_EQ(file.contentType, "audio/wav");
        // The content is no decodable WAV, so an upload does not depend on the file being playable
        // audio.
        EXPECT_EQ(file.data, "RIFF-take-data");
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + u.auth->accessToken(false).toStdString());
        EXPECT_EQ(sent[0].header("X-Orquilo-Client"), "plugin");
        EXPECT_EQ(sent[0].header("Accept"), "application/json");
    }
    // Read after the loop, so the final line belongs to the last case. 14B is the file alone,
    // without the form around it, and 26B matches the reply {"id":"item-1","bytes":14} written
    // without spaces.
    const auto log = oq::apiLogFile().getFile().loadFileAsString();
    EXPECT_TRUE(log.trimEnd().endsWith("UPLOAD 14B -> 200 26B")) << log;
}

TEST(UploadNatives, OnlyUsableFilesUpToOneHundredMebibytes) {
    Upload u;
    // With the kept part data limited, the service need not hold 100 MiB; the count in its answer
    // still covers the whole upload.
    u.fake.setPartKeepBytes(64);
    const auto exact = u.sparse("exact.bin", 100 * 1024 * 1024);
    const auto over = u.sparse("over.bin", 100 * 1024 * 1024 + 1);
    // The path is permitted like any user file, so the refusal can come only from its being a
    // folder.
    const auto folder = u.userFile("folder.wav");
    ASSERT_TRUE(folder.createDirectory());
    // A real file with content that never went through userFile, so what it lacks is the
    // permission.
    const auto secret = u.rig->home.root().getChildFile("secret.wav");
    ASSERT_TRUE(secret.replaceWithText("x"));
    const char* unavailable = R"({"ok": false, "error": "That file isn't available to upload."})";
    struct Case {
        const char* name;
        juce::var path;
        std::string answer;
    };
    // The accepted case has to stay last: the log is cleared in each round, and the content type
    // check after the loop reads what the last one sent. The relative path names exact.bin, which
    // exists and is permitted under its full path, so it is refused for its form.
    const Case cases[] = {
        {"no path", {}, unavailable},
        {"missing", u.rig->home.root().getChildFile("none.wav").getFullPathName(), unavailable},
        {"a folder", folder.getFullPathName(), unavailable},
        {"not given by the user", secret.getFullPathName(), unavailable},
        {"relative", "outside/exact.bin", unavailable},
        {"one byte over 100 MiB", over.getFullPathName(),
         R"({"ok": false, "error": "Files over 100 MB can't be uploaded from the plugin yet. Add it on orquilo.com."})"},
        {"exactly 100 MiB", exact.getFullPathName(),
         R"({"status": 200, "ok": true, "body": {"id": "item-1", "bytes": 104857600}, "error": ""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        u.fake.clearLog();
        EXPECT_EQ(oqtest::jsonOf(u.call("files_upload", options({{"path", c.path}}))).toStdString(), c.answer);
        // Only the accepted answer contains "200", so the expected count follows from the text:
        // one request for it, and none for a refusal, which therefore happens before the file goes
        // out.
        EXPECT_EQ(u.fake.requestsTo("/api/library/upload").size(), c.answer.find("200") != std::string::npos ? 1u : 0u);
    }
    const auto sent = u.fake.requestsTo("/api/library/upload");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().parts.back().contentType, "application/octet-stream");
}

TEST(UploadNatives, ALargeFileGoesOutWithoutBeingHeld) {
    Upload u;
    u.fake.setPartKeepBytes(64);
    const auto big = u.sparse("big.wav", 90 * 1024 * 1024);
    // Made after the rig and the file, so their memory belongs to the starting level and not to
    // the rise being measured.
    const oqtest::PeakMemory memory;
    if (!memory.available()) GTEST_SKIP() << "no peak memory count here";
    const auto answer = u.call("files_upload", options({{"path", big.getFullPathName()}}));
    // Shows that the whole file went out; otherwise an upload that stopped early would pass the
    // memory check.
    EXPECT_EQ(static_cast<juce::int64>(answer["body"]["bytes"]), 90 * 1024 * 1024) << oqtest::jsonOf(answer);
    // One full copy of the file would add 90 MiB, nearly three times this limit.
    EXPECT_LT(memory.peakAboveStartMiB(), 32);
}

TEST(UploadNatives, ARefusedTokenIsRefreshedOnce) {
    struct Case {
        const char* name;
        std::vector<oqtest::ScriptedReply> replies;
        const char* answer;
        size_t uploads;
    };
    // Scripted replies are used up first, then the service answers as usual. One 401 leaves the
    // second attempt accepted; two use up both attempts, and no third follows. After the second
    // refusal the body is empty, not the {"e":2} the service sent.
    const Case cases[] = {
        {"refreshed, then accepted",
         {oqtest::reply(401, "{}")},
         R"({"status": 200, "ok": true, "body": {"id": "item-1", "bytes": 1}, "error": ""})",
         2},
        {"refused twice",
         {oqtest::reply(401, "{\"e\":1}"), oqtest::reply(401, "{\"e\":2}")},
         R"({"status": 401, "ok": false, "body": "", "error": ""})",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Upload u;
        const auto file = u.userFile("a.wav");
        ASSERT_TRUE(file.replaceWithText("x"));
        u.fake.script("/api/library/upload", c.replies);
        // Counted once the rig is set up, so token requests made by then are not taken for the
        // refresh.
        const auto before = u.fake.requestsTo("/oidc/token").size();
        EXPECT_EQ(oqtest::jsonOf(u.call("files_upload", options({{"path", file.getFullPathName()}}))), c.answer);
        const auto sent = u.fake.requestsTo("/api/library/upload");
        // Stops the test here on a wrong count, because the next check indexes the second request.
        ASSERT_EQ(sent.size(), c.uploads);
        EXPECT_NE(sent[0].header("Authorization"), sent[1].header("Authorization")) << "a new token the second time";
        EXPECT_EQ(u.fake.requestsTo("/oidc/token").size(), before + 1) << "one forced refresh";
    }

    Upload signedOut(false);
    const auto file = signedOut.userFile("a.wav");
    ASSERT_TRUE(file.replaceWithText("x"));
    // The same answer as for a token refused twice, but reached without a request to the upload
    // path.
    EXPECT_EQ(oqtest::jsonOf(signedOut.call("files_upload", options({{"path", file.getFullPathName()}}))),
              R"({"status": 401, "ok": false, "body": "", "error": ""})");
    EXPECT_TRUE(signedOut.fake.requestsTo("/api/library/upload").empty()) << "nothing sent without a token";
}

TEST(UploadNatives, DatasetAnswerAndItsArchive) {
    Upload u;
    const auto take = u.userFile("take.wav");
    juce::WavAudioFormat wav;
    // 12 s of mono at 48 kHz, 576000 samples. Both split counts below follow from it: 5 + 5 + 2 s
    // gives 3 pieces, 10 + 2 s gives 2.
    ASSERT_TRUE(oqtest::writeAudio(wav, take, oqtest::sineBuffer(1, 48000 * 12, 48000.0), 48000.0, 16));
    const auto secret = u.rig->home.root().getChildFile("secret.wav");
    // A copy of the usable take, so the permission, not the audio, sets the two files apart.
    ASSERT_TRUE(take.copyFileTo(secret));
    const auto paths = [](std::initializer_list<juce::File> files) {
        juce::Array<juce::var> out;
        for (const auto& f : files) out.add(f.getFullPathName());
        return juce::var(out);
    };

    EXPECT_EQ(oqtest::jsonOf(u.call("files_buildDataset", options({{"paths", paths({secret})}}))),
              R"({"ok": false, "error": "Add recordings first."})")
        << "only files the page may use";
    EXPECT_EQ(oqtest::jsonOf(u.call("files_buildDataset", options({}))),
              R"({"ok": false, "error": "Add recordings first."})");

    // A file the page may not use is left out without failing the call. Had it been counted, there
    // would be 6 splits instead of 3.
    const auto first =
        u.call("files_buildDataset",
               options({{"paths", paths({take, secret})}, {"modelName", "My Voice"}, {"splitSeconds", 5}}));
    EXPECT_EQ(keysOf(first), juce::StringArray({"ok", "path", "item", "splits"}));
    EXPECT_EQ(static_cast<int>(first["splits"]), 3) << "5 s, 5 s and 2 s of the one usable take";
    const juce::File zip(first["path"].toString());
    const auto datasets = oq::paths::session(u.rig->processor->sessionId()).getChildFile("datasets");
    // The space in the model name becomes an underscore, both in the archive's name and in the
    // folder inside it.
    EXPECT_EQ(zip, datasets.getChildFile("My_Voice-dataset.zip"));
    const auto& item = first["item"];
    EXPECT_EQ(keysOf(item), juce::StringArray({"id", "path", "name", "fileName", "kind", "mime", "size"}));
    EXPECT_TRUE(std::regex_match(item["id"].toString().toStdString(), std::regex("local-[0-9a-f]{12}")));
    EXPECT_EQ(item["name"].toString(), "My_Voice-dataset");
    EXPECT_EQ(item["kind"].toString(), "file");
    EXPECT_EQ(item["mime"].toString(), "application/zip");
    EXPECT_EQ(static_cast<juce::int64>(item["size"]), zip.getSize());
    juce::ZipFile archive(zip);
    // One entry for each split: the archive holds no folder entries and no extra files.
    EXPECT_EQ(archive.getNumEntries(), 3);
    EXPECT_EQ(archive.getEntry(0)->filename, "dataset/My_Voice/split_000.wav");

    // The same model name again: the new archive gets a number in its name, and the first is not
    // overwritten.
    const auto second = u.call("files_buildDataset", options({{"paths", paths({take})}, {"modelName", "My Voice"}}));
    EXPECT_EQ(juce::File(second["path"].toString()).getFileName(), "My_Voice-dataset(2).zip");
    EXPECT_EQ(static_cast<int>(second["splits"]), 2) << "the default 10 s pieces";
    EXPECT_EQ(datasets.findChildFiles(juce::File::findDirectories, false).size(), 0) << "no build folder is left";
}

} // namespace
