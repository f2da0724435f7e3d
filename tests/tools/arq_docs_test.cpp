// The manual page and the bash completion against the program itself: every
// option that arq --help or arq COMMAND --help names must be described in
// docs/arq.1 and offered by the completion for that command, so that
// neither falls behind when an option is added.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "arq_runner.h"

namespace arq::testing {
namespace {

std::string ReadText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The options a help text names: "-x" and "--long-name" where they start a
// word (not the "-c" of a class such as [a-c]).
std::set<std::string> OptionsIn(const std::string& help) {
    std::set<std::string> options;
    static const std::regex OPTION(R"((^|[\s,(\[|])(--?[A-Za-z][A-Za-z-]*))");
    for (std::sregex_iterator it(help.begin(), help.end(), OPTION), end; it != end; ++it)
        options.insert((*it)[2].str());
    return options;
}

// True when text holds option as a word of its own.
bool HasWord(const std::string& text, const std::string& option) {
    for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        bool startOk = at == 0 || (!std::isalnum(static_cast<unsigned char>(text[at - 1])) &&
                                   text[at - 1] != '-');
        size_t after = at + option.size();
        bool endOk = after == text.size() ||
                     (!std::isalnum(static_cast<unsigned char>(text[after])) && text[after] != '-');
        if (startOk && endOk) return true;
    }
    return false;
}

// The man page's text with roff's "\-" read as the '-' it prints.
std::string ManPageText() {
    std::string roff = ReadText(ARQ_MAN_PAGE);
    std::string text;
    for (size_t i = 0; i < roff.size(); ++i) {
        if (roff[i] == '\\' && i + 1 < roff.size() && roff[i + 1] == '-') {
            text += '-';
            ++i;
        } else {
            text += roff[i];
        }
    }
    return text;
}

// The lines of the completion script that offer options: the command's own
// case line (add and create share theirs with each other, as they share one
// help text), the common options and the options before a command.
std::string CompletionOffers(const std::vector<std::string>& commands) {
    std::string script = ReadText(ARQ_COMPLETION);
    std::istringstream lines(script);
    std::string line, offered;
    while (std::getline(lines, line)) {
        bool wanted = line.find("local common=") != std::string::npos ||
                      line.find("--version") != std::string::npos;
        for (const std::string& command : commands)
            if (line.find("    " + command + " | ") == 0) wanted = true;
        if (wanted) offered += line + "\n";
    }
    return offered;
}

TEST(ArqDocs, EveryHelpOptionIsInTheManPageAndTheCompletion) {
    struct Case {
        std::vector<std::string> helpArgs;
        std::vector<std::string> completionCommands;
    };
    const Case cases[] = {
        // The tool's own help names command options too: all lines count.
        {{"--help"}, {"add", "create", "list", "test", "extract", "delete"}},
        {{"add", "--help"}, {"add", "create"}},
        {{"list", "--help"}, {"list"}},
        {{"test", "--help"}, {"test"}},
        {{"extract", "--help"}, {"extract"}},
        {{"delete", "--help"}, {"delete"}},
    };
    const std::string manPage = ManPageText();
    ASSERT_NE(manPage.find(".TH ARQ 1"), std::string::npos);
    size_t total = 0;
    for (const Case& c : cases) {
        ArqRun help = RunArq(c.helpArgs);
        ASSERT_EQ(help.status, 0) << c.helpArgs[0];
        std::set<std::string> options = OptionsIn(help.out);
        EXPECT_FALSE(options.empty()) << c.helpArgs[0];
        total += options.size();
        std::string offered = CompletionOffers(c.completionCommands);
        for (const std::string& option : options) {
            EXPECT_TRUE(HasWord(manPage, option))
                << option << " (from arq " << c.helpArgs[0] << ") is not in the man page";
            EXPECT_TRUE(HasWord(offered, option))
                << option << " (from arq " << c.helpArgs[0] << ") is not completed";
        }
    }
    // The help texts name some thirty options between them.
    EXPECT_GT(total, 30u);
}

// The option reader itself: an option is found where it starts a word, a
// class range is not an option.
TEST(ArqDocs, OptionsAreReadFromHelpText) {
    EXPECT_EQ(OptionsIn("  -c, --stdout    write [a-c] or [!a-c]; (-q|-v) --dry-run\n"),
              (std::set<std::string>{"-c", "--stdout", "-q", "-v", "--dry-run"}));
    EXPECT_TRUE(HasWord("x --keep-existing y", "--keep-existing"));
    EXPECT_FALSE(HasWord("x --keep-existing y", "--keep"));
}

}  // namespace
}  // namespace arq::testing
