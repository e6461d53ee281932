#pragma once

namespace tallybird {

// Releases every key the keyboard state still records as pressed: each one is removed from the
// record and a synthesized key-up with its physical and logical key goes to the keyboard
// state's handlers, as a real release would. Run before the main window is shown, so keys let
// go while it was hidden do not count as held.
void clearStaleHardwareKeys();

} // namespace tallybird
