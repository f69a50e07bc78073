// The self-extracting package's program: started as
//   "<package>" -s -d"<folder>"
// it unpacks the cabinet stored after its own PE image into <folder> and
// ends with 0, or with one of the StubExit codes and a line on standard
// error. It has no window in either mode: "-s" is accepted for the callers
// that pass it and changes nothing.
#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chrome/installer/sfx/cabinet_unpack_win.h"
#include "chrome/installer/sfx/package_layout.h"
#include "chrome/installer/sfx/stub_arguments.h"
#include "support/crash_points_win.h"
#include "support/scoped_handle_win.h"

namespace {

using vorn::sfx::StubExit;

// A GUI program has no console; when the caller passed a standard error
// handle, the message goes there, else nowhere.
int Report(StubExit exit, const std::string& message) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    std::string line = "vorn package: " + message + "\r\n";
    DWORD written = 0;
    WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
  return exit;
}

std::vector<std::u16string> ArgumentsAfterProgram() {
  std::vector<std::u16string> arguments;
  int count = 0;
  vorn::ScopedArgumentVector argv(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!argv)
    return arguments;
  for (int i = 1; i < count; ++i)
    arguments.emplace_back(reinterpret_cast<const char16_t*>(argv.Get()[i]));
  return arguments;
}

std::wstring OwnPath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0)
      return {};
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

struct Located {
  vorn::sfx::PayloadRange payload;
  std::string error;
};

bool ReadAt(HANDLE file, uint64_t offset, void* buffer, DWORD size, DWORD* got) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
         ReadFile(file, buffer, size, got, nullptr);
}

// Finds the cabinet between the end of our image and our signature.
Located LocatePayload(const std::wstring& path) {
  vorn::ScopedFileHandle owned(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!owned)
    return {{}, "cannot read the package's own file"};
  const HANDLE file = owned.Get();
  Located located;
  LARGE_INTEGER fileSize;
  std::vector<uint8_t> head(vorn::sfx::kPeHeaderReadSize);
  DWORD got = 0;
  if (!GetFileSizeEx(file, &fileSize) ||
      !ReadAt(file, 0, head.data(), static_cast<DWORD>(head.size()), &got)) {
    located.error = "cannot read the package's own file";
  } else if (auto payload = vorn::sfx::FindPayload(head.data(), got, fileSize.QuadPart)) {
    located.payload = *payload;
    uint8_t header[vorn::sfx::kCabinetHeaderSize] = {};
    DWORD headerGot = 0;
    if (!ReadAt(file, payload->offset, header, sizeof header, &headerGot)) {
      located.error = "cannot read the package's own file";
    } else {
      switch (vorn::sfx::CheckCabinetHeader(header, headerGot, payload->size)) {
        case vorn::sfx::CabinetCheck::kOk:
          break;
        case vorn::sfx::CabinetCheck::kMissing:
          located.error = "the package holds no cabinet";
          break;
        case vorn::sfx::CabinetCheck::kTruncated:
          located.error = "the package's cabinet is truncated";
          break;
      }
    }
  } else {
    located.error = "the package's program headers are damaged or its signature is cut off";
  }
  return located;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // No "insert disk" or crash boxes: the package is started without a user
  // watching it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  vorn::ArmCrashPoints(L"VORN_STUB_CRASH_AFTER_MUTATION");  // test builds only
  vorn::sfx::StubArgumentsResult parsed = vorn::sfx::ParseStubArguments(ArgumentsAfterProgram());
  if (!parsed.arguments)
    return Report(vorn::sfx::kStubBadArguments,
                  parsed.error + "; usage: package.exe -s -d\"<folder>\"");
  std::wstring self = OwnPath();
  Located located = LocatePayload(self);
  if (!located.error.empty())
    return Report(vorn::sfx::kStubBadPackage, located.error);
  std::wstring folder(reinterpret_cast<const wchar_t*>(parsed.arguments->folder.c_str()));
  vorn::sfx::UnpackOutcome outcome = vorn::sfx::UnpackCabinet(self, located.payload, folder);
  if (outcome.exit != vorn::sfx::kStubOk)
    return Report(outcome.exit, outcome.message);
  return vorn::sfx::kStubOk;
}
