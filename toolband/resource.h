// Resource identifiers of the toolbar band.
#pragma once

#define IDR_QRMTOOLBANDOBJ 101
#define IDR_TOOLBAR 201
#define IDB_TOOLBAR 201
#define IDR_MENU 203

#define ID_PRINT_PAGE 10768
#define ID_OPTIONS 32777
#define ID_HELP_TOPIC 32781
