#include "window_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include "vst3_host.h"

namespace oqtest::vst3 {

CapturedErrorOutput::CapturedErrorOutput(juce::File file) : file_(std::move(file)) {
    std::cerr.flush();
    saved_ = ::dup(2);
    const int fd = ::open(file_.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::dup2(fd, 2);
        ::close(fd);
    }
}

CapturedErrorOutput::~CapturedErrorOutput() {
    std::cerr.flush();
    if (saved_ >= 0) {
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    std::cerr << text().toStdString();
}

int CapturedErrorOutput::count(const juce::String& line) const {
    const auto all = text();
    int n = 0;
    for (int at = all.indexOf(line); at >= 0; at = all.indexOf(at + line.length(), line)) ++n;
    return n;
}

bool CapturedErrorOutput::waitFor(const juce::String& line, int times, int limitMs) const {
    for (int waited = 0; waited < limitMs; waited += 100) {
        if (count(line) >= times) return true;
        pump(100);
    }
    return count(line) >= times;
}

int entriesIn(const char* folder) {
    return static_cast<int>(juce::File(folder).getNumberOfChildFiles(juce::File::findFilesAndDirectories));
}

} // namespace oqtest::vst3
