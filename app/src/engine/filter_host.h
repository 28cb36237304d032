#pragma once
// The services the program offers to the filter library and its filters: the fill function
// of the host-service record and the wrapper every entry goes through.

#include <afx/afxmodule.h>
#include <rizadu/rizadu.h>

// Fills the host-service record: slot 66 null, and the slots the program serves (raster
// services, help, window centring, Bézier flattening, preview services, the library's own
// callbacks). Every other slot keeps what the library put there. Reads nothing, allocates
// nothing, cannot fail. Registered with WFilterManager::SetInitCalls during static
// initialisation.
void InitFilterHostServices(QUVLIBSCB* record);

// The entry of a service in the record: it makes the application's module state current,
// calls the service with its arguments unchanged, and restores the previous state, also when
// the service throws.
template <auto Service>
struct FilterHostEntry;

template <class Result, class... Args, Result (*Service)(Args...)>
struct FilterHostEntry<Service> {
    static Result Call(Args... args) {
        AfxModuleStateScope scope(AfxGetAppModuleState());
        return Service(args...);
    }
};

// The entry as the record stores it.
template <auto Service>
void* FilterHostSlot() {
    return reinterpret_cast<void*>(&FilterHostEntry<Service>::Call);
}

// The special entries, offered for the tests of their argument handling.
namespace FilterHost {
// Slot 83: the arguments in the order of slot 82 (data before channel), handed to the raster
// service in its own order with a trailing 0.
int SetImageDataChannel(_RIMAGE* image, long x, long y, long width, long height, unsigned char* data, int channel,
                        unsigned int size);
// Slot 85: the bounding box of the image's mask (or of its non-black pixels); 0 when image or
// out is null or no mask can be made.
int GetImageMaskBBox(_RIMAGE* image, RECT* out);
// Slot 182: the application's module state, without switching to it.
AFX_MODULE_STATE* GetAppModuleState();
// Slot 205: the curve flattened into count points; returns count.
int BezierToLines(const POINT* controlPoints, POINT* out, int count);
}  // namespace FilterHost
