// files_buildDataset and files_upload: a training-data archive of session files, and the upload of a file to the
// account library.
//
// Not built yet: registers nothing, so the page's calls of these names are
// answered at once with no value.
#include "natives.h"

namespace oq {

void registerUploadNatives(Bridge&) {}

} // namespace oq
