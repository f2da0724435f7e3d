// The private directory behind "-". For standard input it is made inside
// TMPDIR whatever TMPDIR is (writable by others, sticky or not, or a link):
// made exclusively under a random name, mode 0700, checked for owner and mode
// on the open handle, and from then on used only through that handle, so what
// others may do to names in TMPDIR cannot reach it. Standard input goes into
// a file made through the handle (without a name where the host allows) and
// the library reads that open file. A new archive for standard output is made
// by name, by the library and by the command's own checks, so its directory
// must also have a path no other user can change: a TMPDIR others may write
// to without the sticky bit, or below such a directory or a link of theirs,
// gives way to /tmp with a warning (or arq refuses when /tmp fails the same
// test). The archive is copied out through a handle opened in the directory.
#include "standard_archive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "interruption.h"
#include "messages.h"
#include "paths.h"
#include "platform/console_services.h"
#include "platform/platform.h"
#include "tools/sfx/private_copy.h"

namespace arqtool {

namespace {

constexpr size_t COPY_BLOCK = 1 << 16;
constexpr const char* SPOOL_LEAF = "STDIN.ARQ";
constexpr const char* ARCHIVE_LEAF = "ARCHIVE.ARQ";

// The spooled standard input while a command runs on it.
const arq::ArqReader* standardInput = nullptr;

// byPath: the directory is used by its path too (the library builds a new
// archive there by name), which must then be one no other user can change.
bool MakeDirectory(arq::sfx::PrivateDirectory& directory, bool byPath) {
    std::string why;
    std::string fallback;
    if (directory.Make(&why, byPath, &fallback)) {
        if (!fallback.empty()) Warning(fallback);
        return true;
    }
    Error("cannot make a private temporary directory: " + why);
    return false;
}

// Copies standard input into the spool; false after saying why (a stop
// signal ends the copy). size gets the bytes copied.
bool Spool(arq::PlatStream* spool, uint64_t& size) {
    std::vector<char> buffer(COPY_BLOCK);
    size = 0;
    for (;;) {
        if (Interrupted()) return false;
        size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
        if (Interrupted()) return false;
        if (got > 0 && arq::PlatWrite(spool, buffer.data(), got) != got) {
            Error("cannot write a temporary file: write error");
            return false;
        }
        size += got;
        if (size > arq::ARQ_MAX_ARCHIVE_SIZE) {
            Error("standard input is larger than an archive can be");
            return false;
        }
        if (got < buffer.size()) break;
    }
    if (std::ferror(stdin)) {
        Error(std::string("cannot read standard input: ") + std::strerror(errno));
        return false;
    }
    return true;
}

// Copies the open archive to out; false after saying why.
bool CopyOut(arq::PlatStream* archive, std::FILE* out) {
    std::vector<char> buffer(COPY_BLOCK);
    for (;;) {
        if (Interrupted()) return false;
        size_t got = arq::PlatRead(archive, buffer.data(), buffer.size());
        errno = 0;
        if (got > 0 && std::fwrite(buffer.data(), 1, got, out) != got) {
            Error(std::string("cannot write the archive to standard output: ") +
                  (errno != 0 ? std::strerror(errno) : "write error"));
            return false;
        }
        if (got < buffer.size()) break;
    }
    if (arq::PlatStreamFailed(archive) != 0) {
        Error("cannot read the new archive");
        return false;
    }
    return true;
}

// add and create: the library builds the archive in the private directory
// (none when nothing was added: an archive without entries is no file),
// then it is copied to what standard output was.
int BuildForStandardOutput(Options options, int (*command)(const Options&)) {
    if (arq::console::IsTerminal(stdout)) {
        Error("refusing to write an archive to a terminal; redirect standard output");
        return EXIT_USAGE;
    }
    arq::sfx::PrivateDirectory directory;
    if (!MakeDirectory(directory, true)) return EXIT_FAILED;
    std::FILE* data = arq::console::TakeStandardOutput();
    if (data == nullptr) {
        Error("cannot use standard output for the archive");
        return EXIT_FAILED;
    }
    options.archive = HostPath(directory.Path()) + ARCHIVE_LEAF;
    options.archiveShown = "standard output";
    int status = command(options);
    if (status == EXIT_OK && !options.dryRun && !Interrupted()) {
        arq::PlatStream* archive = directory.OpenMade(ARCHIVE_LEAF);
        if (archive != nullptr) {
            if (!CopyOut(archive, data))
                status = Interrupted()
                             ? ReportInterruption("the archive on standard output is incomplete")
                             : EXIT_FAILED;
            arq::PlatClose(archive);
        }
    }
    if (std::fclose(data) != 0 && status == EXIT_OK) {
        Error(std::string("cannot write the archive to standard output: ") + std::strerror(errno));
        status = EXIT_FAILED;
    }
    return status;
}

// list, test and extract: standard input is spooled into the private
// directory and the command reads the spool through the open stream.
int ReadFromStandardInput(Options options, int (*command)(const Options&)) {
    arq::sfx::PrivateDirectory directory;
    if (!MakeDirectory(directory, false)) return EXIT_FAILED;
    arq::PlatStream* spool = directory.CreateFile(SPOOL_LEAF);
    if (spool == nullptr) {
        Error("cannot make a temporary file in the private directory");
        return EXIT_FAILED;
    }
    uint64_t size = 0;
    bool copied = arq::console::SetBinaryMode(stdin) && Spool(spool, size);
    if (!copied) {
        arq::PlatClose(spool);
        return Interrupted() ? ReportInterruption("") : EXIT_FAILED;
    }
    arq::sfx::StreamWindow window(spool, 0, static_cast<uint32_t>(size));
    standardInput = window.Reader();
    options.archiveShown = "standard input";
    int status = command(options);
    standardInput = nullptr;
    arq::PlatClose(spool);
    return status;
}

}  // namespace

bool StandardInputArchive(const Options& options, ArchiveName& name) {
    if (standardInput == nullptr || options.archive != "-") return false;
    name = ArchiveName();
    name.shown = options.archiveShown.empty() ? "standard input" : options.archiveShown;
    name.exists = true;
    name.source = standardInput;
    return true;
}

int RunOnStandardArchive(const Options& options, int (*command)(const Options&)) {
    if (options.archive != "-") return command(options);
    switch (options.command) {
        case Command::Add:
        case Command::Create:
            return BuildForStandardOutput(options, command);
        case Command::Delete:
            Error("delete cannot work on standard input: it changes an archive file in place");
            return EXIT_USAGE;
        default:
            return ReadFromStandardInput(options, command);
    }
}

}  // namespace arqtool
