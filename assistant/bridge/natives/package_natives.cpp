// plugins_local: the packages in the user's library (library_packages.h).
// The page asks every few seconds while its package view shows: unchanged
// files are answered at once from the process's cache; new or changed ones
// are read on the job pool and answered when read.
#include "bridge.h"
#include "library_packages.h"
#include "natives.h"

#include "packages/library_root.h"

namespace oq {
namespace {

// One cache for every assistant in the process, as long as it runs.
LibraryPackages& libraryPackages() {
    static LibraryPackages packages(Bridge::runInBackground, FaceplateFiles::shared());
    return packages;
}

} // namespace

void registerPackageNatives(Bridge& bridge) {
    bridge.add("plugins_local", [&bridge](const Bridge::Args&, Bridge::Reply reply) {
        // The poster is copied: a read may end after this bridge is gone,
        // and the guarded reply then drops its answer.
        libraryPackages().list(oq::packages::pluginsFolder(), std::move(reply), bridge.services().post);
    });
}

} // namespace oq
