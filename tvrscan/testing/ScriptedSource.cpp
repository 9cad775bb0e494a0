// A TWAIN data source for the tests (installed as a .ds where the manager
// looks for sources). It decides nothing: it plays the script named by
// QM_SCAN_SCRIPT, one step a line, and writes every triplet it receives to
// the transcript named by QM_SCAN_TRANSCRIPT.
//
//   image W H BITS   an uncompressed image (1, 4, 8 or 24 bits a pixel)
//   rle W H          an 8-bit image marked BI_RLE8 (a format the program must refuse)
//   cancel           an image whose transfer the user cancels (TWRC_CANCEL)
//   fail             an image whose transfer fails (TWRC_FAILURE)
//   refuse           an image whose description the source always refuses
//   noenable         the source refuses to be enabled
//   xfercount-checkstatus  CAP_XFERCOUNT -1 is answered with TWRC_CHECKSTATUS
//
// Once enabled it announces the images (MSG_XFERREADY), or at once the close
// request when it has none; after the last transfer (or a reset) it asks to
// be closed (MSG_CLOSEDSREQ). Both go through the manager (DAT_NULL).
#include "TwainTypes.h"
#include "testing/ScanImages.h"
#include "testing/StandInRecord.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace twain;

namespace {

// One image line of the script: "image 100 200 24" becomes kind "image", w 100, h 200, bits 24.
// Numbers that the line leaves out stay 0, as for cancel and fail. The two switches, noenable and
// xfercount-checkstatus, set flags in Source instead and never become a Step.
struct Step {
    std::string kind;
    int w = 0, h = 0, bits = 0;
};

// The state of one opening of the source. next is the index of the current image; the ones before
// it are finished. It never passes images.size(), which keeps the unsigned subtraction in
// pendingCount from wrapping round.
struct Source {
    std::vector<Step> images;
    size_t next = 0;
    bool noEnable = false;
    bool checkStatus = false;
    bool enabled = false;
    TW_IDENTITY app{};
    TW_IDENTITY* self = nullptr;  // the identity the manager numbers after opening us
    // Kept until DAT_STATUS reads it. Not every failure sets it: a scripted "fail" returns
    // TWRC_FAILURE and leaves this as it was.
    TW_UINT16 condition = TWCC_SUCCESS;
};

Source g_source;

void note(const std::string& line) { appendStandInRecord("QM_SCAN_TRANSCRIPT", line); }

void loadScript() {
    // Drops everything from an earlier opening, so a source opened again plays its script from the
    // first step with the flags cleared.
    g_source = Source();
    std::ifstream in(standInEnv("QM_SCAN_SCRIPT"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Step s;
        words >> s.kind;
        if (s.kind.empty() || s.kind[0] == '#') continue;
        if (s.kind == "noenable") {
            g_source.noEnable = true;
        } else if (s.kind == "xfercount-checkstatus") {
            g_source.checkStatus = true;
        } else {
            words >> s.w >> s.h >> s.bits;
            // An rle line carries only W and H, so bits would stay 0; the image needs 8 bits a
            // pixel to match the BI_RLE8 mark.
            if (s.kind == "rle") s.bits = 8;
            g_source.images.push_back(s);
        }
    }
}

// To the application through the manager's DAT_NULL road.
void tellApplication(TW_UINT16 message) {
    // Finds the manager only if it is already loaded in this process, and takes no reference to
    // it, so nothing has to be released.
    HMODULE dsm = GetModuleHandleA("twain_32.dll");
    auto entry = dsm ? reinterpret_cast<DSMENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(dsm, "DSM_Entry")))
                     : nullptr;
    // self is null before OPENDS and after CLOSEDS. The message is then dropped, and the
    // transcript line is the only sign of it.
    if (!entry || !g_source.self) {
        note("cannot reach the manager");
        return;
    }
    // The manager gets a copy, so anything it writes through this pointer cannot change the
    // identity that self points to.
    TW_IDENTITY me = *g_source.self;
    TW_UINT16 rc = entry(&me, &g_source.app, DG_CONTROL, DAT_NULL, message, nullptr);
    note(std::string(message == MSG_XFERREADY ? "-> XFERREADY" : "-> CLOSEDSREQ") + " rc=" + std::to_string(rc));
}

size_t pendingCount() { return g_source.images.size() - g_source.next; }

// Describes the current image without moving on, so it can be asked repeatedly with the same
// answer. A "refuse" image stays current until ENDXFER or RESET takes it off.
TW_UINT16 imageInfo(TW_IMAGEINFO* info) {
    if (g_source.next >= g_source.images.size()) return TWRC_FAILURE;
    const Step& s = g_source.images[g_source.next];
    if (s.kind == "refuse") {
        g_source.condition = TWCC_BUMMER;
        return TWRC_FAILURE;
    }
    std::memset(info, 0, sizeof *info);
    info->XResolution.Whole = info->YResolution.Whole = 300;
    info->ImageWidth = s.w;
    info->ImageLength = s.h;
    info->SamplesPerPixel = s.bits == 24 ? 3 : 1;
    info->BitsPerPixel = static_cast<TW_INT16>(s.bits);
    // TWAIN's pixel type numbers: 1 bit gives 0, 24 bits give 2, and both 4 and 8 bits give 1.
    info->PixelType = s.bits == 1 ? 0 : (s.bits == 24 ? 2 : 1);
    return TWRC_SUCCESS;
}

// Hands over the current image as a new memory block, which the application owns and frees, as
// TWAIN's native transfer requires. next stays put; ENDXFER advances it, after a cancelled or
// failed transfer as well. On any result but TWRC_XFERDONE, out is not written.
TW_UINT16 nativeTransfer(HANDLE* out) {
    if (g_source.next >= g_source.images.size()) return TWRC_FAILURE;
    const Step& s = g_source.images[g_source.next];
    if (s.kind == "cancel") return TWRC_CANCEL;
    if (s.kind == "fail") return TWRC_FAILURE;
    std::vector<unsigned char> dib =
        qm::scan::testing::makeScanDib(s.w, s.h, s.bits, s.kind == "rle" ? BI_RLE8 : BI_RGB);
    // GHND memory is movable: it has an address only while locked, and the receiver has to lock
    // the handle again to read the image.
    HGLOBAL block = GlobalAlloc(GHND, dib.size());
    if (!block) return TWRC_FAILURE;
    std::memcpy(GlobalLock(block), dib.data(), dib.size());
    GlobalUnlock(block);
    *out = block;
    return TWRC_XFERDONE;
}

TW_UINT16 capability(TW_UINT16 msg, TW_CAPABILITY* cap) {
    if (cap->Cap != CAP_XFERCOUNT) {
        g_source.condition = TWCC_BADCAP;
        return TWRC_FAILURE;
    }
    if (msg == MSG_GET) {
        cap->ConType = TWON_ONEVALUE;
        // The container is left to the application to free, as TWAIN lays down for MSG_GET.
        cap->hContainer = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
        auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(cap->hContainer));
        one->ItemType = TWTY_INT16;
        // The 16 bits of -1 as an INT16, which in TWAIN means as many images as there are.
        one->Item = 0xFFFF;
        GlobalUnlock(cap->hContainer);
        note("CAP GET XFERCOUNT");
        return TWRC_SUCCESS;
    }
    if (msg == MSG_SET && cap->ConType == TWON_ONEVALUE && cap->hContainer) {
        auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(cap->hContainer));
        std::string type = one->ItemType == TWTY_INT16 ? "INT16" : one->ItemType == TWTY_UINT16 ? "UINT16" : "?";
        // The item type decides how the same bits read: 0xFFFF is -1 as INT16 but 65535 as UINT16.
        // The transcript records both type and value, so a test can tell the two requests apart.
        int value = one->ItemType == TWTY_INT16 ? static_cast<short>(one->Item) : static_cast<int>(one->Item & 0xFFFF);
        GlobalUnlock(cap->hContainer);
        note("CAP SET XFERCOUNT " + type + " " + std::to_string(value));
        // Depends on the type alone: any INT16 count gets this answer, while the same request sent
        // as UINT16 succeeds.
        if (g_source.checkStatus && type == "INT16") return TWRC_CHECKSTATUS;
        return TWRC_SUCCESS;
    }
    return TWRC_FAILURE;
}

TW_UINT16 control(TW_IDENTITY* origin, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    switch (dat) {
    case DAT_IDENTITY: {
        auto* id = static_cast<TW_IDENTITY*>(data);
        if (msg == MSG_GET) {
            // The manager assigns Id, so it has to survive the clearing of the structure.
            TW_UINT32 keep = id->Id;
            std::memset(id, 0, sizeof *id);
            id->Id = keep;
            id->Version.MajorNum = 1;
            id->Version.Language = TWLG_USA;
            id->Version.Country = TWCY_USA;
            lstrcpynA(id->Version.Info, "1.0", sizeof id->Version.Info);
            id->ProtocolMajor = TWON_PROTOCOLMAJOR;
            id->ProtocolMinor = TWON_PROTOCOLMINOR;
            id->SupportedGroups = DG_CONTROL | DG_IMAGE;
            lstrcpynA(id->Manufacturer, "Quiremill tests", sizeof id->Manufacturer);
            lstrcpynA(id->ProductFamily, "Scripted", sizeof id->ProductFamily);
            lstrcpynA(id->ProductName, "Quiremill Scripted Source", sizeof id->ProductName);
            return TWRC_SUCCESS;
        }
        if (msg == MSG_OPENDS) {
            // Has to come before app and self are set, because loadScript replaces the whole of
            // g_source and would wipe them.
            loadScript();
            g_source.app = *origin;
            // Keeps the pointer, not a copy, so that an Id filled in after this call is seen by
            // tellApplication. The structure must therefore stay valid until CLOSEDS.
            g_source.self = id;
            note(std::string("OPENDS app=") + origin->ProductName + " images=" + std::to_string(g_source.images.size()));
            return TWRC_SUCCESS;
        }
        if (msg == MSG_CLOSEDS) {
            note("CLOSEDS");
            g_source.self = nullptr;
            return TWRC_SUCCESS;
        }
        return TWRC_FAILURE;
    }
    case DAT_CAPABILITY:
        return capability(msg, static_cast<TW_CAPABILITY*>(data));
    case DAT_USERINTERFACE: {
        auto* ui = static_cast<TW_USERINTERFACE*>(data);
        if (msg == MSG_ENABLEDS) {
            note("ENABLEDS ShowUI=" + std::to_string(ui->ShowUI));
            if (g_source.noEnable) return TWRC_FAILURE;
            g_source.enabled = true;
            ui->ModalUI = 0;
            // Goes out from inside the ENABLEDS call, so the manager receives it before this call
            // has returned.
            tellApplication(pendingCount() ? MSG_XFERREADY : MSG_CLOSEDSREQ);
            return TWRC_SUCCESS;
        }
        if (msg == MSG_DISABLEDS) {
            note("DISABLEDS");
            g_source.enabled = false;
            return TWRC_SUCCESS;
        }
        return TWRC_FAILURE;
    }
    case DAT_PENDINGXFERS: {
        auto* pending = static_cast<TW_PENDINGXFERS*>(data);
        if (msg == MSG_ENDXFER) {
            // With three images, the first ENDXFER sets next to 1 and reports 2 pending; the third
            // reports 0 and leads to the close request below. An extra ENDXFER leaves next at the
            // end.
            if (g_source.next < g_source.images.size()) ++g_source.next;
            pending->Count = static_cast<TW_UINT16>(pendingCount());
            note("ENDXFER pending=" + std::to_string(pending->Count));
        } else if (msg == MSG_RESET) {
            g_source.next = g_source.images.size();
            pending->Count = 0;
            note("RESET");
        } else {
            // Any other message only asks for the count. It returns here so that a query made when
            // nothing is pending does not send a close request.
            pending->Count = static_cast<TW_UINT16>(pendingCount());
            return TWRC_SUCCESS;
        }
        if (pending->Count == 0) tellApplication(MSG_CLOSEDSREQ);
        return TWRC_SUCCESS;
    }
    case DAT_EVENT:
        // Tells the application that the message is not the source's, so it must dispatch it
        // itself.
        if (msg == MSG_PROCESSEVENT) return TWRC_NOTDSEVENT;
        return TWRC_FAILURE;
    case DAT_STATUS: {
        auto* status = static_cast<TW_STATUS*>(data);
        status->ConditionCode = g_source.condition;
        // Reading the condition clears it, so one failure is not reported again for a later one.
        g_source.condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    default:
        return TWRC_FAILURE;
    }
}

}  // namespace

// The entry point the manager calls for every triplet. Image requests are noted here with their
// result code, so refusals and cancelled transfers reach the transcript too; control requests
// write their own notes.
extern "C" TW_UINT16 WINAPI DS_Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                     TW_MEMREF data) {
    if (dg == DG_CONTROL) return control(origin, dat, msg, data);
    if (dg == DG_IMAGE && dat == DAT_IMAGEINFO && msg == MSG_GET) {
        TW_UINT16 rc = imageInfo(static_cast<TW_IMAGEINFO*>(data));
        note("IMAGEINFO rc=" + std::to_string(rc));
        return rc;
    }
    if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET) {
        TW_UINT16 rc = nativeTransfer(static_cast<HANDLE*>(data));
        note("NATIVEXFER rc=" + std::to_string(rc));
        return rc;
    }
    // Reached by any other group and by image requests that are not MSG_GET.
    g_source.condition = TWCC_SEQERROR;
    return TWRC_FAILURE;
}
