/* The floor of a screen read on the X server itself, beside the bench: the root window read
 * with XGetImage in one piece and in bands of about a megabyte (what Wine's BitBlt from the
 * screen comes down to), and with XShmGetImage into shared memory made once (what scrot's
 * library uses, and no Win32 program under Wine can). A native program, built by run.sh when a
 * C compiler and the X11 headers are there. Argument: runs (default 9). */

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

static double NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int Compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static void Print(const char* what, double* ms, int runs) {
    qsort(ms, (size_t)runs, sizeof(double), Compare);
    printf("x11       %-24s min %9.2f ms  median %9.2f ms\n", what, ms[0], ms[runs / 2]);
}

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 9;
    if (runs < 1) runs = 1;
    if (runs > 1000) runs = 1000;
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no X display\n");
        return 2;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    double* ms = calloc((size_t)runs, sizeof(double));
    if (!ms) return 2;

    const int bandRows = (1 << 20) / (width * 4) > 0 ? (1 << 20) / (width * 4) : 1;
    for (int banded = 0; banded < 2; ++banded) {
        const int rows = banded ? bandRows : height;
        for (int i = 0; i < runs; ++i) {
            const double start = NowMs();
            for (int y = 0; y < height; y += rows) {
                XImage* image = XGetImage(display, root, 0, y, (unsigned)width,
                                          (unsigned)(y + rows > height ? height - y : rows), AllPlanes, ZPixmap);
                if (image) XDestroyImage(image);
            }
            ms[i] = NowMs() - start;
        }
        Print(banded ? "XGetImage in 1 MB bands" : "XGetImage whole screen", ms, runs);
    }

    if (XShmQueryExtension(display)) {
        XShmSegmentInfo shm;
        XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), (unsigned)DefaultDepth(display, screen),
                                        ZPixmap, NULL, &shm, (unsigned)width, (unsigned)height);
        shm.shmid = image ? shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * (size_t)image->height, IPC_CREAT | 0600) : -1;
        if (shm.shmid >= 0) {
            shm.shmaddr = image->data = shmat(shm.shmid, NULL, 0);
            shm.readOnly = False;
            XShmAttach(display, &shm);
            XSync(display, False);
            for (int i = 0; i < runs; ++i) {
                const double start = NowMs();
                XShmGetImage(display, root, image, 0, 0, AllPlanes);
                ms[i] = NowMs() - start;
            }
            Print("XShmGetImage (scrot's)", ms, runs);
            XShmDetach(display, &shm);
            shmdt(shm.shmaddr);
            shmctl(shm.shmid, IPC_RMID, NULL);
        }
    }
    free(ms);
    XCloseDisplay(display);
    return 0;
}
