// What the update jobs leave in the user's temporary folder from one run to
// the next, and its removal by the names they gave it, so that the folder
// does not grow with every release.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_TEMP_LEFTOVERS_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_TEMP_LEFTOVERS_WIN_H_

#include "support/paths.h"

namespace vorn {

// A package's name comes from its URL, so the job cannot tell its own
// packages from other files by their names: it records each package it
// saved, by name and size, in the record `recordName` in `tempDir`, one
// line "<size>\t<name>" each.
//
// Removes the packages the record lists: only a plain file name in
// `tempDir` (no folder part, no link, no folder), and only while the file
// there still has the size recorded; a file that cannot be removed (another
// process holds it, as a running updater holds its package) stays, and so
// does its line. Lines that are not the record's own are dropped.
void RemoveRecordedPackages(const FsPath& tempDir, const FsPath& recordName);
// Adds the saved package at `packagePath` (in `tempDir`) to the record.
void RecordSavedPackage(const FsPath& tempDir, const FsPath& recordName,
                        const FsPath& packagePath);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_TEMP_LEFTOVERS_WIN_H_
