// The preview services of filter dialogs: the preview control's record, its mapping between
// image and window units, zoom and scrolling, painting with the zoom text and frame, and the
// marker point with its notification.

#include "engine/preview_services.h"

#include <afx/afxformat.h>
#include <tbqctl/tbqctl.h>
#include <win/handles.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Sizes of image-unit rectangles (inclusive, either order).
long WidthOf(const RECT& r) { return std::labs(r.right - r.left) + 1; }
// Image units grow upwards, so top is normally the larger value: top 9 and bottom 0 give a height
// of 10.
long HeightOf(const RECT& r) { return std::labs(r.top - r.bottom) + 1; }

HWND ControlOf(HWND parent, int id) { return parent ? GetDlgItem(parent, id) : nullptr; }

// The control keeps a pointer to its record in its extra window bytes at offset 0. The result is
// null for a missing control or one with no record stored yet, so callers test it.
PreviewControlData* RecordOf(HWND control) {
    return control ? reinterpret_cast<PreviewControlData*>(GetWindowLongPtrW(control, 0)) : nullptr;
}

const ColorSystem::ColorContext& ContextOr(const ColorSystem::ColorContext* context) {
    return context ? *context : *ColorSystem::ColorContext::GetActiveColorContext();
}

// Sets the state's logical origin so that the view V shows: centred when the whole of the
// bounds B fits the control, clamped to B's edges otherwise.
void FitView(HWND control, const PreviewControlData* record, _RS* rs, const RECT& view, const RECT* bounds) {
    // In the library calls below, "Dev" units are image units and "Log" units are window pixels.
    // Without bounds, the image rectangle in the record is used.
    const RECT b = bounds ? *bounds : record->ImageRect;
    const RECT c = PreviewInnerRect(control);
    const long wL = std::labs(RIPDevHIntToLogInt(rs, WidthOf(view)));
    const long hL = std::labs(RIPDevVIntToLogInt(rs, HeightOf(view)));
    // The margin that centres a view smaller than the control; it is 0 once the view fills the
    // control.
    const long x0 = std::max(0L, (std::labs(c.right - c.left) + 1 - wL) / 2);
    const long y0 = std::max(0L, (std::labs(c.top - c.bottom) + 1 - hL) / 2);
    // How far the view lies from the lower left corner of the bounds. A view that starts outside
    // the bounds counts as starting at their edge.
    const long dx = std::max(0L, static_cast<long>(view.left - b.left));
    const long dy = std::max(0L, static_cast<long>(view.bottom - b.bottom));
    const long lx = std::labs(RIPDevHIntToLogInt(rs, dx));
    const long ly = std::labs(RIPDevVIntToLogInt(rs, dy));
    // The point where the lower left corner of the bounds lands in the window. Moving the view
    // right pushes it left; moving the view up pushes it down, because window y grows downwards.
    POINT p{c.left + x0 - lx, c.bottom - y0 + ly};

    const long bw = std::labs(RIPDevHIntToLogInt(rs, WidthOf(b)));
    const long avail = c.right - c.left;
    // Example at 1:1 with c from 2 to 102: bounds 40 wide are centred at 2 + 30 = 32. Bounds 300
    // wide with the view at 250 give 2 - 250 = -248, which is clamped to 102 - 300 = -198, so the
    // right edge of the image meets the right edge of the control. The clamp limits are in order
    // because bw exceeds avail in that branch.
    if (bw <= avail) p.x = c.left + (avail - bw) / 2;
    else p.x = std::clamp(p.x, c.right - bw, static_cast<long>(c.left));
    const long bh = std::labs(RIPDevVIntToLogInt(rs, HeightOf(b)));
    const long availY = c.bottom - c.top;
    // The vertical limits keep the bottom of the bounds from rising above the control's bottom and
    // their top from sinking below its top, so no gap opens at either edge.
    if (bh <= availY) p.y = c.bottom - (availY - bh) / 2;
    else p.y = std::clamp(p.y, static_cast<long>(c.bottom), c.top + bh);
    // This changes the state and nothing on the screen; repainting is left to the callers.
    RIPSetLogOriginPoint(nullptr, rs, &p);
}

// How many image units the inner rectangle shows, limited to the size of R when given.
void VisibleSize(HWND control, _RS* rs, const RECT* limit, long* w, long* h) {
    const RECT c = PreviewInnerRect(control);
    *w = std::labs(RIPLogHIntToDevInt(rs, c.right - c.left + 1));
    *h = std::labs(RIPLogVIntToDevInt(rs, c.bottom - c.top + 1));
    // Without the limit, a small image in a large control would yield a view larger than the
    // image.
    if (limit) {
        *w = std::min(*w, WidthOf(*limit));
        *h = std::min(*h, HeightOf(*limit));
    }
}

// Shows the view whose top-left image point is p (within the bounds, when given).
int ScrollTo(HWND parent, int id, _RS* rs, const RECT* limit, const RECT* bounds, POINT p) {
    // The state passed in need not be the record's own: PreviewPaintImage scrolls a temporary one.
    // The record is still needed for its image rectangle when no bounds are given.
    const HWND control = ControlOf(parent, id);
    const PreviewControlData* record = RecordOf(control);
    if (!control || !record || !rs) return 0;
    long w = 0, h = 0;
    VisibleSize(control, rs, limit, &w, &h);
    // The rectangle is inclusive and y grows upwards, so the bottom lies below p: p.y = 479 with h
    // = 100 gives a bottom of 380.
    RECT view{p.x, p.y, p.x + w - 1, p.y - h + 1};
    // Near an edge the view is cut to the bounds, so FitView measures just the part that has image
    // in it.
    if (bounds) {
        RECT clipped;
        RIPIntersectRRect(&clipped, &view, bounds);
        view = clipped;
    }
    FitView(control, record, rs, view, bounds);
    return 1;
}

// The label is drawn white on black in a memory bitmap and then XORed onto the picture. White
// glyphs invert what lies beneath, so they show on light and dark images alike, while black leaves
// the pixels unchanged.
void DrawZoomText(HWND control, HDC dc, _RS* rs, const RECT& source) {
    const PreviewControlData* record = RecordOf(control);
    if (!(GetWindowLongPtrW(control, GWL_STYLE) & PREVIEW_STYLE_ZOOM_TEXT) || !record || record->ZoomTextOff) return;
    const RECT c = PreviewInnerRect(control);
    RECT inner;
    RIPSetLogRect(&inner, c.left, c.bottom + 1, c.right + 1, c.top);
    RDISPDIMS dims{};
    // The label is placed against the part of the control that the image covers, which can be
    // smaller than the inner rectangle.
    RIPCalcDispContext(rs, &dims, &source);
    RECT t;
    RIPIntersectRRect(&t, &inner, &dims.Log);

    long m1 = 0, m2 = 0, m3 = 0, m4 = 0;
    RIPGetMapMode(rs, &m1, &m2, &m3, &m4);
    wchar_t text[21];
    PreviewZoomText(m1, m3, text, 21);
    const int length = static_cast<int>(wcslen(text));
    SIZE size{};
    // The size is measured with the font of the target DC. The same font is selected into the
    // memory DC below, so the bitmap fits the text exactly.
    if (!GetTextExtentPoint32W(dc, text, length, &size) || size.cx <= 0 || size.cy <= 0) return;

    win::MemoryDC memory(CreateCompatibleDC(nullptr));
    if (!memory) return;
    win::WindowDC screen(nullptr);
    win::Bitmap bitmap(CreateCompatibleBitmap(screen.get(), size.cx, size.cy));
    if (!bitmap) return;
    {
        // Both selections end with this block, before the bitmap is deleted; a bitmap still
        // selected into a DC cannot be deleted.
        win::SelectObjectScope selectBitmap(memory.get(), bitmap.get());
        win::SelectObjectScope selectFont(memory.get(), GetCurrentObject(dc, OBJ_FONT));
        SetTextColor(memory.get(), RGB(255, 255, 255));
        SetBkColor(memory.get(), RGB(0, 0, 0));
        SetBkMode(memory.get(), OPAQUE);
        TextOutW(memory.get(), 0, 0, text, length);

        // These colours matter if the bitmap is monochrome: GDI then maps set bits to the
        // background colour and clear bits to the text colour, so white stays white and black
        // stays black for the XOR.
        const COLORREF oldBk = SetBkColor(dc, RGB(255, 255, 255));
        const COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
        const int oldMode = SetBkMode(dc, OPAQUE);
        BitBlt(dc, t.left + 2, t.bottom, size.cx, size.cy, memory.get(), 0, 0, SRCINVERT);
        SetBkMode(dc, oldMode);
        SetTextColor(dc, oldText);
        SetBkColor(dc, oldBk);
    }
}

// Draws two nested one-pixel frames, which take up the two pixels that PreviewInnerRect leaves
// free on each side.
void DrawFrame(HDC dc, HWND control) {
    RECT r;
    GetClientRect(control, &r);
    {
        win::Pen surface(CreatePen(PS_SOLID, 0, WWindowPainter::GetPrimarySurfaceColor()));
        win::SelectObjectScope pen(dc, surface.get());
        // The null brush keeps Rectangle from filling the image that was painted before the frame.
        win::SelectObjectScope brush(dc, GetStockObject(NULL_BRUSH));
        Rectangle(dc, r.left, r.top, r.right, r.bottom);
    }
    InflateRect(&r, -1, -1);
    {
        win::Pen highlight(CreatePen(PS_SOLID, 0, GetSysColor(COLOR_BTNHIGHLIGHT)));
        win::SelectObjectScope pen(dc, highlight.get());
        MoveToEx(dc, r.right - 1, r.top, nullptr);
        LineTo(dc, r.right - 1, r.bottom - 1);
        // LineTo leaves out its end point, so the line aims one pixel past the left edge to cover
        // the corner.
        LineTo(dc, r.left - 1, r.bottom - 1);
    }
    {
        win::Pen shadow(CreatePen(PS_SOLID, 0, GetSysColor(COLOR_BTNSHADOW)));
        win::SelectObjectScope pen(dc, shadow.get());
        // The shadow on the top and left edges, drawn with the highlight on the other two, gives
        // the control a sunken look.
        MoveToEx(dc, r.right - 1, r.top, nullptr);
        LineTo(dc, r.left, r.top);
        LineTo(dc, r.left, r.bottom);
    }
}

// Paints the part of the inner rectangle that needs updating: the image when there is a state and
// a display, the plain surface colour otherwise. The frame comes last in both cases.
void DrawImage(HWND control, HDC dc, const RECT& update, _RIMAGE* image, _RS* rs, _RDISPLAY* display,
               const RECT& source) {
    const RECT inner = PreviewInnerRect(control);
    RECT clip;
    IntersectRect(&clip, &inner, &update);
    if (rs && display) {
        RECT src = source;
        // With no image the source becomes an empty rectangle: in inclusive units, an end one
        // below the start means size zero.
        if (!image) RIPSetDevRect(&src, 0, -1, -1, 0);
        RDISPDIMS dims{};
        RIPCalcDispContext(rs, &dims, &src);
        // Windows rectangles exclude their right and bottom edges; the clip handed to the library
        // includes them.
        clip.right -= 1;
        clip.bottom -= 1;
        // The alpha image counts only when it covers exactly the whole image.
        _RIMAGE* alpha = RIPGetAlpha(image);
        if (alpha) {
            RECT whole;
            RIPSetDevRectFromImage(&whole, image);
            const RECT* alphaRect = RIPGetAlphaRectPtr(image);
            if (!alphaRect || !RIPIsRRectEqual(alphaRect, &whole) || RIPGetWidth(alpha) != WidthOf(whole) ||
                RIPGetHeight(alpha) != HeightOf(whole))
                alpha = nullptr;
        }
        RIPDisplay(rs, display, dc, image, alpha, &clip, &dims.Log, &dims.Dev);
        DrawZoomText(control, dc, rs, source);
    } else {
        win::Brush surface(CreateSolidBrush(WWindowPainter::GetPrimarySurfaceColor()));
        win::SelectObjectScope brush(dc, surface.get());
        PatBlt(dc, clip.left, clip.top, clip.right - clip.left + 1, clip.bottom - clip.top + 1, PATCOPY);
    }
    DrawFrame(dc, control);
}

}  // namespace

// Leaves out the two-pixel frame: a client area of 100 by 60 gives 2, 2, 98, 58. The right and
// bottom edges are exclusive, as usual in Windows.
RECT PreviewInnerRect(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    InflateRect(&r, -2, -2);
    return r;
}

// Works out the largest whole percentage at which the image fits in both directions. An image
// without width or height gives 0.
int PreviewFitZoom(int innerWidth, int innerHeight, int imageWidth, int imageHeight) {
    if (imageWidth <= 0 || imageHeight <= 0) return 0;
    // The cast cuts off the fraction, so the scaled image does not outgrow the control: 400 over
    // 150 is 266.67, which becomes 266 and, by the rule below, 260.
    int zx = static_cast<int>(static_cast<double>(innerWidth) / imageWidth * 100.0);
    int zy = static_cast<int>(static_cast<double>(innerHeight) / imageHeight * 100.0);
    // Above 100 percent the zoom goes in steps of ten.
    if (zx > 100) zx -= zx % 10;
    if (zy > 100) zy -= zy % 10;
    // The tighter direction decides, and small images stop at 1600 percent.
    return std::min(std::min(zx, zy), 1600);
}

void PreviewZoomText(long a, long c, wchar_t* out, size_t capacity) {
    if (!out || !capacity) return;
    // The signs are dropped because a scale may be stored negative. For example, a = 3 and c = 2
    // give 150, and a zero c gives 0 instead of a division by zero.
    const long percent = c ? std::labs(a) * 100 / std::labs(c) : 0;
    AfxFormat(out, capacity, L"%ld%%", percent);
}

// This form also notifies the parent.
int PreviewSetMarker(HWND parent, int id, const POINT* point) { return PreviewSetMarker(parent, id, point, 1); }

// A null point puts the marker at the centre of the image rectangle. The parent is told when
// notify is exactly 1.
int PreviewSetMarker(HWND parent, int id, const POINT* point, int notify) {
    const HWND control = ControlOf(parent, id);
    PreviewControlData* record = RecordOf(control);
    if (!control || !record || !record->Image) return 0;
    record->MarkerShown = 1;
    const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
    if (!(style & PREVIEW_STYLE_MARKER)) SetWindowLongPtrW(control, GWL_STYLE, style | PREVIEW_STYLE_MARKER);
    const RECT& i = record->ImageRect;
    if (point) {
        // The image rectangle is inclusive, so points on its edges are accepted. A point outside
        // leaves the stored marker position as it was.
        if (point->x < i.left || point->x > i.right || point->y < i.bottom || point->y > i.top) return 0;
        record->Marker = *point;
    } else {
        record->Marker = POINT{(i.right + i.left) / 2, (i.bottom + i.top) / 2};
    }
    // The background is not erased, which avoids a flash before the repaint.
    if (IsWindowVisible(control)) InvalidateRect(control, nullptr, FALSE);
    if (notify == 1) {
        PreviewMarkerNotify message{};
        message.Header.hwndFrom = control;
        message.Header.idFrom = static_cast<UINT_PTR>(static_cast<INT_PTR>(id));
        message.Header.code = PREVIEW_NOTIFY_MARKER;
        message.Marker = record->Marker;
        // SendMessage returns after the parent has handled the notification, so the record may
        // live on the stack. The parent's handler therefore runs inside this call.
        SendMessageW(GetParent(control), WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&message));
    }
    return 1;
}

int PreviewGetMarker(HWND parent, int id, POINT* out) {
    const PreviewControlData* record = RecordOf(ControlOf(parent, id));
    // The caller's point stays untouched when there is no image or no shown marker.
    if (!out || !record || !record->Image || !record->MarkerShown) return 0;
    *out = record->Marker;
    return 1;
}

int PreviewStopTimer(HWND parent, int id) {
    const HWND control = ControlOf(parent, id);
    PreviewControlData* record = RecordOf(control);
    if (!record) return 0;
    // The flag is set along with the kill so that the record also shows the timer as stopped.
    KillTimer(control, 1);
    record->TimerStopped = 1;
    return 1;
}

int PreviewAttachImage(HWND parent, int id, _RIMAGE* image, _RDISPLAY* display,
                       const ColorSystem::ColorContext* context) {
    RECT whole;
    RIPSetDevRectFromImage(&whole, image);
    return PreviewAttachImage(parent, id, image, display, &whole, nullptr, context);
}

// Gives the control a new image and a fresh mapping state. The record keeps the image and display
// pointers themselves, so both must stay valid while the control uses them; a previous image is
// not freed here.
int PreviewAttachImage(HWND parent, int id, _RIMAGE* image, _RDISPLAY* display, const RECT* imageRect,
                       const RECT* initialView, const ColorSystem::ColorContext* context) {
    const HWND control = ControlOf(parent, id);
    PreviewControlData* record = RecordOf(control);
    if (!control || !record || !display) return 0;
    // The new state is made before the old one is destroyed, so a failure leaves the control with
    // its former image and mapping.
    _RS* rs = RIPCreateRS(ContextOr(context));
    if (!rs) return 0;
    if (record->State) RIPDestroyRS(record->State);
    RECT i;
    if (imageRect) i = *imageRect;
    else RIPSetDevRectFromImage(&i, image);
    record->Image = image;
    record->State = rs;
    record->Display = display;
    record->ImageRect = i;

    const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
    const RECT c = PreviewInnerRect(control);
    // Width and height are scaled separately to fill the control, so proportions can change: a 400
    // by 400 image in 200 by 100 is halved across and quartered down. The vertical window extent
    // is negative because image y grows upwards and window y downwards.
    if (style & PREVIEW_STYLE_FIT)
        RIPSetMapMode(rs, c.right - c.left + 1, -(c.bottom - c.top + 1), WidthOf(i), HeightOf(i));
    else
        RIPSetMapMode(rs, 1, -1, 1, 1);
    // Ties the image's lower left corner to the logical origin, which is the point FitView then
    // moves.
    const POINT origin{i.left, i.bottom};
    RIPSetDevOriginPoint(nullptr, rs, &origin);
    if (style & PREVIEW_STYLE_MARKER) {
        record->MarkerShown = 1;
        record->Marker = POINT{WidthOf(i) / 2, HeightOf(i) / 2};
    }
    // The view starts at the image's top left corner, or at that of the part of the requested view
    // that lies inside the image.
    POINT p{i.left, i.top};
    if (initialView) {
        RECT w;
        RIPIntersectRRect(&w, initialView, &i);
        p = POINT{w.left, w.top};
    }
    // Null bounds make FitView use the record's image rectangle, so the record has to be filled in
    // before this call.
    ScrollTo(parent, id, rs, &i, nullptr, p);
    return 1;
}

int PreviewSetZoomFromRects(HWND parent, int id, const RECT* view, const RECT* window) {
    const HWND control = ControlOf(parent, id);
    const PreviewControlData* record = RecordOf(control);
    if (!view || !window || !record || !record->Image || !record->State) return 0;
    // The two sizes set the scale: a view 100 units wide over a window 200 wide doubles the image.
    // The position of the window rectangle plays no part. The scale must be set before FitView,
    // which measures with it.
    RIPSetMapMode(record->State, WidthOf(*window), -HeightOf(*window), WidthOf(*view), HeightOf(*view));
    FitView(control, record, record->State, *view, &record->ImageRect);
    return 1;
}

// Goes by way of image units: the visible part is first cut to the image and then turned back into
// window pixels, so empty space around a small image is left out.
int PreviewGetVisibleWindowRect(HWND parent, int id, RECT* out) {
    const PreviewControlData* record = RecordOf(ControlOf(parent, id));
    if (!out || !record) return 0;
    RECT visible{0, 0, 0, 0};
    PreviewGetVisibleImageRect(parent, id, &visible);
    RIPDevRectToLargestLogRect(out, record->State, &visible);
    return 1;
}

int PreviewGetVisibleCenter(HWND parent, int id, POINT* out) {
    if (!out) return 0;
    RECT r{0, 0, 0, 0};
    const int ok = PreviewGetVisibleImageRect(parent, id, &r);
    *out = POINT{(r.right + r.left) / 2, (r.bottom + r.top) / 2};
    return ok;
}

int PreviewCenterOn(HWND parent, int id, const POINT* point) {
    const HWND control = ControlOf(parent, id);
    const PreviewControlData* record = RecordOf(control);
    if (!point || !record || !record->Image || !record->State) return 0;
    RECT r;
    if (!PreviewGetVisibleImageRect(parent, id, &r)) return 0;
    const long w = std::labs(r.right - r.left);
    const long h = std::labs(r.top - r.bottom);
    RECT view;
    // w is one less than the visible width. With 0 to 99 visible, w is 99, and centring on 200
    // gives 200 - 50 = 150 to 249, again 100 units. FitView shifts the result back if it passes an
    // image edge.
    view.left = point->x - (w + 1) / 2;
    view.right = view.left + w;
    view.bottom = point->y - (h + 1) / 2;
    view.top = view.bottom + h;
    FitView(control, record, record->State, view, &record->ImageRect);
    return 1;
}

void PreviewSetExtraValue(HWND control, int value) {
    PreviewControlData* record = RecordOf(control);
    if (record && record->ExtraValue != value) record->ExtraValue = value;
}

// Returns the image extents first and the window extents after them, the reverse of the library's
// order. PreviewSetMapMode undoes the swap, so a saved mode can be handed straight back.
int PreviewGetMapMode(HWND parent, int id, PreviewMapMode* out) {
    const PreviewControlData* record = RecordOf(ControlOf(parent, id));
    if (!out || !record || !record->Image || !record->State) return 0;
    long a = 0, b = 0, c = 0, d = 0;
    if (!RIPGetMapMode(record->State, &a, &b, &c, &d)) return 0;
    *out = PreviewMapMode{{static_cast<INT32>(c), static_cast<INT32>(d), static_cast<INT32>(a), static_cast<INT32>(b)}};
    return 1;
}

int PreviewSetMapMode(HWND parent, int id, const PreviewMapMode* in) {
    const PreviewControlData* record = RecordOf(ControlOf(parent, id));
    if (!in || !record || !record->Image || !record->State) return 0;
    // Changes the scale alone; unlike PreviewSetZoom, it neither refits the origin nor repaints.
    return RIPSetMapMode(record->State, in->Value[2], in->Value[3], in->Value[0], in->Value[1]) ? 1 : 0;
}

int PreviewCopyMappingModeOut(HWND parent, int id, _RS* rs) {
    const PreviewControlData* record = RecordOf(ControlOf(parent, id));
    if (!rs || !record || !record->Image || !record->State) return 0;
    return RIPCopyMappingMode(rs, record->State) ? 1 : 0;
}

int PreviewCopyMappingModeIn(HWND parent, int id, _RS* rs) {
    const PreviewControlData* record = RecordOf(ControlOf(parent, id));
    if (!rs || !record || !record->Image || !record->State) return 0;
    // The same call as in PreviewCopyMappingModeOut with the two states exchanged.
    return RIPCopyMappingMode(record->State, rs) ? 1 : 0;
}

int PreviewGetInnerRect(HWND window, RECT* out) {
    if (!out) return 0;
    *out = PreviewInnerRect(window);
    return 1;
}

int PreviewZoomToFit(HWND parent, int id) {
    const PreviewControlData* record = RecordOf(ControlOf(parent, id));
    if (!record) return 0;
    const RECT& i = record->ImageRect;
    const RECT c = PreviewInnerRect(ControlOf(parent, id));
    // Asks for the largest whole percentage that fits, passed on as a fraction of 100.
    const int zoom = PreviewFitZoom(c.right - c.left + 1, c.bottom - c.top + 1, WidthOf(i), HeightOf(i));
    const POINT centre{WidthOf(i) / 2, HeightOf(i) / 2};
    return PreviewSetZoom(parent, id, zoom, 100, &centre);
}

// The scale is numerator over denominator, so 150 and 100 mean 150 percent. The centre is given in
// window pixels.
int PreviewSetZoom(HWND parent, int id, int numerator, int denominator, const POINT* centre) {
    const HWND control = ControlOf(parent, id);
    const PreviewControlData* record = RecordOf(control);
    if (!control || !record || !record->State || !centre) return 0;
    _RS* rs = record->State;
    POINT q{};
    // The centre is turned into an image point under the old scale. After RIPSetMapMode the same
    // window position would name a different image point.
    RIPLogPtToDevPt(&q, rs, centre);
    RIPSetMapMode(rs, numerator, -numerator, denominator, denominator);
    long w = 0, h = 0;
    // Measured after the scale change, because a higher zoom shows fewer image units.
    VisibleSize(control, rs, &record->ImageRect, &w, &h);
    RECT view;
    // Places the view around the centre: q.x = 200 with w = 100 gives 150 to 249. FitView then
    // keeps it inside the image.
    view.left = q.x - w / 2;
    view.bottom = q.y - h / 2;
    view.right = view.left + w - 1;
    view.top = view.bottom + h - 1;
    FitView(control, record, rs, view, &record->ImageRect);
    const RECT inner = PreviewInnerRect(control);
    // Just the area inside the frame is invalidated, and UpdateWindow has it painted before this
    // call returns.
    InvalidateRect(control, &inner, FALSE);
    UpdateWindow(control);
    return 0;
}

// The output is cleared first, so a failed call leaves a zero rectangle, which
// PreviewGetVisibleCenter relies on.
int PreviewGetVisibleImageRect(HWND parent, int id, RECT* out) {
    if (!out) return 0;
    RIPSetDevRect(out, 0, 0, 0, 0);
    const HWND control = ControlOf(parent, id);
    const PreviewControlData* record = RecordOf(control);
    if (!record || !record->Image || !record->State) return 0;
    const RECT c = PreviewInnerRect(control);
    RIPLogPosSizeToDevRect(out, record->State, c.left, c.top, c.right - c.left + 1, c.bottom - c.top + 1);
    const RECT& i = record->ImageRect;
    // Cuts the rectangle to the image. Because image y grows upwards, bottom takes the larger
    // value and top the smaller.
    out->left = std::max(out->left, i.left);
    out->bottom = std::max(out->bottom, i.bottom);
    out->right = std::min(out->right, i.right);
    out->top = std::min(out->top, i.top);
    return 1;
}

int PreviewPaintImage(HWND parent, int id, _RIMAGE* image, int mode) {
    RECT whole;
    RIPSetDevRectFromImage(&whole, image);
    return PreviewPaintImage(parent, id, image, mode, &whole);
}

// Paints an image straight into the control without attaching it. The mapping lives in a temporary
// state, so the control's own image, zoom and position are unchanged and a later repaint is free
// to draw over the result.
int PreviewPaintImage(HWND parent, int id, _RIMAGE* image, int mode, const RECT* imageRect) {
    const HWND control = ControlOf(parent, id);
    const PreviewControlData* record = RecordOf(control);
    if (!record || !imageRect) return 0;
    const RECT r = *imageRect;
    win::WindowDC dc(control);
    if (!dc.get()) return 0;
    // The temporary state takes over the control's colour context, so colours match those of the
    // attached image; without a state the active context is used.
    const ColorSystem::ColorContext* context = record->State ? RIPGetColorContext(record->State) : nullptr;
    _RS* temp = RIPCreateRS(ContextOr(context));
    if (!temp) return 0;
    // Mode 1 takes over the control's current scale; other values paint at 1:1.
    if (mode == 1) {
        long a = 0, b = 0, c = 0, d = 0;
        RIPGetMapMode(record->State, &a, &b, &c, &d);
        RIPSetMapMode(temp, a, b, c, d);
    } else {
        RIPSetMapMode(temp, 1, -1, 1, 1);
    }
    const POINT origin{r.left, r.bottom};
    RIPSetDevOriginPoint(nullptr, temp, &origin);
    // The same rectangle serves as size limit and as bounds, so the view starts at its top left
    // corner and is centred when it is smaller than the control.
    ScrollTo(parent, id, temp, &r, &r, POINT{r.left, r.top});
    // The whole inner rectangle is passed as the update area, since this painting does not come
    // from a paint message with a region of its own.
    DrawImage(control, dc.get(), PreviewInnerRect(control), image, temp, record->Display, r);
    RIPDestroyRS(temp);
    return 1;
}
