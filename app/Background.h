#pragma once

namespace qrvl {

// 1 while the process runs as the plugin's hidden helper ("--background").
// Cleared when the user reopens the program.
extern unsigned char gQRVLBackground;

// True when an argument after the program name is exactly "--background".
bool QRVLHasBackgroundSwitch(int argc, const char* const* argv);

}  // namespace qrvl
