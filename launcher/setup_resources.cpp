// The launcher's compiled-in resources: dialog IDD_PROGRESS with its one static
// text, and the string table of error texts. The payload is not here: it is
// attached to the built executable (tools/sfx).
#include "launcher/setup_resources.h"

#include "launcher/resource_ids.h"
#include "launcher/resource_texts.h"

namespace arq::launcher {

namespace {

using win16::DialogItemTemplate;
using win16::DialogTemplate;
using win16::StringResource;

constexpr DialogItemTemplate PROGRESS_ITEMS[] = {
    {IDC_PROGRESS_TEXT, PROGRESS_TEXT_STYLE, PROGRESS_TEXT_X, PROGRESS_TEXT_Y, PROGRESS_TEXT_CX,
     PROGRESS_TEXT_CY, TEXT_PROGRESS_MESSAGE},
};

constexpr DialogTemplate DIALOGS[] = {
    {IDD_PROGRESS, PROGRESS_DIALOG_STYLE, PROGRESS_DIALOG_X, PROGRESS_DIALOG_Y, PROGRESS_DIALOG_CX,
     PROGRESS_DIALOG_CY, TEXT_PROGRESS_CAPTION, PROGRESS_DIALOG_FONT_POINTS, TEXT_PROGRESS_FONT,
     PROGRESS_ITEMS, 1},
};

constexpr StringResource STRINGS[] = {
    {IDS_TEMP_NOT_SET, TEXT_TEMP_NOT_SET},   {IDS_RESOURCE_OPEN_FAILED, TEXT_RESOURCE_OPEN_FAILED},
    {IDS_CREATE_FAILED, TEXT_CREATE_FAILED}, {IDS_NO_MEMORY, TEXT_NO_MEMORY},
    {IDS_NO_DISK_SPACE, TEXT_NO_DISK_SPACE}, {IDS_INSTALL_FAILED, TEXT_INSTALL_FAILED},
    {IDS_LAUNCH_FAILED, TEXT_LAUNCH_FAILED},
};

constexpr win16::ProgramResources RESOURCES = {MODULE_NAME, DIALOGS,
                                               sizeof DIALOGS / sizeof DIALOGS[0], STRINGS,
                                               sizeof STRINGS / sizeof STRINGS[0]};

}  // namespace

const win16::ProgramResources& SetupResources() {
    return RESOURCES;
}

}  // namespace arq::launcher
