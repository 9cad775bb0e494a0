// Resource ids of the editor window, its page views, bookmarks tree, notes
// and the printer chooser (resources in editor/Editor.rc).
#pragma once

#define IDR_EDITFRAME 128            // menu and accelerators of the editor
#define IDR_NOTE_MENU 272
#define IDC_NOTE_PLACE 201           // cursor of note placing and page dragging
#define IDB_TAB_BOOKMARKS 241
#define IDB_TAB_THUMBNAILS 242
#define IDB_NOTE_CLOSE 270
#define IDB_NOTE_ICON 271

#define IDS_PRINTER_EXISTS 212
#define IDS_MOVE_TO_START 161
#define IDS_MOVE_AFTER 162
#define IDS_MOVE_PAGES 163
#define IDS_COLOUR_DEFAULT 154
#define IDS_COLOUR_CUSTOM 155
#define IDS_TAB_THUMBNAILS 61423
#define IDS_TAB_BOOKMARKS 61424
#define IDS_EDIT_BOOKMARK 61425
#define IDS_ADD_BOOKMARK 61426

// Commands of menu 128 beyond the post-print window's
#define ID_PAGES_INSERT 32770
#define ID_BOOKMARK_DELETE 32771
#define ID_PAGES_DELETE 32772
#define ID_BOOKMARK_RENAME 32773
#define ID_PAGES_APPEND 32774
#define ID_BOOKMARK_EDIT 32794
#define ID_BOOKMARK_ADD 32795
#define ID_ROTATE_PAGE_RIGHT 32796
#define ID_ROTATE_PAGE_LEFT 32797
#define ID_ROTATE_PAGE_FLIP 32798
#define ID_ROTATE_DOC_RIGHT 32799
#define ID_ROTATE_DOC_LEFT 32800
#define ID_ROTATE_DOC_FLIP 32801
#define ID_NOTE_NEW 32820
#define ID_NOTE_PROPERTIES 32824
#define ID_NOTE_DELETE 32826
#define ID_NOTE_MENU_DELETE 32829
#define IDC_ZOOM_LIST 1200

// Bookmark dialog
#define IDD_EDIT_BOOKMARK 214
#define IDC_BOOKMARK_TITLE 1073
#define IDC_BOOKMARK_PAGE 1075

// Note window and properties
#define IDD_NOTE 265
#define IDC_NOTE_TITLE 1040
#define IDC_NOTE_EDIT 1086
#define IDC_NOTE_DATE 1116
#define IDD_NOTE_PROPERTIES 273
#define IDC_NOTE_COLOR 1098
#define IDC_NOTE_AUTHOR 1121
#define IDC_NOTE_SUBJECT 1124
#define IDC_NOTE_MODIFIED 1130
#define IDC_NOTE_ICON_LIST 1132

// Printer chooser
#define IDD_PRINTERS_LIST 103
#define IDD_PRINTER_NAME 104
#define IDC_PRINTER_ADD 3061
#define IDC_PRINTER_REMOVE 3062
#define IDC_PRINTER_LIST 3063
#define IDC_PRINTER_CONNECT 3064
#define IDC_PRINTER_NEW_NAME 1120
