// Readers over a stream window and over memory, temporary files in a
// directory handle, and the process's private directory. A program that
// catches stop signals ends through its normal way out, where the private
// directory goes with its owner.
#include "tools/sfx/private_copy.h"

#include <cstdio>
#include <cstring>
#include <random>

namespace arq::sfx {

namespace {

// How many temporary names are tried before giving up.
constexpr int TEMP_NAME_TRIES = 64;
constexpr size_t READ_FAILED = static_cast<size_t>(-1);
constexpr uint64_t LARGEST_OFFSET = 0x7FFFFFFF;  // what a stream seek reaches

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

// A private directory's name: digits nobody can guess ahead, so that no one
// can have planted it, after a prefix that says whose it is.
std::string PrivateLeaf() {
    static std::random_device device;
    uint64_t number = (static_cast<uint64_t>(device()) << 32) ^ device() ^ arq::PlatProcessSeed();
    char name[40];
    std::snprintf(name, sizeof name, "arq-%016llu",
                  static_cast<unsigned long long>(number % 10000000000000000ull));
    return name;
}

// Names of the temporary directory are the user's: looked up as spelled.
class ExactNames {
  public:
    ExactNames() : previous_(arq::PlatSetNameCase(arq::PlatNameCase::Exact)) {}
    ~ExactNames() { arq::PlatSetNameCase(previous_); }
    ExactNames(const ExactNames&) = delete;
    ExactNames& operator=(const ExactNames&) = delete;

  private:
    arq::PlatNameCase previous_;
};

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

StreamWindow::StreamWindow(arq::PlatStream* stream, uint64_t offset, uint32_t size)
    : stream_(stream), offset_(offset), reader_{Read, Seek, size, this} {}

// Every read seeks first: the stream may have been read elsewhere between
// two of the library's reads, and a seek to where it stands costs nothing.
size_t StreamWindow::Read(void* context, void* buffer, size_t count) {
    auto* self = static_cast<StreamWindow*>(context);
    if (self->at_ >= self->reader_.size) return 0;
    uint64_t where = self->offset_ + self->at_;
    if (where > LARGEST_OFFSET || arq::PlatSeek(self->stream_, static_cast<int32_t>(where), 0) != 0)
        return READ_FAILED;
    size_t left = self->reader_.size - self->at_;
    size_t want = count < left ? count : left;
    size_t got = arq::PlatRead(self->stream_, buffer, want);
    if (got < want && arq::PlatStreamFailed(self->stream_) != 0) return READ_FAILED;
    self->at_ += static_cast<uint32_t>(got);
    return got;
}

int StreamWindow::Seek(void* context, uint32_t offset) {
    auto* self = static_cast<StreamWindow*>(context);
    if (offset > self->reader_.size || self->offset_ + offset > LARGEST_OFFSET) return -1;
    self->at_ = offset;
    return 0;
}

std::string StreamWindow::BytesAt(uint64_t offset, size_t count) {
    std::string bytes;
    if (offset >= reader_.size || Seek(this, static_cast<uint32_t>(offset)) != 0) return bytes;
    bytes.resize(count);
    size_t done = 0;
    while (done < count) {
        size_t got = Read(this, bytes.data() + done, count - done);
        if (got == 0 || got == READ_FAILED) break;
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

MemoryWindow::MemoryWindow(std::span<const uint8_t> bytes)
    : bytes_(bytes), reader_{Read, Seek, static_cast<uint32_t>(bytes.size()), this} {}

size_t MemoryWindow::Read(void* context, void* buffer, size_t count) {
    auto* self = static_cast<MemoryWindow*>(context);
    size_t left = self->reader_.size - self->at_;
    size_t piece = count < left ? count : left;
    if (piece > 0) std::memcpy(buffer, self->bytes_.data() + self->at_, piece);
    self->at_ += piece;
    return piece;
}

int MemoryWindow::Seek(void* context, uint32_t offset) {
    auto* self = static_cast<MemoryWindow*>(context);
    if (offset > self->reader_.size) return -1;
    self->at_ = offset;
    return 0;
}

PrivateDirectory::~PrivateDirectory() {
    Remove();
}

// The temporary directory is taken by its canonical path, so that the path
// handed to the library is one whose every part the handles stand for. With
// steadyPath its path must be one others cannot change; then so is the path
// of the directory of this user's own made inside it (unsteady says so).
bool PrivateDirectory::MakeIn(const char* given, bool steadyPath, bool* unsteady,
                              std::string* why) {
    Remove();
    ExactNames exact;
    char canonical[4096];
    *unsteady = false;
    if (arq::PlatFullPath(given, canonical, sizeof canonical) != 0 ||
        (parent_ = arq::PlatDirOpen(canonical)) == nullptr) {
        *why = std::string("the temporary directory ") + given + " cannot be opened";
        return false;
    }
    if (steadyPath && arq::PlatPathIsSteady(parent_, canonical) != 1) {
        *unsteady = true;
        Remove();
        return false;
    }
    for (int attempt = 0; attempt < TEMP_NAME_TRIES && dir_ == nullptr; ++attempt) {
        std::string leaf = PrivateLeaf();
        bool taken = false;
        dir_ = arq::PlatMakePrivateDirectoryAt(parent_, leaf.c_str(), &taken);
        if (dir_ != nullptr) leaf_ = leaf;
        if (dir_ == nullptr && !taken) break;
    }
    if (dir_ == nullptr) {
        *why = std::string("no private directory can be made in ") + given;
        Remove();
        return false;
    }
    path_ = canonical;
    if (path_.back() != '/' && path_.back() != '\\') path_ += '/';
    path_ += leaf_ + "/";
    return true;
}

bool PrivateDirectory::Make(std::string* why, bool steadyPath, std::string* fallback) {
    char given[4096];
    if (arq::PlatTempDirectory(given, sizeof given) != 0) {
        *why = "there is no temporary directory";
        return false;
    }
    bool unsteady = false;
    if (MakeIn(given, steadyPath, &unsteady, why)) return true;
    if (!unsteady) return false;
    const char* system = "/tmp";
    if (std::strcmp(given, system) != 0 && MakeIn(system, true, &unsteady, why)) {
        if (fallback != nullptr)
            *fallback = std::string("the temporary directory ") + given +
                        " can be changed by other users; using " + system + " instead";
        return true;
    }
    if (unsteady || std::strcmp(given, system) == 0)
        *why = std::string("the temporary directory ") + given +
               " can be changed by other users, and so can " + system;
    return false;
}

void PrivateDirectory::NoteFile(arq::PlatStream* stream, const std::string& leaf) {
    arq::PlatFileId id{};
    if (fileCount_ < 2 && arq::PlatIdentify(stream, &id) == 0) files_[fileCount_++] = {leaf, id};
}

arq::PlatStream* PrivateDirectory::CreateFile(const std::string& leaf) {
    if (dir_ == nullptr) return nullptr;
    arq::PlatStream* stream = arq::PlatCreateUnnamedAt(dir_);
    if (stream != nullptr) return stream;
    bool taken = false;
    stream = arq::PlatCreateExclusiveAt(dir_, leaf.c_str(), &taken);
    if (stream != nullptr) NoteFile(stream, leaf);
    return stream;
}

arq::PlatStream* PrivateDirectory::OpenMade(const std::string& leaf) {
    if (dir_ == nullptr) return nullptr;
    arq::PlatStream* stream = arq::PlatOpenAt(dir_, leaf.c_str(), "rb");
    if (stream != nullptr) NoteFile(stream, leaf);
    return stream;
}

void PrivateDirectory::Remove() {
    if (dir_ != nullptr) {
        for (int i = 0; i < fileCount_; ++i)
            arq::PlatDeleteOwnAt(dir_, files_[i].leaf.c_str(), &files_[i].id);
        arq::PlatRemoveOwnDirectoryAt(parent_, leaf_.c_str(), dir_);
        arq::PlatDirClose(dir_);
    }
    if (parent_ != nullptr) arq::PlatDirClose(parent_);
    dir_ = nullptr;
    parent_ = nullptr;
    fileCount_ = 0;
    leaf_.clear();
    path_.clear();
}

}  // namespace arq::sfx
