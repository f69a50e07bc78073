// The real progress window, created in this process from template 108 (the
// test links the program's .rc) and fed notifications as the worker posts
// them; the list and the buttons are read back from the controls.
#include "chrome/installer/setup/auto_update/progress_dialog_win.h"

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "chrome/installer/setup/auto_update/run_state_win.h"
#include "chrome/installer/setup/auto_update/updater_notify.h"
#include "chrome/installer/setup/auto_update/worker_stop.h"
#include "chrome/installer/setup/auto_update/notify_post_win.h"
#include "resources/resource_ids.h"
#include "support/scoped_handle_win.h"
#include "support/testing/testing_win.h"
#include "support/text.h"
#include "support/text_win.h"

// Array deletions are recorded, so that a test can see the window free the
// heap strings that travel with the notifications.
namespace {
// The record is a fixed array because it is filled inside operator delete[], where a growing
// container would allocate and free memory of its own. It covers the whole process and is not
// emptied between tests.
constexpr int kFreedSlots = 4096;
std::atomic<int> freedCount{0};
void* freedPointers[kFreedSlots];
}  // namespace

// Takes its memory from malloc because the operator delete[] below gives it back with free; the
// two must be replaced together. A size of 0 is raised to 1, so that a null from malloc can only
// mean failure.
void* operator new[](size_t size) {
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
void operator delete[](void* p) noexcept {
  if (!p)
    return;
  // The atomic increment gives each deletion its own slot, also when threads delete at the same
  // time. The count goes on past kFreedSlots, but the addresses after that are not kept.
  const int slot = freedCount.fetch_add(1);
  if (slot < kFreedSlots)
    freedPointers[slot] = p;
  std::free(p);
}
// The compiler may call this sized form instead; forwarding it records the deletion once,
// whichever form was chosen.
void operator delete[](void* p, size_t) noexcept {
  operator delete[](p);
}

namespace vorn {
namespace {

bool WasFreed(const void* p) {
  // The count can be larger than the array: after 5000 deletions only the 4096 stored slots are
  // searched.
  const int count = std::min(freedCount.load(), kFreedSlots);
  for (int i = 0; i < count; ++i) {
    if (freedPointers[i] == p)
      return true;
  }
  return false;
}

// What a user sees of one button. Comparing the three values as one lets a failed expectation
// print the whole button, through the operator<< below.
struct Look {
  std::string label;
  bool visible;
  bool enabled;
  bool operator==(const Look& o) const {
    return label == o.label && visible == o.visible && enabled == o.enabled;
  }
};

std::ostream& operator<<(std::ostream& out, const Look& look) {
  return out << "{" << look.label << ", visible " << look.visible << ", enabled " << look.enabled
             << "}";
}

std::wstring WindowText(HWND window) {
  // Zeroed, so a failed read gives an empty string. A text longer than 511 characters is cut to
  // leave room for the terminator.
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, 512);
  return buffer;
}

// Global because ExplorerLauncher is a plain function pointer, which cannot carry a captured
// vector. SetUp empties it for each test.
std::vector<std::wstring> capturedExplorerCalls;
void CaptureExplorer(const wchar_t* parameters) {
  capturedExplorerCalls.push_back(parameters);
}

// Template 108 as stored in the program: the dialog's own fields and each
// control's, read from the DLGTEMPLATEEX layout.
struct TemplateItem {
  DWORD exStyle, style;
  short x, y, cx, cy;
  DWORD id;
  std::wstring className;  // by name, or the atom as "#128" (button), "#131"
};
struct Template {
  DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  WORD pointSize = 0;
  std::wstring typeface;
  std::vector<TemplateItem> items;
};

// Steps over a template field that is either a string or an ordinal and returns the address after
// it. The word 0xFFFF announces an ordinal in the next word, so 0xFFFF 0x0080 gives "#128" and
// takes 4 bytes. Anything else is a zero-terminated string: "ListBox" takes 16 bytes with its
// terminator, and an absent field is a lone zero word of 2 bytes.
const BYTE* SkipSzOrOrd(const BYTE* p, std::wstring* text = nullptr) {
  const WORD* w = reinterpret_cast<const WORD*>(p);
  if (*w == 0xFFFF) {
    if (text)
      *text = L"#" + std::to_wstring(w[1]);
    return p + 4;
  }
  if (text)
    *text = reinterpret_cast<const wchar_t*>(w);
  while (*w)
    ++w;
  return reinterpret_cast<const BYTE*>(w + 1);
}

// Rounds the offset from `base`, not the address, up to a multiple of 4: offset 30 becomes 33 & ~3
// = 32, and offset 32 stays 32.
const BYTE* Align4(const BYTE* p, const BYTE* base) {
  return base + ((p - base + 3) & ~static_cast<ptrdiff_t>(3));
}

// Reads one field and moves `p` past it. The bytes are copied with memcpy because a DWORD in the
// packed header need not lie on a 4-byte boundary.
template <typename T>
T Read(const BYTE*& p) {
  T value;
  memcpy(&value, p, sizeof(T));
  p += sizeof(T);
  return value;
}

// Walks the dialog resource of the running program from front to back. The fields have no fixed
// offsets after the first string, so each must be read or skipped in its stored order; one wrong
// step shifts everything that follows.
bool LoadTemplate(Template* t) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_PROGRESS), RT_DIALOG);
  if (!found)
    return false;
  const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
  const BYTE* p = base;
  // The || evaluates left to right, so the version word is read before the signature word.
  if (Read<WORD>(p) != 1 || Read<WORD>(p) != 0xFFFF)
    return false;  // DLGTEMPLATEEX
  p += 8;          // helpID, exStyle
  t->style = Read<DWORD>(p);
  const WORD count = Read<WORD>(p);
  // The comma operators fix the order of the four reads. As arguments of one function call they
  // could run in any order and mix up the coordinates.
  t->x = Read<short>(p), t->y = Read<short>(p), t->cx = Read<short>(p), t->cy = Read<short>(p);
  p = SkipSzOrOrd(p);  // menu
  p = SkipSzOrOrd(p);  // class
  p = SkipSzOrOrd(p);  // title
  // The font fields are stored only when this style bit is set; without it the controls follow the
  // title directly.
  if (t->style & DS_SETFONT) {
    t->pointSize = Read<WORD>(p);
    p += 4;  // weight, italic, charset
    t->typeface = reinterpret_cast<const wchar_t*>(p);
    p = SkipSzOrOrd(p);
  }
  for (WORD i = 0; i < count; ++i) {
    // Each control's record starts on a 4-byte boundary, while the strings before it can end on
    // any even offset.
    p = Align4(p, base);
    TemplateItem item = {};
    p += 4;  // helpID
    item.exStyle = Read<DWORD>(p);
    item.style = Read<DWORD>(p);
    item.x = Read<short>(p), item.y = Read<short>(p), item.cx = Read<short>(p),
    item.cy = Read<short>(p);
    item.id = Read<DWORD>(p);
    p = SkipSzOrOrd(p, &item.className);
    p = SkipSzOrOrd(p);  // text
    // The record ends with a word that counts the bytes of creation data behind it. With a count
    // of 0 only the word itself is skipped.
    p += sizeof(WORD) + *reinterpret_cast<const WORD*>(p);
    t->items.push_back(item);
  }
  return true;
}

// Runs each test against a real dialog on the test's own thread. The dialog works on process-wide
// state (language, mode, events, worker thread), so SetUp puts all of it into a known condition
// and TearDown releases the handles. There is no running message loop: posted messages are handled
// when a test calls Pump, directly or through Notify and Click.
class ProgressDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    // The globals must be set before Create, because WM_INITDIALOG is handled inside it and reads
    // currentLanguage there.
    currentLanguage = 0;
    visibleMode = true;
    browserExePath.clear();
    restartEvent.Reset();
    // With no worker thread, destroying the window requests no stop. The two tests about the
    // worker put a thread here themselves.
    workerThread.Reset();
    // Manual-reset events: a wait that finds one set does not reset it, so a test can look without
    // changing what a later look sees.
    continueEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    cancelEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ResetWorkerStop();
    capturedExplorerCalls.clear();
    SetExplorerLauncherForTesting(CaptureExplorer);
    InitCommonControls();
    // An ASSERT inside Create leaves only Create; this wrapper makes its failure end SetUp too.
    ASSERT_NO_FATAL_FAILURE(Create());
  }

  // The dialog, with the caption it was given kept aside: the window then
  // gets a caption of its own, so that end-to-end tests running beside this
  // one in the same Wine prefix, which find their windows by the updater's
  // caption, never take this window for theirs.
  void Create() {
    dialog = CreateProgressDialog(GetModuleHandleW(nullptr));
    ASSERT_NE(dialog, nullptr) << GetLastError();
    caption = Printable(WindowText(dialog));
    const std::wstring own = L"progress_dialog_win_test " + std::to_wstring(GetCurrentProcessId());
    SetWindowTextW(dialog, own.c_str());
    Pump();
  }

  void TearDown() override {
    // A test may already have closed its window. Otherwise it is destroyed here, while cancelEvent
    // is still open, so that OnDestroy can wake a worker that waits on it.
    if (IsWindow(dialog))
      DestroyWindow(dialog);
    // Takes the quit message that the destruction posted, which would otherwise stay on this
    // thread and be seen by the next test.
    Pump();
    SetExplorerLauncherForTesting(nullptr);
    continueEvent.Reset();
    cancelEvent.Reset();
    restartEvent.Reset();
    workerThread.Reset();
    ResetWorkerStop();
  }

  // Handles everything queued for this thread, as the message loop would.
  void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // WM_QUIT belongs to no window, so it is noted instead of dispatched. A test reads
      // quitPosted to learn that the window ended the message loop.
      if (message.message == WM_QUIT) {
        quitPosted = true;
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  // Posts as the worker does, then pumps, so the controls already show the result when this
  // returns. The post fails once the window is destroyed, and the test with it.
  void Notify(int code, LPARAM value = 0) {
    ASSERT_TRUE(PostMessageW(dialog, kUpdaterNotify, static_cast<WPARAM>(code), value));
    Pump();
  }

  // The worker hands over a heap copy, which the window frees.
  void NotifyText(int code, const std::u16string& text) {
    // `code` must be one that carries text: for the others the window takes the value as a number
    // and does not free the copy.
    Notify(code, reinterpret_cast<LPARAM>(NotifyTextCopy(text).release()));
  }

  // Clicks a button as a user can: only when it is visible and enabled.
  // (Wine's BM_CLICK also reaches the dialog from a disabled button.)
  bool Click(int id) {
    HWND button = GetDlgItem(dialog, id);
    if (!IsWindowVisible(button) || !IsWindowEnabled(button))
      return false;
    // BM_CLICK is handled before SendMessageW returns, so after a click that closes the dialog the
    // window is already gone here. Pump then collects the quit message.
    SendMessageW(button, BM_CLICK, 0, 0);
    Pump();
    return true;
  }

  std::string LastLine() {
    const std::vector<std::string> lines = Lines();
    // The placeholder makes a failed comparison say that the list was empty, and avoids back() on
    // an empty vector.
    return lines.empty() ? std::string("(no line)") : lines.back();
  }

  std::vector<std::string> Lines() {
    HWND list = GetDlgItem(dialog, IDC_PROGRESS_LIST);
    std::vector<std::string> lines;
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      // LB_GETTEXTLEN does not count the terminator that LB_GETTEXT writes, hence the + 1.
      // "Installing..." has 13 characters, so 14 are reserved, and the resize to the returned
      // length drops the zero again.
      std::wstring line(SendMessageW(list, LB_GETTEXTLEN, i, 0) + 1, L'\0');
      line.resize(SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data())));
      lines.push_back(Printable(line));
    }
    return lines;
  }

  Look Button(int id) {
    HWND button = GetDlgItem(dialog, id);
    // IsWindowVisible also asks the parents, so every button reads as not visible while the dialog
    // itself is hidden.
    return Look{Printable(WindowText(button)), IsWindowVisible(button) != FALSE,
                IsWindowEnabled(button) != FALSE};
  }

  // Checks all three buttons even when the first differs; `step` tells which of a test's several
  // calls failed.
  void ExpectButtons(const Look& confirm,
                     const Look& abort,
                     const Look& openFolder,
                     const char* step) {
    EXPECT_EQ(Button(IDC_CONFIRM), confirm) << step;
    EXPECT_EQ(Button(IDC_ABORT), abort) << step;
    EXPECT_EQ(Button(IDC_OPEN_FOLDER), openFolder) << step;
  }

  // Keeps its value after the window is destroyed, so that IsWindow can tell whether it is gone.
  HWND dialog = nullptr;
  std::string caption;
  bool quitPosted = false;
};

// Reads the resource without creating a window, so it checks what the program asks for, apart from
// what the system makes of it.
TEST(ProgressDialogTemplateTest, StoredTemplate) {
  Template t;
  ASSERT_TRUE(LoadTemplate(&t));
  // DS_SHELLFONT contains the DS_SETFONT bit, so LoadTemplate also finds the font fields checked
  // below.
  EXPECT_EQ(t.style, static_cast<DWORD>(DS_SHELLFONT | WS_POPUP | WS_VISIBLE | WS_CAPTION |
                                        WS_SYSMENU | WS_MINIMIZEBOX));
  EXPECT_EQ((std::vector<short>{t.x, t.y, t.cx, t.cy}), (std::vector<short>{0, 0, 320, 148}));
  EXPECT_EQ(t.pointSize, 8);
  EXPECT_EQ(t.typeface, L"MS Shell Dlg");
  const DWORD child = WS_CHILD | WS_VISIBLE;
  const DWORD button = child | WS_GROUP | WS_TABSTOP;
  struct Expected {
    DWORD id, style, exStyle;
    const wchar_t* className;
    short x, y, cx, cy;
  };
  // Listed in the template's own order, which is also the order in which the Tab key visits the
  // buttons. Moving a control in the resource fails the comparison by index.
  const Expected expected[] = {
      {IDC_PROGRESS_LIST,
       child | WS_BORDER | WS_VSCROLL | LBS_NOSEL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
       WS_EX_CLIENTEDGE, L"ListBox", 10, 10, 300, 100},
      {IDC_OPEN_FOLDER, button | BS_PUSHBUTTON, 0, L"Button", 10, 120, 80, 18},
      {IDC_CONFIRM, button | BS_PUSHBUTTON, 0, L"Button", 180, 120, 60, 18},
      {IDC_ABORT, button | BS_DEFPUSHBUTTON, 0, L"Button", 250, 120, 60, 18},
  };
  // An ASSERT, because the loop indexes four items without further checks.
  ASSERT_EQ(t.items.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const TemplateItem& got = t.items[i];
    const Expected& want = expected[i];
    EXPECT_EQ(got.id, want.id) << i;
    EXPECT_EQ(got.style, want.style) << "control " << want.id << std::hex << " got " << got.style;
    EXPECT_EQ(got.exStyle, want.exStyle) << "control " << want.id;
    // Window class names ignore case, so the comparison does too. The class must be stored by
    // name: a button stored as an atom would read "#128" here and fail.
    EXPECT_EQ(_wcsicmp(got.className.c_str(), want.className), 0) << "control " << want.id;
    EXPECT_EQ((std::vector<short>{got.x, got.y, got.cx, got.cy}),
              (std::vector<short>{want.x, want.y, want.cx, want.cy}))
        << "control " << want.id;
  }
}

TEST_F(ProgressDialogTest, CreatedWindowAndControls) {
  EXPECT_EQ(caption, "Check for update");
  EXPECT_TRUE(IsWindowVisible(dialog));
  wchar_t className[64] = {};
  GetClassNameW(dialog, className, 64);
  // The class name that Windows gives to dialogs whose template names no class.
  EXPECT_EQ(std::wstring(className), L"#32770");
  EXPECT_EQ(GetMenu(dialog), nullptr);

  HWND list = GetDlgItem(dialog, IDC_PROGRESS_LIST);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(GetWindowLongW(list, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  // Wine: the created list box does not keep the template's WS_BORDER in
  // its style (it draws the sunken client edge); the template test above
  // checks what the program asks for.
  // The scroll bar shows once the lines overflow (the list shows its
  // WS_VSCROLL only while needed, on Windows too).
  for (int i = 0; i < 30; ++i)
    Notify(kNotifyConnecting);
  EXPECT_TRUE(GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL);
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 0) << "the list does not scroll by itself";
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR) << "lines cannot be selected";

  // Positions and sizes in dialog units, as the dialog manager converts them.
  struct Place {
    int id;
    RECT units;
  };
  // RECT holds edges, not sizes: the list at 10, 10 with size 300 by 100 in the template is
  // written as 10, 10, 310, 110.
  const Place places[] = {{IDC_PROGRESS_LIST, {10, 10, 310, 110}},
                          {IDC_OPEN_FOLDER, {10, 120, 90, 138}},
                          {IDC_CONFIRM, {180, 120, 240, 138}},
                          {IDC_ABORT, {250, 120, 310, 138}}};
  for (const Place& p : places) {
    RECT expected = p.units;
    // The size of a dialog unit depends on the dialog's font, so the expected pixels are computed
    // for this window instead of being written down.
    MapDialogRect(dialog, &expected);
    RECT actual;
    GetWindowRect(GetDlgItem(dialog, p.id), &actual);
    // Turns screen coordinates into the dialog's client coordinates. The RECT is passed as its two
    // corner points, hence the count of 2.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&actual), 2);
    EXPECT_EQ(actual.left, expected.left) << p.id;
    EXPECT_EQ(actual.top, expected.top) << p.id;
    EXPECT_EQ(actual.right - actual.left, expected.right - expected.left) << p.id;
    EXPECT_EQ(actual.bottom - actual.top, expected.bottom - expected.top) << p.id;
  }
  // The template's size is that of the client area, without caption and border, so it is compared
  // with GetClientRect.
  RECT client, units = {0, 0, 320, 148};
  GetClientRect(dialog, &client);
  MapDialogRect(dialog, &units);
  EXPECT_EQ(client.right, units.right);
  EXPECT_EQ(client.bottom, units.bottom);
}

TEST_F(ProgressDialogTest, InitialisationLeavesOnlyAbort) {
  // The hidden buttons still count as enabled: showing and enabling are separate changes, so a
  // button shown later needs no enabling.
  ExpectButtons({"Confirm", false, true}, {"Cancel", true, true}, {"Open folder", false, true},
                "after initialisation");
  EXPECT_TRUE(Lines().empty());
}

TEST_F(ProgressDialogTest, IconsAreSetWhenTheResourceExists) {
  // Holds for a program linked with or without the icon: the window must have both icons exactly
  // when the resource is there.
  const bool present = FindResourceW(nullptr, MAKEINTRESOURCEW(IDI_UPDATER), RT_GROUP_ICON);
  const LRESULT big = SendMessageW(dialog, WM_GETICON, ICON_BIG, 0);
  const LRESULT small = SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0);
  EXPECT_EQ(big != 0, present);
  EXPECT_EQ(small != 0, present);
  if (present) {
    // The two sizes are loaded separately and must be two handles.
    EXPECT_NE(big, small);
  }
}

// A window's device context from GetDC, given back with ReleaseDC.
class WindowDc {
 public:
  explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
  ~WindowDc() {
    if (dc_)
      ReleaseDC(window_, dc_);
  }
  // A copy would release the same context a second time.
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  HDC Get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// An object selected into a device context until the selection goes.
class Selection {
 public:
  Selection(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
  // Puts the earlier object back. A bitmap cannot be deleted while it is selected into a context,
  // so the Selection must end before the bitmap's owner does.
  ~Selection() { SelectObject(dc_, old_); }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

TEST_F(ProgressDialogTest, ListBoxColoursBlueOnWhite) {
  WindowDc windowDc(dialog);
  HDC dc = windowDc.Get();
  HWND list = GetDlgItem(dialog, IDC_PROGRESS_LIST);
  // Asks as the list box does before it paints. For the WM_CTLCOLOR messages the dialog
  // procedure's return value is itself the result, so the brush arrives here. It stays the
  // dialog's and is not deleted by the test.
  const LRESULT brush = SendMessageW(dialog, WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(dc),
                                     reinterpret_cast<LPARAM>(list));
  // A COLORREF stores blue in its high byte, 0x00BBGGRR, so this value is pure blue and not red.
  EXPECT_EQ(GetTextColor(dc), 0x00FF0000u);
  LOGBRUSH info = {};
  ASSERT_EQ(GetObjectW(reinterpret_cast<HBRUSH>(brush), sizeof(info), &info),
            static_cast<int>(sizeof(info)));
  EXPECT_EQ(info.lbStyle, static_cast<UINT>(BS_SOLID));
  EXPECT_EQ(info.lbColor, 0x00FFFFFFu);
}

TEST_F(ProgressDialogTest, ListIsDrawnInBlueOnWhite) {
  // A row of wide letters puts enough ink on the line for the pixel count below.
  NotifyText(kNotifyBrowserVersion, u"MMMMMMMMMMMMMMMMMMMM");
  HWND list = GetDlgItem(dialog, IDC_PROGRESS_LIST);
  // RDW_UPDATENOW paints before the call returns, so the pixels are there to be copied.
  RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  Pump();
  RECT item;
  SendMessageW(list, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
  // Copy the drawn item into a bitmap of our own, then count its colours.
  WindowDc screen(list);
  ScopedMemoryDc memoryDc(CreateCompatibleDC(screen.Get()));
  HDC memory = memoryDc.Get();
  const int width = item.right - item.left, height = item.bottom - item.top;
  // Declared before the selection, so that it is deselected before it goes.
  ScopedGdiObject bitmap(CreateCompatibleBitmap(screen.Get(), width, height));
  Selection selected(memory, bitmap.Get());
  BitBlt(memory, 0, 0, width, height, screen.Get(), item.left, item.top, SRCCOPY);
  // Smoothed letter edges are neither colour and go to `other`: RGB(100, 100, 255) counts as blue,
  // RGB(200, 200, 255) does not. The limits below are therefore loose: more than half of the line
  // white, and more than 50 blue pixels.
  int white = 0, blue = 0, other = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const COLORREF c = GetPixel(memory, x, y);
      if (c == RGB(255, 255, 255)) {
        ++white;
      } else if (GetRValue(c) < 128 && GetGValue(c) < 128 && GetBValue(c) > 160) {
        ++blue;
      } else {
        ++other;
      }
    }
  }
  EXPECT_GT(white, width * height / 2) << "blue " << blue << " other " << other;
  EXPECT_GT(blue, 50) << "white " << white << " other " << other;
}

// A browser update from the first line to the restart offer: the lines and
// the three buttons after each notification and click.
TEST_F(ProgressDialogTest, BrowserUpdateRun) {
  NotifyText(kNotifyBrowserVersion, u"1.2.3.4");
  Notify(kNotifyConnecting);
  NotifyText(kNotifyBrowserFound, u"2.0.0.1");
  ExpectButtons({"Confirm", false, true}, {"Cancel", true, true}, {"Open folder", false, true},
                "while downloading");
  // The five values leave a single line, "30% downloaded.", because a new value replaces the
  // progress line before it.
  for (int p : {0, 10, 10, 20, 30})
    Notify(kNotifyBrowserProgress, p);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"Current browser version is 1.2.3.4", "Connecting server...",
                                      "Found new browser version(2.0.0.1), starting download...",
                                      "30% downloaded."}));
  // The path has a space, so the Explorer call below also shows that it is quoted.
  NotifyText(kNotifyBrowserDownloaded, u"C:\\Temp\\vorn setup.exe");
  EXPECT_EQ(LastLine(), "Browser installer downloaded, install now?");
  ExpectButtons({"Install", true, true}, {"Cancel", true, true}, {"Open folder", true, true},
                "installer downloaded");

  ASSERT_TRUE(Click(IDC_OPEN_FOLDER));
  ASSERT_EQ(capturedExplorerCalls.size(), 1u);
  EXPECT_EQ(capturedExplorerCalls[0], L"/select, \"C:\\Temp\\vorn setup.exe\"");

  ASSERT_TRUE(Click(IDC_CONFIRM));
  EXPECT_EQ(WaitForSingleObject(continueEvent.Get(), 0), WAIT_OBJECT_0);
  EXPECT_TRUE(IsWindow(dialog));
  // Confirm disables both buttons at once but keeps the label "Install"; the label changes back
  // only with the installing notification.
  ExpectButtons({"Install", true, false}, {"Cancel", true, true}, {"Open folder", true, false},
                "after Confirm");

  Notify(kNotifyBrowserInstalling);
  EXPECT_EQ(LastLine(), "Installing...");
  ExpectButtons({"Confirm", true, false}, {"Cancel", true, true}, {"Open folder", true, false},
                "installing");
  EXPECT_FALSE(Click(IDC_OPEN_FOLDER)) << "disabled while installing";

  Notify(kNotifyBrowserResult, 26);
  EXPECT_EQ(LastLine(), "Browser update failed, error code is 26.");
  // After the result nothing is left to cancel, so the abort button takes over the label "Confirm"
  // and the confirm button is hidden.
  ExpectButtons({"Confirm", false, false}, {"Confirm", true, true}, {"Open folder", true, false},
                "failed");
  // cancelEvent is set by the window's destruction, not by the failed result, so it must still be
  // unset here.
  EXPECT_EQ(WaitForSingleObject(cancelEvent.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(Click(IDC_ABORT));
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(WaitForSingleObject(cancelEvent.Get(), 0), WAIT_OBJECT_0);
  EXPECT_TRUE(quitPosted);
}

TEST_F(ProgressDialogTest, HeapStringsAreFreedByTheWindow) {
  const int codes[] = {kNotifyBrowserVersion, kNotifyBrowserFound, kNotifyBrowserDownloaded,
                       kNotifyFlashVersion,   kNotifyFlashFound,   kNotifyFlashDownloaded};
  for (int code : codes) {
    char16_t* text = NotifyTextCopy(u"1.0").release();  // the window's once posted
    Notify(code, reinterpret_cast<LPARAM>(text));
    // Only the address is compared; the memory behind it has already been freed.
    EXPECT_TRUE(WasFreed(text)) << "code " << code;
  }
  // An integer value is not a pointer: nothing is freed for it.
  const int before = freedCount.load();
  Notify(kNotifyBrowserProgress, 12);
  Notify(kNotifyBrowserResult, 4);
  EXPECT_EQ(freedCount.load(), before);
}

TEST_F(ProgressDialogTest, ProgressZeroAfterFortyStartsANewLine) {
  for (int p : {40, 0, 3, 9})
    Notify(kNotifyFlashProgress, p);
  // No 40 is left: the 0 took its line. The 3 then started a line of its own below the 0, and the
  // 9 replaced the 3.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"0% downloaded.", "9% downloaded."}));
}

TEST_F(ProgressDialogTest, UpToDateThenFlashRun) {
  Notify(kNotifyConnecting);
  Notify(kNotifyBrowserResult, kResultUpToDate);
  EXPECT_EQ(LastLine(), "Your browser is already the latest version.");
  // The folder button stays hidden, since no installer was downloaded that it could show.
  ExpectButtons({"Confirm", false, false}, {"Confirm", true, true}, {"Open folder", false, true},
                "browser up to date");
  NotifyText(kNotifyFlashVersion, u"31.0.0.1");
  EXPECT_EQ(LastLine(), "Current flash version is 31.0.0.1");
  // The flash step gives the abort button its "Cancel" back, as there is work to cancel again.
  EXPECT_EQ(Button(IDC_ABORT), (Look{"Cancel", true, true}));
  Notify(kNotifyFlashChecking);
  NotifyText(kNotifyFlashFound, u"32.0.0.2");
  Notify(kNotifyFlashProgress, 50);
  NotifyText(kNotifyFlashDownloaded, u"C:\\Temp\\flash.exe");
  ExpectButtons({"Install", true, true}, {"Cancel", true, true}, {"Open folder", true, true},
                "flash downloaded");
  ASSERT_TRUE(Click(IDC_OPEN_FOLDER));
  ASSERT_EQ(capturedExplorerCalls.size(), 1u);
  EXPECT_EQ(capturedExplorerCalls[0], L"/select, \"C:\\Temp\\flash.exe\"");
  ASSERT_TRUE(Click(IDC_CONFIRM));
  Notify(kNotifyFlashInstalling);
  Notify(kNotifyFlashResult, kResultDone);
  // The whole list, to show that lines of the browser step stay and that the last progress line is
  // kept once the download is complete.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "Connecting server...", "Your browser is already the latest version.",
                         "Current flash version is 31.0.0.1", "Checking flash player...",
                         "Found new flash player(32.0.0.2), starting download...",
                         "50% downloaded.", "New flash player downloaded, install now?",
                         "Installing...", "New flash player installed."}));
  ExpectButtons({"Confirm", false, false}, {"Confirm", true, true}, {"Open folder", true, false},
                "flash installed");
  Notify(kNotifyAllDone);
  EXPECT_TRUE(IsWindow(dialog)) << "a visible window stays open after all-done";
  EXPECT_FALSE(Click(IDC_OPEN_FOLDER)) << "disabled since the Confirm click";
}

TEST_F(ProgressDialogTest, OpenFolderCommandByState) {
  // The command as Windows delivers it, also where the button is hidden or
  // disabled, so that the state rule itself is seen.
  auto command = [&](int id) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    Pump();
  };
  NotifyText(kNotifyBrowserDownloaded, u"C:\\Temp\\setup.exe");
  command(IDC_OPEN_FOLDER);
  Notify(kNotifyBrowserInstalling);
  command(IDC_OPEN_FOLDER);
  Notify(kNotifyBrowserResult, kResultUpToDate);
  command(IDC_OPEN_FOLDER);
  Notify(kNotifyFlashChecking);
  command(IDC_OPEN_FOLDER);
  NotifyText(kNotifyFlashDownloaded, u"C:\\Temp\\f\"lash.exe");
  command(IDC_OPEN_FOLDER);  // refused: the quote would end the quoting
  // Of the five commands only the first, sent while a downloaded installer waits for confirmation,
  // reaches Explorer.
  ASSERT_EQ(capturedExplorerCalls.size(), 1u);
  EXPECT_EQ(capturedExplorerCalls[0], L"/select, \"C:\\Temp\\setup.exe\"");
}

TEST_F(ProgressDialogTest, ConfirmDoesNothingOutsideItsStates) {
  // The four notifications go to the same window one after another. As continueEvent is never
  // reset here, a wrong set at one step would also show at the later ones.
  const int before[] = {kNotifyConnecting, kNotifyBrowserInstalling, kNotifyFlashChecking,
                        kNotifyFlashInstalling};
  for (int code : before) {
    Notify(code);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_CONFIRM, BN_CLICKED), 0);
    Pump();
    EXPECT_TRUE(IsWindow(dialog)) << code;
    EXPECT_EQ(WaitForSingleObject(continueEvent.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << code;
  }
}

TEST_F(ProgressDialogTest, UnknownNotificationsAndCommandsChangeNothing) {
  Notify(kNotifyConnecting);
  Notify(15, 12345);
  // The code passes through an unsigned WPARAM, and the window's cast to int makes it -1 again.
  Notify(-1, 7);
  EXPECT_EQ(Lines(), std::vector<std::string>{"Connecting server..."});
  EXPECT_EQ(SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(4, BN_CLICKED), 0), 0);
  EXPECT_TRUE(IsWindow(dialog));
}

TEST_F(ProgressDialogTest, CloseBoxDestroysTheWindow) {
  // ProgressDialogProc has no case for WM_CLOSE: the dialog manager turns it into an IDCANCEL
  // command, and that command destroys the window. Pump delivers it if it was posted.
  SendMessageW(dialog, WM_CLOSE, 0, 0);
  Pump();
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(WaitForSingleObject(cancelEvent.Get(), 0), WAIT_OBJECT_0);
  EXPECT_TRUE(quitPosted);
}

TEST_F(ProgressDialogTest, AllDoneClosesAHiddenWindow) {
  // Here visibleMode stays true; that the window is hidden is enough for all-done to close it.
  ShowWindow(dialog, SW_HIDE);
  Notify(kNotifyAllDone);
  EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(ProgressDialogTest, AllDoneClosesTheWindowOutsideTheVisibleMode) {
  // The opposite case: the window is still shown, but the mode alone makes all-done close it.
  visibleMode = false;
  Notify(kNotifyAllDone);
  EXPECT_FALSE(IsWindow(dialog));
}

DWORD WINAPI WaitForCancel(void*) {
  // The time limit lets the thread end by itself should the event never be set.
  WaitForSingleObject(cancelEvent.Get(), 10000);
  return 0;
}
DWORD WINAPI ReturnAtOnce(void*) {
  return 0;
}

TEST_F(ProgressDialogTest, DestroyingStopsARunningWorker) {
  workerThread.Reset(CreateThread(nullptr, 0, WaitForCancel, nullptr, 0, nullptr));
  ASSERT_TRUE(Click(IDC_ABORT));
  EXPECT_TRUE(WorkerStopRequested());
  // The 5 seconds are shorter than the thread's own limit of 10, so an end within them comes from
  // cancelEvent and not from the limit.
  EXPECT_EQ(WaitForSingleObject(workerThread.Get(), 5000), WAIT_OBJECT_0);
}

TEST_F(ProgressDialogTest, DestroyingLeavesAFinishedWorkerAlone) {
  workerThread.Reset(CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr));
  // The thread must have ended before the click, because OnDestroy decides by a wait of zero
  // length whether to request a stop.
  ASSERT_EQ(WaitForSingleObject(workerThread.Get(), 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(Click(IDC_ABORT));
  EXPECT_FALSE(WorkerStopRequested());
}

// A stand-in browser process creates the installation's events and exits 0
// once the restart event is set.
class FakeBrowser {
 public:
  explicit FakeBrowser(const std::wstring& exePath) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps test programs that run at the same time from sharing one ready file.
    ready_ = std::wstring(temp) + L"fake_browser_ready_" + std::to_wstring(GetCurrentProcessId());
    // A file left by an earlier run would make WaitReady succeed before the new process has
    // created its events.
    DeleteFileW(ready_.c_str());
    process_ = StartChild(u"\"" + TestProgram(u"fake_browser.exe") + u"\" \"--exe-path=" +
                          ToUtf16(exePath) + u"\" --wait-restart=20000 \"--ready-file=" +
                          ToUtf16(ready_) + u"\"");
  }
  ~FakeBrowser() {
    // A test that declines the restart leaves the process waiting, so it is ended here. The ready
    // file goes afterwards, when the process can no longer write it.
    if (process_ && WaitForSingleObject(process_.Get(), 0) != WAIT_OBJECT_0)
      TerminateProcess(process_.Get(), 9);
    DeleteFileW(ready_.c_str());
  }
  bool WaitReady() {
    // Looks up to 200 times with 50 ms between, about 10 seconds in all, and gives up at once when
    // the process did not start.
    for (int i = 0; process_ && i < 200; ++i) {
      if (GetFileAttributesW(ready_.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
      Sleep(50);
    }
    return false;
  }
  // The browser's exit code, or 259 while it still waits.
  DWORD ExitCode(DWORD waitMs) {
    WaitForSingleObject(process_.Get(), waitMs);
    // 259 is STILL_ACTIVE, which Windows reports for a running process. With `waitMs` 0 this is
    // only a look at the present state.
    DWORD code = 259;
    GetExitCodeProcess(process_.Get(), &code);
    return code;
  }

 private:
  ScopedKernelHandle process_;
  std::wstring ready_;
};

TEST_F(ProgressDialogTest, RestartOfferSetsTheBrowsersEvent) {
  // The event's name is made from this path, so it must be the path given to the fake browser.
  browserExePath = u"C:\\Apps\\Browser\\chrome.exe";
  FakeBrowser browser(L"C:\\Apps\\Browser\\chrome.exe");
  // The window only opens an existing event, so the browser must have created its own before the
  // result is notified.
  ASSERT_TRUE(browser.WaitReady());
  Notify(kNotifyConnecting);
  Notify(kNotifyBrowserResult, kResultDone);
  ASSERT_TRUE(restartEvent.IsValid());
  EXPECT_EQ(LastLine(), "New browser version installed, restart now?");
  ExpectButtons({"Confirm", true, true}, {"Cancel", true, true}, {"Open folder", false, true},
                "restart offered");
  // Offering the restart has opened the event but not set it; the browser goes on waiting until
  // Confirm is clicked.
  EXPECT_EQ(browser.ExitCode(0), 259u);
  ASSERT_TRUE(Click(IDC_CONFIRM));
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(browser.ExitCode(10000), 0u);
}

TEST_F(ProgressDialogTest, AbortDeclinesTheRestart) {
  browserExePath = u"C:\\Apps\\Browser\\chrome.exe";
  FakeBrowser browser(L"C:\\Apps\\Browser\\chrome.exe");
  ASSERT_TRUE(browser.WaitReady());
  Notify(kNotifyBrowserResult, kResultDone);
  ASSERT_TRUE(Click(IDC_ABORT));
  EXPECT_FALSE(IsWindow(dialog));
  // The wait of 300 ms gives the browser time to react if the event had been set by mistake.
  EXPECT_EQ(browser.ExitCode(300), 259u) << "the restart event must stay unset";
}

TEST_F(ProgressDialogTest, RestartEventIsRetriedOnTheNextResult) {
  browserExePath = u"C:\\Apps\\Other\\chrome.exe";
  Notify(kNotifyBrowserResult, kResultUpToDate);
  // With no browser running there is no event to open. The handle stays null, so the next result
  // tries again and finds the event of the browser started below.
  EXPECT_FALSE(restartEvent.IsValid());
  FakeBrowser browser(L"C:\\Apps\\Other\\chrome.exe");
  ASSERT_TRUE(browser.WaitReady());
  Notify(kNotifyFlashInstalling);
  Notify(kNotifyFlashResult, kResultDone);
  EXPECT_TRUE(restartEvent.IsValid());
  EXPECT_EQ(LastLine(), "New flash player installed, restart now?");
  ASSERT_TRUE(Click(IDC_CONFIRM));
  EXPECT_EQ(browser.ExitCode(10000), 0u);
}

TEST_F(ProgressDialogTest, NoRestartOfferWithoutTheBrowser) {
  // A path no fake browser in these tests uses, so that its event does not exist and the result is
  // shown without an offer.
  browserExePath = u"C:\\Apps\\Missing\\chrome.exe";
  Notify(kNotifyBrowserResult, kResultDone);
  EXPECT_FALSE(restartEvent.IsValid());
  EXPECT_EQ(LastLine(), "New browser version installed.");
  ExpectButtons({"Confirm", false, false}, {"Confirm", true, true}, {"Open folder", false, true},
                "installed without restart");
}

TEST_F(ProgressDialogTest, TextsFollowTheLanguage) {
  // The language is read when the window is initialised, so the one made by SetUp is destroyed and
  // another created after the change. Pump takes the first window's quit message.
  DestroyWindow(dialog);
  Pump();
  currentLanguage = 6;  // Japanese
  ASSERT_NO_FATAL_FAILURE(Create());
  Notify(kNotifyBrowserProgress, 7);
  EXPECT_EQ(caption, "アップデートを確認");
  EXPECT_EQ(Button(IDC_ABORT).label, "キャンセル");
  EXPECT_EQ(Lines(), std::vector<std::string>{"7% ダウンロードしました。"});
}

}  // namespace
}  // namespace vorn
