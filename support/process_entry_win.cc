// The first code of the updater and of the package stub: the entry point
// their link gives them (cmake/VornSystemDlls.cmake), which runs before the
// C runtime's start-up.
//
// Before it, only the loader has run: it mapped the program's load-time
// imports, which are KnownDLLs only (tests/check_imports.py), and their own
// dependencies from System32, and ran their DllMain and the program's TLS
// callbacks (the runtime's thread-local set-up; none of it loads a DLL).
// After it come the C runtime's initialisation, the static constructors of
// the program and of the C++ library, and the program's main function, any
// of which may call a delay-loaded function or LoadLibrary: from then on a
// DLL is looked for in System32 only, never in the program's own folder
// (where a package runs from the temporary folder) nor in the current one.
#include <windows.h>

#ifdef _MSC_VER
extern "C" DWORD WINAPI wWinMainCRTStartup(void*);
#else
// MinGW-w64's start of a GUI program, with or without -municode.
extern "C" int WinMainCRTStartup(void);
#endif

extern "C" int VornProcessEntry(void) {
  // Cannot fail with this flag where the function exists (Windows 8 and
  // later, Windows 7 with KB2533623); without it the program does not load.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
#ifdef _MSC_VER
  return static_cast<int>(wWinMainCRTStartup(nullptr));
#else
  return WinMainCRTStartup();
#endif
}
