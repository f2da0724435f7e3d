// Packing a directory for arq-sfx (directory_payload.h): arq create runs on
// the tree with the new archive in a private temporary directory, which is
// used by its handle and removed through it; the archive is read back
// through the handle too, never by a name others could change.
#include "directory_payload.h"

#include "platform/platform.h"
#include "tools/arq/command_line.h"
#include "tools/arq/commands.h"
#include "tools/arq/messages.h"
#include "tools/arq/paths.h"
#include "tools/sfx/private_copy.h"

namespace arqsfx {

namespace {

constexpr const char* ARCHIVE_LEAF = "PAYLOAD.ARQ";
constexpr size_t READ_BLOCK = 64 * 1024;

bool ReadAll(arq::PlatStream* in, std::vector<unsigned char>* bytes) {
    bytes->clear();
    for (;;) {
        size_t had = bytes->size();
        bytes->resize(had + READ_BLOCK);
        size_t got = arq::PlatRead(in, bytes->data() + had, READ_BLOCK);
        bytes->resize(had + got);
        if (got < READ_BLOCK) break;
    }
    return arq::PlatStreamFailed(in) == 0;
}

}  // namespace

int PackDirectory(const DirectoryPacking& packing, std::vector<unsigned char>* archive) {
    using arqtool::Error;
    arq::sfx::PrivateDirectory directory;
    std::string why, fallback;
    if (!directory.Make(&why, true, &fallback)) {
        Error("cannot make a private temporary directory: " + why);
        return arqtool::EXIT_FAILED;
    }
    if (!fallback.empty()) arqtool::Warning(fallback);
    // arq create -C enters the tree; the user's directory is taken back by
    // its handle, so paths given after it still mean what they meant.
    arq::PlatDir* here = arq::PlatDirOpen(".");
    if (here == nullptr) {
        Error("cannot open the current directory");
        return arqtool::EXIT_FAILED;
    }
    arqtool::Options options;
    options.command = arqtool::Command::Create;
    options.archive = arqtool::HostPath(directory.Path()) + ARCHIVE_LEAF;
    options.archiveShown = "the payload";
    options.baseDirectory = packing.directory;
    options.operands = {"."};
    options.excludes = packing.excludes;
    options.mtimeGiven = packing.mtimeGiven;
    options.mtime = packing.mtime;
    options.quiet = true;
    int status = arqtool::RunAdd(options);
    bool back = arq::PlatSetCurrentDirectory(here) == 0;
    arq::PlatDirClose(here);
    if (!back) {
        Error("cannot return to the current directory");
        return arqtool::EXIT_FAILED;
    }
    if (status != arqtool::EXIT_OK) return status;
    arq::PlatStream* made = directory.OpenMade(ARCHIVE_LEAF);
    if (made == nullptr) {
        Error("the archive of " + packing.directory + " was not made");
        return arqtool::EXIT_FAILED;
    }
    bool read = ReadAll(made, archive);
    arq::PlatClose(made);
    if (!read) {
        Error("cannot read the archive made of " + packing.directory);
        return arqtool::EXIT_FAILED;
    }
    return arqtool::EXIT_OK;
}

}  // namespace arqsfx
