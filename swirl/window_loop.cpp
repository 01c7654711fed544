#include "window_loop.h"

#include "renderer.h"

#include <cstdint>
#include <iostream>

Display *x_display;
Window win;
EGLDisplay egl_display;
EGLSurface egl_surface;
EGLContext egl_context;
float norm_x;
float norm_y;
bool update_pos;

void note_pointer_motion(int x, int y)
{
    // The precisions are the device's: y in single precision throughout, the
    // x difference formed in double and rounded before the division.
    norm_y = ((static_cast<float>(window_height) - static_cast<float>(y)) - window_height / 2.0f) /
             (window_height / 2.0f);
    norm_x = static_cast<float>(x - window_width / 2.0) / (window_width / 2.0f);
    update_pos = true;
}

drain_outcome drain_events()
{
    // A key press does not cut the drain short: every pending motion still
    // counts for the frame that follows.
    bool quit_requested = false;
    bool window_lost = false;
    XEvent event;
    while (XPending(x_display)) {
        XNextEvent(x_display, &event);
        switch (event.type) {
        case MotionNotify:
            note_pointer_motion(event.xmotion.x, event.xmotion.y);
            break;
        case KeyPress:
            quit_requested = true;
            break;
        case DestroyNotify:
            // A notice sent by another client is no loss: the window still stands.
            window_lost = window_lost ||
                          (!event.xany.send_event && event.xdestroywindow.window == win);
            break;
        default:
            break;
        }
    }
    if (window_lost)
        return drain_outcome::window_lost;
    return quit_requested ? drain_outcome::quit : drain_outcome::go_on;
}

void frame_rate_meter::start()
{
    gettimeofday(&fps_start, nullptr);
    frame_count = 0;
}

void frame_rate_meter::count_frame()
{
    frame_count += 1;
    if (frame_count % frames_per_report != 0)
        return;
    timeval now;
    gettimeofday(&now, nullptr);
    // 32-bit differences, as the device's clock fields are.
    const auto seconds = static_cast<std::int32_t>(now.tv_sec - fps_start.tv_sec);
    const auto micros = static_cast<std::int32_t>(now.tv_usec - fps_start.tv_usec);
    const float elapsed = static_cast<float>(seconds + micros * 0.000001);
    const float rate = static_cast<float>(frame_count) / elapsed;
    std::cout << "fps: " << rate << std::endl;
    fps_start = now;
    frame_count = 0;
}

bool open_window()
{
    x_display = XOpenDisplay(nullptr);
    if (!x_display) {
        std::cerr << "cannot connect to X server" << std::endl;
        return false;
    }
    XSetWindowAttributes attributes{};
    // Structure events tell the loop when another client destroys the window;
    // without them it would go on drawing to nothing and never see a key again.
    attributes.event_mask = KeyPressMask | PointerMotionMask | ExposureMask | StructureNotifyMask;
    win = XCreateWindow(x_display, RootWindow(x_display, DefaultScreen(x_display)), 0, 0,
                        window_width, window_height, 0, CopyFromParent, InputOutput,
                        nullptr, CWEventMask, &attributes);
    // An ordinary managed window: a window manager may frame and place it.
    XSetWindowAttributes redirect{};
    redirect.override_redirect = False;
    XChangeWindowAttributes(x_display, win, CWOverrideRedirect, &redirect);
    XMapWindow(x_display, win);
    XStoreName(x_display, win, "GL test");
    return true;
}

bool set_up_egl()
{
    static constexpr EGLint config_attribs[] = {
        EGL_BUFFER_SIZE, 16,
        EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
        EGL_NONE,
    };
    static constexpr EGLint context_attribs[] = {
        EGL_CONTEXT_CLIENT_VERSION, 2,
        EGL_NONE,
    };
    static_assert(sizeof config_attribs == 5 * sizeof(std::int32_t));
    static_assert(sizeof context_attribs == 3 * sizeof(std::int32_t));

    egl_display = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(x_display));
    if (egl_display == EGL_NO_DISPLAY) {
        std::cerr << "Got no EGL display." << std::endl;
        return false;
    }
    if (eglInitialize(egl_display, nullptr, nullptr) == EGL_FALSE) {
        std::cerr << "Unable to initialize EGL" << std::endl;
        return false;
    }
    EGLConfig config{};
    EGLint num_configs = 0;
    if (eglChooseConfig(egl_display, config_attribs, &config, 1, &num_configs) == EGL_FALSE) {
        std::cerr << "Failed to choose config (eglError: " << eglGetError() << ")" << std::endl;
        return false;
    }
    if (num_configs != 1) {
        std::cerr << "Didn't get exactly one config, but " << num_configs << std::endl;
        return false;
    }
    egl_surface = eglCreateWindowSurface(egl_display, config,
                                         static_cast<EGLNativeWindowType>(win), nullptr);
    if (egl_surface == EGL_NO_SURFACE) {
        std::cerr << "Unable to create EGL surface (eglError: " << eglGetError() << ")"
                  << std::endl;
        return false;
    }
    egl_context = eglCreateContext(egl_display, config, EGL_NO_CONTEXT, context_attribs);
    if (egl_context == EGL_NO_CONTEXT) {
        std::cerr << "Unable to create EGL context (eglError: " << eglGetError() << ")"
                  << std::endl;
        return false;
    }
    eglMakeCurrent(egl_display, egl_surface, egl_surface, egl_context);
    return true;
}

void tear_down(bool window_alive)
{
    // The context goes while still current; the shader objects go with it.
    eglDestroyContext(egl_display, egl_context);
    eglDestroySurface(egl_display, egl_surface);
    eglTerminate(egl_display);
    if (window_alive)
        XDestroyWindow(x_display, win);
    XCloseDisplay(x_display);
}

int run_frame_loop(void (*draw)())
{
    frame_rate_meter meter;
    meter.start();
    drain_outcome outcome = drain_outcome::go_on;
    while (outcome != drain_outcome::quit) {
        outcome = drain_events();
        if (outcome == drain_outcome::window_lost) {
            std::cerr << "Unable to draw: the window was destroyed" << std::endl;
            tear_down(false);
            return 1;
        }
        draw();
        meter.count_frame();
    }
    tear_down();
    return 0;
}

int swirl_main(int, char **)
{
    if (!open_window() || !set_up_egl() || !build_swirl_program())
        return 1;
    return run_frame_loop(draw_frame);
}
