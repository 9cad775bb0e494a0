/*
 * Holds the option name tables that the header's templates search, and the conversion of UTF-16
 * text to bytes. Each table has its count beside it, because other files see the arrays without a
 * length.
 */
#include "OptionFormats.h"

// "sd_enabled" stands at index 12 and again at 16, and both count towards the 62 entries that the
// test expects.
const char* const kIniExportNames[] = {
    "NextAction", "SaveFilenameAction", "DefaultSaveFilename", "jpegImageQuality", "imageDPI", "TrimNameChar",
    "EmailSubject", "EmailBody", "EmailTo", "EmailCC", "EmailBCC", "sd_permissionFlags", "sd_enabled", "sd_keyLen",
    "sd_up", "sd_op", "sd_enabled", "AutoEnable", "AppendFile2", "InsertFile", "InsertPage", "pdfTemplateOrgPath",
    "pdfTemplateEnable", "pdfTemplateOnTop", "pdfTemplate", "watermark", "watermarkFontName", "watermarkFontSize",
    "DocInfoEnable", "DocInfoTitle", "DocInfoAuthor", "DocInfoSubject", "DocInfoKeywords", "DocInfoCreator",
    "DocInfoProducer", "DocInfoCreationDate", "DocInfoModDate", "AutomatedMapiSend", "UserConfirmAttachmentName",
    "ParmParserEnabled", "RegExp", "ParmParserDeletePage", "EmailOneShot", "SaveFileOneShot", "NupMargin",
    "NupBorderSize", "NupBorderEnabled", "NupPageSize", "NupNumPages", "NupEnabled", "StationeryAllPages",
    "StationeryFirstPage", "WeeklyVersionCheck", "ToolbarAdd", "StationeryEnableStationeryFirstPage",
    "StationeryEnableStationeryAllPages", "StationeryPathStationeryFirstPage", "StationeryPathStationeryAllPages",
    "StationeryOnTopStationeryFirstPage", "StationeryOnTopStationeryAllPages", "EmailAttachmentName",
    "EmbedFilesList",
};
// Worked out here, where the initialiser is visible; sizeof cannot be used on the array as the
// header declares it.
const int kIniExportNameCount = static_cast<int>(sizeof kIniExportNames / sizeof kIniExportNames[0]);

const char* const kDriverConfigNames[] = {
    "resolution", "pdfTemplate", "pdfTemplateOnTop", "imageDPI",
    "jpegImageQuality", "watermarkFontName", "watermark", "watermarkFontSize",
};
const int kDriverConfigNameCount = static_cast<int>(sizeof kDriverConfigNames / sizeof kDriverConfigNames[0]);

// isPasswordOption compares these without regard to case, so "SD_UP" matches too.
const char* const kPasswordOptionNames[] = {"sd_up", "sd_op", "EmailSmtpPass"};
const int kPasswordOptionNameCount = static_cast<int>(sizeof kPasswordOptionNames / sizeof kPasswordOptionNames[0]);

std::string utf16leBytes(const std::u16string& text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        // Low byte first, whatever the byte order of the machine: U+00E9 becomes E9 00. A
        // surrogate pair passes through as two units, four bytes.
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>((c >> 8) & 0xFF);
    }
    return out;
}
