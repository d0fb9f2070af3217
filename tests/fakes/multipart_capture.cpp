/*
 * Splits an incoming form into parts: one reader callback opens a part for each header, the other
 * adds data to the newest part, and loggedBody() later joins the stored parts into text.
 */
#include "fakes/multipart_capture.h"

namespace oqtest {

void MultipartCapture::readAll(const httplib::ContentReader& reader) {
    reader(
        [this](const httplib::MultipartFormData& header) {
            FormPart part;
            part.name = header.name;
            part.filename = header.filename;
            part.contentType = header.content_type;
            parts_.push_back(std::move(part));
            return true;
        },
        [this](const char* data, size_t n) {
            if (parts_.empty()) return true;
            auto& part = parts_.back();
            part.bytes += n;
            // The limit holds per part, while bytes counts everything received: with keep_ 10 and
            // 8 bytes held, a chunk of 5 appends 2 and adds 5 to bytes.
            const size_t room = keep_ == 0 ? n : (part.data.size() < keep_ ? keep_ - part.data.size() : 0);
            part.data.append(data, std::min(n, room));
            return true;
        });
}

std::string MultipartCapture::loggedBody() const {
    std::string body;
    for (const auto& part : parts_) {
        body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
        if (!part.filename.empty()) body += "; filename=\"" + part.filename + "\"";
        if (!part.contentType.empty()) body += "\r\nContent-Type: " + part.contentType;
        body += "\r\n\r\n" + part.data + "\r\n";
    }
    return body;
}

} // namespace oqtest
