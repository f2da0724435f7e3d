// One-step setups: arq-sfx packs a directory's tree into the payload itself,
// by arq create's own code (the same walk, names, excludes and reproducible
// times), in a private temporary directory that goes whatever happens, so a
// setup takes one command and leaves no archive behind.
#ifndef ARQ_TOOLS_SFX_DIRECTORY_PAYLOAD_H
#define ARQ_TOOLS_SFX_DIRECTORY_PAYLOAD_H

#include <cstdint>
#include <string>
#include <vector>

namespace arqsfx {

struct DirectoryPacking {
    std::string directory;              // as the user gave it
    std::vector<std::string> excludes;  // --exclude patterns, as arq create takes them
    bool mtimeGiven = false;            // --mtime: the newest time stored
    uint32_t mtime = 0;
};

// Packs what the directory holds, named relative to it as 'arq create -C
// DIR ARCHIVE .' names it, into archive (its bytes). Returns arq's exit
// status for the pack: 0, or the status to end with after its messages were
// said (a file left out counts as a failure: a setup lacking a file is no
// setup). The current directory is the user's again on return.
int PackDirectory(const DirectoryPacking& packing, std::vector<unsigned char>* archive);

}  // namespace arqsfx

#endif
