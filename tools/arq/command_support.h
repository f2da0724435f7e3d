// Pieces the subcommands share: the display choice, opening a session with a
// clear message on failure, entry patterns in the library's form, and the
// exit status of a pass.
#ifndef ARQ_TOOL_COMMAND_SUPPORT_H
#define ARQ_TOOL_COMMAND_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "archive_check.h"
#include "command_line.h"
#include "library_session.h"

namespace arqtool {

// ResolveArchive for the command line's archive, named in messages as the
// options say.
bool ResolveNamed(const Options& options, ArchiveName& name, std::string& error);

// The archive a reading command works on: found and readable, and the
// password when one was asked for (password null: the command takes none).
// False after saying why.
bool ResolveReadable(const Options& options, ArchiveName& name, std::string* password);

// Opens the session; on failure says why in plain words and returns false.
bool OpenArchive(LibrarySession& session, const ArchiveName& name, uint16_t flags);

// The patterns of the command line in the library's form for the sessions'
// pattern mode ("*" when none).
// False (with a message) for a pattern the library cannot carry.
bool LibraryPatterns(const std::vector<std::string>& operands, std::vector<std::string>& patterns);

// Queues one job per pattern through queue; a refused pattern is bad usage.
using QueueJob = int16_t (*)(const char* pattern, const char* destination);
int QueueJobs(const std::vector<std::string>& patterns, const std::string& destination,
              QueueJob queue, const std::vector<std::string>& shownPatterns);

// The entries of the archive the patterns select, in archive order, by the
// library's own rules: a test pass names every entry it takes (a scrambled
// one too, passed over for want of its password). False after saying why;
// status is then the exit status.
bool SelectEntries(const Options& options, const ArchiveName& name,
                   const std::vector<std::string>& patterns, std::vector<std::string>& selected,
                   PassReport& report, int& status);

// Hands the -t directory to the library (before the session opens).
bool UseTempDirectory(const Options& options);

// Hands the password to the session, if there is one.
bool SetPassword(const std::string& password);

// Failed and refused entries of a pass (wrong password included).
int ProblemCount(const PassReport& report);

// The message for an execute pass that did not end well, from its result and
// what the archive holds; empty when there is nothing to add to what the
// entry lines said already. The session must be closed.
std::string PassProblem(int16_t result, const PassReport& report, const ArchiveName& name);

}  // namespace arqtool

#endif
