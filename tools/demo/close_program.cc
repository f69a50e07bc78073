// close_program: closes every top-level window of the running processes of
// one program, as the window's close box does (WM_CLOSE), and waits for
// those processes to end. The demo runs it when it is interrupted, so that
// the updater ends the way a user's close ends it.
//
//   close_program <image file name> <timeout-ms>
//       exit 0 when every such process has ended (or none ran), 1 when one
//       still runs after the time-out, 2 on a wrong usage
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <utility>
#include <vector>

#include "support/scoped_handle_win.h"

namespace {

using vorn::ScopedKernelHandle;

struct Search {
  const wchar_t* imageName;
  std::vector<ScopedKernelHandle> processes;  // one per process whose window was closed
  std::vector<DWORD> ids;
};

// True when `process` runs the program whose file name is `imageName`.
bool RunsImage(HANDLE process, const wchar_t* imageName) {
  wchar_t path[MAX_PATH * 4];
  DWORD size = static_cast<DWORD>(sizeof(path) / sizeof(path[0]));
  if (!QueryFullProcessImageNameW(process, 0, path, &size))
    return false;
  const wchar_t* slash = wcsrchr(path, L'\\');
  return _wcsicmp(slash ? slash + 1 : path, imageName) == 0;
}

BOOL CALLBACK CloseWindowOfImage(HWND window, LPARAM context) {
  Search& search = *reinterpret_cast<Search*>(context);
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  ScopedKernelHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id));
  if (!process || !RunsImage(process.Get(), search.imageName))
    return TRUE;
  PostMessageW(window, WM_CLOSE, 0, 0);
  bool known = false;
  for (DWORD seen : search.ids)
    known = known || seen == id;
  if (!known) {
    search.ids.push_back(id);
    search.processes.push_back(std::move(process));
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: close_program <image file name> <timeout-ms>\n");
    return 2;
  }
  Search search{argv[1], {}, {}};
  EnumWindows(CloseWindowOfImage, reinterpret_cast<LPARAM>(&search));
  const DWORD timeout = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  const ULONGLONG deadline = GetTickCount64() + timeout;
  for (size_t i = 0; i < search.processes.size(); ++i) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    if (WaitForSingleObject(search.processes[i].Get(), left) != WAIT_OBJECT_0) {
      std::printf("process %lu still runs\n", search.ids[i]);
      return 1;
    }
    DWORD code = 0;
    GetExitCodeProcess(search.processes[i].Get(), &code);
    std::printf("closed the window of process %lu, which exited with %lu\n", search.ids[i],
                code);
  }
  return 0;
}
