/*
 * Clears a flag shared by the whole process; nothing here restores it.
 */
#include "server/local_fallback.h"

#include "input_sources/input_source.h"

namespace server {

void skipFocusedAppRequestLocally() { input_sources::InputSourceManager::useTSM = false; }

}  // namespace server
