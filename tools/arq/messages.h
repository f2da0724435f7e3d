// Result codes of the library in plain words, and the tool's way of writing
// errors and warnings to standard error.
#ifndef ARQ_TOOL_MESSAGES_H
#define ARQ_TOOL_MESSAGES_H

#include <arq.hpp>

#include <cstdint>
#include <string>

namespace arqtool {

// "CRC error", "not enough disk space", ... for any result code.
std::string ResultWords(int16_t result);

// True for the codes of an entry extraction refuses for what its header
// says (its name, its sizes): nothing was written for it.
bool IsRefusal(int16_t result);

// One failed entry: "CRC error in README.TXT", "cannot add DOCS/A.TXT: ...".
std::string EntryFailureText(arq::ArqJobKind kind, const std::string& shownName, int16_t result);

// An add's failed write in words that say what it was: "cannot add NAME: not
// enough disk space" when the file system that receives the new archive
// (receiving: a path there, in the library's form) has less room left than
// the file needs, as a full disk leaves it; empty otherwise, and for every
// other failure.
std::string FullDiskText(const std::string& shownName, int16_t result, const std::string& receiving,
                         uint64_t needed);

// The warning for a file whose time (seconds since 1970) an entry cannot
// hold, naming the file and the time it is stored with; empty when it fits.
std::string ClampedTimeWarning(const std::string& shownPath, int64_t modTime);

// What the format keeps of no file, said once per add with -v.
extern const char* const NOT_KEPT_NOTE;

// "arq: " + text on standard error; the progress display is cleared first.
void Error(const std::string& text);
void Warning(const std::string& text);

// The name messages begin with ("arq" unless set): arq-sfx runs arq's
// commands under its own.
void SetProgramName(const char* name);

// Called by the progress display so that messages never land inside a bar.
void SetBeforeMessageHook(void (*hook)());

}  // namespace arqtool

#endif
