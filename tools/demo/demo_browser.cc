// The demo's stand-in for the browser: a program that says which build it
// is. tools/demo.py installs the 1.0.0.0 build and packs the 1.1.0.0 build
// with the release kit; after the update the installation's chrome.exe
// answers with the new version.
#include <cstdio>

#ifndef VORN_DEMO_BROWSER_VERSION
#error "VORN_DEMO_BROWSER_VERSION names the build"
#endif

int wmain() {
  std::printf("Vorn Browser (demo) %s\n", VORN_DEMO_BROWSER_VERSION);
  return 0;
}
