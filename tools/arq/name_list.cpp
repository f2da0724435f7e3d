// Reading add --files-from: the whole list is read before anything is
// planned, so a list that cannot be read changes nothing, and a list on
// standard input is read in binary (names keep every byte).
#include "name_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "paths.h"
#include "platform/console_services.h"

namespace arqtool {

// Names are added to what the vector already holds, and those found before a refused line stay in
// it.
bool SplitNameList(const std::string& bytes, bool nulSeparated, std::vector<std::string>& names,
                   std::string& why) {
    const char separator = nulSeparated ? '\0' : '\n';
    size_t line = 0;
    for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find(separator, start);
        // The last name may lack its separator. start then becomes size + 1, which ends the loop.
        if (end == std::string::npos) end = bytes.size();
        std::string name = bytes.substr(start, end - start);
        start = end + 1;
        // Skipped empty lines count too, so the number in the message matches the one an editor
        // shows.
        ++line;
        if (!nulSeparated) {
            // Just one CR is taken off; a line holding nothing else becomes empty and is skipped.
            if (!name.empty() && name.back() == '\r') name.pop_back();
            if (name.find('\0') != std::string::npos) {
                why = "line " + std::to_string(line) +
                      " holds a NUL byte (--null reads NUL-separated names)";
                return false;
            }
        }
        if (!name.empty()) names.push_back(std::move(name));
    }
    return true;
}

bool ReadNameList(const std::string& file, bool nulSeparated, std::vector<std::string>& names,
                  std::string& error) {
    const bool standardInput = file == "-";
    const std::string shown = standardInput ? "standard input" : EscapeName(file);
    std::FILE* in = nullptr;
    if (standardInput) {
        // If the mode cannot be set, in stays null and the error below reports it.
        if (arq::console::SetBinaryMode(stdin)) in = stdin;
    } else {
        in = arq::console::OpenPath(file, "rb");
    }
    if (in == nullptr) {
        error = "cannot read the list of names " + shown + ": " + std::strerror(errno);
        return false;
    }
    std::string bytes;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart. A list read
    // in part is not split, so names stays as it was.
    bool failed = std::ferror(in) != 0;
    // Saved now, because fclose may change errno before the message is made.
    int cause = errno;
    if (!standardInput) std::fclose(in);
    if (failed) {
        error = "cannot read the list of names " + shown + ": " + std::strerror(cause);
        return false;
    }
    std::string why;
    if (!SplitNameList(bytes, nulSeparated, names, why)) {
        error = "cannot use the list of names " + shown + ": " + why;
        return false;
    }
    return true;
}

}  // namespace arqtool
