// The multipart form of a request as the fake received it, part by part:
// each part's name, file name, type and size, and its data up to a limit, so
// that an upload of any size can be received without holding it. Internal
// to the fake; tests read the parts from LoggedRequest::parts.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>
#include <vector>

#include "fakes/fake_service.h"

namespace oqtest {

class MultipartCapture {
  public:
    // Keeps at most `keepBytes` of each part's data (0: all of it).
    explicit MultipartCapture(std::size_t keepBytes) : keep_(keepBytes) {}

    // Reads the whole form through `reader`.
    void readAll(const httplib::ContentReader& reader);

    // The form as the fake logs it: each part's header lines, a blank line,
    // its kept data and CR LF, without the boundaries.
    std::string loggedBody() const;
    const std::vector<FormPart>& parts() const { return parts_; }

  private:
    std::size_t keep_;
    std::vector<FormPart> parts_;
};

} // namespace oqtest
