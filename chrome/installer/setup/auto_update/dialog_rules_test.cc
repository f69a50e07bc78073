/*
 * Checks the rules behind the update progress dialog without opening a window. Tests build a
 * DialogModel with InitialDialog, push notifications through ApplyNotification and button clicks
 * through ApplyCommand, then compare the changed model, the returned DialogEffects, or both. Feed
 * and PathTo reach a wanted state by replaying a typical run, while the transition tests overwrite
 * the state by hand. The model carries its lines, button looks, installer paths and last progress
 * values from one call to the next, so the order of the notifications matters.
 */
#include "chrome/installer/setup/auto_update/dialog_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chrome/installer/setup/auto_update/updater_notify.h"
#include "support/text.h"

namespace vorn {
namespace {

constexpr LanguageIndex kEnglish = 0;
constexpr LanguageIndex kGerman = 4;

// Expected lines can then be written as plain narrow literals, and a failed comparison prints
// readable text.
std::string U8(const std::u16string& text) {
  return EncodeUtf8(text);
}

std::vector<std::string> U8(const std::vector<std::u16string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines)
    out.push_back(U8(line));
  return out;
}

// A notification carries either text or a number; these builders leave the unused part at 0 or
// empty, so a test shows only the payload that its code uses.
Notification Text(int code, std::u16string text) {
  return Notification{code, 0, std::move(text)};
}
Notification Number(int code, int64_t number) {
  return Notification{code, number, {}};
}
Notification Bare(int code) {
  return Notification{code, 0, {}};
}

// With the restart event open, a successful install asks whether to restart; the default context
// used elsewhere leaves that question out.
NotifyContext WithRestart() {
  NotifyContext context;
  context.restartEventOpen = true;
  return context;
}

// Feeds a sequence to a fresh English dialog.
DialogModel Feed(const std::vector<Notification>& sequence,
                 NotifyContext context = {},
                 LanguageIndex language = kEnglish) {
  // The effects of each step are dropped here and only the final model is returned. A test that
  // needs the effects of a notification applies that one itself after Feed.
  DialogModel model = InitialDialog(language);
  for (const auto& n : sequence)
    ApplyNotification(model, n, context);
  return model;
}

// The notifications that bring a dialog into each state, in a typical run.
std::vector<Notification> PathTo(int32_t state) {
  // The browser part ends with an up-to-date result and the Flash part with an installed one, so a
  // path that stops at the browser's end holds no restart question, whatever the context.
  const std::vector<Notification> browser = {
      Bare(kNotifyConnecting), Text(kNotifyBrowserFound, u"2.0"),
      Text(kNotifyBrowserDownloaded, u"C:\\Temp\\setup.exe"), Bare(kNotifyBrowserInstalling),
      Number(kNotifyBrowserResult, kResultUpToDate)};
  const std::vector<Notification> flash = {Bare(kNotifyFlashChecking),
                                           Text(kNotifyFlashFound, u"32.0"),
                                           Text(kNotifyFlashDownloaded, u"C:\\Temp\\flash.exe"),
                                           Bare(kNotifyFlashInstalling),
                                           Number(kNotifyFlashResult, kResultDone),
                                           Bare(kNotifyAllDone)};
  std::vector<Notification> all = browser;
  all.insert(all.end(), flash.begin(), flash.end());
  // Entry i is the state that notification i leads to, so both lists must keep the same length and
  // order. PathTo(3) takes the first three notifications and ends with the browser installer
  // downloaded; PathTo(0) is empty and leaves the dialog idle.
  const int32_t states[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::vector<Notification> path;
  for (size_t i = 0; i < all.size() && states[i] <= state; ++i)
    path.push_back(all[i]);
  return path;
}

TEST(DialogRulesTest, InitialisationShowsOnlyAbortLabelledCancel) {
  DialogEffects effects;
  DialogModel model = InitialDialog(kEnglish, &effects);
  EXPECT_EQ(model.state, kDlgIdle);
  EXPECT_EQ(U8(model.caption), "Check for update");
  // ButtonLook reads as label, visible, enabled. Confirm and Open folder start hidden but enabled,
  // so showing them later needs no separate enabling.
  EXPECT_EQ(model.confirm, (ButtonLook{u"Confirm", false, true}));
  EXPECT_EQ(model.abort, (ButtonLook{u"Cancel", true, true}));
  EXPECT_EQ(model.openFolder, (ButtonLook{u"Open folder", false, true}));
  // The effect fields are optional: an unset one compares unequal to false, so this also proves
  // that hiding was requested. Abort stays visible from the start and therefore must report no
  // visibility change.
  EXPECT_EQ(effects.confirm.visible, false);
  EXPECT_EQ(effects.openFolder.visible, false);
  EXPECT_FALSE(effects.abort.visible.has_value());
  EXPECT_TRUE(model.lines.empty());
}

TEST(DialogRulesTest, EveryStateChangingCodeEntersItsState) {
  struct Case {
    Notification n;
    int32_t state;
  };
  const Case cases[] = {
      {Bare(kNotifyConnecting), kDlgConnecting},
      {Text(kNotifyBrowserFound, u"1"), kDlgBrowserDownloading},
      {Text(kNotifyBrowserDownloaded, u"p"), kDlgBrowserWaiting},
      {Bare(kNotifyBrowserInstalling), kDlgBrowserInstalling},
      {Number(kNotifyBrowserResult, 0), kDlgBrowserDone},
      {Bare(kNotifyFlashChecking), kDlgFlashChecking},
      {Text(kNotifyFlashFound, u"1"), kDlgFlashDownloading},
      {Text(kNotifyFlashDownloaded, u"p"), kDlgFlashWaiting},
      {Bare(kNotifyFlashInstalling), kDlgFlashInstalling},
      {Number(kNotifyFlashResult, 0), kDlgFlashDone},
      {Bare(kNotifyAllDone), kDlgAllDone},
  };
  for (const Case& c : cases) {
    // The state is overwritten directly, which also covers jumps that no typical run makes, such
    // as a browser result arriving while Flash is installing. The target depends on the code
    // alone, never on the state before it.
    for (int32_t from = kDlgIdle; from <= kDlgAllDone; ++from) {
      DialogModel model = InitialDialog(kEnglish);
      model.state = from;
      ApplyNotification(model, c.n, {});
      EXPECT_EQ(model.state, c.state) << "code " << c.n.code << " from state " << from;
    }
  }
}

TEST(DialogRulesTest, VersionAndProgressCodesKeepTheState) {
  const Notification keep[] = {Text(kNotifyBrowserVersion, u"1.0"),
                               Number(kNotifyBrowserProgress, 50),
                               Text(kNotifyFlashVersion, u"1.0"), Number(kNotifyFlashProgress, 50)};
  for (const Notification& n : keep) {
    // Version and progress codes may arrive in any state, so the check runs from all of them; only
    // lines and buttons may change.
    for (int32_t from = kDlgIdle; from <= kDlgAllDone; ++from) {
      DialogModel model = InitialDialog(kEnglish);
      model.state = from;
      ApplyNotification(model, n, {});
      EXPECT_EQ(model.state, from) << "code " << n.code;
    }
  }
}

TEST(DialogRulesTest, UnknownCodesChangeNothing) {
  // The values lie on both sides of the known range, 0 to 14. The dialog already has lines and an
  // Install button, so an unknown code that cleared or reset something would be noticed.
  for (int code : {-1, 15, 16, 1000}) {
    DialogModel model = Feed(PathTo(kDlgBrowserWaiting));
    const DialogModel before = model;
    DialogEffects effects = ApplyNotification(model, Number(code, 7), {});
    EXPECT_EQ(model.state, before.state) << code;
    EXPECT_EQ(model.lines, before.lines) << code;
    EXPECT_EQ(model.confirm, before.confirm) << code;
    EXPECT_FALSE(effects.addLine || effects.removeLastLine || effects.destroyWindow) << code;
    EXPECT_TRUE(effects.confirm.empty() && effects.abort.empty() && effects.openFolder.empty());
    EXPECT_FALSE(NotifyCarriesText(code)) << code;
  }
}

TEST(DialogRulesTest, LinesOfEachCodeInEnglish) {
  struct Case {
    Notification n;
    std::string line;
  };
  // Each case starts from a fresh dialog, so its line is the only one. An empty version still
  // gives a line, ending in the space after "is", and the downloaded codes keep their path out of
  // the text.
  const Case cases[] = {
      {Text(kNotifyBrowserVersion, u"1.2.3.4"), "Current browser version is 1.2.3.4"},
      {Text(kNotifyBrowserVersion, u""), "Current browser version is "},
      {Bare(kNotifyConnecting), "Connecting server..."},
      {Text(kNotifyBrowserFound, u"2.0.1"),
       "Found new browser version(2.0.1), starting download..."},
      {Text(kNotifyBrowserDownloaded, u"C:\\t\\s.exe"),
       "Browser installer downloaded, install now?"},
      {Bare(kNotifyBrowserInstalling), "Installing..."},
      {Text(kNotifyFlashVersion, u"31.0"), "Current flash version is 31.0"},
      {Bare(kNotifyFlashChecking), "Checking flash player..."},
      {Text(kNotifyFlashFound, u"32.0"), "Found new flash player(32.0), starting download..."},
      {Text(kNotifyFlashDownloaded, u"C:\\t\\f.exe"), "New flash player downloaded, install now?"},
      {Bare(kNotifyFlashInstalling), "Installing..."},
      {Number(kNotifyBrowserProgress, 7), "7% downloaded."},
  };
  for (const Case& c : cases) {
    DialogModel model = InitialDialog(kEnglish);
    DialogEffects effects = ApplyNotification(model, c.n, {});
    // This has to be an ASSERT, since the next line dereferences the optional. A failure ends the
    // whole test, not just this case.
    ASSERT_TRUE(effects.addLine.has_value()) << "code " << c.n.code;
    EXPECT_EQ(U8(*effects.addLine), c.line) << "code " << c.n.code;
    EXPECT_EQ(U8(model.lines), std::vector<std::string>{c.line}) << "code " << c.n.code;
  }
}

TEST(DialogRulesTest, AllDoneAddsNoLine) {
  DialogModel model = Feed(PathTo(kDlgFlashDone));
  // The count is taken before the last notification, because the final state must leave the result
  // line as the last thing the user reads.
  const size_t count = model.lines.size();
  DialogEffects effects = ApplyNotification(model, Bare(kNotifyAllDone), {});
  EXPECT_FALSE(effects.addLine.has_value());
  EXPECT_EQ(model.lines.size(), count);
}

TEST(DialogRulesTest, LinesFollowTheLanguage) {
  DialogModel german = InitialDialog(kGerman);
  // The result code is placed inside the translated sentence, so each language is checked with a
  // line that carries a value.
  ApplyNotification(german, Number(kNotifyBrowserResult, 23), {});
  EXPECT_EQ(U8(german.lines.back()), "Bowser-Aktualisierung fehlgeschlagen. Fehlercode ist 23.");
  DialogModel chinese = InitialDialog(1);
  ApplyNotification(chinese, Number(kNotifyBrowserProgress, 7), {});
  EXPECT_EQ(U8(chinese.lines.back()), "已下载 7%");
  DialogModel french = InitialDialog(5);
  ApplyNotification(french, Text(kNotifyBrowserVersion, u"1.2.3.4"), {});
  EXPECT_EQ(U8(french.lines.back()), "La version actuelle du navigateur est 1.2.3.4");
}

// Progress values fed one after another, and the list they leave.
TEST(DialogRulesTest, ProgressRule) {
  struct Case {
    std::vector<int> values;
    std::vector<std::string> lines;
  };
  // A value equal to the last one changes nothing, and the last value starts at 0, so a leading 0
  // leaves no line. After a nonzero value the line is replaced; after a 0 a new one is added. For
  // 40, 0, 3: 40 adds a line, 0 replaces it, and 3 adds a second line below "0% downloaded.".
  const Case cases[] = {
      {{10, 10, 20, 30}, {"30% downloaded."}},
      {{0}, {}},
      {{0, 0, 0}, {}},
      {{40, 0, 3}, {"0% downloaded.", "3% downloaded."}},
      {{40, 0, 3, 50, 100}, {"0% downloaded.", "100% downloaded."}},
      {{100}, {"100% downloaded."}},
  };
  for (const Case& c : cases) {
    for (int code : {kNotifyBrowserProgress, kNotifyFlashProgress}) {
      DialogModel model = InitialDialog(kEnglish);
      std::vector<std::u16string> shown;
      for (int p : c.values) {
        DialogEffects e = ApplyNotification(model, Number(code, p), {});
        // A replacement arrives as one effect with both parts set, so the removal must come first;
        // the other way round would drop the new line. Removal also needs a line to be there,
        // since pop_back on an empty vector is undefined.
        if (e.removeLastLine)
          shown.pop_back();
        if (e.addLine)
          shown.push_back(*e.addLine);
      }
      std::string input;
      for (int p : c.values)
        input += std::to_string(p) + " ";
      EXPECT_EQ(U8(model.lines), c.lines) << "code " << code << " values " << input;
      // The effects, applied as the window applies them, give the same list.
      EXPECT_EQ(U8(shown), c.lines) << "code " << code << " values " << input;
    }
  }
}

TEST(DialogRulesTest, ProgressReplacesOnlyItsOwnLastLine) {
  DialogModel model =
      Feed({Bare(kNotifyConnecting), Text(kNotifyBrowserFound, u"2.0"),
            Number(kNotifyBrowserProgress, 10), Number(kNotifyBrowserProgress, 60)});
  // 60 takes the place of 10, while the two lines above, which did not come from progress, stay.
  EXPECT_EQ(U8(model.lines),
            (std::vector<std::string>{"Connecting server...",
                                      "Found new browser version(2.0), starting download...",
                                      "60% downloaded."}));
  EXPECT_EQ(model.lastBrowserProgress, 60);
  // The Flash download has its own last value: its first value adds a line.
  ApplyNotification(model, Bare(kNotifyFlashChecking), {});
  // The value is again 60 on purpose: with a last value shared between the downloads it would
  // count as a repeat and add nothing.
  ApplyNotification(model, Number(kNotifyFlashProgress, 60), {});
  EXPECT_EQ(U8(model.lines.back()), "60% downloaded.");
  // Connecting, found, browser progress, checking and Flash progress make five.
  EXPECT_EQ(model.lines.size(), 5u);
}

TEST(DialogRulesTest, DownloadedShowsInstallAndOpenFolder) {
  for (int code : {kNotifyBrowserDownloaded, kNotifyFlashDownloaded}) {
    DialogModel model = InitialDialog(kEnglish);
    DialogEffects e = ApplyNotification(model, Text(code, u"C:\\Temp\\pkg.exe"), {});
    EXPECT_EQ(model.confirm, (ButtonLook{u"Install", true, true})) << code;
    EXPECT_EQ(model.openFolder, (ButtonLook{u"Open folder", true, true})) << code;
    EXPECT_EQ(model.abort, (ButtonLook{u"Cancel", true, true})) << code;
    // Comparing the optional with a string also fails when no label was sent, so the window is
    // known to be told and not only the model.
    EXPECT_EQ(e.confirm.label, std::u16string(u"Install"));
    const std::u16string& path =
        code == kNotifyBrowserDownloaded ? model.browserInstallerPath : model.flashInstallerPath;
    EXPECT_EQ(path, u"C:\\Temp\\pkg.exe") << code;
  }
}

TEST(DialogRulesTest, ConfirmClickThenInstallingKeepsConfirmDisabled) {
  DialogModel model = Feed(PathTo(kDlgBrowserWaiting));
  // The click disables both buttons but leaves the dialog open, so a second click cannot confirm
  // the same install again while the job goes on.
  DialogEffects click = ApplyCommand(model, kConfirmCommand, false);
  EXPECT_TRUE(click.setContinueEvent);
  EXPECT_FALSE(click.destroyWindow);
  EXPECT_EQ(model.confirm, (ButtonLook{u"Install", true, false}));
  EXPECT_EQ(model.openFolder, (ButtonLook{u"Open folder", true, false}));
  ApplyNotification(model, Bare(kNotifyBrowserInstalling), {});
  // The installing notification puts the label back to Confirm but must not enable the button, as
  // nothing is left to confirm until the result arrives.
  EXPECT_EQ(model.confirm, (ButtonLook{u"Confirm", true, false}));
}

TEST(DialogRulesTest, BrowserResults) {
  struct Case {
    int64_t result;
    bool restartEvent;
    std::string line;
    ButtonLook confirm;
    std::u16string abortLabel;
  };
  // Confirm is shown only when the install succeeded and the restart event is open. Otherwise it
  // is hidden and the abort button takes the label Confirm, as the one button left to close the
  // dialog. So 0 with the event gives Confirm beside Cancel, while 0 without it, 4 and 26 give a
  // single Confirm.
  const Case cases[] = {
      {4,
       false,
       "Your browser is already the latest version.",
       {u"Confirm", false, false},
       u"Confirm"},
      {4,
       true,
       "Your browser is already the latest version.",
       {u"Confirm", false, false},
       u"Confirm"},
      {0, true, "New browser version installed, restart now?", {u"Confirm", true, true}, u"Cancel"},
      {0, false, "New browser version installed.", {u"Confirm", false, false}, u"Confirm"},
      {26,
       false,
       "Browser update failed, error code is 26.",
       {u"Confirm", false, false},
       u"Confirm"},
      {26,
       true,
       "Browser update failed, error code is 26.",
       {u"Confirm", false, false},
       u"Confirm"},
      // A result that is not greater than 0 counts as installed.
      {-3,
       true,
       "New browser version installed, restart now?",
       {u"Confirm", true, true},
       u"Cancel"},
  };
  for (const Case& c : cases) {
    NotifyContext context;
    context.restartEventOpen = c.restartEvent;
    // The same context goes to the path and to the result, so the restart event does not change
    // between the steps.
    DialogModel model = Feed(PathTo(kDlgBrowserInstalling), context);
    ApplyNotification(model, Number(kNotifyBrowserResult, c.result), context);
    EXPECT_EQ(U8(model.lines.back()), c.line) << c.result << " restart " << c.restartEvent;
    EXPECT_EQ(model.confirm, c.confirm) << c.result << " restart " << c.restartEvent;
    EXPECT_EQ(model.abort, (ButtonLook{c.abortLabel, true, true})) << c.result;
  }
}

TEST(DialogRulesTest, BrowserResultResetsAnInstallLabel) {
  // Straight from a waiting installer (the job failed before installing).
  DialogModel model = Feed(PathTo(kDlgBrowserWaiting), WithRestart());
  // The label was still Install from the downloaded step; without a reset the restart question
  // would be answered by a button reading Install.
  ApplyNotification(model, Number(kNotifyBrowserResult, 0), WithRestart());
  EXPECT_EQ(model.confirm, (ButtonLook{u"Confirm", true, true}));
}

TEST(DialogRulesTest, FlashResults) {
  struct Case {
    int64_t result;
    bool restartEvent;
    std::string line;
    bool confirmShown;
    std::u16string abortLabel;
  };
  // The conditions match those of the browser results, with Flash wording. One flag stands for
  // both visible and enabled, because here the Confirm button has the two together or neither.
  const Case cases[] = {
      {4, false, "Flash player is already the latest version.", false, u"Confirm"},
      {0, true, "New flash player installed, restart now?", true, u"Cancel"},
      {0, false, "New flash player installed.", false, u"Confirm"},
      {7, true, "Flash player update failed, error code is 7.", false, u"Confirm"},
  };
  for (const Case& c : cases) {
    NotifyContext context;
    context.restartEventOpen = c.restartEvent;
    DialogModel model = Feed(PathTo(kDlgFlashInstalling), context);
    ApplyNotification(model, Number(kNotifyFlashResult, c.result), context);
    EXPECT_EQ(U8(model.lines.back()), c.line) << c.result;
    EXPECT_EQ(model.confirm, (ButtonLook{u"Confirm", c.confirmShown, c.confirmShown})) << c.result;
    EXPECT_EQ(model.abort.label, c.abortLabel) << c.result;
  }
}

TEST(DialogRulesTest, FlashResultDoesNotRelabelConfirmFirst) {
  // The Flash result leaves Confirm's label as the last notification set it.
  DialogModel model = Feed(PathTo(kDlgFlashWaiting), WithRestart());
  ASSERT_EQ(model.confirm.label, u"Install");
  DialogEffects e = ApplyNotification(model, Number(kNotifyFlashResult, 0), WithRestart());
  // An unset label tells the window to leave the button's text alone, so the model must keep
  // Install as well or the two would differ.
  EXPECT_FALSE(e.confirm.label.has_value());
  EXPECT_EQ(model.confirm, (ButtonLook{u"Install", true, true}));
}

TEST(DialogRulesTest, FlashVersionRelabelsAbortCancelAfterBrowserResult) {
  // The result follows directly on connecting, as when the server has nothing newer. It leaves the
  // abort button labelled Confirm, which would mislead once the Flash job starts, so the Flash
  // version notification turns it back to Cancel.
  DialogModel model = Feed({Bare(kNotifyConnecting), Number(kNotifyBrowserResult, 4)});
  EXPECT_EQ(model.abort.label, u"Confirm");
  EXPECT_EQ(model.confirm.visible, false);
  ApplyNotification(model, Text(kNotifyFlashVersion, u"31.0"), {});
  EXPECT_EQ(model.abort, (ButtonLook{u"Cancel", true, true}));
}

TEST(DialogRulesTest, FlashCheckingDisablesConfirmAndOpenFolder) {
  DialogModel model = Feed(PathTo(kDlgBrowserWaiting));
  ApplyNotification(model, Bare(kNotifyFlashChecking), {});
  // The button is disabled but not hidden: the browser installer's turn is over, though its button
  // was already on screen.
  EXPECT_EQ(model.openFolder, (ButtonLook{u"Open folder", true, false}));
  EXPECT_FALSE(model.confirm.enabled);
}

TEST(DialogRulesTest, AllDoneDestroysOnlyAnInvisibleWindow) {
  struct Case {
    bool visibleMode, windowVisible, destroy;
  };
  // The window is kept in one case only, when the mode is visible and the window is still shown. A
  // silent run destroys it even if the visible flag is set, as nobody is expected to close it.
  const Case cases[] = {
      {true, true, false}, {true, false, true}, {false, true, true}, {false, false, true}};
  for (const Case& c : cases) {
    DialogModel model = Feed(PathTo(kDlgFlashDone));
    NotifyContext context;
    context.visibleMode = c.visibleMode;
    context.windowVisible = c.windowVisible;
    EXPECT_EQ(ApplyNotification(model, Bare(kNotifyAllDone), context).destroyWindow, c.destroy)
        << c.visibleMode << c.windowVisible;
  }
}

TEST(DialogRulesTest, ConfirmByState) {
  for (int32_t state = kDlgIdle; state <= kDlgAllDone; ++state) {
    for (bool restart : {false, true}) {
      DialogModel model = Feed(PathTo(state), WithRestart());
      // Proves PathTo itself: the other loops over the states rely on a path ending in exactly the
      // state asked for.
      ASSERT_EQ(model.state, state);
      DialogEffects e = ApplyCommand(model, kConfirmCommand, restart);
      // Confirm has three meanings. While an installer waits it continues the job and disables
      // both buttons; in a done state it closes the dialog, and sets the restart event only if the
      // restart argument is true; in the remaining states the command is handled without effect.
      const bool waiting = state == kDlgBrowserWaiting || state == kDlgFlashWaiting;
      const bool done = state == kDlgBrowserDone || state == kDlgFlashDone || state == kDlgAllDone;
      EXPECT_TRUE(e.handled);
      EXPECT_EQ(e.setContinueEvent, waiting) << "state " << state;
      EXPECT_EQ(e.destroyWindow, done) << "state " << state;
      EXPECT_EQ(e.setRestartEvent, done && restart) << "state " << state;
      EXPECT_EQ(e.confirm.enabled.has_value(), waiting) << "state " << state;
      EXPECT_EQ(e.openFolder.enabled.has_value(), waiting) << "state " << state;
      EXPECT_FALSE(e.explorerPath.has_value());
    }
  }
}

TEST(DialogRulesTest, AbortAndCloseBoxAlwaysDestroy) {
  for (int32_t state = kDlgIdle; state <= kDlgAllDone; ++state) {
    for (int id : {kAbortCommand, kDialogCancelCommand}) {
      DialogModel model = Feed(PathTo(state), WithRestart());
      // The restart argument is true and the path had the event open, yet leaving by these
      // commands must never ask for a restart. That holds even in states where the abort button is
      // labelled Confirm.
      DialogEffects e = ApplyCommand(model, id, true);
      EXPECT_TRUE(e.destroyWindow) << "id " << id << " state " << state;
      EXPECT_FALSE(e.setRestartEvent) << "id " << id << " state " << state;
      EXPECT_FALSE(e.setContinueEvent) << "id " << id << " state " << state;
    }
  }
}

TEST(DialogRulesTest, OpenFolderByState) {
  for (int32_t state = kDlgIdle; state <= kDlgAllDone; ++state) {
    DialogModel model = Feed(PathTo(state));
    // Both paths are set by hand in every state, so the choice between them can only come from the
    // state and not from a path being empty.
    model.browserInstallerPath = u"C:\\Temp\\setup.exe";
    model.flashInstallerPath = u"C:\\Temp\\flash.exe";
    DialogEffects e = ApplyCommand(model, kOpenFolderCommand, false);
    EXPECT_TRUE(e.handled);
    EXPECT_FALSE(e.destroyWindow);
    // The browser's package is offered up to its waiting state and the Flash package from its own
    // waiting state on. In between, from browser installing to Flash downloading, no folder is
    // opened although both paths are set.
    if (state <= kDlgBrowserWaiting) {
      EXPECT_EQ(e.explorerPath, std::u16string(u"C:\\Temp\\setup.exe")) << "state " << state;
    } else if (state >= kDlgFlashWaiting) {
      EXPECT_EQ(e.explorerPath, std::u16string(u"C:\\Temp\\flash.exe")) << "state " << state;
    } else {
      EXPECT_FALSE(e.explorerPath.has_value()) << "state " << state;
    }
  }
}

TEST(DialogRulesTest, OpenFolderRefusesAPathThatBreaksTheQuoting) {
  DialogModel model = Feed(PathTo(kDlgBrowserWaiting));
  // The path is placed between double quotes in Explorer's parameters. The quote after "a" would
  // end that argument early and turn /root into a switch of its own, so no path may be returned.
  model.browserInstallerPath = u"C:\\Temp\\a\" /root,C:\\evil";
  EXPECT_FALSE(ApplyCommand(model, kOpenFolderCommand, false).explorerPath.has_value());
}

TEST(DialogRulesTest, UnknownCommandsAreNotHandled) {
  for (int id : {0, 4, 109, 111, 0xFFFF}) {
    // In the waiting state with restart true, a wrongly matched id would have a visible effect.
    DialogModel model = Feed(PathTo(kDlgBrowserWaiting));
    DialogEffects e = ApplyCommand(model, id, true);
    EXPECT_FALSE(e.handled) << id;
    EXPECT_FALSE(e.destroyWindow || e.setContinueEvent || e.explorerPath) << id;
  }
}

TEST(DialogRulesTest, ExplorerParameters) {
  // The quotes keep a path with a space, as in "a b", together as one argument.
  EXPECT_EQ(U8(ExplorerSelectParameters(u"C:\\Users\\a b\\Temp\\setup.exe")),
            "/select, \"C:\\Users\\a b\\Temp\\setup.exe\"");
}

TEST(DialogRulesTest, TextCarryingCodes) {
  for (int code = 0; code <= 14; ++code) {
    // The codes are written as numbers, not constants, so renumbering the enumeration fails here.
    // The two sets do not overlap: a code that opens the restart event carries no text.
    const bool text = code == 0 || code == 2 || code == 4 || code == 7 || code == 9 || code == 11;
    EXPECT_EQ(NotifyCarriesText(code), text) << code;
    EXPECT_EQ(NotifyOpensRestartEvent(code), code == 6 || code == 13) << code;
  }
}

TEST(DialogRulesTest, TypicalBrowserRunWithRestart) {
  // Progress 0 equals the starting value and adds no line, 50 adds one and 100 replaces it, which
  // is why the list below holds a single progress line.
  DialogModel model = Feed({Text(kNotifyBrowserVersion, u"1.0"), Bare(kNotifyConnecting),
                            Text(kNotifyBrowserFound, u"2.0"), Number(kNotifyBrowserProgress, 0),
                            Number(kNotifyBrowserProgress, 50), Number(kNotifyBrowserProgress, 100),
                            Text(kNotifyBrowserDownloaded, u"C:\\T\\s.exe")},
                           WithRestart());
  ApplyCommand(model, kConfirmCommand, true);
  ApplyNotification(model, Bare(kNotifyBrowserInstalling), WithRestart());
  ApplyNotification(model, Number(kNotifyBrowserResult, 0), WithRestart());
  ApplyNotification(model, Bare(kNotifyAllDone), WithRestart());
  EXPECT_EQ(U8(model.lines), (std::vector<std::string>{
                                 "Current browser version is 1.0", "Connecting server...",
                                 "Found new browser version(2.0), starting download...",
                                 "100% downloaded.", "Browser installer downloaded, install now?",
                                 "Installing...", "New browser version installed, restart now?"}));
  // The run has moved on to the all-done state, yet Confirm must still answer the restart question
  // that the browser result left on screen.
  DialogEffects close = ApplyCommand(model, kConfirmCommand, true);
  EXPECT_TRUE(close.setRestartEvent);
  EXPECT_TRUE(close.destroyWindow);
}

}  // namespace
}  // namespace vorn
