// Writing a launcher the packager asked for: made under a temporary name beside
// the output, exclusively and through a handle of the output's directory, so
// nothing planted there is followed or overwritten; written, given its mode
// and flushed through its own stream; renamed over the output through the
// same handle only once its name is seen to still mean that file, so a link
// at the output's name is replaced rather than written through. On failure
// only that file is removed.
#include <string>

#include "payload_writer.h"
#include "tools/arq/exact_lookups.h"
#include "tools/sfx/private_copy.h"
#include "typed_paths.h"

namespace arqsfx {

namespace {

bool WriteAll(arq::PlatStream* out, const void* bytes, size_t size) {
    return size == 0 || arq::PlatWrite(out, bytes, size) == size;
}

bool SameFile(const arq::PlatFileId& a, const arq::PlatFileId& b) {
    return a.device == b.device && a.inode == b.inode;
}

// The name in dir is the file id names: a regular file of its own, opened
// without following a link.
bool NamesFile(arq::PlatDir* dir, const std::string& name, const arq::PlatFileId& id) {
    arq::StatRecord record{};
    if (arq::PlatStatAt(dir, name.c_str(), &record) != 0 || (record.mode & 0x8000) == 0)
        return false;
    arq::PlatStream* stream = arq::PlatOpenAt(dir, name.c_str(), "rb");
    if (stream == nullptr) return false;
    arq::PlatFileId now{};
    bool same = arq::PlatIdentify(stream, &now) == 0 && SameFile(now, id);
    arq::PlatClose(stream);
    return same;
}

// The output's directory, open, and its final name; false, with why.
bool OpenOutputDirectory(const std::string& output, arq::PlatDir** dir, std::string* platformDir,
                         std::string* leaf, std::string* why) {
    std::string directory;
    SplitPath(output, &directory, leaf);
    if (leaf->empty() || *leaf == "." || *leaf == "..") {
        *why = "it names a directory";
        return false;
    }
    std::string checkedLeaf;
    if (!ToPlatformForm(directory.empty() ? "." : directory, platformDir, why) ||
        !ToPlatformForm(*leaf, &checkedLeaf, why))
        return false;
    *dir = arq::PlatDirOpen(platformDir->c_str());
    if (*dir == nullptr) {
        *why = "its directory cannot be opened";
        return false;
    }
    return true;
}

}  // namespace

bool OutputIsFile(const std::string& output, const arq::PlatFileId& id) {
    arqtool::ExactLookups exact;
    arq::PlatDir* dir = nullptr;
    std::string platformDir, leaf, why;
    if (!OpenOutputDirectory(output, &dir, &platformDir, &leaf, &why)) return false;
    bool same = NamesFile(dir, leaf, id);
    arq::PlatDirClose(dir);
    return same;
}

bool WriteOutput(const std::string& output, const std::vector<unsigned char>& bytes,
                 const std::function<bool(const std::string&, const arq::PlatFileId&)>& finish,
                 std::string* why) {
    // The output is named exactly as the user spelled it: the host layer's
    // lookup otherwise ignores letter case and would replace a file spelled
    // otherwise.
    arqtool::ExactLookups exact;
    arq::PlatDir* dir = nullptr;
    std::string platformDir, leaf;
    if (!OpenOutputDirectory(output, &dir, &platformDir, &leaf, why)) return false;
    std::string temporary;
    arq::PlatStream* out = arq::sfx::CreateTemporaryAt(dir, &temporary);
    if (out == nullptr) {
        arq::PlatDirClose(dir);
        *why = "no temporary file can be made beside it";
        return false;
    }
    arq::PlatFileId made{};
    bool known = arq::PlatIdentify(out, &made) == 0;
    bool written = known && WriteAll(out, bytes.data(), bytes.size()) &&
                   arq::PlatSetModeStream(out, 0755) == 0 && arq::PlatSync(out) == 0;
    bool closed = arq::PlatClose(out) == 0;
    std::string temporaryName =
        platformDir + (platformDir.back() == '\\' || platformDir.back() == '/' ? "" : "\\") +
        temporary;
    bool finished = written && closed && (!finish || finish(temporaryName, made));
    bool ours = finished && NamesFile(dir, temporary, made);
    bool renamed = ours && arq::PlatRenameAt(dir, temporary.c_str(), leaf.c_str()) == 0;
    if (!renamed) {
        arq::StatRecord record{};
        bool directory =
            arq::PlatStatAt(dir, leaf.c_str(), &record) == 0 && (record.mode & 0x4000) != 0;
        if (known) arq::PlatDeleteOwnAt(dir, temporary.c_str(), &made);
        *why = !written || !closed ? "writing it failed"
               : !finished         ? "its payload cannot be put into it"
               : !ours             ? "its temporary file " + temporary + " was replaced meanwhile"
               : directory         ? "it cannot be replaced: it is a directory"
                                   : "it cannot be replaced";
    }
    arq::PlatDirClose(dir);
    return renamed;
}

}  // namespace arqsfx
