// The demo's frame: the X window, the EGL set-up on it, the event drain and
// the frame loop that drives the renderer.
#pragma once

#include <EGL/egl.h>
#include <X11/Xlib.h>
#include <sys/time.h>

// Program-wide state shared with the renderer; all zero at start.
extern Display *x_display;
extern Window win;
extern EGLDisplay egl_display;
extern EGLSurface egl_surface;
extern EGLContext egl_context;
extern float norm_x;     // last pointer x, -1 at the left edge, +1 at the right
extern float norm_y;     // last pointer y, +1 at the top, -1 at the bottom
extern bool update_pos;  // a motion arrived that the renderer has not consumed

constexpr int window_width = 800;
constexpr int window_height = 480;
constexpr int frames_per_report = 100;

// Maps a window-relative pointer position to normalised device units, as if
// the window were 800 x 480 whatever its real size, and flags it for the renderer.
void note_pointer_motion(int x, int y);

// What one drain of the pending X events asks of the loop.
enum class drain_outcome {
    go_on,        // nothing that ends the loop
    quit,         // a key press: one more frame, then the usual end
    window_lost,  // another client destroyed the window: nothing left to draw on
};

// Takes every pending X event. A lost window outweighs a key press.
drain_outcome drain_events();

// Counts drawn frames and writes "fps: <rate>" after every 100th.
struct frame_rate_meter {
    int frame_count = 0;
    timeval fps_start{};

    void start();
    void count_frame();
};

// Start-up phases; each writes its failure line and answers false.
bool open_window();
bool set_up_egl();
// Releases EGL before the window and the display connection; a window that
// is already gone is left alone, since any request on it is an X error that
// Xlib's default handler makes fatal.
void tear_down(bool window_alive = true);

// Drains the events, draws a frame with `draw` and counts it, until a key
// press (one more frame, then teardown: status 0) or the loss of the window
// (a line on standard error, what is left torn down: status 1). Answers the
// exit status.
int run_frame_loop(void (*draw)());

// The program: start-up, frame loop, teardown. Answers the exit status.
int swirl_main(int argc, char **argv);
