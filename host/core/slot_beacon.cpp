#include "host/core/slot_beacon.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "net/json_limits.h"
#include "net/slots.h"

namespace oq::slots {
namespace {

juce::int64 systemNow() {
    return juce::Time::currentTimeMillis();
}

const char* pathOf(const juce::File& f) {
    return f.getFullPathName().toRawUTF8();
}

// Random names for temporary files: one generator per thread, seeded
// randomly on first use.
juce::String tempSuffix() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return juce::String::toHexString(static_cast<juce::int64>(generator()));
}

// Writes `text` into a fresh temporary file beside `target`, then moves it
// onto `target`, so a reader sees the old file or the new one, never half of
// one. A failure leaves `target` as it was.
void replaceFile(const juce::File& target, const juce::String& text) {
    const juce::File temp = target.getSiblingFile(target.getFileName() + "." + tempSuffix() + ".tmp");
    const int fd = ::open(pathOf(temp), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* data = text.toRawUTF8();
    size_t left = text.getNumBytesAsUTF8();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) {
            data += n;
            left -= static_cast<size_t>(n);
        }
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(pathOf(temp), pathOf(target)) != 0) ::unlink(pathOf(temp));
}

// The bytes of a regular file of at most kMaxRequestBytes, or nothing. A link
// is not followed and a pipe or device never blocks the message thread: the
// file is opened without blocking and its type checked on the descriptor.
std::optional<juce::String> readSmallRegularFile(const juce::File& file) {
    const int fd = ::open(pathOf(file), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<juce::String> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxRequestBytes) {
        // Read one byte past the bound: a file that grew since fstat is refused too.
        juce::MemoryBlock bytes(static_cast<size_t>(kMaxRequestBytes) + 1);
        size_t total = 0;
        for (;;) {
            const ssize_t n = ::read(fd, static_cast<char*>(bytes.getData()) + total, bytes.getSize() - total);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0)
                    text = juce::String::fromUTF8(static_cast<const char*>(bytes.getData()), static_cast<int>(total));
                break;
            }
            total += static_cast<size_t>(n);
            if (total > static_cast<size_t>(kMaxRequestBytes)) break;
        }
    }
    ::close(fd);
    return text;
}

} // namespace

juce::String colourText(juce::Colour colour) {
    return "#" + juce::String::toHexString(static_cast<int>(colour.getARGB() & 0xffffffu)).paddedLeft('0', 6);
}

juce::String makeInstanceId() {
    juce::Random random;
    random.setSeedRandomly();
    juce::uint8 bytes[16];
    for (auto& b : bytes) b = static_cast<juce::uint8>(random.nextInt(256));
    bytes[6] = static_cast<juce::uint8>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<juce::uint8>((bytes[8] & 0x3f) | 0x80); // variant: 8, 9, a or b
    juce::String text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text << "-";
        text << juce::String::toHexString(static_cast<int>(bytes[i])).paddedLeft('0', 2);
    }
    return text;
}

Beacon::Beacon(juce::String kind, StatusProvider status, Handler handler, Clock clock)
    : handler_(std::move(handler)), id_(makeInstanceId()), kind_(std::move(kind)), status_(std::move(status)),
      clock_(clock ? std::move(clock) : Clock(systemNow)), since_(clock_()) {
    write();
    startTimer(250);
}

Beacon::~Beacon() {
    *alive_ = false;
    stopTimer();
    const juce::File folder = oq::slots::dir();
    for (const juce::File& f :
         {folder.getChildFile(id_ + ".json"), folder.getChildFile(id_ + ".load.json"), takenFile(folder)})
        ::unlink(pathOf(f));
}

juce::File Beacon::beaconFile() const {
    return oq::slots::dir().getChildFile(id_ + ".json");
}

juce::File Beacon::requestFile() const {
    return oq::slots::dir().getChildFile(id_ + ".load.json");
}

// Not ending in ".json": the assistant's listing never sees it, and nothing
// but this beacon ever writes it.
juce::File Beacon::takenFile(const juce::File& folder) const {
    return folder.getChildFile(id_ + ".load.taken");
}

void Beacon::setTrack(std::optional<juce::String> name, std::optional<juce::Colour> colour) {
    {
        const juce::ScopedLock guard(lock_);
        track_ = name ? name->trim() : juce::String();
        colour_ = colour ? colourText(*colour) : juce::String();
    }
    dirty_.store(true);
}

void Beacon::timerCallback() {
    poll();
    if (dirty_.load())
        write();
    else if (ticks_ >= 5)
        write();
    else
        ++ticks_;
}

void Beacon::poll() {
    if (busy_) return;
    const juce::File folder = oq::slots::dir();
    if (!oq::slots::makePrivate(folder)) return;
    const juce::var request = takeRequest(folder);
    // JUCE counts an array as an object too; a request is a JSON object only.
    if (request.getDynamicObject() == nullptr || !handler_) return;
    busy_ = true;
    req_ = request["req"].toString();
    result_ = "loading";
    write();
    handler_(request, [this, alive = alive_, req = req_](juce::String text) {
        if (!*alive || req_ != req) return;
        busy_ = false;
        result_ = text.isEmpty() ? juce::String("ok") : text;
        write();
    });
}

juce::var Beacon::takeRequest(const juce::File& folder) {
    const juce::File waiting = folder.getChildFile(id_ + ".load.json");
    struct stat st {};
    if (::lstat(pathOf(waiting), &st) != 0 || S_ISDIR(st.st_mode)) return {};
    const juce::File taken = takenFile(folder);
    if (::rename(pathOf(waiting), pathOf(taken)) != 0) return {};
    if (afterTake) afterTake();
    const std::optional<juce::String> text = readSmallRegularFile(taken);
    ::unlink(pathOf(taken));
    return text ? oq::net::parseBoundedJson(*text) : juce::var();
}

void Beacon::write() {
    ticks_ = 0;
    dirty_.store(false);
    juce::String track, colour;
    {
        const juce::ScopedLock guard(lock_);
        track = track_;
        colour = colour_;
    }
    const juce::var status = status_ ? status_() : juce::var();

    auto* record = new juce::DynamicObject();
    const juce::var json(record);
    record->setProperty("id", id_);
    record->setProperty("kind", kind_);
    record->setProperty("track", track);
    record->setProperty("colour", colour);
    record->setProperty("pluginId", status["pluginId"].toString());
    record->setProperty("pluginName", status["pluginName"].toString());
    record->setProperty("version", status["version"].toString());
    record->setProperty("seen", clock_());
    record->setProperty("since", since_);
    record->setProperty("req", req_);
    record->setProperty("result", result_);

    const juce::File folder = oq::slots::dir();
    if (!oq::slots::makePrivate(folder)) return;
    replaceFile(folder.getChildFile(id_ + ".json"), juce::JSON::toString(json, true));
}

} // namespace oq::slots
