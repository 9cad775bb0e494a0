// Resource identifiers of tvrscan.
#pragma once

#define IDD_ABOUTBOX 100
#define IDR_MAINFRAME 128
#define IDD_MAINDLG 129
// Numbers need to be unique only within one kind of resource, so 1002 can serve both IDB_SCANNER
// and IDC_CENTER.
#define IDB_SCANNER 1002
#define IDC_PAGESIZE 1001
#define IDC_CENTER 1002
#define IDC_FIT 1003
#define IDC_PICTURE 1004

#define ID_APP_ABOUT 57664
#define ID_APP_EXIT 57665
#define ID_NOTHING 57600

#define IDS_NO_DISPATCHER 200
#define IDS_NOT_WRITTEN 201
#define IDS_IMAGE_FORMAT 202
