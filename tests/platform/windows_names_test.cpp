// The Windows name rules that hold on any host: which names the system opens
// as devices in every directory, and the trailing dots and blanks it takes
// off a name. Both spellings of each name are checked, UTF-8 and UTF-16.
#include "platform/windows_names.h"

#include <gtest/gtest.h>

#include <string>

namespace arq {
namespace {

TEST(WindowsNames, DeviceNames) {
    struct Case {
        const char* utf8;
        const char16_t* utf16;
        bool device;
    };
    const Case cases[] = {
        {"CON", u"CON", true},
        {"con", u"con", true},
        {"Con.txt", u"Con.txt", true},
        {"nul.tar.gz", u"nul.tar.gz", true},
        {"CON ", u"CON ", true},
        {"CON .txt", u"CON .txt", true},
        {"CON...", u"CON...", true},
        {"PRN", u"PRN", true},
        {"aux.c", u"aux.c", true},
        {"CONIN$", u"CONIN$", true},
        {"conout$.log", u"conout$.log", true},
        {"COM1", u"COM1", true},
        {"com9.log", u"com9.log", true},
        {"LPT1", u"LPT1", true},
        {"lpt9 .", u"lpt9 .", true},
        // The superscript digits Windows takes for 1, 2 and 3.
        {"COM¹", u"COM¹", true},
        {"com²", u"com²", true},
        {"COM³.txt", u"COM³.txt", true},
        {"LPT¹", u"LPT¹", true},
        {"lpt² ", u"lpt² ", true},
        {"LPT³...", u"LPT³...", true},
        {"COM¹ .txt", u"COM¹ .txt", true},
        // Names that only look like one.
        {"COM", u"COM", false},
        {"COM0", u"COM0", false},
        {"LPT0.txt", u"LPT0.txt", false},
        {"COM10", u"COM10", false},
        {"COM1x", u"COM1x", false},
        {"COM¹1", u"COM¹1", false},
        {"COM⁴", u"COM⁴", false},  // U+2074: no device
        {"COM½", u"COM½", false},  // U+00BD, a neighbour of the superscripts
        {"COM´", u"COM´", false},  // U+00B4, between ³ and ¹
        {"COMé", u"COMé", false},
        {"CONFIG.SYS", u"CONFIG.SYS", false},
        {"NULL", u"NULL", false},
        {"ACON", u"ACON", false},
        {"CON_", u"CON_", false},
        {".CON", u".CON", false},
        {"", u"", false},
    };
    for (const Case& c : cases) {
        std::string utf8 = c.utf8;
        std::u16string utf16 = c.utf16;
        EXPECT_EQ(IsWindowsDeviceName(utf8.data(), utf8.size()), c.device) << utf8;
        EXPECT_EQ(IsWindowsDeviceName(utf16.data(), utf16.size()), c.device) << utf8 << " (UTF-16)";
    }
    // A cut superscript (its first byte alone) is no device in UTF-8.
    std::string cut = "COM\xC2";
    EXPECT_FALSE(IsWindowsDeviceName(cut.data(), cut.size()));
    // Only the given length counts: "COM1" inside a longer buffer.
    EXPECT_TRUE(IsWindowsDeviceName("COM1X", 4));
    EXPECT_FALSE(IsWindowsDeviceName("COM", 2));
}

TEST(WindowsNames, TrailingDotsAndBlanksAreTakenOff) {
    struct Case {
        const char* name;
        const char* kept;
    };
    const Case cases[] = {
        {"trail", "trail"},
        {"trail.", "trail"},
        {"trail ", "trail"},
        {"trail...", "trail"},
        {"trail. .", "trail"},
        {"a.b", "a.b"},
        {"a.b.", "a.b"},
        {".hidden", ".hidden"},
        {" lead", " lead"},
        {"tab\t", "tab\t"},
        {"...", ""},
        {"", ""},
        {"caf\u00e9.", "caf\u00e9"},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        EXPECT_EQ(name.substr(0, WindowsTrimmedLength(name.data(), name.size())), c.kept) << name;
        std::u16string wide(name.begin(),
                            name.end());  // unit by unit: the dots and blanks are ASCII
        EXPECT_EQ(WindowsTrimmedLength(wide.data(), wide.size()), std::string(c.kept).size())
            << name;
    }
}

}  // namespace
}  // namespace arq
