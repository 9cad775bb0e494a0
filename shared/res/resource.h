// Ids of the common library's string table.
#pragma once

#define IDS_LANGUAGE_NAME 1000
#define IDS_ERROR_CAPTION 1001
