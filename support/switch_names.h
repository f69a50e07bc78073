// The names of the command-line switches the updater reads, forwards or
// passes on, in one place. SwitchTable keeps names in lower case, so these
// are the lower-case forms.
#ifndef SUPPORT_SWITCH_NAMES_H_
#define SUPPORT_SWITCH_NAMES_H_

namespace vorn {

// Read by the updater.
constexpr char kSwitchQxCheckUpdate[] = "qx-check-update";      // visible mode
constexpr char kSwitchLang[] = "lang";                          // UI language
constexpr char kSwitchRealExePath[] = "real-exe-path";          // the browser's executable
constexpr char kSwitchVersion[] = "version";                    // installed browser version
constexpr char kSwitchPepperVersion[] = "pepper-version";       // installed plug-in version
constexpr char kSwitchPortable[] = "portable";                  // portable installation
constexpr char kSwitch64Bit[] = "64bit";                        // 64-bit plug-in wanted
constexpr char kSwitchQxTestingUpdate[] = "qx-testing-update";  // testing channel

// Passed to the browser's installer.
constexpr char kSwitchQxAutoUpdate[] = "qx-auto-update";

}  // namespace vorn

#endif  // SUPPORT_SWITCH_NAMES_H_
