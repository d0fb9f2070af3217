// A credential store kept in one file, so that test processes can share a
// stored refresh token without a Secret Service. Test code only: the plug-ins
// never keep tokens in plain files.
#pragma once

#include "net/credential_store.h"

#include <juce_core/juce_core.h>

namespace oqtest {

class FileCredentialStore final : public oq::net::CredentialStore {
  public:
    explicit FileCredentialStore(juce::File file) : file_(std::move(file)) {}

    oq::net::CredentialRead load() override {
        if (!file_.existsAsFile()) return {oq::net::CredentialStatus::noItem, {}};
        return {oq::net::CredentialStatus::ok, file_.loadFileAsString()};
    }

    oq::net::CredentialStatus save(const juce::String& token) override {
        // Replaced in one step (rename), like the real store.
        juce::TemporaryFile temp(file_);
        if (!temp.getFile().replaceWithText(token, false, false, nullptr) || !temp.overwriteTargetFileWithTemporary())
            return oq::net::CredentialStatus::unavailable;
        return oq::net::CredentialStatus::ok;
    }

    oq::net::CredentialStatus remove() override {
        if (!file_.existsAsFile()) return oq::net::CredentialStatus::noItem;
        return file_.deleteFile() ? oq::net::CredentialStatus::ok : oq::net::CredentialStatus::unavailable;
    }

  private:
    juce::File file_;
};

} // namespace oqtest
