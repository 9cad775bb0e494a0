// Identifiers of the Office host interfaces the add-in asks for: the hosts'
// application interfaces (which host loaded us), the command-bar button
// events and Word's application events.
#pragma once

#include <guiddef.h>

namespace office {

// {00020970-0000-0000-C000-000000000046}
const GUID IID_WordApplication = {0x00020970, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00063001-0000-0000-C000-000000000046}
const GUID IID_OutlookApplication = {0x00063001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {000208D5-0000-0000-C000-000000000046}
const GUID IID_ExcelApplication = {0x000208D5, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {91493442-5A91-11CF-8700-00AA0060263B}
const GUID IID_PowerPointApplication = {0x91493442, 0x5A91, 0x11CF, {0x87, 0x00, 0x00, 0xAA, 0x00, 0x60, 0x26, 0x3B}};
// {000C0351-0000-0000-C000-000000000046}: Click is event 1.
const GUID DIID_CommandBarButtonEvents = {0x000C0351, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {000209F7-0000-0000-C000-000000000046}: DocumentChange is event 3.
const GUID DIID_WordApplicationEvents = {0x000209F7, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

const long kDispidClick = 1;
const long kDispidDocumentChange = 3;

// Control types and the bar position of the command-bar object model.
const int kControlButton = 1;
const int kControlPopup = 10;
const int kBarTop = 1;
const int kStyleIcon = 1;
const int kStyleCaption = 2;

}  // namespace office
