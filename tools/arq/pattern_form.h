// Entry patterns from the command line in the form the library reads: the
// shell-style form arq uses by default ('/' between directories, '\' quoting
// the next character on Linux) or the classic one of --dos-patterns ('\'
// between directories, no quoting).
#ifndef ARQ_TOOL_PATTERN_FORM_H
#define ARQ_TOOL_PATTERN_FORM_H

#include <string>

namespace arqtool {

// One pattern as typed, in the library's form for the mode: a leading "./"
// dropped, a trailing '/' standing for everything below ("docs/" is
// "docs/*"). False, with why, for one the library cannot take (a ':' other
// than a drive's; on Linux a lone '\' at the end, or in the classic form any
// '\'). The result may be empty ("./"), which the caller refuses.
bool ToPatternForm(const std::string& typed, bool shell, std::string& out, std::string& why);

}  // namespace arqtool

#endif
