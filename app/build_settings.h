#pragma once

// The program's build settings, from the CMake cache: app/build_settings.cpp.in, generated into
// each program's build folder. Nothing is configured at run time. They are defined in a file of
// their own so that main.cpp compiles to the same text for every program built from it (and
// ccache answers it).

// Scheme, host and optional port of the rental service.
extern const char kRentalServiceUrl[];

// The support page that HỖ TRỢ and THUÊ THÊM PHONE open; "#" (no page) opens nothing.
extern const char kSupportUrl[];

// CA bundle trusted instead of the system's authorities; empty for the system's.
extern const char kRentalServiceCa[];

// The attachment keeper's waits are its usual ones divided by this: 1 in the program; the
// end-to-end test's build shortens them so that its run takes under a minute.
extern const int kKeeperTimesDivisor;

// Whether each text the status bar shows is also written to the diagnostic output ("Status bar:
// ..."): the end-to-end test's build, which reads the window's status that way.
extern const bool kWriteStatusBarLines;

// The program's version (the CMake project's), as the log's first line of each run names it.
extern const char kProgramVersion[];

// The image name that ĐÓNG TOOL's end-program command ends; empty for the platform's own
// (TALVERO.exe, TALVERO). A test build of its own name ends no other program of the machine.
extern const char kProgramImageName[];
