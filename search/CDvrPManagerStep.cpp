// The playback panel's frame stepping: the back-step buffers and the steps
// to the previous picture. The wait dialog runs them; until the stepping is
// built they do nothing.
#include "search/CDvrPManager.h"

int CDvrPManager::PrepareLeapBuffers() { return 0; }

int CDvrPManager::RefillLeapBuffers() { return 0; }

void CDvrPManager::ShowPreviousFrame() {}
