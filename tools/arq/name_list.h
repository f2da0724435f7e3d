// The list of names add --files-from reads: one name a line, or NUL-separated
// names as find -print0 writes them. Each name is then added as if it had
// been given on the command line.
#ifndef ARQ_TOOL_NAME_LIST_H
#define ARQ_TOOL_NAME_LIST_H

#include <string>
#include <vector>

namespace arqtool {

// Splits the bytes of a list into names, in order. By lines: a CR before
// the LF is taken off (a list written on Windows) and empty lines are
// skipped; a NUL byte cannot be part of a name, so a line holding one is
// refused (why says so). NUL-separated: every byte but NUL is part of a
// name, blanks, CR and LF included; empty fields are skipped and the last
// name may lack its NUL.
bool SplitNameList(const std::string& bytes, bool nulSeparated, std::vector<std::string>& names,
                   std::string& why);

// Reads the list in file ("-": standard input) and splits it; false with a
// message naming the list when it cannot be read or is refused.
bool ReadNameList(const std::string& file, bool nulSeparated, std::vector<std::string>& names,
                  std::string& error);

}  // namespace arqtool

#endif
