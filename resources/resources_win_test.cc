// Checks the resources linked into the shipped vorn_updater.exe, read from
// the file itself as a data image: the manifest, icon group 128, the version
// resource and dialog template 108.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "resources/resource_ids.h"
#include "resources/updater_version.h"
#include "support/scoped_handle_win.h"
#include "support/testing/testing_win.h"

namespace {

std::wstring UpdaterPath() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"vorn_updater.exe";
}

// The updater mapped as a data image: its resources without running it.
class UpdaterResources : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_.Reset(LoadLibraryExW(UpdaterPath().c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    module_ = owner_.Get();
    ASSERT_NE(module_, nullptr) << vorn::Printable(UpdaterPath()) << " error " << GetLastError();
  }

  // The resource's bytes, empty when it is missing.
  std::string Resource(const wchar_t* type, WORD id) {
    HRSRC info = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (!info)
      return {};
    HGLOBAL loaded = LoadResource(module_, info);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
      return {};
    return std::string(static_cast<const char*>(data), SizeofResource(module_, info));
  }

  vorn::ScopedModule owner_;
  HMODULE module_ = nullptr;
};

// ------------------------------------------------------------- manifest

std::string WithoutComments(std::string xml) {
  for (size_t at; (at = xml.find("<!--")) != std::string::npos;) {
    size_t end = xml.find("-->", at);
    xml.erase(at, end == std::string::npos ? std::string::npos : end + 3 - at);
  }
  return xml;
}

// The attributes of every element with the given name.
std::vector<std::map<std::string, std::string>> Elements(const std::string& xml,
                                                         const std::string& name) {
  std::vector<std::map<std::string, std::string>> found;
  const std::string open = "<" + name;
  for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    size_t after = at + open.size();
    if (after >= xml.size() || !strchr(" \t\r\n/>", xml[after]))
      continue;
    size_t end = xml.find('>', after);
    std::string tag = xml.substr(after, end - after);
    std::map<std::string, std::string> attributes;
    for (size_t eq; (eq = tag.find("=\"")) != std::string::npos;) {
      size_t key_start = tag.find_last_of(" \t\r\n", eq) + 1;
      size_t value_end = tag.find('"', eq + 2);
      attributes[tag.substr(key_start, eq - key_start)] = tag.substr(eq + 2, value_end - eq - 2);
      tag.erase(0, value_end + 1);
    }
    found.push_back(attributes);
  }
  return found;
}

TEST_F(UpdaterResources, ManifestRunsAsInvokerWithoutUiAccess) {
  std::string xml = WithoutComments(Resource(RT_MANIFEST, 1));
  ASSERT_FALSE(xml.empty()) << "no RT_MANIFEST 1";
  auto levels = Elements(xml, "requestedExecutionLevel");
  ASSERT_EQ(levels.size(), 1u) << xml;
  EXPECT_EQ(levels[0]["level"], "asInvoker");
  EXPECT_EQ(levels[0]["uiAccess"], "false");
}

TEST_F(UpdaterResources, ManifestBindsCommonControlsSix) {
  std::string xml = WithoutComments(Resource(RT_MANIFEST, 1));
  int bound = 0;
  for (auto& identity : Elements(xml, "assemblyIdentity")) {
    if (identity["name"] != "Microsoft.Windows.Common-Controls")
      continue;
    ++bound;
    EXPECT_EQ(identity["type"], "win32");
    EXPECT_EQ(identity["version"], "6.0.0.0");
    EXPECT_EQ(identity["publicKeyToken"], "6595b64144ccf1df");
  }
  EXPECT_EQ(bound, 1) << xml;
}

TEST_F(UpdaterResources, ManifestDeclaresVistaToTen) {
  std::string xml = WithoutComments(Resource(RT_MANIFEST, 1));
  std::set<std::string> ids;
  for (auto& os : Elements(xml, "supportedOS"))
    ids.insert(os["Id"]);
  const std::set<std::string> expected = {
      "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
  };
  EXPECT_EQ(ids, expected) << xml;
}

std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  std::wstring lowered(path, n);
  CharLowerBuffW(lowered.data(), static_cast<DWORD>(lowered.size()));
  return lowered;
}

// The loader's own reading of the manifest: an activation context built
// from the executable's resource 1 must accept it (a manifest that fails to
// parse stops a program from starting at all) and, once active, must hand
// out the side-by-side Common Controls 6 instead of the system32 copy.
// Wine differs from Windows twice here: its side-by-side copy reports
// DllGetVersion 5.81 where Windows reports 6.x, so the test goes by the
// assembly folder the copy comes from; and once the system32 copy is loaded
// in a process, a load under the context returns that copy again, so no
// other test in this program may load comctl32 before this one.
TEST(UpdaterManifest, ActivationContextLoadsCommonControlsSix) {
  std::wstring path = UpdaterPath();
  ACTCTXW context = {};
  context.cbSize = sizeof(context);
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  context.lpSource = path.c_str();
  context.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE activation = CreateActCtxW(&context);
  ASSERT_NE(activation, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  ULONG_PTR cookie = 0;
  ASSERT_TRUE(ActivateActCtx(activation, &cookie));
  const vorn::ScopedModule boundOwner(LoadLibraryW(L"comctl32.dll"));
  const HMODULE bound = boundOwner.Get();
  DeactivateActCtx(0, cookie);
  ReleaseActCtx(activation);
  ASSERT_NE(bound, nullptr);

  std::wstring bound_path = ModulePath(bound);
  EXPECT_NE(bound_path.find(L"\\winsxs\\"), std::wstring::npos) << vorn::Printable(bound_path);
  EXPECT_NE(bound_path.find(L"microsoft.windows.common-controls_"
                            L"6595b64144ccf1df_6.0."),
            std::wstring::npos)
      << vorn::Printable(bound_path);
}

// ----------------------------------------------------------------- icon

#pragma pack(push, 2)
struct GroupIconEntry {  // GRPICONDIRENTRY
  BYTE width;
  BYTE height;
  BYTE color_count;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes_in_res;
  WORD id;
};
#pragma pack(pop)
static_assert(sizeof(GroupIconEntry) == 14, "packed as in the resource");

struct GroupIcon {
  bool valid = false;
  std::vector<GroupIconEntry> entries;
};

GroupIcon ParseGroup(const std::string& data) {
  GroupIcon group;
  WORD header[3];
  if (data.size() < sizeof(header))
    return group;
  memcpy(header, data.data(), sizeof(header));
  if (header[0] != 0 || header[1] != 1 ||
      data.size() != sizeof(header) + header[2] * sizeof(GroupIconEntry)) {
    return group;
  }
  group.entries.resize(header[2]);
  memcpy(group.entries.data(), data.data() + sizeof(header), header[2] * sizeof(GroupIconEntry));
  group.valid = true;
  return group;
}

int Side(const GroupIconEntry& e) {
  return e.width ? e.width : 256;
}

TEST_F(UpdaterResources, IconGroupHasTheSevenImages) {
  GroupIcon group = ParseGroup(Resource(RT_GROUP_ICON, IDI_UPDATER));
  ASSERT_TRUE(group.valid) << "RT_GROUP_ICON " << IDI_UPDATER;
  std::set<std::tuple<int, int, int>> images;  // width, height, bits
  for (const GroupIconEntry& e : group.entries) {
    EXPECT_EQ(e.planes, 1) << Side(e) << " px";
    images.insert({Side(e), e.height ? e.height : 256, e.bit_count});
  }
  const std::set<std::tuple<int, int, int>> expected = {
      {16, 16, 32}, {32, 32, 32}, {48, 48, 32}, {256, 256, 32},
      {16, 16, 8},  {32, 32, 8},  {48, 48, 8},
  };
  EXPECT_EQ(images, expected);
  EXPECT_EQ(group.entries.size(), expected.size());
}

// Each listed image is present with the listed size and really is what the
// group says: a PNG at 256, else a DIB of that size and depth (height
// doubled for the AND mask), with a full palette at 8 bits.
TEST_F(UpdaterResources, IconImagesMatchTheirGroupEntries) {
  GroupIcon group = ParseGroup(Resource(RT_GROUP_ICON, IDI_UPDATER));
  ASSERT_TRUE(group.valid);
  for (const GroupIconEntry& e : group.entries) {
    SCOPED_TRACE(std::to_string(Side(e)) + " px, " + std::to_string(e.bit_count) +
                 " bit, RT_ICON " + std::to_string(e.id));
    std::string image = Resource(RT_ICON, e.id);
    ASSERT_EQ(image.size(), e.bytes_in_res);
    if (Side(e) == 256) {
      ASSERT_GE(image.size(), 24u);
      EXPECT_EQ(image.compare(0, 8, "\x89PNG\r\n\x1a\n", 8), 0);
      continue;
    }
    BITMAPINFOHEADER header;
    ASSERT_GE(image.size(), sizeof(header));
    memcpy(&header, image.data(), sizeof(header));
    EXPECT_EQ(header.biSize, sizeof(header));
    EXPECT_EQ(header.biWidth, Side(e));
    EXPECT_EQ(header.biHeight, 2 * Side(e));
    EXPECT_EQ(header.biBitCount, e.bit_count);
    EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
    const size_t palette = e.bit_count == 8 ? 256 * sizeof(RGBQUAD) : 0;
    const size_t pixels = ((Side(e) * e.bit_count + 31) / 32) * 4 * Side(e);
    const size_t mask = ((Side(e) + 31) / 32) * 4 * Side(e);
    EXPECT_EQ(image.size(), sizeof(header) + palette + pixels + mask);
    if (e.bit_count == 8) {
      EXPECT_TRUE(header.biClrUsed == 0 || header.biClrUsed == 256);
    }
  }
}

// Every image as the system draws it: on a green field the corners stay
// green (the mask or the alpha leaves them out) and the middle of the disc
// comes out blue. Rendering goes through the DIB engine, so no display is
// needed.
TEST_F(UpdaterResources, IconImagesDrawWithTransparentCorners) {
  GroupIcon group = ParseGroup(Resource(RT_GROUP_ICON, IDI_UPDATER));
  ASSERT_TRUE(group.valid);
  for (const GroupIconEntry& e : group.entries) {
    const int side = Side(e);
    SCOPED_TRACE(std::to_string(side) + " px, " + std::to_string(e.bit_count) + " bit");
    std::string image = Resource(RT_ICON, e.id);
    const vorn::ScopedIcon iconOwner(CreateIconFromResourceEx(
        reinterpret_cast<BYTE*>(image.data()), static_cast<DWORD>(image.size()), TRUE, 0x00030000,
        side, side, LR_DEFAULTCOLOR));
    const HICON icon = iconOwner.Get();
    ASSERT_NE(icon, nullptr) << "error " << GetLastError();

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = side;
    info.bmiHeader.biHeight = -side;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const vorn::ScopedMemoryDc dcOwner(CreateCompatibleDC(nullptr));
    const HDC dc = dcOwner.Get();
    const vorn::ScopedGdiObject targetOwner(
        CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    ASSERT_TRUE(targetOwner.IsValid());
    // Selected out again before the owners go (declared after them).
    struct Selection {
      HDC dc;
      HGDIOBJ previous;
      ~Selection() { SelectObject(dc, previous); }
    } selection{dc, SelectObject(dc, targetOwner.Get())};
    auto* pixels = static_cast<uint32_t*>(bits);
    const uint32_t kGreen = 0x0000FF00;  // 0x00RRGGBB in a 32-bit DIB
    for (int i = 0; i < side * side; ++i)
      pixels[i] = kGreen;
    EXPECT_TRUE(DrawIconEx(dc, 0, 0, icon, side, side, 0, nullptr, DI_NORMAL));
    GdiFlush();

    const int last = side - 1;
    for (int corner : {0, last, last * side, last * side + last}) {
      EXPECT_EQ(pixels[corner] & 0x00FFFFFF, kGreen) << "corner " << corner;
    }
    // Just left of the centre lies the ring's hole: the disc's own blue.
    uint32_t middle = pixels[(side / 2) * side + side / 2 - side / 8];
    int red = (middle >> 16) & 0xFF, green = (middle >> 8) & 0xFF, blue = middle & 0xFF;
    EXPECT_GT(blue, 150) << std::hex << middle;
    EXPECT_LT(red, blue - 60) << std::hex << middle;
    EXPECT_LT(green, blue - 40) << std::hex << middle;
  }
}

// -------------------------------------------------------------- version

TEST(UpdaterVersion, FixedAndStringFileVersionMatchTheHeader) {
  std::wstring path = UpdaterPath();
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "error " << GetLastError();
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(*fixed));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD ms = MAKELONG(VORN_UPDATER_VERSION_MINOR, VORN_UPDATER_VERSION_MAJOR);
  const DWORD ls = MAKELONG(VORN_UPDATER_VERSION_PATCH, VORN_UPDATER_VERSION_BUILD);
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);

  struct Translation {
    WORD language;
    WORD code_page;
  }* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  ASSERT_GE(length, sizeof(*translation));
  wchar_t query[64];
  swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\FileVersion", translation->language,
           translation->code_page);
  wchar_t* text = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&text), &length))
      << vorn::Printable(query);
  EXPECT_EQ(std::wstring(text), std::wstring(L"" VORN_UPDATER_VERSION_STRING))
      << vorn::Printable(text);
}

// ---------------------------------------------------------------- dialog

TEST_F(UpdaterResources, ProgressDialogTemplateIsPresent) {
  EXPECT_FALSE(Resource(RT_DIALOG, IDD_PROGRESS).empty()) << "RT_DIALOG " << IDD_PROGRESS;
}

}  // namespace
