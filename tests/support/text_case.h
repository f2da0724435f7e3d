// ASCII upper-casing for tests that build names the way the library spells
// them: upper case, whatever the host file is called.
#ifndef ARQ_TESTS_SUPPORT_TEXT_CASE_H
#define ARQ_TESTS_SUPPORT_TEXT_CASE_H

#include <string>

namespace arq::testing {

inline std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace arq::testing

#endif
