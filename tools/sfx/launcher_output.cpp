// Writing a launcher the packager asked for: made under a temporary name beside
// the output, exclusively and through a handle of the output's directory, so
// nothing planted there is followed or overwritten; written, given its mode
// and flushed through its own stream; renamed over the output only once its
// name is seen to still mean that file. On failure only that file is removed.
#include <string>
#include <system_error>

#include "payload_writer.h"
#include "platform/platform.h"
#include "tools/sfx/private_copy.h"

namespace arqsfx {

namespace fs = std::filesystem;

namespace {

bool WriteAll(arq::PlatStream* out, const void* bytes, size_t size) {
    return size == 0 || arq::PlatWrite(out, bytes, size) == size;
}

// The name still means the file arq-sfx made (not a link or file put there).
bool StillOurs(arq::PlatDir* dir, const std::string& name, const arq::PlatFileId& made) {
    arq::PlatStream* stream = arq::PlatOpenAt(dir, name.c_str(), "rb");
    if (stream == nullptr) return false;
    arq::PlatFileId now{};
    bool same = arq::PlatIdentify(stream, &now) == 0 && now.device == made.device &&
                now.inode == made.inode;
    arq::PlatClose(stream);
    return same;
}

}  // namespace

bool WriteOutput(const fs::path& output, const std::vector<unsigned char>& bytes,
                 const std::function<bool(const fs::path&)>& finish, std::string* why) {
    const std::string leaf = output.filename().string();
    if (leaf.empty() || leaf == "." || leaf == "..") {
        *why = "it names a directory";
        return false;
    }
    // The host layer reads '\\' as a separator and "X:" as a drive, which on a
    // host that separates with '/' would name another file.
    bool slashHost = fs::path::preferred_separator == '/';
    if (slashHost && output.string().find_first_of("\\:") != std::string::npos) {
        *why = "a backslash or colon in the name cannot be used";
        return false;
    }
    const fs::path directory = output.has_parent_path() ? output.parent_path() : fs::path(".");
    arq::PlatDir* dir = arq::PlatDirOpen(directory.string().c_str());
    if (dir == nullptr) {
        *why = "its directory cannot be opened";
        return false;
    }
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
    bool finished = written && closed && (!finish || finish(directory / temporary));
    std::error_code error;
    bool ours = finished && StillOurs(dir, temporary, made);
    // Renamed to exactly the name the user gave: the host layer's lookup
    // ignores letter case, so it would replace a file spelled otherwise.
    if (ours) fs::rename(directory / temporary, output, error);
    bool renamed = ours && !error;
    if (!renamed) {
        if (known) arq::PlatDeleteOwnAt(dir, temporary.c_str(), &made);
        *why = !written || !closed ? "writing it failed"
               : !finished         ? "its payload cannot be put into it"
               : !ours             ? "its temporary file " + temporary + " was replaced meanwhile"
                                   : "it cannot be replaced: " + error.message();
    }
    arq::PlatDirClose(dir);
    return renamed;
}

}  // namespace arqsfx
