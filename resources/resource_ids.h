// Resource and control identifiers shared by the .rc file and the code.
#ifndef RESOURCES_RESOURCE_IDS_H_
#define RESOURCES_RESOURCE_IDS_H_

#define IDD_PROGRESS 108
#define IDC_PROGRESS_LIST 109
#define IDC_OPEN_FOLDER 110
// The Confirm and Abort buttons take the dialog manager's IDOK (1) and
// IDABORT (3), so that the close box's IDCANCEL (2) stays distinct.
#define IDC_CONFIRM 1
#define IDC_ABORT 3
#define IDI_UPDATER 128

#endif  // RESOURCES_RESOURCE_IDS_H_
