// The launcher's resources as a program without a resource compiler carries
// them: the progress dialog and the string table, built from the same ids and
// texts as the Windows resource script.
#ifndef ARQ_LAUNCHER_SETUP_RESOURCES_H
#define ARQ_LAUNCHER_SETUP_RESOURCES_H

#include "launcher/resource_texts.h"
#include "platform/windows_services.h"

namespace arq::launcher {

inline constexpr const char* MODULE_NAME = TEXT_MODULE_NAME;

const win16::ProgramResources& SetupResources();

}  // namespace arq::launcher

#endif
