// The viewer's start: the language, the command line's effects, the mode
// decisions and the automation server's registration.
#pragma once

#include "CommandLine.h"
#include "TString.h"

// LANG of the printer named by the per-user printerName, given to setLanguage.
void applyLanguageSetting();
// Parses the line into the App and carries out -RunDotReg, -TestInputFile and -SaveFile.
void parseViewerCommandLine(const TCHAR* line);
// Registers the class objects; with a registration word in the line also
// registers or unregisters the server and its type library. False when
// registration was asked and failed.
bool registerAutomationServer(const TCHAR* line);
void revokeAutomationServer();
int runViewer(const TCHAR* line, int showCode);

// The named mutex that a viewer started by COM holds while it serves: a
// merge's automation server. Its existence tells a running merge from a
// leftover MM value.
TString automationServerMutexName();
// Automation mode from MM: only while an automation server runs; a stale MM
// is removed with a debugger line.
bool automationModeFromMergeValue();
