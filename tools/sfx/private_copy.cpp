// Temporary files of the tools. A program that catches stop signals ends
// through its normal way out, where the private copy goes with its owner.
#include "tools/sfx/private_copy.h"

#include <cstdio>
#include <system_error>

namespace arq::sfx {

namespace fs = std::filesystem;

namespace {

// How many temporary names are tried before giving up.
constexpr int TEMP_NAME_TRIES = 64;

// The first name is ~00000000.$$$, the others carry numbers from this
// process's seed. They hold no letter on purpose: the host layer matches names
// ignoring case, and a name without letters has no other spelling that
// someone could put beside it, so the file made is exactly the one named.
std::string TempLeaf(int attempt, uint32_t seed) {
    uint32_t number = attempt == 0 ? 0 : seed + static_cast<uint32_t>(attempt) * 2654435761u;
    char name[32];
    std::snprintf(name, sizeof name, "~%08u.$$$", static_cast<unsigned>(number % 100000000u));
    return name;
}

}  // namespace

arq::PlatStream* CreateTemporaryAt(arq::PlatDir* dir, std::string* made) {
    const uint32_t seed = arq::PlatProcessSeed();
    for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
        std::string name = TempLeaf(attempt, seed);
        bool taken = false;
        arq::PlatStream* stream = arq::PlatCreateExclusiveAt(dir, name.c_str(), &taken);
        if (stream != nullptr) {
            *made = name;
            return stream;
        }
        if (!taken) return nullptr;
    }
    return nullptr;
}

PrivateCopy::~PrivateCopy() {
    Remove();
}

bool PrivateCopy::Create(std::string* why) {
    std::error_code error;
    fs::path directory = fs::temp_directory_path(error);
    if (error) {
        *why = "there is no temporary directory (" + error.message() + ")";
        return false;
    }
    dir_ = arq::PlatDirOpen(directory.string().c_str());
    if (dir_ != nullptr) stream_ = CreateTemporaryAt(dir_, &leaf_);
    if (stream_ == nullptr || arq::PlatIdentify(stream_, &id_) != 0) {
        *why = "no temporary file can be made in " + directory.string();
        Remove();
        return false;
    }
    path_ = directory / leaf_;
    return true;
}

bool PrivateCopy::Append(std::span<const uint8_t> bytes) {
    if (stream_ == nullptr || failed_) return false;
    if (!bytes.empty() && arq::PlatWrite(stream_, bytes.data(), bytes.size()) != bytes.size())
        failed_ = true;
    return !failed_;
}

bool PrivateCopy::Finish(std::string* why) {
    bool closed = stream_ != nullptr && arq::PlatClose(stream_) == 0;
    stream_ = nullptr;
    if (!closed || failed_) {
        *why = "writing the temporary copy " + path_.string() + " failed";
        return false;
    }
    return true;
}

void PrivateCopy::Remove() {
    if (stream_ != nullptr) arq::PlatClose(stream_);
    stream_ = nullptr;
    if (dir_ != nullptr) {
        if (!leaf_.empty()) arq::PlatDeleteOwnAt(dir_, leaf_.c_str(), &id_);
        arq::PlatDirClose(dir_);
    }
    dir_ = nullptr;
    leaf_.clear();
}

}  // namespace arq::sfx
