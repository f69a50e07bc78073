// One move-only owner for every kind of Windows handle. A traits type says
// what the invalid value is and how to close it; closing never changes the
// thread's last-error value, so a caller can still read the error of the
// call that failed after the handles it opened are gone.
#ifndef SUPPORT_SCOPED_HANDLE_WIN_H_
#define SUPPORT_SCOPED_HANDLE_WIN_H_

#include <windows.h>

#include <wincrypt.h>

#include <utility>

namespace vorn {

template <typename Traits>
class ScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  ScopedHandle() = default;
  explicit ScopedHandle(Handle handle) : handle_(handle) {}
  ~ScopedHandle() { Close(); }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other)
      Reset(other.Release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool IsValid() const { return Traits::IsValid(handle_); }
  explicit operator bool() const { return IsValid(); }
  Handle Get() const { return handle_; }

  // Takes ownership of `handle`, closing the one held before.
  void Reset(Handle handle = Traits::Invalid()) {
    if (handle_ != handle) {
      Close();
      handle_ = handle;
    }
  }
  // Gives up ownership without closing.
  Handle Release() { return std::exchange(handle_, Traits::Invalid()); }

 private:
  void Close() {
    if (Traits::IsValid(handle_)) {
      DWORD error = GetLastError();
      Traits::Close(handle_);
      SetLastError(error);
      handle_ = Traits::Invalid();
    }
  }

  Handle handle_ = Traits::Invalid();
};

// Kernel handles whose invalid value is null: events, mutexes, threads,
// processes.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { ::CloseHandle(h); }
};
using ScopedKernelHandle = ScopedHandle<KernelHandleTraits>;

// File handles from CreateFileW, whose invalid value is INVALID_HANDLE_VALUE.
struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { ::CloseHandle(h); }
};
using ScopedFileHandle = ScopedHandle<FileHandleTraits>;

// Search handles from FindFirstFileW.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { ::FindClose(h); }
};
using ScopedFindHandle = ScopedHandle<FindHandleTraits>;

// GDI objects: brushes, pens, fonts, bitmaps.
struct GdiObjectTraits {
  using Handle = HGDIOBJ;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::DeleteObject(h); }
};
using ScopedGdiObject = ScopedHandle<GdiObjectTraits>;

// Memory device contexts from CreateCompatibleDC.
struct MemoryDcTraits {
  using Handle = HDC;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::DeleteDC(h); }
};
using ScopedMemoryDc = ScopedHandle<MemoryDcTraits>;

// Icons made or loaded for one user (not LR_SHARED).
struct IconTraits {
  using Handle = HICON;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::DestroyIcon(h); }
};
using ScopedIcon = ScopedHandle<IconTraits>;

// Libraries from LoadLibraryW.
struct ModuleTraits {
  using Handle = HMODULE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::FreeLibrary(h); }
};
using ScopedModule = ScopedHandle<ModuleTraits>;

// Windows from CreateWindowExW, destroyed on the thread that owns them.
struct WindowTraits {
  using Handle = HWND;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::DestroyWindow(h); }
};
using ScopedWindow = ScopedHandle<WindowTraits>;

// A mutex that this thread owns: released, then closed. Hand a handle over
// once the wait for the mutex has made the thread its owner (also after an
// abandoned wait); a handle that was never owned belongs in a
// ScopedKernelHandle.
struct OwnedMutexTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) {
    ::ReleaseMutex(h);
    ::CloseHandle(h);
  }
};
using ScopedOwnedMutex = ScopedHandle<OwnedMutexTraits>;

// Memory the system allocated with LocalAlloc for the caller, such as the
// argument vector of CommandLineToArgvW.
template <typename Pointer>
struct LocalMemoryTraits {
  using Handle = Pointer;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::LocalFree(reinterpret_cast<HLOCAL>(h)); }
};
using ScopedArgumentVector = ScopedHandle<LocalMemoryTraits<LPWSTR*>>;

// Registry keys from RegOpenKeyExW.
struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::RegCloseKey(h); }
};
using ScopedRegistryKey = ScopedHandle<RegistryKeyTraits>;

// Certificate stores from CertOpenStore (crypt32).
struct CertStoreTraits {
  using Handle = HCERTSTORE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::CertCloseStore(h, 0); }
};
using ScopedCertStore = ScopedHandle<CertStoreTraits>;

// Certificate chains from CertGetCertificateChain (crypt32).
struct CertChainTraits {
  using Handle = PCCERT_CHAIN_CONTEXT;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::CertFreeCertificateChain(h); }
};
using ScopedCertChain = ScopedHandle<CertChainTraits>;

}  // namespace vorn

#endif  // SUPPORT_SCOPED_HANDLE_WIN_H_
