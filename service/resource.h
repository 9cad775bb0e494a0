// Resource identifiers of tvrserv.rc.
#pragma once

#define IDS_SERVICENAME 100
#define IDR_TVRSERV 101
