// The private file behind "-": made exclusively with mode 0600 in a private
// directory, so no other user can see, swap or remove it. Standard input is
// copied into it before the command opens it read-only; an archive for
// standard output is built in it and copied out once the command succeeded.
#include "standard_archive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "interruption.h"
#include "messages.h"
#include "paths.h"
#include "platform/console_services.h"
#include "staging.h"

namespace arqtool {

namespace fs = std::filesystem;

namespace {

// The archive file in the private directory: new, empty, 0600 (the
// directory admits no one else, and the file is made exclusively anyway).
bool MakePrivateFile(StagingDirectory& staging, fs::path& file) {
    std::error_code code;
    fs::path parent = fs::temp_directory_path(code);
    std::string why;
    if (code) why = Reason(code);
    if (code || !staging.Make(parent, why)) {
        Error("cannot make a temporary directory in " + parent.string() + ": " + why);
        return false;
    }
    file = staging.Path() / "archive.arq";
    std::FILE* made = arq::console::OpenPath(file.string(), "wbx");
    if (made == nullptr) {
        Error("cannot make a temporary file in " + staging.Path().string() + ": " +
              std::strerror(errno));
        return false;
    }
    std::fclose(made);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    code);
    return true;
}

// Copies from into to; false after saying why (a stop signal ends the copy).
bool CopyStream(std::FILE* from, const char* fromName, std::FILE* to, const char* toName) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        if (Interrupted()) return false;
        size_t got = std::fread(buffer.data(), 1, buffer.size(), from);
        if (Interrupted()) return false;
        errno = 0;
        if (got > 0 && std::fwrite(buffer.data(), 1, got, to) != got) {
            Error(std::string("cannot write ") + toName + ": " +
                  (errno != 0 ? std::strerror(errno) : "write error"));
            return false;
        }
        if (got < buffer.size()) break;
    }
    if (std::ferror(from)) {
        Error(std::string("cannot read ") + fromName + ": " + std::strerror(errno));
        return false;
    }
    errno = 0;
    if (std::fflush(to) != 0) {
        Error(std::string("cannot write ") + toName + ": " +
              (errno != 0 ? std::strerror(errno) : "write error"));
        return false;
    }
    return true;
}

// add and create: the archive is built in the private file, which is
// empty (a new archive), then copied to what standard output was.
int BuildForStandardOutput(Options options, int (*command)(const Options&)) {
    if (arq::console::IsTerminal(stdout)) {
        Error("refusing to write an archive to a terminal; redirect standard output");
        return EXIT_USAGE;
    }
    StagingDirectory staging;
    fs::path file;
    if (!MakePrivateFile(staging, file)) return EXIT_FAILED;
    std::FILE* data = arq::console::TakeStandardOutput();
    if (data == nullptr) {
        Error("cannot use standard output for the archive");
        return EXIT_FAILED;
    }
    options.archive = file.string();
    options.archiveShown = "standard output";
    int status = command(options);
    if (status == EXIT_OK && !options.dryRun && !Interrupted()) {
        // No file when nothing was added: an archive without entries is no file.
        std::FILE* archive = arq::console::OpenPath(file.string(), "rb");
        if (archive != nullptr) {
            if (!CopyStream(archive, "the new archive", data, "the archive to standard output"))
                status = Interrupted()
                             ? ReportInterruption("the archive on standard output is incomplete")
                             : EXIT_FAILED;
            std::fclose(archive);
        }
    }
    if (std::fclose(data) != 0 && status == EXIT_OK) {
        Error(std::string("cannot write the archive to standard output: ") + std::strerror(errno));
        status = EXIT_FAILED;
    }
    return status;
}

// list, test and extract: standard input is copied into the private file,
// which the command opens read-only.
int ReadFromStandardInput(Options options, int (*command)(const Options&)) {
    StagingDirectory staging;
    fs::path file;
    if (!MakePrivateFile(staging, file)) return EXIT_FAILED;
    std::FILE* copy = arq::console::OpenPath(file.string(), "wb");
    bool copied = copy != nullptr && arq::console::SetBinaryMode(stdin) &&
                  CopyStream(stdin, "standard input", copy, "a temporary file");
    if (copy != nullptr && std::fclose(copy) != 0 && copied) {
        Error(std::string("cannot write a temporary file: ") + std::strerror(errno));
        copied = false;
    }
    if (!copied) return Interrupted() ? ReportInterruption("") : EXIT_FAILED;
    options.archive = file.string();
    options.archiveShown = "standard input";
    return command(options);
}

}  // namespace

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
