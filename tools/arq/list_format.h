// The two forms of a listing: aligned text for people, JSON for programs.
#ifndef ARQ_TOOL_LIST_FORMAT_H
#define ARQ_TOOL_LIST_FORMAT_H

#include <cstdio>
#include <string>
#include <vector>

#include "library_session.h"

namespace arqtool {

// error: empty when the walk reached the end marker, else what ended it.
void PrintListText(std::FILE* out, const std::vector<ListedEntry>& entries, bool verbose);
void PrintListJson(std::FILE* out, const std::string& archive,
                   const std::vector<ListedEntry>& entries, const std::string& error);

// JSON string literal of any byte string: valid UTF-8 passes, other bytes
// are taken as Latin-1 so the document stays valid.
std::string JsonString(const std::string& text);

std::string MethodName(uint16_t method);

}  // namespace arqtool

#endif
