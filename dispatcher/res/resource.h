// Ids of the dispatcher's resources.
#pragma once

#define IDD_PROGRESS 101
#define IDR_COGS_AVI 106
#define IDC_ANIMATION 1002
#define IDC_PROGRESS_TEXT 1009
