/* The launcher's resource ids and the layout of its progress dialog: the one
   place they are defined, shared by the C++ code and by the resource script
   (setup.rc), so it holds plain #defines only. */
#ifndef ARQ_LAUNCHER_RESOURCE_IDS_H
#define ARQ_LAUNCHER_RESOURCE_IDS_H

/* The launcher's icon (of the Windows build only). */
#define IDI_LAUNCHER 1

#define IDD_PROGRESS 101
#define IDC_PROGRESS_TEXT 1000

#define IDS_TEMP_NOT_SET 1
#define IDS_RESOURCE_OPEN_FAILED 3
#define IDS_CREATE_FAILED 4
#define IDS_NO_MEMORY 5
#define IDS_NO_DISK_SPACE 6
#define IDS_INSTALL_FAILED 7
#define IDS_LAUNCH_FAILED 8

/* The payload resource (type 256, id 100). */
#include "platform/payload_format.h"

/* WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT */
#define PROGRESS_DIALOG_STYLE 0x80C000C0
#define PROGRESS_DIALOG_X 0
#define PROGRESS_DIALOG_Y 0
#define PROGRESS_DIALOG_CX 122
#define PROGRESS_DIALOG_CY 27
#define PROGRESS_DIALOG_FONT_POINTS 8

/* WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER */
#define PROGRESS_TEXT_STYLE 0x50020001
#define PROGRESS_TEXT_X 5
#define PROGRESS_TEXT_Y 8
#define PROGRESS_TEXT_CX 114
#define PROGRESS_TEXT_CY 12

#endif
