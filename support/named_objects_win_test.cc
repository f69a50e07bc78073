// NamedEventExists against real named events: absent, present, present but
// closed to the updater by its security, and a name taken by another kind
// of object.
#include "support/named_objects_win.h"

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_handle_win.h"
#include "support/text.h"
#include "support/text_win.h"

namespace vorn {
namespace {

using ScopedSecurityDescriptor = ScopedHandle<LocalMemoryTraits<PSECURITY_DESCRIPTOR>>;

// A name no other test or process uses.
std::u16string UniqueName(const char16_t* what) {
  return u"Local\\vorn_named_objects_test_" + std::u16string(what) + u"_" +
         DecodeUtf8(std::to_string(GetCurrentProcessId()));
}

// An event whose security denies everyone every access, its creator
// included (as a browser of another user or of a higher integrity level
// looks to the updater).
ScopedKernelHandle CreateDeniedEvent(const std::u16string& name) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;GA;;;WD)", SDDL_REVISION_1,
                                                            &raw, nullptr))
    return ScopedKernelHandle();
  ScopedSecurityDescriptor descriptor(raw);
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor.Get(), FALSE};
  return ScopedKernelHandle(CreateEventW(&attributes, TRUE, FALSE, AsWide(name)));
}

TEST(NamedEventExists, AbsentNameIsAbsent) {
  EXPECT_FALSE(NamedEventExists(UniqueName(u"absent")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(NamedEventExists, OpenableEventIsPresent) {
  const std::u16string name = UniqueName(u"open");
  ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, AsWide(name)));
  ASSERT_TRUE(event.IsValid());
  EXPECT_TRUE(NamedEventExists(name));
}

TEST(NamedEventExists, EventThatDeniesTheUpdaterIsPresent) {
  const std::u16string name = UniqueName(u"denied");
  ScopedKernelHandle event = CreateDeniedEvent(name);
  ASSERT_TRUE(event.IsValid()) << GetLastError();
  // Windows refuses the open with access denied, so only the error tells
  // that the event is there. Wine grants it whatever the security says
  // (measured: the open succeeds), and the refusal is met through the
  // opener below instead.
  ScopedKernelHandle opened(OpenEventW(SYNCHRONIZE, FALSE, AsWide(name)));
  if (opened.IsValid())
    GTEST_SKIP() << "this system grants the open despite the event's security (Wine does)";
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(NamedEventExists(name));
}

// The refusal Windows gives for an event of another user or integrity
// level, in place of the one call.
void* OpenRefused(unsigned long, int, const wchar_t*) {
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

TEST(NamedEventExists, RefusedOpenIsPresent) {
  SetEventOpenerForTesting(OpenRefused);
  const bool present = NamedEventExists(UniqueName(u"refused"));
  const DWORD error = GetLastError();
  SetEventOpenerForTesting(nullptr);
  EXPECT_TRUE(present);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(NamedEventExists, NameTakenByAnotherKindOfObjectIsPresent) {
  const std::u16string name = UniqueName(u"mutex");
  ScopedKernelHandle mutex(CreateMutexW(nullptr, FALSE, AsWide(name)));
  ASSERT_TRUE(mutex.IsValid());
  EXPECT_TRUE(NamedEventExists(name));
}

TEST(OpenErrorMeansPresent, OnlyNoSuchNameIsAbsent) {
  const struct {
    DWORD error;
    bool present;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, false}, {ERROR_PATH_NOT_FOUND, false},
      {ERROR_ACCESS_DENIED, true},   {ERROR_INVALID_HANDLE, true},
      {ERROR_INVALID_NAME, true},    {ERROR_NOT_ENOUGH_MEMORY, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OpenErrorMeansPresent(c.error), c.present) << "error " << c.error;
}

}  // namespace
}  // namespace vorn
