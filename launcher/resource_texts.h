/* The launcher's texts, exactly as the user sees them: the one place they are
   written, shared by the C++ code and by the resource script (setup.rc), so it
   holds plain #defines of single string literals only. */
#ifndef ARQ_LAUNCHER_RESOURCE_TEXTS_H
#define ARQ_LAUNCHER_RESOURCE_TEXTS_H

// clang-format off
#define TEXT_MODULE_NAME "RIREVIVO"
#define TEXT_MODULE_FILE "RIREVIVO.EXE"

#define TEXT_PROGRESS_CAPTION "ORBA Meridox Setup"
#define TEXT_PROGRESS_FONT "MS Sans Serif"
#define TEXT_PROGRESS_MESSAGE "Initializing setup..."

#define TEXT_ERROR_CAPTION "Setup Error"

#define TEXT_TEMP_NOT_SET "Set the TEMP variable, restart your system and try again."
#define TEXT_RESOURCE_OPEN_FAILED "Unable to open the resource file. Close other applications and try again."
#define TEXT_CREATE_FAILED "Could not create the compressed install file."
#define TEXT_NO_MEMORY "Not enough memory to install this program. Restart Windows and try again."
#define TEXT_NO_DISK_SPACE "Not enough disk space to install this program. You need at least 2 MB."
#define TEXT_INSTALL_FAILED "Unable to install this program. You need at leaset 2 MB of hard disk space. This setup executable might be corrupted."
#define TEXT_LAUNCH_FAILED "Setup could not complete the necessary preparations."
// clang-format on

#endif
