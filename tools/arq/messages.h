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

// One failed entry: "CRC error in README.TXT", "cannot add DOCS/A.TXT: ...".
std::string EntryFailureText(arq::ArqJobKind kind, const std::string& shownName, int16_t result);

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
