#pragma once

// The English texts of the surveillance window's own dialogs (network
// information, quick setting, display setting) beside the set-up pages' ones
// they share. Adding them twice does no harm.
void AddWindowDialogStrings();
