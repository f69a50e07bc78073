// The progress callbacks the two update jobs give to their download
// requests: they forward the engine's progress to the progress window.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_DOWNLOAD_PROGRESS_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_DOWNLOAD_PROGRESS_WIN_H_

namespace vorn {

// In the visible mode each posts UpdaterNotify to progressWindow with
// kNotifyBrowserProgress (kNotifyFlashProgress) and the progress truncated
// toward zero; in the silent mode they do nothing. Both return true at once,
// without waiting for the window.
bool OnBrowserDownloadProgress(double progress);
bool OnFlashDownloadProgress(double progress);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_DOWNLOAD_PROGRESS_WIN_H_
