// The host-service record the filter library hands to the program: which service sits in
// which slot, the special entries, and the registration made before the filter manager runs.

#include "engine/filter_host.h"

#include "engine/preview_services.h"

#include <quvrip/quvrip.h>
#include <tbqctl/tbqctl.h>
#include <tbqmath/tbqmath.h>
#include <tbqutl/tbqutl.h>

namespace {

// The registration runs during static initialisation, before start-up sets the filter
// manager up. The library keeps the fill function in constant-initialised storage, so the
// order of this object against the global manager and the application object is irrelevant.
struct FilterHostRegistration {
    // Only the address of the fill function is handed over here, with null for the second
    // argument. No slot is written at this point, so the constructor needs nothing else to be
    // initialised before it.
    FilterHostRegistration() { WFilterManager::SetInitCalls(&InitFilterHostServices, nullptr); }
};
// The object holds no data and no code reads it: its constructor is its whole purpose. It has to
// stay at namespace scope, because inside a function it would be built only when that function
// ran.
const FilterHostRegistration g_registration;

// Overloaded services, picked by the signature of their slot.
using SetMarkerNotify = int (*)(HWND, int, const POINT*);
using SetMarker = int (*)(HWND, int, const POINT*, int);
using AttachFromImage = int (*)(HWND, int, _RIMAGE*, _RDISPLAY*, const ColorSystem::ColorContext*);
using AttachWithRects = int (*)(HWND, int, _RIMAGE*, _RDISPLAY*, const RECT*, const RECT*,
                                const ColorSystem::ColorContext*);
using PaintWhole = int (*)(HWND, int, _RIMAGE*, int);
using PaintRect = int (*)(HWND, int, _RIMAGE*, int, const RECT*);

}  // namespace

// Nothing in the program calls into this file, so a static link would drop it (and the
// registration with it); the program's link names this symbol as undefined to keep it.
extern "C" const int SnarvFilterHostAnchor = 1;

// Filters reach this function through an untyped slot, so the compiler cannot check their calls
// against it. The parameter order and types are therefore a fixed contract: data comes before
// channel here, while the raster service takes channel before data.
int FilterHost::SetImageDataChannel(_RIMAGE* image, long x, long y, long width, long height, unsigned char* data,
                                    int channel, unsigned int size) {
    return RIPSetImageDataChannel(image, x, y, width, height, channel, data, size, 0);
}

// Works on a temporary mask built from the image and destroyed before returning. When it gives up
// early, out is left as the caller had it, so a caller must look at the result before using the
// rectangle.
int FilterHost::GetImageMaskBBox(_RIMAGE* image, RECT* out) {
    if (!image || !out) return 0;
    _RMASK* mask = RIPCreateMaskFromImage(image);
    if (!mask) return 0;
    // The answer is kept in a local so that the mask can be destroyed whether or not the box was
    // found.
    const int result = RIPGetMaskBBox(out, mask);
    RIPDestroyMask(mask);
    return result;
}

// Must not go through FilterHostSlot: that wrapper restores the previous state on return, while a
// filter asking here wants the pointer itself.
AFX_MODULE_STATE* FilterHost::GetAppModuleState() { return AfxGetAppModuleState(); }

// The returned number is the count that was passed in, not a result of the flattening. The caller
// provides room for count points in out.
int FilterHost::BezierToLines(const POINT* controlPoints, POINT* out, int count) {
    TbqMath::BezierToLines(controlPoints, out, count);
    return count;
}

// The index of each entry is the agreement with the filter library: a filter calls by number with
// the signature it expects there. As the slots are plain void pointers, an entry moved to another
// index still compiles and then gets called with the wrong arguments.
void InitFilterHostServices(QUVLIBSCB* record) {
    void** slot = record->Slot;
    // The library's own callbacks.
    slot[0] = FilterHostSlot<&FMImportClipCB>();
    slot[1] = FilterHostSlot<&FMExportClipCB>();
    slot[2] = FilterHostSlot<&FMReadHeaderCB>();
    slot[3] = FilterHostSlot<&FMEndImportCB>();
    slot[4] = FilterHostSlot<&FMEndExportCB>();
    slot[5] = FilterHostSlot<&FMDisplayExportDialogCB>();
    slot[6] = FilterHostSlot<&FMDisplayRasterizeDialogCB>();
    slot[7] = FilterHostSlot<&FMDisplayFilterExportDialogCB>();
    // Help and window placement.
    slot[42] = FilterHostSlot<&UTLStandardHelp>();
    slot[43] = FilterHostSlot<&UTLStandardHelpButton>();
    slot[44] = FilterHostSlot<&UTLStandardContextMenu>();
    slot[45] = FilterHostSlot<&UTLCenterWindowOnParent>();
    // Raster services.
    slot[54] = FilterHostSlot<&RIPSetDevRectFromImage>();
    slot[55] = FilterHostSlot<&RIPSetLogRect>();
    slot[56] = FilterHostSlot<&RIPGetImageDataPtr>();
    slot[57] = FilterHostSlot<&RIPGetImageData>();
    slot[58] = FilterHostSlot<&RIPDestroyImage>();
    slot[59] = FilterHostSlot<&RIPCreateImageHeader>();
    slot[60] = FilterHostSlot<&RIPConvertImageToImage>();
    slot[61] = FilterHostSlot<&RIPCreateImageEx>();
    slot[62] = FilterHostSlot<&RIPCreatePalettedImageEx>();
    slot[63] = FilterHostSlot<&RIPCreateImagePtrToDIB>();
    slot[64] = FilterHostSlot<&RIPCreateRS>();
    slot[65] = FilterHostSlot<&RIPDestroyRS>();
    // This is a deliberate write and not a gap: leaving the line out would keep whatever the
    // record already held at 66.
    slot[66] = nullptr;
    slot[67] = FilterHostSlot<&RIPInitializeDisplay>();
    slot[68] = FilterHostSlot<&RIPInitializeDisplayEx>();
    slot[69] = FilterHostSlot<&RIPShutdownDisplay>();
    slot[70] = FilterHostSlot<&RIPSetDevOriginPoint>();
    slot[71] = FilterHostSlot<&RIPSetLogOriginPoint>();
    slot[72] = FilterHostSlot<&RIPSetMapMode>();
    slot[73] = FilterHostSlot<&RIPSolidRectangle>();
    slot[74] = FilterHostSlot<&RIPDisplayImageRect>();
    slot[75] = FilterHostSlot<&RIPStretchBlitInContext>();
    slot[76] = FilterHostSlot<&RIPGetOptimizedPaletteRImage>();
    slot[77] = FilterHostSlot<&RIPDuplicateImage>();
    slot[78] = FilterHostSlot<&RIPDuplicatePalette>();
    slot[79] = FilterHostSlot<&RIPDestroyPalette>();
    slot[80] = FilterHostSlot<&RIPSetImageData>();
    slot[81] = FilterHostSlot<&RIPGetNearestPalIndex>();
    slot[82] = FilterHostSlot<&RIPGetImageDataChannel>();
    // Two layers run for this slot: the wrapper switches the module state, then
    // SetImageDataChannel puts channel and data into the order of the raster service. Slot 82
    // needs no such step and goes directly to its service.
    slot[83] = FilterHostSlot<&FilterHost::SetImageDataChannel>();
    slot[84] = FilterHostSlot<&RIPGetPaletteSize>();
    slot[85] = FilterHostSlot<&FilterHost::GetImageMaskBBox>();
    // Preview services of filter dialogs.
    slot[137] = FilterHostSlot<static_cast<SetMarkerNotify>(&PreviewSetMarker)>();
    // PreviewSetMarker is overloaded, so its bare name cannot serve as a template argument. The
    // cast picks the form without the trailing int for 137, and the next line picks the form with
    // it for 138.
    slot[138] = FilterHostSlot<static_cast<SetMarker>(&PreviewSetMarker)>();
    slot[139] = FilterHostSlot<&PreviewGetMarker>();
    slot[140] = FilterHostSlot<&PreviewStopTimer>();
    // The same name serves two slots: 141 attaches an image without rectangles, 142 takes two
    // rectangles between the display and the colour context.
    slot[141] = FilterHostSlot<static_cast<AttachFromImage>(&PreviewAttachImage)>();
    slot[142] = FilterHostSlot<static_cast<AttachWithRects>(&PreviewAttachImage)>();
    slot[143] = FilterHostSlot<&PreviewSetZoomFromRects>();
    slot[144] = FilterHostSlot<&PreviewGetVisibleWindowRect>();
    slot[145] = FilterHostSlot<&PreviewGetVisibleCenter>();
    slot[146] = FilterHostSlot<&PreviewCenterOn>();
    slot[147] = FilterHostSlot<&PreviewSetExtraValue>();
    slot[148] = FilterHostSlot<&PreviewGetMapMode>();
    slot[149] = FilterHostSlot<&PreviewSetMapMode>();
    slot[150] = FilterHostSlot<&PreviewCopyMappingModeOut>();
    slot[151] = FilterHostSlot<&PreviewCopyMappingModeIn>();
    slot[152] = FilterHostSlot<&PreviewGetInnerRect>();
    slot[153] = FilterHostSlot<&PreviewZoomToFit>();
    slot[154] = FilterHostSlot<&PreviewSetZoom>();
    slot[155] = FilterHostSlot<&PreviewGetVisibleImageRect>();
    // The cast separates the form that paints without a rectangle (156) from the one that takes a
    // rectangle as its last argument (157).
    slot[156] = FilterHostSlot<static_cast<PaintWhole>(&PreviewPaintImage)>();
    slot[157] = FilterHostSlot<static_cast<PaintRect>(&PreviewPaintImage)>();
    // More raster services.
    slot[160] = FilterHostSlot<&RIPGetPaletteEntry>();
    // The jump over 161 is intended, as are those over 168, 171 to 181 and 206: these positions
    // are left untouched. Closing the gaps would shift the later services to wrong numbers.
    slot[162] = FilterHostSlot<&RIPReadInterleavedBuffer>();
    slot[163] = FilterHostSlot<&RIPWriteInterleavedBuffer>();
    slot[164] = FilterHostSlot<&RIPFlipImage>();
    slot[165] = FilterHostSlot<&RIPOffsetRRect>();
    slot[166] = FilterHostSlot<&RIPIsRRectEmpty>();
    slot[167] = FilterHostSlot<&RIPIntersectRRect>();
    slot[169] = FilterHostSlot<&RIPCreateImageEx2>();
    slot[170] = FilterHostSlot<&RIPCreatePalettedImageEx2>();
    // The one entry that hands out the state instead of switching to it.
    slot[182] = reinterpret_cast<void*>(&FilterHost::GetAppModuleState);
    // From here on the entries go through the state-switching wrapper again, unlike slot 182 just
    // above.
    slot[183] = FilterHostSlot<&RIPGetWidth>();
    slot[184] = FilterHostSlot<&RIPGetHeight>();
    slot[185] = FilterHostSlot<&RIPGetVRes>();
    slot[186] = FilterHostSlot<&RIPGetHRes>();
    slot[187] = FilterHostSlot<&RIPGetImageType>();
    slot[188] = FilterHostSlot<&RIPGetBytesPerLine>();
    slot[189] = FilterHostSlot<&RIPGetPalette>();
    slot[190] = FilterHostSlot<&RIPGetBitsPerPlane>();
    slot[191] = FilterHostSlot<&RIPGetPlanes>();
    slot[192] = FilterHostSlot<&RIPIsSingleTileImage>();
    slot[193] = FilterHostSlot<&RIPGetAlpha>();
    slot[194] = FilterHostSlot<&RIPSetAlpha>();
    slot[195] = FilterHostSlot<&RIPGetAlphaRect>();
    slot[196] = FilterHostSlot<&RIPGetClipRect>();
    slot[197] = FilterHostSlot<&RIPGetRIMAGEFlags>();
    slot[198] = FilterHostSlot<&RIPSetRIMAGEFlags>();
    slot[199] = FilterHostSlot<&RIPGetRIMAGETileWidth>();
    slot[200] = FilterHostSlot<&RIPGetRIMAGETileHeight>();
    slot[201] = FilterHostSlot<&RIPGetNumXTiles>();
    slot[202] = FilterHostSlot<&RIPGetNumYTiles>();
    slot[203] = FilterHostSlot<&RIPSetPalette>();
    slot[204] = FilterHostSlot<&RIPSetPaletteOwnership>();
    slot[205] = FilterHostSlot<&FilterHost::BezierToLines>();
    slot[207] = FilterHostSlot<&RIPCreateImageFromDIB_New>();
    slot[208] = FilterHostSlot<&RIPSetPixel>();
    slot[209] = FilterHostSlot<&RIPSetPixelAt>();
    slot[210] = FilterHostSlot<&RIPGetPixel>();
    slot[211] = FilterHostSlot<&RIPGetPixelAt>();
    // This is the highest index written, so the record's Slot array must have at least 213
    // elements.
    slot[212] = FilterHostSlot<&FMCreateNewFltClipData>();
}
